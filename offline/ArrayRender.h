#pragma once

#include "dsp/NoiseProfile.h"
#include "offline/AudioView.h"
#include "offline/EngineRecipe.h"
#include "offline/NoiseFinder.h"

#include <functional>
#include <string>

namespace qen::offline
{

/** The highest rate taken: far above any recording, and low enough that a
    learning pass (one frame per hop for a second) counts its frames in the
    engine's 32-bit counter.
*/
inline constexpr double highestSampleRate = 1.0e9;

/** Throws std::invalid_argument unless the rate is a positive number of
    hertz no higher than highestSampleRate.
*/
void checkSampleRate (double sampleRate);

/** Throws std::invalid_argument for other than one or two channels, as
    every render refuses them.
*/
void checkChannels (int numChannels);

/** Throws std::invalid_argument unless `frames` at the rate are enough for
    one learning pass, saying what is `what` and what needs the length.
*/
void checkLongEnoughToLearn (int64_t frames, double sampleRate, const std::string& what, const std::string& purpose);

/** Called between blocks of a long render; may throw to stop it. */
using BetweenBlocks = std::function<void()>;

/** Plays the input through one engine made by the recipe as vazezav-render
    plays a file: the input followed by fftSize samples of silence, the
    first fftSize samples of output dropped unless the latency is kept, so
    the output has the input's length. The output is the same, bit for bit,
    as the tool's for the same samples and settings.
*/
void renderAligned (const EngineRecipe&, const AudioView& input, const OutputView& output, bool keepLatency,
                    const BetweenBlocks& = {});

/** Learns from the first channel of a noise-only recording as a pass in
    the plug-in does (see offline::ProfileLearner). Throws
    std::invalid_argument, saying what is needed, when it is too short.
*/
NoiseProfile learnProfile (const AudioView& noise, double sampleRate);

/** The stretch vazezav-render's `--noise auto` learns from, in frames.
    Throws std::invalid_argument when the audio is too short or holds no
    stretch the rule allows.
*/
NoiseFinder::Stretch findNoise (const AudioView& audio, double sampleRate);

} // namespace qen::offline
