#pragma once

#include <cstdint>

namespace qen
{

/** The bits of a float, as std::bit_cast gives them; written on the
    compiler's builtin because not every standard library in use (the
    WebAssembly build's among them) has std::bit_cast yet.
*/
constexpr uint32_t floatBits (float x) noexcept
{
    static_assert (sizeof (float) == sizeof (uint32_t));
    return __builtin_bit_cast(uint32_t, x);
}

/** True unless the float is infinite or NaN; a bit test, which stays
    correct under fast-math flags where std::isfinite may not.
*/
constexpr bool isFiniteBits (float x) noexcept
{
    constexpr uint32_t exponentMask = 0x7f800000u;
    return (floatBits (x) & exponentMask) != exponentMask;
}

} // namespace qen
