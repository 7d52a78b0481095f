#pragma once

#include <functional>

/** Calls a function on the message thread at a fixed interval, like a
    juce::Timer, but may be destroyed on any thread.

    LV2 hosts destroy plug-ins on threads of their own while JUCE calls timers
    on its message thread, and a juce::Timer stopped on another thread returns
    while its callback may still be running. Destroyed on another thread, this
    waits for a callback in progress to return and lets no other one start;
    the juce::Timer itself is then stopped and deleted on the message thread.
    It never waits for the message thread to become free: a message thread
    that is itself waiting for the destroying thread (a host joining a worker
    that frees the plug-in) cannot deadlock with it, as it would with the
    message manager's lock.

    The callback must not destroy this object, nor wait for a thread that
    may be destroying it.
*/
class MessageThreadTimer
{
public:
    MessageThreadTimer (int intervalMs, std::function<void()> callback);
    ~MessageThreadTimer();

    MessageThreadTimer (const MessageThreadTimer&) = delete;
    MessageThreadTimer& operator= (const MessageThreadTimer&) = delete;

private:
    class Ticker;
    /** Deleted on the message thread, or here when no message loop runs. */
    Ticker* ticker;
};
