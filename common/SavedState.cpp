#include "common/SavedState.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace qen::state
{
namespace
{
    constexpr const char* rateAttribute = "sampleRate";
    constexpr const char* magnitudesAttribute = "magnitudes";

    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    /** [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)? */
    bool isDecimalNumber (std::string_view text) noexcept
    {
        size_t i = 0;
        const auto digits = [&]
        {
            const auto start = i;
            while (i < text.size() && isDigit (text[i]))
                ++i;
            return i - start;
        };

        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;

        auto mantissaDigits = digits();
        if (i < text.size() && text[i] == '.')
        {
            ++i;
            mantissaDigits += digits();
        }

        if (mantissaDigits == 0)
            return false;

        if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
        {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-'))
                ++i;
            if (digits() == 0)
                return false;
        }

        return i == text.size();
    }

    /** Locale-independent parse of a text already known to be a decimal number. */
    template <typename Number>
    std::optional<Number> parseAs (std::string_view text) noexcept
    {
        if (! isDecimalNumber (text))
            return std::nullopt;

        if (text.front() == '+')
            text.remove_prefix (1);

        Number value{};
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);

        if (error != std::errc() || end != text.data() + text.size() || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    template <typename Number>
    void appendShortest (std::string& out, Number value)
    {
        char digits[32];
        const auto [end, error] = std::to_chars (std::begin (digits), std::end (digits), value);
        jassert (error == std::errc());
        out.append (digits, end);
    }
} // namespace

std::optional<double> parseFiniteDecimal (juce::StringRef text)
{
    // The bytes themselves: copying them into a juce::String first would
    // trust them to be valid UTF-8.
    const char* start = text.text.getAddress();
    std::string_view bytes (start != nullptr ? start : "");

    constexpr std::string_view whiteSpace = " \t\n\r\v\f";
    const auto first = bytes.find_first_not_of (whiteSpace);
    if (first == std::string_view::npos)
        return std::nullopt;

    bytes = bytes.substr (first, bytes.find_last_not_of (whiteSpace) - first + 1);
    return parseAs<double> (bytes);
}

bool isValidUtf8 (std::string_view text) noexcept
{
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = (unsigned char) text[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The lead byte gives the sequence's length, its own bits of the
        // code point, and the smallest code point that needs that length
        // (anything below is an overlong form).
        struct Form
        {
            size_t continuationBytes;
            uint32_t leadBits, smallest;
        };

        const auto form = lead >= 0xc2 && lead <= 0xdf   ? Form{ 1, 0x1f, 0x80 }
                          : lead >= 0xe0 && lead <= 0xef ? Form{ 2, 0x0f, 0x800 }
                          : lead >= 0xf0 && lead <= 0xf4 ? Form{ 3, 0x07, 0x10000 }
                                                         : Form{ 0, 0, 0 };

        if (form.continuationBytes == 0 || text.size() - i <= form.continuationBytes)
            return false;

        uint32_t codePoint = lead & form.leadBits;

        for (size_t k = 1; k <= form.continuationBytes; ++k)
        {
            const auto next = (unsigned char) text[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3fu);
        }

        if (codePoint < form.smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += form.continuationBytes + 1;
    }

    return true;
}

namespace
{
    /** The markup the plug-in's texts use: an XML declaration before the root
        element at most, then elements, attributes, text, comments and CDATA.
        The framework's reader loops forever on a processing instruction
        inside an element, and reads files and expands entities (recursively,
        without a limit) from a document type declaration, so texts with
        either are refused.
    */
    bool hasOnlyPlainMarkup (std::string_view text) noexcept
    {
        size_t rootStart = std::string_view::npos;

        for (auto open = text.find ('<'); open != std::string_view::npos; open = text.find ('<', open + 1))
        {
            const auto rest = text.substr (open);

            if (rest.starts_with ("<!") && ! rest.starts_with ("<!--") && ! rest.starts_with ("<![CDATA["))
                return false;

            if (rest.starts_with ("<?"))
            {
                if (rootStart != std::string_view::npos)
                    return false;

                continue;
            }

            if (rootStart == std::string_view::npos && ! rest.starts_with ("<!"))
                rootStart = open;
        }

        return true;
    }
} // namespace

std::unique_ptr<juce::XmlElement> xmlFromText (std::string_view text)
{
    // A byte-order mark first is not part of the text, as XML readers take it
    // (editors on some systems add one).
    constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";
    if (text.starts_with (byteOrderMark))
        text.remove_prefix (byteOrderMark.size());

    if (text.empty() || ! isValidUtf8 (text) || ! hasOnlyPlainMarkup (text))
        return nullptr;

    return juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
}

std::unique_ptr<juce::XmlElement> xmlFromState (const void* data, int sizeInBytes)
{
    // The header that juce::AudioProcessor::copyXmlToBinary writes.
    constexpr uint32_t magic = 0x21324356;
    constexpr int headerSize = 8;

    if (data == nullptr || sizeInBytes <= headerSize || juce::ByteOrder::littleEndianInt (data) != magic)
        return nullptr;

    const auto* text = static_cast<const char*> (data) + headerSize;
    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (text - 4);

    if (declaredLength <= 0)
        return nullptr;

    // The text ends at its declared length, at the end of the data, or at a
    // terminating zero, whichever comes first.
    const auto available = (size_t) std::min (declaredLength, sizeInBytes - headerSize);
    const auto length = std::string_view (text, available).find ('\0');
    return xmlFromText (std::string_view (text, length == std::string_view::npos ? available : length));
}

std::unique_ptr<juce::XmlElement> profileToXml (const NoiseProfile& profile)
{
    // The shortest text that reads back as the same number, independent of
    // the C locale, so a saved profile restores bit for bit.
    std::string magnitudes;
    magnitudes.reserve ((size_t) numBins * 12);

    for (size_t b = 0; b < profile.magnitudes.size(); ++b)
    {
        if (b > 0)
            magnitudes += ' ';
        appendShortest (magnitudes, profile.magnitudes[b]);
    }

    std::string rate;
    appendShortest (rate, profile.sampleRate);

    auto element = std::make_unique<juce::XmlElement> (profileTag);
    element->setAttribute (rateAttribute, juce::String (rate));
    element->setAttribute (magnitudesAttribute, juce::String (magnitudes));
    return element;
}

std::optional<NoiseProfile> profileFromXml (const juce::XmlElement& element)
{
    if (! element.hasTagName (profileTag) || ! element.hasAttribute (rateAttribute))
        return std::nullopt;

    const auto rate = parseFiniteDecimal (element.getStringAttribute (rateAttribute));
    if (! rate || *rate <= 0.0)
        return std::nullopt;

    NoiseProfile profile;
    profile.sampleRate = *rate;

    const auto text = element.getStringAttribute (magnitudesAttribute).toStdString();
    std::string_view rest (text);
    size_t count = 0;

    for (;;)
    {
        const auto start = rest.find_first_not_of (" \t\r\n");
        if (start == std::string_view::npos)
            break;

        rest.remove_prefix (start);
        const auto token = rest.substr (0, rest.find_first_of (" \t\r\n"));
        rest.remove_prefix (token.size());

        const auto value = parseAs<float> (token);
        if (! value || *value < 0.0f || count == profile.magnitudes.size())
            return std::nullopt;

        profile.magnitudes[count++] = *value + 0.0f; // -0 becomes 0
    }

    if (count != profile.magnitudes.size())
        return std::nullopt;

    return profile;
}

} // namespace qen::state
