/*
 * Renders a plan's items on several threads, each taking the next index from a shared atomic
 * counter, so every item is claimed once. Results go into one summary, and messages are written
 * under one mutex with one flush per report, so lines from different threads do not interleave. An
 * interruption stops each thread before its next item. A thread that cannot start ends the handing
 * out of further items, and that is reported as an error after the threads already running are
 * joined.
 */
#include "tools/render/Batch.h"

#include "tools/render/Interruption.h"
#include "tools/render/RenderError.h"

#include <atomic>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

namespace qen::render
{
namespace
{
    std::string relativeName (const juce::File& file)
    {
        return file.getRelativePathFrom (juce::File::getCurrentWorkingDirectory()).toStdString();
    }
} // namespace

RunSummary Batch::run (const RunPlan& plan, const BatchOptions& options, std::ostream& messages)
{
    const auto& items = plan.items;
    RunSummary summary;
    std::mutex lock;
    std::atomic<size_t> next{ 0 };

    const auto report = [&] (const std::string& text)
    {
        const std::lock_guard guard (lock);
        messages << text << std::flush;
    };

    const auto work = [&]
    {
        // next++ hands each index to exactly one thread; once the count passes the end, every
        // thread leaves the loop.
        for (size_t index; (index = next++) < items.size();)
        {
            // This is checked before each item, so an interruption starts no new file.
            if (Interruption::requested() != 0)
                return;

            const auto& item = items[index];
            const auto name = relativeName (item.input);

            if (! item.problem.empty())
            {
                report ("vazezav-render: " + name + ": " + item.problem + "\n");
                // The counts use the same mutex as the messages, taken only after report has
                // released it, since std::mutex cannot be locked twice by one thread.
                const std::lock_guard guard (lock);
                ++summary.failed;
                continue;
            }

            if (options.skipExisting && item.output.exists())
            {
                if (! options.quiet)
                    report ("skipped " + name + " (" + relativeName (item.output) + " exists)\n");
                const std::lock_guard guard (lock);
                ++summary.skipped;
                continue;
            }

            auto job = options.common;
            job.input = item.input;
            job.output = item.output;
            job.showProgress = false;
            // Whole files go to the jobs first; cores left over cut each file into pieces.
            job.threads = std::max (1, options.jobs / std::max (1, (int) items.size()));
            std::ostringstream notes;

            try
            {
                // Another job may be making the same folder at this moment.
                const auto outputFolder = item.output.getParentDirectory();
                // A failed createDirectory counts only when the folder is still missing, since
                // another job may have just made it.
                if (const auto made = outputFolder.createDirectory(); made.failed() && ! outputFolder.isDirectory())
                    throw RenderError ("cannot create the folder " + quoted (outputFolder) + ": " + made.getErrorMessage().toStdString());

                const auto result = RenderJob::run (job, notes);
                if (! options.quiet)
                    report (notes.str() + "done " + name + ": " + RenderJob::describe (result) + "\n");
                const std::lock_guard guard (lock);
                ++summary.done;
                summary.audioSeconds += result.seconds();
                summary.cpuSeconds += result.cpuSeconds;
            }
            catch (const Interruption::Stopped&)
            {
                // An interrupted job is counted neither done nor failed; the summary only marks
                // the run as interrupted.
                return;
            }
            catch (const std::exception& e)
            {
                // The notes the job wrote so far come before the error, so a failure keeps that
                // context.
                report (notes.str() + "vazezav-render: " + name + ": " + e.what() + "\n");
                const std::lock_guard guard (lock);
                ++summary.failed;
            }
        }
    };

    // This thread renders too: at most one thread for each other file.
    const int numThreads = std::max (1, std::min<int> (options.jobs, (int) items.size()));
    std::vector<std::thread> threads;
    std::string cannotStart;
    try
    {
        threads.reserve ((size_t) numThreads - 1);
        for (int i = 1; i < numThreads; ++i)
            threads.emplace_back (work);
    }
    catch (const std::system_error& error)
    {
        // No file is started after this; those under way finish.
        cannotStart = std::string ("cannot start a thread: ") + error.what();
        // Setting next to the end makes the started threads stop after their current file, and
        // this thread then renders nothing itself.
        next = items.size();
    }

    if (cannotStart.empty())
        work();
    for (auto& thread : threads)
        thread.join();

    // The error is thrown only after every started thread is joined, since destroying a joinable
    // std::thread terminates the program.
    if (! cannotStart.empty())
        throw RenderError (cannotStart);

    summary.interrupted = Interruption::requested() != 0;
    return summary;
}

std::string RunSummary::describe() const
{
    std::ostringstream text;
    // The speed is audio time over CPU time, or 0 when no CPU time was counted; 60 s of audio in 2
    // s of CPU prints 30x.
    text << done << (done == 1 ? " file" : " files") << " done, " << skipped << " skipped, " << failed << " failed; " << std::fixed
         << std::setprecision (2) << audioSeconds << " s of audio in " << cpuSeconds << " s of CPU (" << std::setprecision (0)
         << (cpuSeconds > 0.0 ? audioSeconds / cpuSeconds : 0.0) << "x real time)";
    return text.str();
}

} // namespace qen::render
