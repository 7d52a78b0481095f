#pragma once

#include "dsp/NoiseProfile.h"

#include <atomic>
#include <cstdint>
#include <optional>

/** Where the engine stands with its noise profile, as the status line and
    a saved state see it.
*/
struct ProfileStatus
{
    enum class Kind : int
    {
        placeholder, // nothing learned or restored
        inUse,       // a learned or restored profile is applied
        discarded    // a profile was dropped because the sample rate changed
    };

    Kind kind = Kind::placeholder;
    /** For a discarded profile: the rate it was learned at, magnitudes unset. */
    qen::NoiseProfile profile;
};

/** Hands a noise profile from the message thread (a restored state) to the
    audio thread without a lock or an allocation on the audio side.

    The message thread is the only writer. A profile that has not been taken
    yet is simply replaced by a newer one; the writer waits only while the
    audio thread is in the middle of copying, which takes a few hundred
    nanoseconds. The audio thread never waits.
*/
class PendingProfile
{
public:
    /** Message thread: leaves a profile for the audio thread. */
    void post (const qen::NoiseProfile&) noexcept;

    /** Audio thread: if a profile is waiting, hands it to `use` (while the
        writer keeps off it) and returns true.
    */
    template <typename Use>
    bool take (Use&& use) noexcept
    {
        auto expected = (int) ready;

        if (state.load (std::memory_order_relaxed) != ready
            || ! state.compare_exchange_strong (expected, reading, std::memory_order_acquire))
            return false;

        use (static_cast<const qen::NoiseProfile&> (profile));
        state.store (empty, std::memory_order_release);
        return true;
    }

    /** Message thread: the profile still waiting to be taken, if any. */
    std::optional<qen::NoiseProfile> waiting() const noexcept;

private:
    enum State : int
    {
        empty,
        writing,
        ready,
        reading
    };

    std::atomic<int> state{ empty };
    qen::NoiseProfile profile;
};

/** What the engine is using, published by the engine side (the audio thread,
    or prepareToPlay) for the message thread: a sequence lock over relaxed
    atomics, so the reader gets a consistent copy and the writer never waits.
*/
class PublishedProfile
{
public:
    using Kind = ProfileStatus::Kind;

    /** Engine side only (a single writer). */
    void publish (Kind, const float* magnitudes, double sampleRate) noexcept;

    /** Any other thread. */
    ProfileStatus read() const noexcept;

private:
    std::atomic<uint32_t> sequence{ 0 };
    std::atomic<int> kind{ (int) Kind::placeholder };
    std::atomic<double> rate{ 0.0 };
    std::array<std::atomic<float>, numBins> magnitudes{};
};
