/*
 * Turns the first SIGINT or SIGTERM into a flag that check() polls, throwing Stopped; a second one
 * removes registered temporary files and exits at once, with status 128 plus the first signal's
 * number.
 */
#include "tools/render/Interruption.h"

#include "offline/TemporaryFiles.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace qen::render
{
namespace
{
    std::atomic<int> stopSignal{ 0 };

    extern "C" void onStopSignal (int signalNumber)
    {
        int expected = 0;
        // The exchange succeeds only while the flag is 0, so the first signal's number is kept and
        // exitStatus reports it.
        if (stopSignal.compare_exchange_strong (expected, signalNumber))
            return;

        // Second signal: nobody wants to wait any longer.
        offline::TemporaryFiles::removeAll();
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

} // namespace qen::render
