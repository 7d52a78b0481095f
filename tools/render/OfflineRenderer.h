#pragma once

#include "tools/render/StreamRenderer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace qen::render
{

/** Where the noise profile comes from, for audio held in memory. */
struct NoiseSource
{
    enum class Kind
    {
        none,       // keep the placeholder profile
        buffer,     // learn from a noise-only recording first (a stretch of the input or another file)
        learnAtTime // raise the request during processing, as a click in a host would
    };

    Kind kind = Kind::none;
    juce::AudioBuffer<float> noise; // for Kind::buffer
    int64_t learnAtSample = 0;      // for Kind::learnAtTime
};

struct RenderResult
{
    juce::AudioBuffer<float> output;
    bool learned = false;
    /** RMS level of the learned noise in dBFS (a full-scale square wave is 0 dBFS). */
    std::optional<double> noiseLevelDbfs;
    double cpuSeconds = 0.0;
};

/** The streaming renderer over a recording held in memory (the demo, and
    tests): the same engine run, collected into a buffer.
*/
class OfflineRenderer
{
public:
    using Progress = StreamRenderer::Progress;

    static RenderResult render (const juce::AudioBuffer<float>& input, double sampleRate,
                                const NoiseSource& noise, const RenderSettings& settings,
                                const Progress& progress = {});
};

} // namespace qen::render
