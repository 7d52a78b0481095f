// Hosts free plug-ins on threads of their own (LV2's cleanup runs wherever
// the host calls it) while JUCE calls timers on its message thread. These
// tests destroy the plug-in's timer owners on another thread.

#include "plugin/StateChangeReporter.h"
#include "test_utils/Gui.h"
#include "test_utils/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

/** What a callback and a destroying thread tell each other. */
struct Handshake
{
    juce::WaitableEvent callbackEntered{ true };
    juce::WaitableEvent destructionReturned{ true };
    std::atomic<bool> destroyedDuringCallback{ false };
    std::atomic<int> calls{ 0 };
};

// The reporter's callback is held open on the message thread (this one)
// while another thread destroys the reporter: the destruction must not
// return, and free the reporter, before the callback has returned. The
// callback waits up to 300 ms for the destruction to return: it cannot when
// the destruction waits for it, and it does within that time when it does
// not.
TEST (TimerTeardown, DestroyedOnAnotherThreadTheReporterWaitsForItsRunningCallback)
{
    VazezavProcessor processor;
    Handshake handshake;

    auto reporter = std::make_unique<StateChangeReporter> (processor, [shared = &handshake]() -> uint32_t
                                                           {
        // A copy on this frame: the callback's own captures die with the reporter.
        auto* const h = shared;
        if (h->calls++ == 0)
            return 0; // the constructor's call

        h->callbackEntered.signal();
        if (h->destructionReturned.wait (300))
            h->destroyedDuringCallback = true;
        return 0; });

    std::thread host ([&]
                      {
        handshake.callbackEntered.wait (10000);
        reporter.reset();
        handshake.destructionReturned.signal(); });

    for (int turns = 0; turns < 500 && ! handshake.destructionReturned.wait (0); ++turns)
        test::pumpMessagesFor (10);

    host.join();
    test::pumpMessagesFor (50); // the timer itself is deleted here, on the message thread

    ASSERT_TRUE (handshake.destructionReturned.wait (0));
    EXPECT_FALSE (handshake.destroyedDuringCallback.load()) << "the reporter was freed while its callback ran";
}

// A host's message thread may wait for the thread that frees the plug-in
// (joining a worker) without running its message loop meanwhile. Freeing
// must not wait for the message thread then, as taking the message
// manager's lock would.
TEST (TimerTeardown, FreeingOnAThreadThatTheMessageThreadWaitsForNeverWaitsForTheMessageThread)
{
    auto processor = test::makePrepared();
    test::pumpMessagesFor (2 * StateChangeReporter::intervalMs); // its timer has run

    juce::WaitableEvent freed{ true };
    std::thread host ([&]
                      {
        processor.reset();
        freed.signal(); });

    const bool finished = freed.wait (10000);
    if (finished)
        host.join();
    else
        host.detach();

    EXPECT_TRUE (finished) << "freeing the processor waited for the message thread";
    test::pumpMessagesFor (50);
}

} // namespace
