#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qen::offline
{

/** TPDF noise for one sample, in steps: the sum of two uniform values
    less one, so between -1 and +1 with a triangular distribution. Both
    come from one 64-bit hash (splitmix64's finaliser) of the sample's
    frame and channel.
*/
inline double tpdfNoise (int64_t frame, int channel) noexcept
{
    auto z = ((uint64_t) frame * 2u + (uint64_t) channel + 1u) * 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    constexpr double scale = 1.0 / 4294967296.0;
    return (double) (z >> 32) * scale + (double) (z & 0xffffffffu) * scale - 1.0;
}

/** Samples to integers of `bits` bits, left-aligned in 32 so that
    libsndfile keeps exactly the top bits: scaled by 2^(bits - 1),
    dithered if asked, rounded to nearest with ties to even and
    saturated. NaN becomes 0. Free of any library, so that the WebAssembly
    build writes the tool's very bytes.
*/
inline void toInteger (const float* samples, int* out, int count, int bits, bool dithered, int64_t firstFrame, int channel) noexcept
{
    const double scale = std::ldexp (1.0, bits - 1);
    const double lowest = -scale, highest = scale - 1.0;
    const int shift = 32 - bits;

    for (int i = 0; i < count; ++i)
    {
        double v = (double) samples[i] * scale;
        if (dithered)
            v += tpdfNoise (firstFrame + i, channel);
        v = v == v ? std::min (std::max (v, lowest), highest) : 0.0;
        // Shifted as unsigned: the top bits of a negative value stay as they are.
        out[i] = (int) ((uint32_t) std::lrint (v) << shift);
    }
}

} // namespace qen::offline
