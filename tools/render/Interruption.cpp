#include "tools/render/Interruption.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <limits.h>
#include <memory>
#include <unistd.h>

namespace qen::render
{
namespace
{
    std::atomic<int> stopSignal{ 0 };

    // The handler touches nothing that allocates: each slot's path storage
    // is allocated when the slot is first claimed and kept for reuse.
    constexpr int numSlots = Interruption::maxTrackedFiles;
    enum SlotState : int
    {
        freeSlot,
        filling,
        published
    };
    std::array<std::atomic<int>, numSlots> slotState{};
    std::array<std::unique_ptr<char[]>, numSlots> slotPath{};

    extern "C" void onStopSignal (int signalNumber)
    {
        int expected = 0;
        if (stopSignal.compare_exchange_strong (expected, signalNumber))
            return;

        // Second signal: nobody wants to wait any longer.
        for (int i = 0; i < numSlots; ++i)
            if (slotState[(size_t) i].load() == published)
                ::unlink (slotPath[(size_t) i].get());

        ::_exit (128 + stopSignal.load());
    }
} // namespace

void Interruption::install()
{
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGINT, &action, nullptr);
    ::sigaction (SIGTERM, &action, nullptr);
    std::signal (SIGXFSZ, SIG_IGN);
    std::signal (SIGPIPE, SIG_IGN);
}

int Interruption::requested() noexcept { return stopSignal.load (std::memory_order_relaxed); }

void Interruption::check()
{
    if (requested() != 0)
        throw Stopped();
}

int Interruption::exitStatus() noexcept { return 128 + requested(); }

int Interruption::remember (const char* path) noexcept
{
    if (std::strlen (path) >= PATH_MAX)
        return -1;

    for (int i = 0; i < numSlots; ++i)
    {
        // Claim a slot, fill it, then publish it to the handler.
        int expected = freeSlot;
        if (slotState[(size_t) i].compare_exchange_strong (expected, filling))
        {
            auto& storage = slotPath[(size_t) i];
            if (storage == nullptr)
                storage.reset (new char[PATH_MAX]);
            std::strcpy (storage.get(), path);
            slotState[(size_t) i].store (published);
            return i;
        }
    }

    return -1;
}

void Interruption::forget (int slot) noexcept
{
    if (slot < 0)
        return;

    slotState[(size_t) slot].store (filling);
    slotState[(size_t) slot].store (freeSlot);
}

} // namespace qen::render
