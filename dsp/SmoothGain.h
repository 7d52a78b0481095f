#pragma once

#include "dsp/EngineSizes.h"
#include "dsp/VectorClones.h"

namespace qen
{

/** The smooth gain rule. Each bin's noise power comes from the learned
    profile; its a-priori speech-to-noise ratio is estimated frame by frame
    by the decision-directed rule (Ephraim and Malah, 1984), which weighs
    the last frame's cleaned power heavily, so that a bin of noise does not
    flicker up on its own; the gain follows from that ratio by the
    log-spectral amplitude estimator (Ephraim and Malah, 1985), never falls
    below the floor gain, and is smoothed lightly across neighbouring bins.
    Steady lines in the profile (mains hum and its harmonics, or any narrow
    peak) are tones, and their power is taken as a tone's.

    All state is fixed-size: nothing here allocates, locks or calls the
    system, and the arithmetic is the same in every build (see
    PortableMath.h). One object serves every channel; each channel has its
    own history.
*/
class SmoothGain
{
public:
    SmoothGain() noexcept;

    /** Forgets every channel's history. */
    void reset() noexcept;

    /** Forgets one channel's history: its next frame starts afresh. */
    void resetChannel (int channel) noexcept;

    /** Takes the profile (mean magnitudes per bin) the next frames compare with. */
    void setProfile (const float* magnitudes) noexcept;

    /** floorGain as the gate's floor; sensitivity in per cent. */
    void setParameters (float floorGain, float sensitivity) noexcept;

    /** The gains of bins 0..numBins-1 for one channel's spectrum. */
    void computeGains (int channel, const double* re, const double* im, double* gains) noexcept;

private:
    void updateNoisePower() noexcept;
    QEN_ALWAYS_INLINE double amplitudeGainFactor (double v) const noexcept;

    static constexpr int tableSize = 465;

    float profile[numBins]{};
    bool isLine[numBins]{};
    double noisePower[numBins]{};
    double overSubtraction = 0.0;
    double floor = 0.1;

    /** Each channel's cleaned power per bin in its last frame. */
    double cleanPower[maxChannels][numBins]{};

    alignas (64) double power[numBins]{};

    /** exp (E1 (v) / 2) at 16 points per octave of v. */
    double amplitudeTable[tableSize]{};
};

} // namespace qen
