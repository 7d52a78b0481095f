#pragma once

#include "tools/render/files/SampleLayout.h"

#include <cstdint>
#include <optional>

struct SF_VIRTUAL_IO;

namespace qen::render
{

/** A file as libsndfile's virtual I/O sees it: on disk through a large
    buffer, a pipe read or written in order, or a window of another one.
    libsndfile takes a short read for the end of the file and has no way to
    hear of an error, so its callers ask error() after every call; once
    anything has failed, every later read and write fails too, so nothing
    later can hide it.
*/
class VirtualFile
{
public:
    virtual ~VirtualFile() = default;

    virtual int64_t length() = 0;
    /** The new position, or -1 where it cannot go. */
    virtual int64_t seek (int64_t offset, int whence) = 0;
    virtual int64_t read (void* destination, int64_t count) = 0;
    virtual int64_t write (const void* source, int64_t count) = 0;
    virtual int64_t tell() const noexcept = 0;

    /** Writes out what is buffered; false on failure. */
    virtual bool flush() = 0;

    /** The errno of the first failure, or 0. */
    virtual int error() const noexcept = 0;

    /** The callbacks for sf_open_virtual; the user data is the VirtualFile. */
    static SF_VIRTUAL_IO& callbacks();
};

/** A VirtualFile over an open descriptor that it does not own: its
    position, and the errno of its first failure, which every later call
    then reports.
*/
class DescriptorFile : public VirtualFile
{
public:
    int64_t tell() const noexcept override { return position; }
    int error() const noexcept override { return failedWith; }

protected:
    explicit DescriptorFile (int fileDescriptor) noexcept
        : fd (fileDescriptor)
    {
    }

    /** Waits until the descriptor is ready for `events` (POLLIN or POLLOUT):
        a pipe that whoever shares it made non-blocking answers "try again"
        instead of waiting. A signal ends the wait, for the caller to look
        at Interruption.
    */
    void waitUntilReady (short events) const noexcept;

    const int fd;
    int64_t position = 0;
    int failedWith = 0;
};

/** Another file from an offset on, as if that were its start, and up to a
    length if one is given: the samples after a header that is read or
    written separately, and before any chunk that follows them.
*/
class FileWindow final : public VirtualFile
{
public:
    FileWindow (VirtualFile& whole, int64_t start, int64_t lengthLimit = -1) noexcept
        : file (whole)
        , offset (start)
        , limit (lengthLimit)
    {
    }

    /** For samples on a stream whose size may be a stand-in: at the limit
        the bytes after it are read, and unless they start a chunk the
        window reads on to the end, those bytes first.
    */
    void readOnUnlessAChunkFollows (const SampleLayout& layout) noexcept { standIn = layout; }

    int64_t length() override;
    int64_t seek (int64_t position, int whence) override;
    int64_t read (void* destination, int64_t count) override;
    int64_t write (const void* source, int64_t count) override { return file.write (source, count); }
    int64_t tell() const noexcept override { return file.tell() - offset - (heldCount - heldUsed); }
    bool flush() override { return file.flush(); }
    int error() const noexcept override { return file.error(); }

private:
    void lookPastTheLimit();

    VirtualFile& file;
    int64_t offset, limit;
    /** Set while the limit may yet turn out to be a stand-in. */
    std::optional<SampleLayout> standIn;
    /** Bytes read past the limit to look at, and how many of them were read on. */
    unsigned char held[9]{};
    int heldCount = 0, heldUsed = 0;
};

} // namespace qen::render
