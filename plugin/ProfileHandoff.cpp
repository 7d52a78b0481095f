/*
 * Implements two lock-free handoffs. PendingProfile moves a restored profile from the message
 * thread to the audio thread through a four-state flag. PublishedProfile lets the engine side
 * publish what it applies under a sequence lock, so readers on other threads get a consistent
 * copy.
 */
#include "plugin/ProfileHandoff.h"

#include <thread>

void PendingProfile::post (const qen::NoiseProfile& newProfile) noexcept
{
    for (;;)
    {
        auto current = state.load (std::memory_order_acquire);

        // The writer claims the slot from any state except reading. A weak exchange can fail
        // spuriously, so the loop simply tries again.
        if (current != reading && state.compare_exchange_weak (current, writing, std::memory_order_acq_rel))
            break;

        std::this_thread::yield();
    }

    // The copy happens while the state is writing, and take only accepts ready, so a half-written
    // profile is never handed over.
    profile = newProfile;
    state.store (ready, std::memory_order_release);
}

std::optional<qen::NoiseProfile> PendingProfile::waiting() const noexcept
{
    // Only this thread writes the profile, so reading it races with nothing;
    // the audio thread may be copying it at the same time, which is fine.
    if (state.load (std::memory_order_acquire) == empty)
        return std::nullopt;

    return profile;
}

void PublishedProfile::publish (Kind newKind, const float* newMagnitudes, double sampleRate) noexcept
{
    const auto start = sequence.load (std::memory_order_relaxed);
    // An odd sequence marks a write in progress. The fence keeps the field stores from moving
    // before it.
    sequence.store (start + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    kind.store ((int) newKind, std::memory_order_relaxed);
    rate.store (sampleRate, std::memory_order_relaxed);
    for (size_t b = 0; b < magnitudes.size(); ++b)
        magnitudes[b].store (newMagnitudes[b], std::memory_order_relaxed);

    // The sequence returns to even, two above where it started: for example 4, then 5, then 6.
    sequence.store (start + 2, std::memory_order_release);
}

ProfileStatus PublishedProfile::read() const noexcept
{
    ProfileStatus view;

    for (;;)
    {
        const auto before = sequence.load (std::memory_order_acquire);

        // An odd value means a publish is under way, so the reader retries instead of copying.
        if ((before & 1u) == 0)
        {
            view.kind = (Kind) kind.load (std::memory_order_relaxed);
            view.profile.sampleRate = rate.load (std::memory_order_relaxed);
            for (size_t b = 0; b < magnitudes.size(); ++b)
                view.profile.magnitudes[b] = magnitudes[b].load (std::memory_order_relaxed);

            std::atomic_thread_fence (std::memory_order_acquire);

            // A changed sequence means a publish overlapped the copy, so the copy is discarded and
            // taken again.
            if (sequence.load (std::memory_order_relaxed) == before)
                return view;
        }

        std::this_thread::yield();
    }
}
