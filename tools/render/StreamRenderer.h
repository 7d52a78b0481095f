#pragma once

#include "dsp/NoiseProfile.h"
#include "tools/render/AudioStream.h"

#include <functional>
#include <optional>

namespace qen::render
{

struct RenderSettings
{
    float amount = 70.0f;
    float sensitivity = 40.0f;
    int blockSize = 512;
    bool keepLatency = false;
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

    A learned or saved profile goes into a fresh engine exactly as a host
    restores it from a project, so the output is the same bit for bit as if
    that engine had learned it itself.
*/
class StreamRenderer
{
public:
    using Progress = std::function<void (double fraction)>;

    /** Learns a profile from a noise-only source: plays the noise into the
        engine, raising the learn request once its input ring holds nothing
        but noise, until the pass ends. Throws a RenderError if the source
        ends first.
    */
    static NoiseProfile learn (AudioSource& noise, double sampleRate, const RenderSettings&);

    static RenderResult render (AudioSource& input, double sampleRate, const NoiseChoice&, const RenderSettings&,
                                const RenderTargets&, const Progress& = {});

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
