#pragma once

#include "common/ProfileText.h"
#include "dsp/NoiseProfile.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

/** The saved-state form of the plug-in's data that is not a parameter: the
    NOISE_PROFILE element. Projects keep it, and vazezav-render reads and
    writes it as a profile file, so its form is fixed:

        <NOISE_PROFILE sampleRate="48000" magnitudes="0.0123 0.0456 ..."/>

    with one number per bin, each written so that it reads back as the
    identical float.
*/
namespace qen::state
{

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
    It reads the text's bytes as they are, so any bytes are safe to give.
*/
std::optional<double> parseFiniteDecimal (juce::StringRef);

/** The element an XML text holds, or nothing for a text that the profile
    reader's grammar refuses (see ProfileReader.h): not UTF-8, not
    well-formed, or with markup the plug-in never writes.
*/
std::unique_ptr<juce::XmlElement> xmlFromText (std::string_view);

/** The XML a plug-in state holds in the form the framework's wrappers store
    it (a magic number, the text's length, the text), or nothing for data in
    any other form or text that xmlFromText refuses.
*/
std::unique_ptr<juce::XmlElement> xmlFromState (const void* data, int sizeInBytes);

} // namespace qen::state
