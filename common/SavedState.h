#pragma once

#include "dsp/NoiseProfile.h"

#include <juce_core/juce_core.h>

#include <optional>

/** The saved-state form of the plug-in's data that is not a parameter: the
    NOISE_PROFILE element. Projects keep it, and vazezav-render reads and
    writes it as a profile file, so its form is fixed:

        <NOISE_PROFILE sampleRate="48000" magnitudes="0.0123 0.0456 ..."/>

    with one number per bin, each written so that it reads back as the
    identical float.
*/
namespace qen::state
{

inline constexpr const char* profileTag = "NOISE_PROFILE";

/** The element for a profile. */
std::unique_ptr<juce::XmlElement> profileToXml (const NoiseProfile&);

/** The profile an element holds, or nothing when any part of it is unusable:
    another tag, a missing, non-finite or non-positive rate, a count other
    than numBins, or a magnitude that is not a finite number of 0 or more.
*/
std::optional<NoiseProfile> profileFromXml (const juce::XmlElement&);

/** The number a text holds when the whole text (surrounding white space
    aside) is one finite decimal number: "12", "-0.5", "1e-3", ".5". Texts
    such as "", ".", "-", "e", "1-2", "0x10", "inf" or "nan" give nothing.
*/
std::optional<double> parseFiniteDecimal (juce::StringRef);

} // namespace qen::state
