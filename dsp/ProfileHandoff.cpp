/*
 * Implements the lock-free handoffs declared in the header. PendingProfile guards one slot with an
 * atomic state: post and waiting enter it through claim, which yields until the slot is empty or
 * ready. PublishedProfile is a sequence lock: publish makes the counter odd, stores every field
 * relaxed, then makes it even; read retries until the same even value brackets its copy.
 */
#include "dsp/ProfileHandoff.h"

#include <thread>

namespace qen
{

std::optional<PendingProfile::State> PendingProfile::claim (State busy, bool onlyIfReady) const noexcept
{
    for (;;)
    {
        auto current = state.load (std::memory_order_acquire);

        if (current == empty && onlyIfReady)
            return std::nullopt;

        // A weak exchange may fail spuriously or lose a race; current is reloaded on the next pass
        // either way.
        if ((current == empty || current == ready) && state.compare_exchange_weak (current, busy, std::memory_order_acq_rel))
            return (State) current;

        std::this_thread::yield();
    }
}

void PendingProfile::post (const NoiseProfile& newProfile) noexcept
{
    claim (writing, false);
    profile = newProfile;
    state.store (ready, std::memory_order_release);
}

std::optional<NoiseProfile> PendingProfile::waiting() const noexcept
{
    if (! claim (reading, true))
        return std::nullopt;

    auto copy = profile;
    state.store (ready, std::memory_order_release);
    return copy;
}

bool PublishedProfile::publish (Kind newKind, const float* newMagnitudes, double sampleRate) noexcept
{
    auto start = sequence.load (std::memory_order_relaxed);

    // An odd value, or a lost exchange, means another publish is writing: e.g. 4 becomes 5 while
    // writing and 6 after, so publishCount reads 3.
    if ((start & 1u) != 0 || ! sequence.compare_exchange_strong (start, start + 1, std::memory_order_relaxed))
        return false;

    std::atomic_thread_fence (std::memory_order_release);

    kind.store ((int) newKind, std::memory_order_relaxed);
    rate.store (sampleRate, std::memory_order_relaxed);
    for (size_t b = 0; b < magnitudes.size(); ++b)
        magnitudes[b].store (newMagnitudes[b], std::memory_order_relaxed);

    sequence.store (start + 2, std::memory_order_release);
    return true;
}

ProfileStatus PublishedProfile::read() const noexcept
{
    ProfileStatus view;

    for (;;)
    {
        const auto before = sequence.load (std::memory_order_acquire);

        if ((before & 1u) == 0)
        {
            view.kind = (Kind) kind.load (std::memory_order_relaxed);
            view.profile.sampleRate = rate.load (std::memory_order_relaxed);
            for (size_t b = 0; b < magnitudes.size(); ++b)
                view.profile.magnitudes[b] = magnitudes[b].load (std::memory_order_relaxed);

            std::atomic_thread_fence (std::memory_order_acquire);

            // An unchanged even value means no publish overlapped the copy.
            if (sequence.load (std::memory_order_relaxed) == before)
                return view;
        }

        std::this_thread::yield();
    }
}

} // namespace qen
