#pragma once

#include <stdexcept>

namespace qen::render
{

/** SIGINT and SIGTERM stop the tool cleanly: the first one only raises a
    flag that the render loops check between blocks, so every job unwinds
    and removes its own temporary files; a second one removes every
    temporary file still registered (offline::TemporaryFiles) and ends the
    process at once.
*/
struct Interruption
{
    /** Installs the handlers. Also ignores SIGXFSZ and SIGPIPE, so that a
        file-size limit or a reader of standard output that goes away turns
        into a failed write (reported, and cleaned up) instead of a kill.
    */
    static void install();

    /** The signal that asked to stop, or 0. */
    static int requested() noexcept;

    /** Throws Stopped when a stop was requested. */
    static void check();

    /** Exit status for a stop by this signal: 128 + its number. */
    static int exitStatus() noexcept;

    struct Stopped : std::runtime_error
    {
        Stopped()
            : std::runtime_error ("interrupted")
        {
        }
    };
};

} // namespace qen::render
