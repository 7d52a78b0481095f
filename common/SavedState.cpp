#include "common/SavedState.h"

#include <charconv>
#include <cmath>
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
    const auto trimmed = juce::String (text).trim();
    return parseAs<double> (std::string_view (trimmed.toRawUTF8(), trimmed.getNumBytesAsUTF8()));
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
