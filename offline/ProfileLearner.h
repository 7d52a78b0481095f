#pragma once

#include "dsp/NoiseProfile.h"
#include "dsp/NoiseReducer.h"

#include <cstdint>
#include <optional>

namespace qen::offline
{

/** Learns a noise profile from a noise-only recording exactly as a pass in
    the plug-in learns it: from the first channel, the first whole pass of
    one second of hops. The noise is played into an engine until its input
    ring holds nothing but noise; then the pass is requested, and it runs
    until it ends. The profile is the same, bit for bit, as that engine's.
*/
class ProfileLearner
{
public:
    explicit ProfileLearner (double sampleRate);

    /** Frames one pass averages at a rate. */
    static int framesPerPass (double sampleRate) noexcept;

    /** Noise-only samples needed: one hop per frame of the pass, plus one whole frame. */
    static int64_t samplesNeeded (double sampleRate) noexcept;

    /** Plays the next samples of the noise's first channel; returns true
        once the pass has ended (later samples are ignored).
    */
    bool add (const float* samples, int numSamples);

    /** The learned profile, once the pass has ended. */
    std::optional<NoiseProfile> profile() const;

private:
    double rate;
    NoiseReducer engine;
    int64_t played = 0;
    bool requested = false;

    bool passEnded() const noexcept;
};

} // namespace qen::offline
