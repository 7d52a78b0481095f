#include "dsp/SmoothGain.h"

#include "dsp/GainRule.h"
#include "dsp/PortableMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace qen
{
namespace
{
    /** Weight of the last frame's cleaned power in the ratio's estimate. */
    constexpr double decisionWeight = 0.995;
    /** Lowest a-priori ratio, -45 dB: far below any floor gain's reach. */
    constexpr double lowestRatio = 3.1622776601683795e-5;
    /** Over-subtraction per squared threshold factor: 2/3 at the default sensitivity. */
    constexpr double subtractionPerFactor = 0.074;
    /** Floor gain (-30 dB, amount 75) below which the rule's own estimate
        of the noise would cut no deeper: from there on the noise power is
        raised in proportion to how far the floor goes below it, so that the
        cut keeps following amount to the end of its range. */
    constexpr double deepestPlainFloor = 0.031622776601683794;
    /** Posterior ratio (-10 dB) below which a bin takes the gain of one at
        it: far below the noise the estimator's gain grows without bound
        (its output stays at one level however quiet the input, and a take
        quieter than the learned noise would pass whole). */
    constexpr double quietestPosterior = 0.1;
    /** Share of each neighbour in the gain of a bin. */
    constexpr double neighbourWeight = 0.15;
    /** A profile bin this many times the mean of the bins 3 to 8 away is a line. */
    constexpr double lineRatio = 4.0;
    /** A line's power is taken as this times its magnitude squared. */
    constexpr double linePowerFactor = 2.0;

    // exp (E1 (v) / 2) is tabulated at 16 points per octave of v, from
    // 2^lowestOctave to 2^highestOctave, and read by the bits of v.
    constexpr int lowestOctave = -24;
    constexpr int highestOctave = 5;
    constexpr int pointsPerOctave = 16;
    constexpr double eulerGamma = 0.5772156649015329;

    /** E1 (v), the exponential integral, by its series below 1 and its continued fraction above. */
    double exponentialIntegral (double v) noexcept
    {
        if (v < 1.0)
        {
            double sum = 0.0, term = 1.0;
            for (int k = 1; k < 60; ++k)
            {
                term *= -v / k;
                sum += term / k;
            }
            return -eulerGamma - portable::log (v) - sum;
        }

        // Lentz's evaluation of e^-v / (v + 1 - 1/(v + 3 - 4/(v + 5 - ...))).
        double b = v + 1.0, c = 1e300, d = 1.0 / b, h = d;
        for (int i = 1; i < 200; ++i)
        {
            const double a = -(double) i * i;
            b += 2.0;
            d = 1.0 / (a * d + b);
            c = b + a / c;
            const double delta = c * d;
            h *= delta;
            if (delta > 1.0 - 1e-16 && delta < 1.0 + 1e-16)
                break;
        }
        return h * portable::exp (-v);
    }
} // namespace

SmoothGain::SmoothGain() noexcept
{
    static_assert (tableSize == (highestOctave - lowestOctave) * pointsPerOctave + 1);

    for (int i = 0; i < tableSize; ++i)
    {
        const double octave = lowestOctave + i / pointsPerOctave;
        const double v = portable::exp (octave * 0.69314718055994530942) * (1.0 + (double) (i % pointsPerOctave) / pointsPerOctave);
        amplitudeTable[i] = portable::exp (0.5 * exponentialIntegral (v));
    }

    // As the engine's own settings stand before anyone sets them.
    setParameters (0.1f, 20.0f);
    reset();
}

void SmoothGain::reset() noexcept
{
    for (int ch = 0; ch < maxChannels; ++ch)
        resetChannel (ch);
}

void SmoothGain::resetChannel (int channel) noexcept
{
    // A frame of digital silence leaves the same history, so an engine that
    // has played silence for a frame is where a fresh one starts.
    std::fill (std::begin (cleanPower[channel]), std::end (cleanPower[channel]), 0.0);
}

void SmoothGain::setProfile (const float* magnitudes) noexcept
{
    std::copy (magnitudes, magnitudes + numBins, profile);

    // A line stands well above the bins around it, beyond its own main lobe.
    for (int b = 0; b < numBins; ++b)
    {
        double around = 0.0;
        int counted = 0;

        for (int distance = 3; distance <= 8; ++distance)
            for (const int neighbour : { b - distance, b + distance })
                if (neighbour >= 0 && neighbour < numBins)
                {
                    around += profile[neighbour];
                    ++counted;
                }

        isLine[b] = profile[b] > lineRatio * (around / counted);
    }

    updateNoisePower();
}

void SmoothGain::setParameters (float floorGain, float sensitivity) noexcept
{
    floor = floorGain;
    const double factor = GainRule::thresholdFactorFor (sensitivity);
    const double deeper = floor < deepestPlainFloor ? deepestPlainFloor / floor : 1.0;
    const double subtraction = subtractionPerFactor * factor * factor * deeper;

    if (subtraction != overSubtraction)
    {
        overSubtraction = subtraction;
        updateNoisePower();
    }
}

void SmoothGain::updateNoisePower() noexcept
{
    // A mean magnitude m of Gaussian noise is a power of 4 m^2 / pi. The
    // smallest power keeps every ratio finite for a profile of zeros, which
    // then lets everything through, as the gate does.
    constexpr double gaussianPower = 4.0 / 3.14159265358979323846;
    constexpr double smallest = 1e-30;

    for (int b = 0; b < numBins; ++b)
    {
        const double m = profile[b];
        const double p = (isLine[b] ? linePowerFactor : gaussianPower) * m * m;
        noisePower[b] = std::max (overSubtraction * p, smallest);
    }
}

QEN_ALWAYS_INLINE double SmoothGain::amplitudeGainFactor (double v) const noexcept
{
    // The top bits of v (its exponent and four bits of its mantissa) pick
    // the table's point at or below it; the rest of the mantissa is the
    // linear step to the next point.
    const uint64_t bits = portable::bitsOf (v);
    constexpr int64_t firstPoint = (int64_t) (1023 + lowestOctave) * pointsPerOctave;
    const int64_t point = (int64_t) (bits >> 48) - firstPoint;
    const bool below = point < 0;
    const bool above = point >= tableSize - 1;
    const int64_t i = below ? 0 : (above ? tableSize - 2 : point);
    const double step = (portable::fromBits ((bits & 0x0000ffffffffffffull) | 0x3ff0000000000000ull) - 1.0) * pointsPerOctave;
    const double inside = amplitudeTable[i] + (amplitudeTable[i + 1] - amplitudeTable[i]) * step;

    // Past the table E1 is below 1e-14; before it E1 (v) = -gamma - ln v to within v.
    const double tiny = 0.7493060245812479 / std::sqrt (v); // exp (-gamma / 2) / sqrt (v)
    return above ? 1.0 : (below ? tiny : inside);
}

QEN_VECTOR_CLONES
void SmoothGain::computeGains (int ch, const double* re, const double* im, double* gains) noexcept
{
    const double* noise = noisePower;
    double* clean = cleanPower[ch];
    const double lowest = floor;

    for (int b = 0; b < numBins; ++b)
        power[b] = re[b] * re[b] + im[b] * im[b];

    for (int b = 0; b < numBins; ++b)
    {
        const double posterior = power[b] / noise[b];
        const double measured = std::max (posterior - 1.0, 0.0);
        const double prior = std::max (decisionWeight * clean[b] / noise[b] + (1.0 - decisionWeight) * measured, lowestRatio);
        const double wiener = prior / (1.0 + prior);
        gains[b] = std::clamp (wiener * amplitudeGainFactor (wiener * std::max (posterior, quietestPosterior)), lowest, 1.0);
    }

    // Each gain leans a little towards its neighbours', so that no bin of
    // the noise stands out on its own. A mix of gains between the floor and
    // 1 stays between them.
    double previous = gains[0];
    for (int b = 1; b < numBins - 1; ++b)
    {
        const double here = gains[b];
        gains[b] = (1.0 - 2.0 * neighbourWeight) * here + neighbourWeight * (previous + gains[b + 1]);
        previous = here;
    }

    for (int b = 0; b < numBins; ++b)
        clean[b] = gains[b] * gains[b] * power[b];
}

} // namespace qen
