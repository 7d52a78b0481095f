#pragma once

#include "dsp/EngineSizes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qen
{

/** A learned noise profile: the mean FFT magnitude of each bin, and the
    sample rate it was learned at (its bins mean other frequencies at any
    other rate).
*/
struct NoiseProfile
{
    std::array<float, numBins> magnitudes{};
    double sampleRate = 0.0;

    /** Rates that differ only by a host's rounding count as the same. */
    static bool sameRate (double a, double b) noexcept { return std::abs (a - b) <= 1e-6 * std::max (std::abs (a), std::abs (b)); }

    bool fitsRate (double rate) const noexcept { return sameRate (sampleRate, rate); }

    /** Estimated RMS level of the noise in dBFS (a full-scale square wave is
        0 dBFS); minus infinity for a silent profile.
    */
    double levelDbfs() const noexcept;
};

} // namespace qen
