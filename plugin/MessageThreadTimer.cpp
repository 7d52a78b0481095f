#include "plugin/MessageThreadTimer.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>

/** The juce::Timer itself, with a lock that a callback holds while it runs. */
class MessageThreadTimer::Ticker final : private juce::Timer
{
public:
    Ticker (int intervalMs, std::function<void()> callbackToUse)
        : callback (std::move (callbackToUse))
    {
        startTimer (intervalMs);
    }

    // Stopped here so that a ticker deleted where no message loop runs any
    // more is no longer running when juce::Timer's destructor checks it.
    ~Ticker() override { stopTimer(); }

    /** Waits for a callback in progress to return; no later one calls through. */
    void detach()
    {
        const std::scoped_lock lock (mutex);
        callback = nullptr;
    }

private:
    void timerCallback() override
    {
        const std::scoped_lock lock (mutex);

        if (callback != nullptr)
            callback();
    }

    std::mutex mutex;
    std::function<void()> callback;
};

MessageThreadTimer::MessageThreadTimer (int intervalMs, std::function<void()> callback)
    : ticker (new Ticker (intervalMs, std::move (callback)))
{
}

MessageThreadTimer::~MessageThreadTimer()
{
    // On the message thread (or holding its lock) no callback can be running.
    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
    {
        delete ticker;
        return;
    }

    ticker->detach();

    struct Deletion final : juce::MessageManager::MessageBase
    {
        explicit Deletion (Ticker* t)
            : tickerToDelete (t)
        {
        }
        void messageCallback() override { tickerToDelete.reset(); }
        std::unique_ptr<Ticker> tickerToDelete;
    };

    // A message that cannot be posted (no message loop, or one that is
    // ending) is deleted at once, and the ticker with it.
    (new Deletion (ticker))->post();
}
