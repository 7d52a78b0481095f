#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qen
{

/** The range of the two percent parameters, amount and sensitivity. */
inline juce::NormalisableRange<float> percentRange()
{
    return { 0.0f, 100.0f, 0.1f, 1.0f };
}

/** The value the engine is given when a host sets a percent parameter to
    `value`: clamped and snapped to the parameter's step, then passed through
    the normalised form twice, once when the parameter stores it and once
    when the parameter state reads it back. Renders away from a host use it
    so that a setting gives the same audio there as in the plug-in.
*/
inline float percentValueAsHosted (float value)
{
    const auto range = percentRange();
    const auto throughNormalised = [&range] (float v)
    {
        const auto normalised = range.convertTo0to1 (range.snapToLegalValue (v));
        return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
    };

    return throughNormalised (throughNormalised (value));
}

} // namespace qen
