/*
 * Wraps in-memory buffers as a source and a sink so the streaming renderer runs unchanged. render
 * builds a recipe from the settings and noise choice and streams the input through it into a
 * buffer sink, whose buffer is then moved into output. learnFrom learns a profile from a noise
 * buffer and returns it as a profile choice.
 */
#include "tools/render/OfflineRenderer.h"

namespace qen::render
{

RenderResult OfflineRenderer::render (const juce::AudioBuffer<float>& input, double sampleRate, const NoiseChoice& noise,
                                      const RenderSettings& settings, juce::AudioBuffer<float>& output, const Progress& progress)
{
    BufferSource source (input);
    BufferSink sink (input.getNumChannels(), input.getNumSamples());
    RenderTargets targets;
    targets.output = &sink;

    const auto recipe = StreamRenderer::recipeFor (sampleRate, input.getNumChannels(), settings, noise);
    const auto result = StreamRenderer::render (source, recipe, settings, targets, progress, noise.learnAt());
    output = std::move (sink.buffer);
    return result;
}

NoiseChoice OfflineRenderer::learnFrom (const juce::AudioBuffer<float>& noise, double sampleRate)
{
    BufferSource source (noise);
    NoiseChoice choice;
    choice.kind = NoiseChoice::Kind::profile;
    choice.profile = StreamRenderer::learn (source, sampleRate);
    return choice;
}

} // namespace qen::render
