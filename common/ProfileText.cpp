/*
 * Converts noise profiles between text and numbers. It parses a sample rate and a list of
 * magnitudes into a NoiseProfile and writes them back as shortest round-trip decimals. It also
 * provides two byte-level helpers for the profile reader: a UTF-8 validity check and the
 * unwrapping of a framework state header. Every parse goes through isDecimalNumber first, so only
 * plain decimal forms reach the number conversion, and the result does not depend on the locale.
 * The WebAssembly build swaps from_chars and to_chars for strtod, strtof and snprintf.
 */
#include "common/ProfileText.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace qen::state
{
namespace
{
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

        // isDecimalNumber allows a leading '+' but from_chars does not accept one, so it is
        // dropped here.
        if (text.front() == '+')
            text.remove_prefix (1);

#if defined(__EMSCRIPTEN__)
        // The WebAssembly build's standard library has no floating-point
        // from_chars; its (musl's) strtof and strtod round exactly once too,
        // and the text is plain decimal. As from_chars, an overflow and a
        // number that is not zero but rounds to it give nothing.
        const std::string copy (text);
        // strtof and strtod need a terminated string, hence the copy. errno is cleared so that an
        // ERANGE seen afterwards comes from this call, marking an underflow to zero.
        errno = 0;
        const Number value = std::is_same_v<Number, float> ? (Number) std::strtof (copy.c_str(), nullptr) : (Number) std::strtod (copy.c_str(), nullptr);
        if (! std::isfinite (value) || (value == 0 && errno == ERANGE))
            return std::nullopt;
#else
        Number value{};
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);

        // from_chars reports out-of-range text as an error, so "1e400" read as a double gives
        // nothing, as does any text not consumed to its end.
        if (error != std::errc() || end != text.data() + text.size() || ! std::isfinite (value))
            return std::nullopt;
#endif
        return value;
    }

    template <typename Number>
    void appendShortest (std::string& out, Number value)
    {
#if defined(__EMSCRIPTEN__)
        // No floating-point to_chars there either; the web package writes
        // profiles in JavaScript, so this only has to read back exactly.
        char digits[32];
        // Tries precision 1, 2 and so on until the printed value reads back equal, stopping at 17,
        // which is enough digits for any double.
        for (int precision = 1;; ++precision)
        {
            std::snprintf (digits, sizeof digits, "%.*g", precision, (double) value);
            if ((Number) std::strtod (digits, nullptr) == value || precision >= 17)
                break;
        }
        out += digits;
#else
        char digits[32];
        // Without a format argument, to_chars writes the shortest text that reads back to the same
        // value.
        const auto [end, error] = std::to_chars (std::begin (digits), std::end (digits), value);
        (void) error; // 32 characters hold any float or double
        out.append (digits, end);
#endif
    }
} // namespace

std::optional<double> parseFiniteDecimalText (std::string_view bytes)
{
    constexpr std::string_view whiteSpace = " \t\n\r\v\f";
    // Trims leading and trailing white space, vertical tabs and form feeds included; an all-blank
    // text gives nothing.
    const auto first = bytes.find_first_not_of (whiteSpace);
    if (first == std::string_view::npos)
        return std::nullopt;

    bytes = bytes.substr (first, bytes.find_last_not_of (whiteSpace) - first + 1);
    return parseAs<double> (bytes);
}

