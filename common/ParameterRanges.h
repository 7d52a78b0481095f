#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qen
{

/** The range of the two percent parameters, amount and sensitivity.
    offline::percentAsHosted transcribes a host's round trip through it for
    renders away from a host: change the two together.
*/
inline juce::NormalisableRange<float> percentRange()
{
    return { 0.0f, 100.0f, 0.1f, 1.0f };
}

} // namespace qen
