#pragma once

#include "dsp/NoiseProfile.h"
#include "offline/EngineRecipe.h"
#include "tools/render/AudioStream.h"

#include <functional>
#include <optional>

namespace qen::render
{

using offline::EngineRecipe;
using offline::EngineSettings;

/** How a render plays the audio through its engine. */
struct Playback
{
    int blockSize = 512;
    bool keepLatency = false;
};

/** What a user asks of a render: the plug-in's settings, and the playback. */
struct RenderSettings : EngineSettings, Playback
{
};

/** Where the engine takes its noise profile from in a render: what a
    NoiseRequest from the command line comes down to once its file or
    stretch has been learned.
*/
struct NoiseChoice
{
    enum class Kind
    {
        none,        // keep the placeholder profile
        profile,     // a profile learned before (see StreamRenderer::learn) or loaded from a file
        learnAtTime, // raise the request during processing, as a click in a host would
    };

    Kind kind = Kind::none;
    NoiseProfile profile;      // for profile
    int64_t learnAtSample = 0; // for learnAtTime

    /** The profile an engine starts with: none for the placeholder and for learning while playing. */
    std::optional<NoiseProfile> startingProfile() const { return kind == Kind::profile ? std::optional (profile) : std::nullopt; }

    /** The input sample at which to raise the learn request, if any. */
    std::optional<int64_t> learnAt() const { return kind == Kind::learnAtTime ? std::optional (learnAtSample) : std::nullopt; }
};

/** Where the results go; only output is required. */
struct RenderTargets
{
    AudioSink* output = nullptr;
    /** What was removed: the input, aligned like the output, minus the output. */
    AudioSink* residual = nullptr;
    /** The input as it was read, for pictures. */
    AudioSink* input = nullptr;
};

/** What one render did: the same record for a file, a stream and a buffer. */
struct RenderResult
{
    int64_t frames = 0;
    double sampleRate = 0.0;
    int numChannels = 0;
    /** The profile that was learned or used; none with the placeholder. */
    std::optional<NoiseProfile> profile;
    /** CPU time of the calling thread for the whole render. */
    double cpuSeconds = 0.0;

    double seconds() const noexcept { return sampleRate > 0.0 ? (double) frames / sampleRate : 0.0; }
};

/** Runs the plug-in's noise reducer over a stream of audio block by block,
    the way a host plays it, with memory that does not depend on the length:
    the input is read, processed and written one block at a time, then the
    rings are run out on silence; the output keeps the input's length and is
    aligned with it unless the latency is to be kept.

    Its engine comes from an EngineRecipe, which put a learned or saved
    profile into it exactly as a host restores one from a project, so the
    output is the same bit for bit as if that engine had learned it itself.
*/
class StreamRenderer
{
public:
    using Progress = std::function<void (double fraction)>;

    /** Learns a profile from a noise-only source as a pass in the plug-in
        does (see offline::ProfileLearner). Throws a RenderError if the
        source ends first.
    */
    static NoiseProfile learn (AudioSource& noise, double sampleRate);

    /** Renders the input (which must have the recipe's channels) on one
        engine made by the recipe. With `learnAtSample`, the learn request is
        raised in the block that holds that input sample, as a click in a
        host would; the pass must end before the input does.
    */
    static RenderResult render (AudioSource& input, const EngineRecipe&, const Playback&, const RenderTargets&,
                                const Progress& = {}, std::optional<int64_t> learnAtSample = std::nullopt);

    /** The recipe for a render of this noise choice and these settings;
        throws a RenderError for what no engine can take (see EngineRecipe).
    */
    static EngineRecipe recipeFor (double sampleRate, int numChannels, const RenderSettings&, const NoiseChoice&);

    /** Learning frames one pass averages at this rate. */
    static int framesPerPass (double sampleRate) noexcept;

    /** Noise-only samples needed to learn from a source: one hop per learning
        frame plus one whole frame.
    */
    static int64_t samplesNeededToLearn (double sampleRate) noexcept;

    /** Samples needed after the learn request when learning during processing. */
    static int64_t samplesNeededAfterLearnRequest (double sampleRate) noexcept;

    /** CPU seconds used by the calling thread so far. */
    static double threadCpuSeconds() noexcept;
};

} // namespace qen::render