std::optional<NoiseProfile> profileFromTexts (std::string_view rateText, std::string_view magnitudes)
{
    const auto rate = parseFiniteDecimalText (rateText);
    // Zero, negative and non-numeric rates are refused before any magnitude is read.
    if (! rate || *rate <= 0.0)
        return std::nullopt;

    NoiseProfile profile;
    profile.sampleRate = *rate;

    std::string_view rest (magnitudes);
    size_t count = 0;

    for (;;)
    {
        // Splits on space, tab, CR and LF only, so a form feed inside the list stays in a token,
        // which then fails to parse.
        const auto start = rest.find_first_not_of (" \t\r\n");
        if (start == std::string_view::npos)
            break;

        rest.remove_prefix (start);
        const auto token = rest.substr (0, rest.find_first_of (" \t\r\n"));
        rest.remove_prefix (token.size());

        const auto value = parseAs<float> (token);
        // Checking the count before writing refuses one value too many instead of writing past the
        // array. A negative value or a bad token refuses the whole profile.
        if (! value || *value < 0.0f || count == profile.magnitudes.size())
            return std::nullopt;

        profile.magnitudes[count++] = *value + 0.0f; // -0 becomes 0
    }

    // Too few values are refused as well, so the list must fill the array exactly.
    if (count != profile.magnitudes.size())
        return std::nullopt;

    return profile;
}

std::string rateText (const NoiseProfile& profile)
{
    std::string rate;
    appendShortest (rate, profile.sampleRate);
    return rate;
}

std::string shortestText (float value)
{
    std::string text;
    appendShortest (text, value);
    return text;
}

std::string magnitudesText (const NoiseProfile& profile)
{
    std::string magnitudes;
    magnitudes.reserve ((size_t) numBins * 12);

    for (size_t b = 0; b < profile.magnitudes.size(); ++b)
    {
        if (b > 0)
            magnitudes += ' ';
        appendShortest (magnitudes, profile.magnitudes[b]);
    }

    return magnitudes;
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

        // Lead bytes 0x80 to 0xC1, which are continuation bytes or could only start overlong
        // two-byte forms, get no form and fail, as do 0xF5 and up.
        const auto form = lead >= 0xc2 && lead <= 0xdf   ? Form{ 1, 0x1f, 0x80 }
                          : lead >= 0xe0 && lead <= 0xef ? Form{ 2, 0x0f, 0x800 }
                          : lead >= 0xf0 && lead <= 0xf4 ? Form{ 3, 0x07, 0x10000 }
                                                         : Form{ 0, 0, 0 };

        // Also fails when fewer continuation bytes remain than the lead byte needs.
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

        // For example, E0 80 80 decodes to 0, below 0x800, so it is overlong; F4 90 80 80 gives
        // 0x110000, past the last code point; ED A0 80 gives 0xD800, a surrogate.
        if (codePoint < form.smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += form.continuationBytes + 1;
    }

    return true;
}

std::optional<std::string_view> textFromState (const void* data, size_t sizeInBytes) noexcept
{
    // The header that juce::AudioProcessor::copyXmlToBinary writes: a magic
    // number and the text's length, both little-endian.
    constexpr uint32_t magic = 0x21324356;
    constexpr size_t headerSize = 8;

    const auto littleEndian = [] (const unsigned char* bytes)
    { return (uint32_t) bytes[0] | (uint32_t) bytes[1] << 8 | (uint32_t) bytes[2] << 16 | (uint32_t) bytes[3] << 24; };

    const auto* bytes = static_cast<const unsigned char*> (data);
    // At least one byte must follow the eight-byte header.
    if (bytes == nullptr || sizeInBytes <= headerSize || littleEndian (bytes) != magic)
        return std::nullopt;

    // The length is read as signed, so a value with its top bit set counts as non-positive and is
    // refused.
    const auto declaredLength = (int32_t) littleEndian (bytes + 4);
    if (declaredLength <= 0)
        return std::nullopt;

    const auto* text = reinterpret_cast<const char*> (bytes + headerSize);
    // A declared length longer than the data is cut to the bytes present, and the text then ends
    // at its first zero byte. For example, 100 declared with 50 bytes present gives at most 50.
    const auto available = std::min ((size_t) declaredLength, sizeInBytes - headerSize);
    const auto length = std::string_view (text, available).find ('\0');
    return std::string_view (text, length == std::string_view::npos ? available : length);
}

} // namespace qen::state
