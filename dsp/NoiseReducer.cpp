#include "dsp/NoiseReducer.h"

#include "dsp/FloatBits.h"
#include "dsp/GainRule.h"
#include "dsp/HannWindow.h"
#include "dsp/ScopedFlushDenormals.h"
#include "dsp/SimpleFFT.h"
#include "dsp/VectorClones.h"

#include <algorithm>
#include <cmath>

namespace qen
{
namespace
{
    constexpr int32_t ringMask = fftSize - 1;
    constexpr float placeholderProfile = 0.0001f;
    constexpr double inverseScale = 1.0 / fftSize;
    /** What the status shows while no profile is kept. */
    constexpr NoiseProfile noProfile{};
} // namespace

//==============================================================================
int32_t NoiseReducer::learningFramesFor (double rate) noexcept
{
    return (int32_t) (rate * (1.0 / hopSize));
}

void NoiseReducer::requestLearning (int32_t frames) noexcept
{
    learnTargetFrames.store (frames, std::memory_order_relaxed);
    learnRequested.store (true);
}

//==============================================================================
void NoiseReducer::prepare (double sampleRate, int channels, bool bypassed) noexcept
{
    preparedRate = sampleRate;
    numChannels = std::clamp (channels, 0, maxChannels);

    for (int n = 0; n < fftSize; ++n)
        window[n] = symmetricHann (n, fftSize);

    olaGain = 2.0f / 3.0f;

    // Hosts re-prepare for an export, a new buffer size or an engine restart;
    // a profile learned at another rate waits, kept, until the rate it fits
    // comes back.
    if (applyKeptProfile())
        publishStatus();

    // A pass that was running when we were re-prepared starts again from
    // nothing: its sums would otherwise cover more frames than it counts.
    learnedFrames = 0;
    std::fill (std::begin (noiseAccum), std::end (noiseAccum), 0.0);

    for (int ch = 0; ch < maxChannels; ++ch)
    {
        std::fill (std::begin (inputRing[ch]), std::end (inputRing[ch]), 0.0f);
        std::fill (std::begin (outputRing[ch]), std::end (outputRing[ch]), 0.0f);
        ringPos[ch] = 0;
        hopCounter[ch] = 0;
    }

    smooth.reset();

    // No crossfade at the start: the first block is already where bypass says.
    bypassMix = bypassed ? hopSize : 0;
}

void NoiseReducer::setParameters (float amount, float sensitivity) noexcept
{
    floorGain = GainRule::floorGainFor (amount);
    thresholdFactor = GainRule::thresholdFactorFor (sensitivity);
    smooth.setParameters (floorGain, sensitivity);
}

void NoiseReducer::setMode (GainMode newMode) noexcept
{
    gainMode = newMode;
}

//==============================================================================
void NoiseReducer::setProfile (const NoiseProfile& profile) noexcept
{
    // A restore is newer than a pass that was running: the pass is dropped.
    learning.store (false);
    learnedFrames = 0;

    kept = profile;
    applyKeptProfile();
    publishStatus();
}

bool NoiseReducer::applyKeptProfile() noexcept
{
    const auto before = statusKind;

    if (kept && kept->fitsRate (preparedRate))
    {
        std::copy (kept->magnitudes.begin(), kept->magnitudes.end(), noiseProfile);
        statusKind = ProfileStatus::Kind::inUse;
    }
    else
    {
        // Its bins would mean other frequencies at this rate.
        std::fill (std::begin (noiseProfile), std::end (noiseProfile), placeholderProfile);
        statusKind = kept ? ProfileStatus::Kind::setAside : ProfileStatus::Kind::placeholder;
    }

    profileChanged();

    return statusKind != before;
}

void NoiseReducer::publishStatus() noexcept
{
    const auto& shown = kept ? *kept : noProfile;
    publishOwed = ! published.publish (statusKind, shown.magnitudes.data(), shown.sampleRate);
}

//==============================================================================
void NoiseReducer::process (float* const* channels, int channelCount, int numSamples, bool bypassed) noexcept
{
    const ScopedFlushDenormals flushDenormals;

    if (publishOwed)
        publishStatus();

    const int channelsToProcess = std::min (numChannels, channelCount);

    if (numSamples <= 0 || channelsToProcess <= 0)
        return;

    const int faded = crossfade (channels, channelsToProcess, numSamples, bypassed ? hopSize : 0);

    if (bypassMix == 0)
        processSamples<Output::processed> (channels, channelsToProcess, faded, numSamples);
    else
        processSamples<Output::dry> (channels, channelsToProcess, faded, numSamples);
}

int NoiseReducer::crossfade (float* const* channels, int channelsToProcess, int numSamples, int32_t target) noexcept
{
    // A linear fade over one hop: processed and dry are the same audio at the
    // same latency, so their levels add up without a bump.
    int s = 0;

    for (; s < numSamples && bypassMix != target; ++s)
    {
        bypassMix += bypassMix < target ? 1 : -1;
        const float dryGain = (float) bypassMix * (1.0f / (float) hopSize);

        for (int ch = 0; ch < channelsToProcess; ++ch)
            processSample<Output::crossfade> (ch, channels[ch][s], dryGain);
    }

    return s;
}

template <NoiseReducer::Output output>
void NoiseReducer::processSamples (float* const* channels, int channelsToProcess, int from, int to) noexcept
{
    for (int s = from; s < to; ++s)
        for (int ch = 0; ch < channelsToProcess; ++ch)
            processSample<output> (ch, channels[ch][s], 0.0f);
}

template <NoiseReducer::Output output>
void NoiseReducer::processSample (int ch, float& sample, float dryGain) noexcept
{
    const int32_t p = ringPos[ch];
    const float processed = outputRing[ch][p];
    // The slot about to be overwritten holds the input of exactly fftSize
    // samples ago: the dry signal at the reported latency.
    const float dry = inputRing[ch][p];
    outputRing[ch][p] = 0.0f;

    // A NaN or infinity would poison every frame it enters, and through the
    // profile every later output: it enters the ring as silence instead.
    inputRing[ch][p] = isFiniteBits (sample) ? sample : 0.0f;

    const int32_t next = (p + 1) & ringMask;
    ringPos[ch] = next;

    if constexpr (output == Output::processed)
        sample = processed;
    else if constexpr (output == Output::dry)
        sample = dry;
    else
        sample = processed + (dry - processed) * dryGain;

    if (++hopCounter[ch] == hopSize)
    {
        hopCounter[ch] = 0;
        processFrame (ch, next);
    }
}

QEN_VECTOR_CLONES
void NoiseReducer::processFrame (int ch, int32_t start) noexcept
{
    // The frame holds the last fftSize inputs, oldest first, starting at slot
    // `start`: two contiguous stretches of the ring.
    const float* ring = inputRing[ch];
    const int firstPart = fftSize - start;

    for (int k = 0; k < firstPart; ++k)
        fftRe[k] = (double) (ring[start + k] * window[k]);

    for (int k = firstPart; k < fftSize; ++k)
        fftRe[k] = (double) (ring[k - firstPart] * window[k]);

    std::fill (std::begin (fftIm), std::end (fftIm), 0.0);

    SimpleFFT::forward (fftRe, fftIm, fftSize);

    if (ch == 0)
        startLearningIfRequested();

    const bool learningFrame = ch == 0 && learning.load();

    applyGains (ch, learningFrame);

    if (learningFrame)
        finishLearningFrame();

    inverseTransform();
    overlapAdd (ch, start);
}

void NoiseReducer::startLearningIfRequested() noexcept
{
    if (! learnRequested.exchange (false))
        return;

    std::fill (std::begin (noiseAccum), std::end (noiseAccum), 0.0);
    learnedFrames = 0;
    learning.store (true);
}

void NoiseReducer::profileChanged() noexcept
{
    smooth.setProfile (noiseProfile);
}

void NoiseReducer::applyGains (int ch, bool learningFrame) noexcept
{
    const double floor = floorGain;
    const double factor = thresholdFactor;

    double gains[numBins];
    double magnitudes[numBins];

    // The gate and a learning pass use the magnitudes; the smooth rule works on powers.
    if (gainMode == GainMode::gate || learningFrame)
        for (int b = 0; b < numBins; ++b)
            magnitudes[b] = std::sqrt (fftRe[b] * fftRe[b] + fftIm[b] * fftIm[b]);

    // The sums take this frame's magnitudes, but its gains still use the
    // profile as it stood before the frame.
    if (learningFrame)
        for (int b = 0; b < numBins; ++b)
            noiseAccum[b] += magnitudes[b];

    if (gainMode == GainMode::smooth)
    {
        if (lastFrameMode[ch] != GainMode::smooth)
            smooth.resetChannel (ch);
        smooth.computeGains (ch, fftRe, fftIm, gains);
    }
    else
    {
        for (int b = 0; b < numBins; ++b)
            gains[b] = GainRule::gainFor (magnitudes[b], (double) noiseProfile[b] * factor, floor);
    }
    lastFrameMode[ch] = gainMode;

    for (int b = 0; b < numBins; ++b)
    {
        fftRe[b] *= gains[b];
        fftIm[b] *= gains[b];
    }

    // Mirror bins get the same gain so the spectrum stays conjugate-symmetric.
    for (int b = 1; b < numBins - 1; ++b)
    {
        fftRe[fftSize - b] *= gains[b];
        fftIm[fftSize - b] *= gains[b];
    }
}

void NoiseReducer::finishLearningFrame() noexcept
{
    ++learnedFrames;

    if (learnedFrames < learnTargetFrames.load (std::memory_order_relaxed))
        return;

    const auto frames = (double) std::max (learnedFrames, 1);

    for (int b = 0; b < numBins; ++b)
        noiseProfile[b] = (float) (noiseAccum[b] / frames);
    profileChanged();

    // The new profile replaces any kept one, also one set aside at another rate.
    kept.emplace();
    std::copy (std::begin (noiseProfile), std::end (noiseProfile), kept->magnitudes.begin());
    kept->sampleRate = preparedRate;
    statusKind = ProfileStatus::Kind::inUse;
    publishStatus();

    learning.store (false);
}

void NoiseReducer::inverseTransform() noexcept
{
    for (auto& im : fftIm)
        im = -im;

    SimpleFFT::forward (fftRe, fftIm, fftSize);

    // Only the real part is used from here on; the imaginary part is
    // overwritten by the next frame's analysis, so it is left unscaled.
    for (auto& re : fftRe)
        re *= inverseScale;
}

void NoiseReducer::overlapAdd (int ch, int32_t start) noexcept
{
    float* ring = outputRing[ch];
    const int firstPart = fftSize - start;

    for (int k = 0; k < firstPart; ++k)
        ring[start + k] = ((float) fftRe[k] * window[k]) * olaGain + ring[start + k];

    for (int k = firstPart; k < fftSize; ++k)
        ring[k - firstPart] = ((float) fftRe[k] * window[k]) * olaGain + ring[k - firstPart];
}

} // namespace qen
