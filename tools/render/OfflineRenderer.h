#pragma once

#include "tools/render/StreamRenderer.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace qen::render
{

/** The streaming renderer over a recording held in memory (the demo, and
    tests): the same engine run, collected into a buffer.
*/
class OfflineRenderer
{
public:
    using Progress = StreamRenderer::Progress;

    /** Renders the input into `output` (resized to the input's size). */
    static RenderResult render (const juce::AudioBuffer<float>& input, double sampleRate, const NoiseChoice& noise,
                                const RenderSettings& settings, juce::AudioBuffer<float>& output, const Progress& progress = {});

    /** The profile learned from a noise-only recording, as a choice for render(). */
    static NoiseChoice learnFrom (const juce::AudioBuffer<float>& noise, double sampleRate);
};

} // namespace qen::render
