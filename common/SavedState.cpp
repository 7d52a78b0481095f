#include "common/SavedState.h"

#include "common/ProfileReader.h"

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
    // The framework's reader is lenient where the profile reader is not, and
    // loops forever on a processing instruction inside an element: it only
    // sees texts the profile reader takes, so a state and a profile file
    // follow one grammar.
    if (! problemWithText (text).empty())
        return nullptr;

    // The text ends at a zero byte, and a byte-order mark first is not part
    // of it (editors on some systems add one), as the profile reader takes it.
    text = text.substr (0, text.find ('\0'));
    constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";
    if (text.starts_with (byteOrderMark))
        text.remove_prefix (byteOrderMark.size());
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
