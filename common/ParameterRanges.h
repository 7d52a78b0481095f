#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qen
{

/** The range of the two percent parameters, amount and sensitivity. */
inline juce::NormalisableRange<float> percentRange()
{
    return { 0.0f, 100.0f, 0.1f, 1.0f };
}

/** The value the engine is given when a host sets a percent parameter to
    `value`: the parameter's own round trip, which clamps and snaps to its
    step, stores the value from its normalised form, and is read back through
    that form by the parameter state. Renders away from a host use it so that
    a setting gives the same audio there as in the plug-in.
*/
inline float percentValueAsHosted (float value)
{
    juce::AudioParameterFloat percent (juce::ParameterID{ "percent", 1 }, "percent", percentRange(), 0.0f);
    juce::RangedAudioParameter& parameter = percent; // as the parameter state sees it
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    return parameter.convertFrom0to1 (parameter.getValue());
}

} // namespace qen
