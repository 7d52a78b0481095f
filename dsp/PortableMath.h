#pragma once

#include "dsp/VectorClones.h"

#include <cstdint>

namespace qen::portable
{

// Natural logarithm and exponential from additions, multiplications,
// divisions and exact bit operations only. The C libraries the engine is
// built against (glibc natively, musl in WebAssembly) round their own log()
// and exp() differently in the last bit; these give the same double
// everywhere, so every build produces the same samples. Both are accurate to
// about 1e-12 relative, far below what a gain needs, and have no branches,
// so loops over them vectorise.

QEN_ALWAYS_INLINE uint64_t bitsOf (double x) noexcept { return __builtin_bit_cast (uint64_t, x); }
QEN_ALWAYS_INLINE double fromBits (uint64_t bits) noexcept { return __builtin_bit_cast (double, bits); }

/** ln x for a positive, normal x. */
QEN_ALWAYS_INLINE double log (double x) noexcept
{
    // x = m * 2^e with m in [sqrt(1/2), sqrt(2)); ln m from the atanh series.
    constexpr double twoTo52 = 4503599627370496.0;
    const uint64_t bits = bitsOf (x);
    const double biasedExponent = fromBits ((bits >> 52) | bitsOf (twoTo52)) - twoTo52;
    double m = fromBits ((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);

    const bool high = m > 1.4142135623730951;
    m = high ? m * 0.5 : m;
    const double exponent = biasedExponent - 1023.0 + (high ? 1.0 : 0.0);

    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    const double series =
        1.0 + s2 * (1.0 / 3 + s2 * (1.0 / 5 + s2 * (1.0 / 7 + s2 * (1.0 / 9 + s2 * (1.0 / 11 + s2 * (1.0 / 13 + s2 * (1.0 / 15)))))));
    constexpr double ln2 = 0.69314718055994530942;
    return exponent * ln2 + 2.0 * s * series;
}

/** e^x; arguments outside [-700, 700] are taken at that end. */
QEN_ALWAYS_INLINE double exp (double x) noexcept
{
    x = x < -700.0 ? -700.0 : (x > 700.0 ? 700.0 : x);

    // x = k ln2 + r with |r| <= ln2 / 2; adding 1.5 * 2^52 rounds k to an
    // integer and leaves it in the low bits.
    constexpr double ln2 = 0.69314718055994530942;
    constexpr double roundingShift = 6755399441055744.0;
    const double shifted = x * (1.0 / ln2) + roundingShift;
    const double k = shifted - roundingShift;
    const double r = x - k * ln2;
    const double series =
        1.0
        + r * (1.0 + r * (1.0 / 2 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120 + r * (1.0 / 720 + r * (1.0 / 5040 + r * (1.0 / 40320 + r * (1.0 / 362880 + r * (1.0 / 3628800 + r * (1.0 / 39916800)))))))))));

    // 2^k, with k in [-1010, 1010]: a normal double built from its exponent.
    const uint64_t kBits = bitsOf (shifted) - bitsOf (roundingShift);
    return series * fromBits ((kBits + 1023u) << 52);
}

} // namespace qen::portable
