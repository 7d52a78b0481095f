#include "tools/render/OfflineRenderer.h"

#include "tools/render/RenderError.h"

namespace qen::render
{

RenderResult OfflineRenderer::render (const juce::AudioBuffer<float>& input, double sampleRate,
                                      const NoiseSource& noise, const RenderSettings& settings,
                                      const Progress& progress)
{
    BufferSource source (input);

    NoiseChoice choice;
    if (noise.kind == NoiseSource::Kind::buffer)
    {
        BufferSource noiseSource (noise.noise);
        choice.kind = NoiseChoice::Kind::profile;
        choice.profile = StreamRenderer::learn (noiseSource, sampleRate, settings);
    }
    else if (noise.kind == NoiseSource::Kind::learnAtTime)
    {
        choice.kind = NoiseChoice::Kind::learnAtTime;
        choice.learnAtSample = noise.learnAtSample;
    }

    BufferSink output (input.getNumChannels(), input.getNumSamples());
    RenderTargets targets;
    targets.output = &output;

    const auto outcome = StreamRenderer::render (source, sampleRate, choice, settings, targets, progress);

    RenderResult result;
    result.output = std::move (output.buffer);
    result.learned = outcome.profile.has_value();
    if (outcome.profile)
        result.noiseLevelDbfs = outcome.profile->levelDbfs();
    result.cpuSeconds = outcome.cpuSeconds;
    return result;
}

} // namespace qen::render
