#pragma once

#include "dsp/GainMode.h"
#include "dsp/NoiseReducer.h"
#include "dsp/ProfileHandoff.h"
#include "offline/EngineRecipe.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace qen::mic
{

/** The quiet level the mic has had lately: mean squares over tenths of a
    second, the fifth quietest of the last five seconds. It follows the
    room's noise under speech, which has pauses. Fed on the audio thread.
*/
class QuietLevel
{
public:
    void prepare (double sampleRate) noexcept;
    void add (const float* samples, int numSamples) noexcept;

    /** Any thread: the level in dBFS (RMS, full scale 0), once a few windows were heard. */
    std::optional<double> dbfs() const noexcept;

private:
    static constexpr int windowsKept = 50;
    static constexpr int windowsNeeded = 10;
    static constexpr int quietRankDivisor = 10;
    std::array<double, windowsKept> windows{}, sorted{};
    int windowLength = 4800, filled = 0, next = 0, heard = 0;
    double sum = 0.0;
    std::atomic<double> quietest{ -1.0 };
};

/** The audio side of the microphone: the engine, its settings and its
    profile, driven by one process call per graph cycle. Everything the
    audio thread does here allocates nothing, takes no lock and makes no
    system call; the other threads talk to it only through atomics and the
    engine's own lock-free profile handoff.
*/
class MicEngine
{
public:
    /** Samples the engine's output lags its input, as the node reports it. */
    static constexpr int latencySamples = fftSize;

    // Control side --------------------------------------------------------
    /** The stream's format changed: the engine is prepared for it at the next block. */
    void configure (double sampleRate, int numChannels) noexcept;
    /** Amount and sensitivity in per cent, as a user gives them, and the gain rule. */
    void setSettings (const offline::EngineSettings&, bool bypass) noexcept;
    /** The profile for the engine to keep, applied at once if it fits the rate, else set aside. */
    void setProfile (const NoiseProfile& profile) noexcept { pending.post (profile); }

    ProfileStatus profileStatus() const noexcept { return engine.profileStatus(); }
    std::optional<double> quietLevelDbfs() const noexcept { return quiet.dbfs(); }
    /** Blocks processed since start: it stands still while nobody records. */
    uint64_t blocksProcessed() const noexcept { return blocks.load (std::memory_order_relaxed); }

    // Audio thread --------------------------------------------------------
    /** Copies `numIn` input channels into `numOut` outputs (the first input
        where there are fewer) and denoises the outputs in place.
    */
    void process (const float* const* inputs, int numIn, float* const* outputs, int numOut, int numSamples) noexcept;

private:
    NoiseReducer engine;
    PendingProfile pending;
    QuietLevel quiet;

    std::atomic<double> wantedRate{ 0.0 };
    std::atomic<int> wantedChannels{ 1 };
    std::atomic<uint32_t> wantedGeneration{ 0 };
    uint32_t preparedGeneration = 0;
    int preparedChannels = 0;

    std::atomic<float> amount{ 70.0f }, sensitivity{ 40.0f };
    std::atomic<GainMode> mode{ defaultGainMode };
    static_assert (std::atomic<GainMode>::is_always_lock_free);
    std::atomic<bool> bypass{ false };
    std::atomic<uint64_t> blocks{ 0 };
};

} // namespace qen::mic
