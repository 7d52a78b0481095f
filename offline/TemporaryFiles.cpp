#include "offline/TemporaryFiles.h"

#include <array>
#include <atomic>
#include <cstring>
#include <limits.h>
#include <memory>
#include <unistd.h>

namespace qen::offline
{
namespace
{
    // A signal handler reads these, and touches nothing that allocates: each
    // slot's path storage is allocated when the slot is first claimed and
    // kept for reuse.
    constexpr int numSlots = TemporaryFiles::mostTracked;
    enum SlotState : int
    {
        freeSlot,
        filling,
        published
    };
    std::array<std::atomic<int>, numSlots> slotState{};
    std::array<std::unique_ptr<char[]>, numSlots> slotPath{};
} // namespace

int TemporaryFiles::remember (const char* path) noexcept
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

void TemporaryFiles::forget (int slot) noexcept
{
    if (slot < 0)
        return;

    slotState[(size_t) slot].store (filling);
    slotState[(size_t) slot].store (freeSlot);
}

void TemporaryFiles::removeAll() noexcept
{
    for (int i = 0; i < numSlots; ++i)
        if (slotState[(size_t) i].load() == published)
            ::unlink (slotPath[(size_t) i].get());
}

} // namespace qen::offline
