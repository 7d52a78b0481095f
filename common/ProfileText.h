#pragma once

#include "dsp/NoiseProfile.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/** The text rules of a saved profile, free of any framework, so programs
    without one (vazezav-mic) read and write the very same form as the
    plug-in's state does:

        <NOISE_PROFILE sampleRate="48000" magnitudes="0.0123 0.0456 ..."/>
*/
namespace qen::state
{

inline constexpr const char* profileTag = "NOISE_PROFILE";
inline constexpr const char* rateAttribute = "sampleRate";
inline constexpr const char* magnitudesAttribute = "magnitudes";

/** The number a text holds when the whole text (surrounding white space
    aside) is one finite decimal number: "12", "-0.5", "1e-3", ".5". Texts
    such as "", ".", "-", "e", "1-2", "0x10", "inf" or "nan" give nothing.
*/
std::optional<double> parseFiniteDecimalText (std::string_view);

/** A profile from its two attributes' texts, or nothing when any part is
    unusable: a non-positive rate, a count other than numBins, or a
    magnitude that is not a finite number of 0 or more.
*/
std::optional<NoiseProfile> profileFromTexts (std::string_view rate, std::string_view magnitudes);

/** The shortest texts that read back as the same numbers, independent of
    the C locale, so a saved profile restores bit for bit.
*/
std::string rateText (const NoiseProfile&);
std::string magnitudesText (const NoiseProfile&);
/** The same for one setting. */
std::string shortestText (float);

/** True when the bytes are well-formed UTF-8 (RFC 3629: no overlong forms,
    no surrogates, nothing past U+10FFFF).
*/
bool isValidUtf8 (std::string_view) noexcept;

/** The text inside a state in the form the framework's wrappers store it
    (a magic number, the text's length, the text), ending at its declared
    length, the data's end or a zero byte, whichever comes first; nothing
    for data in any other form.
*/
std::optional<std::string_view> textFromState (const void* data, size_t sizeInBytes) noexcept;

} // namespace qen::state
