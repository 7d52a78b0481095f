#include "dsp/NoiseProfile.h"

#include "dsp/HannWindow.h"

#include <limits>
#include <numbers>

namespace qen
{

double NoiseProfile::levelDbfs() const noexcept
{
    // The profile holds mean magnitudes; for noise the mean square of a bin
    // is 4/pi times its squared mean (Rayleigh). Parseval then gives the
    // mean square of the windowed frame, and the window's energy the signal's.
    double windowEnergy = 0.0;
    for (int n = 0; n < fftSize; ++n)
        windowEnergy += (double) symmetricHann (n, fftSize) * symmetricHann (n, fftSize);

    double spectrumEnergy = 0.0;
    for (int b = 0; b < numBins; ++b)
    {
        const double meanSquare = 4.0 / std::numbers::pi * (double) magnitudes[(size_t) b] * magnitudes[(size_t) b];
        spectrumEnergy += (b == 0 || b == numBins - 1) ? meanSquare : 2.0 * meanSquare;
    }

    const double meanSquare = spectrumEnergy / ((double) fftSize * windowEnergy);
    return meanSquare > 0.0 ? 10.0 * std::log10 (meanSquare) : -std::numeric_limits<double>::infinity();
}

} // namespace qen
