#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace qen::offline
{

/** An output that could not be made or put in place, said in one line for the user. */
struct OutputError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** One output file, written under a temporary name in its destination
    folder and put in place only when complete: flushed to disk, closed with
    its result checked, then renamed over the target in a single rename(), so
    an existing file is only ever replaced by a complete new one; the
    folder is then flushed too, its result checked. Until commit() succeeds,
    the destructor removes the temporary file; a process that ends at once
    on a signal can remove it too (see TemporaryFiles).

    Temporary names are hidden and say whose they are:
    `.NAME.vazezav-HOST-PID-RANDOM.partial`, and the run holds an advisory
    lock (flock) on its temporary file while it writes it. The first output
    a process puts in a folder removes the temporary files there that name
    this host and whose lock it can take: those of runs killed outright, or
    cut off by a power loss. A running process's file is locked, so it is
    never touched, even when its process number means nothing here (a run in
    another PID namespace). Names that are not of this form are left alone.

    A target named through symbolic links is written where they lead, and
    the links stay. A replaced file keeps its permissions, and its owner
    where this process may give it (a root run over a user's file).
*/
class AtomicOutput
{
public:
    /** Creates the temporary file; throws an OutputError when the folder
        cannot take it.
    */
    explicit AtomicOutput (const std::filesystem::path& target);
    ~AtomicOutput();

    AtomicOutput (const AtomicOutput&) = delete;
    AtomicOutput& operator= (const AtomicOutput&) = delete;

    int descriptor() const noexcept { return fd; }
    /** The file it becomes: the target, or where the target's links lead. */
    const std::filesystem::path& target() const noexcept { return finalFile; }

    /** Appends bytes, throwing on any error. */
    void write (const void* data, size_t size);

    /** Flushes, closes and renames into place; throws on any failure, and
        then the target is as it was (unless only the folder's final flush
        failed: the new file is in place but may not survive a power loss).
    */
    void commit();

    /** Why `target` cannot be replaced by an output (its folder is missing;
        it is a folder, a device, a pipe, a socket or a loop of links), or
        nothing: the one rule for every output, checked before a run starts
        and again when the output is made.
    */
    static std::string problemWith (const std::filesystem::path& target);

    /** The part of a temporary name before the random suffix, for this process on this host. */
    static std::string temporaryTag();

private:
    std::filesystem::path finalFile;
    std::filesystem::path temporary;
    int fd = -1;
    /** The folder it is written in, so that it is removed from there even
        if the folder is renamed meanwhile.
    */
    int folderFd = -1;
    int temporarySlot = -1;

    void createTemporary (const std::filesystem::path& folder);
    void discard() noexcept;
};

} // namespace qen::offline
