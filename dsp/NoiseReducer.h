#pragma once

#include "dsp/EngineSizes.h"
#include "dsp/GainMode.h"
#include "dsp/NoiseProfile.h"
#include "dsp/ProfileHandoff.h"
#include "dsp/SmoothGain.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace qen
{

/** The spectral noise reducer: every hopSize samples each channel's last
    fftSize samples are windowed, transformed, compared bin by bin with the
    noise profile times the threshold factor, turned down below it and
    overlap-added back. Its output is its input fftSize samples late.

    All state is fixed-size and inside the object: prepare() and process()
    allocate nothing, take no lock and make no system call. It knows no
    plug-in framework; the plug-in, the command-line renderer, the tests and
    the benchmarks all drive this same class.

    Threads: one thread prepares and processes (never both at once). The
    learning flags and the published status may be used from any thread.
*/
class NoiseReducer
{
public:
    /** Sets the rate and channel count (at most maxChannels are processed)
        and clears the audio in flight; a running learning pass starts again
        from nothing. A kept
        profile is applied again if it was learned at this rate, and set
        aside (kept, not applied) otherwise. `bypassed` says where the first
        block stands, so that it starts without a crossfade.
    */
    void prepare (double sampleRate, int numChannels, bool bypassed) noexcept;

    /** amount and sensitivity in per cent; they take effect at the next frame. */
    void setParameters (float amount, float sensitivity) noexcept;

    /** The gain rule; it takes effect at the next frame. A channel that
        comes to the smooth rule starts its history afresh there.
    */
    void setMode (GainMode) noexcept;
    GainMode mode() const noexcept { return gainMode; }

    /** Processes numSamples of each channel in place. While bypassed the
        output is the input, still fftSize samples late; switching either
        way crossfades over one hop. Channels past those prepared are left
        alone.
    */
    void process (float* const* channels, int numChannels, int numSamples, bool bypassed) noexcept;

    //==============================================================================
    /** Frames one learning pass averages at a rate: the hops in one second, truncated. */
    static int32_t learningFramesFor (double rate) noexcept;

    /** Any thread: starts a pass of `frames` frames at channel 0's next
        frame. The target is stored first; the request then publishes it.
    */
    void requestLearning (int32_t frames) noexcept;

    /** True while a pass runs; written by the processing thread only. */
    std::atomic<bool> learning{ false };
    /** Raised by requestLearning; taken at channel 0's next frame. */
    std::atomic<bool> learnRequested{ false };
    /** Frames the next pass averages. */
    std::atomic<int32_t> learnTargetFrames{ 180 };

    //==============================================================================
    /** Processing thread: replaces the kept profile, as restoring a saved
        state does, and drops a running pass. It is applied at once if it
        fits the prepared rate, and set aside otherwise.
    */
    void setProfile (const NoiseProfile&) noexcept;

    /** Processing thread: the magnitudes the gain rule uses now. */
    const float* appliedProfile() const noexcept { return noiseProfile; }

    /** Processing thread: the profile kept with its rate, applied or not. */
    const std::optional<NoiseProfile>& keptProfile() const noexcept { return kept; }

    /** Any thread: where the engine stands with its profile. */
    ProfileStatus profileStatus() const noexcept { return published.read(); }

    /** Any thread: counts every change of that status (a pass ending, a
        profile set, a profile set aside or applied again).
    */
    uint32_t profileChanges() const noexcept { return published.publishCount(); }

private:
    /** What each output sample is made of. */
    enum class Output
    {
        processed,
        dry,
        crossfade
    };

    /** Puts the kept profile, or the placeholder, in use; true if the status changed. */
    bool applyKeptProfile() noexcept;
    void publishStatus() noexcept;
    /** Moves the crossfade towards `target` sample by sample; returns how many samples that took. */
    int crossfade (float* const* channels, int numChannelsToProcess, int numSamples, int32_t target) noexcept;
    template <Output output>
    void processSamples (float* const* channels, int numChannelsToProcess, int from, int to) noexcept;
    template <Output output>
    void processSample (int channel, float& sample, float dryGain) noexcept;
    void processFrame (int channel, int32_t start) noexcept;
    void startLearningIfRequested() noexcept;
    void applyGains (int channel, bool learningFrame) noexcept;
    /** Tells the smooth rule what the gate compares with. */
    void profileChanged() noexcept;
    void finishLearningFrame() noexcept;
    void inverseTransform() noexcept;
    void overlapAdd (int channel, int32_t start) noexcept;

    double preparedRate = 0.0;
    int numChannels = maxChannels;
    // Cache-line aligned, so that the vector loops over them never split a load.
    alignas (64) float window[fftSize]{};
    float olaGain = 0.6667f;
    float floorGain = 0.1f;
    float thresholdFactor = 2.0f;
    GainMode gainMode = defaultGainMode;
    /** The rule each channel's last frame used. */
    GainMode lastFrameMode[maxChannels]{ defaultGainMode, defaultGainMode };
    SmoothGain smooth;
    alignas (64) float inputRing[maxChannels][fftSize]{};
    alignas (64) float outputRing[maxChannels][fftSize]{};
    int32_t ringPos[maxChannels]{};
    int32_t hopCounter[maxChannels]{};
    alignas (64) double fftRe[fftSize]{};
    alignas (64) double fftIm[fftSize]{};
    alignas (64) float noiseProfile[numBins]{};
    alignas (64) double noiseAccum[numBins]{};
    int32_t learnedFrames = 0;
    /** Position of the bypass crossfade: 0 is all processed, hopSize all dry. */
    int32_t bypassMix = 0;

    std::optional<NoiseProfile> kept;
    ProfileStatus::Kind statusKind = ProfileStatus::Kind::placeholder;
    PublishedProfile published;
    /** A publish found another in progress: publish again at the next block. */
    bool publishOwed = false;
};

} // namespace qen
