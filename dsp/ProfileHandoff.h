#pragma once

#include "dsp/NoiseProfile.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace qen
{

/** Where the engine stands with its noise profile, as the status line and
    a saved state see it.
*/
struct ProfileStatus
{
    enum class Kind : int
    {
        placeholder, // nothing learned or restored
        inUse,       // a learned or restored profile is applied
        setAside     // a profile is kept but not applied: it was learned at another rate
    };

    Kind kind = Kind::placeholder;
    /** The kept profile, for inUse and setAside. */
    NoiseProfile profile;

    /** The profile a saved state holds: any profile kept, used or not. */
    std::optional<NoiseProfile> keptProfile() const
    {
        return kind == Kind::placeholder ? std::nullopt : std::optional<NoiseProfile> (profile);
    }
};

/** Hands a noise profile from the message thread (a restored state) to the
    audio thread without a lock or an allocation on the audio side.

    Posts take turns: a post waits while another post is writing or the audio
    thread is copying (a few hundred nanoseconds), then replaces whatever is
    waiting whole. So the slot always holds one complete profile, the newest
    whose post finished last, and the audio thread never waits: if the slot
    is busy it simply takes the profile at its next block.
*/
class PendingProfile
{
public:
    /** Any thread but the audio thread: leaves a profile for the audio thread. */
    void post (const NoiseProfile&) noexcept;

    /** Audio thread: if a profile is waiting, hands it to `use` (while the
        writers keep off it) and returns true.
    */
    template <typename Use>
    bool take (Use&& use) noexcept
    {
        auto expected = (int) ready;

        if (state.load (std::memory_order_relaxed) != ready
            || ! state.compare_exchange_strong (expected, reading, std::memory_order_acquire))
            return false;

        use (static_cast<const NoiseProfile&> (profile));
        state.store (empty, std::memory_order_release);
        return true;
    }

    /** Any thread but the audio thread: the profile still waiting to be
        taken, if any.
    */
    std::optional<NoiseProfile> waiting() const noexcept;

private:
    enum State : int
    {
        empty,
        writing,
        ready,
        reading
    };

    /** Waits until no one else is in the slot, then marks it `busy`. Returns
        the state it found (empty or ready), or nothing if `onlyIfReady` and
        the slot was empty.
    */
    std::optional<State> claim (State busy, bool onlyIfReady) const noexcept;

    mutable std::atomic<int> state{ empty };
    NoiseProfile profile;
};

/** What the engine is using, published by the engine side (the audio
    thread, or the thread that prepares it) for every other thread: a
    sequence lock over relaxed atomics, so a reader gets a consistent copy
    and the writer never waits.

    A publish claims the sequence by moving it from even to odd. One that
    finds another publish in progress (which only a host breaking the
    threading contract can cause) does nothing and returns false; its caller
    publishes again later. So the sequence is odd only while one publish is
    writing, and readers never wait for longer than that.
*/
class PublishedProfile
{
public:
    using Kind = ProfileStatus::Kind;

    /** Engine side. Returns false, changing nothing, if another publish is in progress. */
    bool publish (Kind, const float* magnitudes, double sampleRate) noexcept;

    /** Any thread. */
    ProfileStatus read() const noexcept;

    /** Any thread: how many publishes have completed. */
    uint32_t publishCount() const noexcept { return sequence.load (std::memory_order_acquire) >> 1; }

private:
    std::atomic<uint32_t> sequence{ 0 };
    std::atomic<int> kind{ (int) Kind::placeholder };
    std::atomic<double> rate{ 0.0 };
    std::array<std::atomic<float>, numBins> magnitudes{};
};

} // namespace qen
