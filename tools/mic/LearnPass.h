#pragma once

#include "offline/ProfileLearner.h"

#include <atomic>
#include <optional>

namespace qen::mic
{

/** One learning pass on the live mic, on a capture stream of its own, so
    it runs whether or not an app records. It learns as the plug-in's pass
    does (ProfileLearner), from the first channel. Made on the control
    thread; fed on the audio thread, where it allocates nothing, takes no
    lock and makes no system call.
*/
class LearnPass
{
public:
    explicit LearnPass (double sampleRate) : learner (sampleRate), rate (sampleRate) {}

    /** Audio thread. */
    void add (const float* samples, int numSamples) noexcept
    {
        if (! finished.load (std::memory_order_relaxed) && learner.add (samples, numSamples))
            finished.store (true, std::memory_order_release);
    }

    /** Any thread: true once the pass has ended. */
    bool done() const noexcept { return finished.load (std::memory_order_acquire); }

    /** Once done: the learned profile. */
    std::optional<NoiseProfile> profile() const { return done() ? learner.profile() : std::nullopt; }

    double sampleRate() const noexcept { return rate; }

private:
    offline::ProfileLearner learner;
    double rate;
    std::atomic<bool> finished{ false };
};

} // namespace qen::mic
