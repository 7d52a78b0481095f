#pragma once

#include "tools/render/files/VirtualFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qen::render
{

/** A pipe read in order. libsndfile reads a header, may step back within
    it, and then reads on; so everything up to `keptBytes` from the start is
    kept until the header has been read, and the reading position may go
    back anywhere in it as long as nothing past it has been read.

    A seek forward (over a chunk before the samples) is served by reading
    and keeping the bytes it passes, up to a limit: the kept head at first,
    and the start of the samples once the layout is known (stopSkipsAt), so
    a header parser stepping over the samples to look for chunks after them
    finds the end there, and the samples stay in the pipe. A seek past the
    limit reads nothing. A pipe has no length: it counts as endless, and
    ends where a read gives nothing. Does not own the descriptor.
*/
class PipeReader final : public DescriptorFile
{
public:
    explicit PipeReader (int fileDescriptor, size_t keptBytes = defaultKeptBytes);

    /** Once the header is read: keeps only what was read ahead of the
        position, and nothing more from now on (a seek forward up to the
        samples is still served by reading).
    */
    void forgetHead();

    /** Seeks forward are served by reading only up to this byte (the start of the samples). */
    void stopSkipsAt (int64_t offset) noexcept;

    /** The furthest byte a seek asked for that was past the limit, or 0. */
    int64_t refusedSkip() const noexcept { return refusedTarget; }

    /** Bytes a stream may hold before its samples: what the head keeps. */
    static constexpr size_t defaultKeptBytes = 64 << 20;

    int64_t length() override;
    int64_t seek (int64_t offset, int whence) override;
    int64_t read (void* destination, int64_t count) override;
    int64_t write (const void*, int64_t) override { return 0; }
    bool flush() override { return failedWith == 0; }

private:
    size_t keep;
    /** Bytes of the stream from `headStart` on, as far as they have been read. */
    std::vector<char> head;
    int64_t headStart = 0;
    /** Bytes taken from the pipe so far. */
    int64_t taken = 0;
    /** How far a seek forward is served by reading. */
    int64_t skipLimit;
    int64_t refusedTarget = 0;

    /** Reads from the pipe itself, keeping what falls within the head. */
    int64_t take (char* destination, int64_t count);
};

/** A pipe written in order, through a buffer that is sent only by flush():
    destroyed without one, what it holds is dropped. What has gone down a pipe
    cannot be changed: a writer that goes back to fill in a size afterwards
    (as FLAC's encoder does for its stream information) may seek back, and
    what it then writes over bytes already sent is dropped, so those fields
    keep the "unknown" the stream began with. Does not own the descriptor.
*/
class PipeWriter final : public DescriptorFile
{
public:
    explicit PipeWriter (int fileDescriptor, size_t bufferSize = 1 << 18);
    ~PipeWriter() override;

    int64_t length() override { return sent; }
    int64_t seek (int64_t offset, int whence) override;
    int64_t read (void*, int64_t) override { return 0; }
    int64_t write (const void* source, int64_t count) override;
    bool flush() override;

private:
    std::vector<char> buffer;
    size_t buffered = 0;
    /** Bytes accepted for the pipe so far (sent or buffered). */
    int64_t sent = 0;
};

/** A file in memory, for headers made by libsndfile before any sample. */
class MemoryFile final : public VirtualFile
{
public:
    int64_t length() override { return (int64_t) bytes.size(); }
    int64_t seek (int64_t offset, int whence) override;
    int64_t read (void* destination, int64_t count) override;
    int64_t write (const void* source, int64_t count) override;
    int64_t tell() const noexcept override { return position; }
    bool flush() override { return true; }
    int error() const noexcept override { return 0; }

    std::vector<char> bytes;

private:
    int64_t position = 0;
};

} // namespace qen::render
