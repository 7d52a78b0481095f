#include "common/SavedState.h"

#include <string_view>

namespace qen::state
{

std::optional<double> parseFiniteDecimal (juce::StringRef text)
{
    // The bytes themselves: copying them into a juce::String first would
    // trust them to be valid UTF-8.
    const char* start = text.text.getAddress();
    return parseFiniteDecimalText (std::string_view (start != nullptr ? start : ""));
}

std::unique_ptr<juce::XmlElement> xmlFromText (std::string_view text)
{
    // A byte-order mark first is not part of the text, as XML readers take it
    // (editors on some systems add one).
    constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";
    if (text.starts_with (byteOrderMark))
        text.remove_prefix (byteOrderMark.size());

    // The framework's reader loops forever on a processing instruction
    // inside an element, and reads files and expands entities from a
    // document type declaration, so texts with either are refused.
    if (text.empty() || ! isValidUtf8 (text) || ! hasOnlyPlainMarkup (text))
        return nullptr;

    return juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
}

std::unique_ptr<juce::XmlElement> xmlFromState (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return nullptr;

    const auto text = textFromState (data, (size_t) sizeInBytes);
    return text ? xmlFromText (*text) : nullptr;
}

std::unique_ptr<juce::XmlElement> profileToXml (const NoiseProfile& profile)
{
    auto element = std::make_unique<juce::XmlElement> (profileTag);
    element->setAttribute (rateAttribute, juce::String (rateText (profile)));
    element->setAttribute (magnitudesAttribute, juce::String (magnitudesText (profile)));
    return element;
}

std::optional<NoiseProfile> profileFromXml (const juce::XmlElement& element)
{
    if (! element.hasTagName (profileTag) || ! element.hasAttribute (rateAttribute))
        return std::nullopt;

    return profileFromTexts (element.getStringAttribute (rateAttribute).toStdString(),
                             element.getStringAttribute (magnitudesAttribute).toStdString());
}

} // namespace qen::state
