#pragma once

namespace qen::offline
{

/** The temporary files a process is writing, kept where a signal handler
    can remove them: a tool that ends at once on a second SIGINT or SIGTERM
    calls removeAll() from its handler, so that no half-written file stays
    behind. AtomicOutput registers each of its temporary files here.
*/
struct TemporaryFiles
{
    /** Keeps a temporary file's path. Returns a slot for forget(), or -1
        when all slots are taken or the path is too long.
    */
    static int remember (const char* path) noexcept;
    static void forget (int slot) noexcept;

    /** Unlinks every path still kept. Async-signal-safe: it only reads what
        remember() has published and calls unlink().
    */
    static void removeAll() noexcept;

    /** Paths kept at once: enough for every output of the most jobs a render run may have. */
    static constexpr int mostTracked = 4096;
};

} // namespace qen::offline
