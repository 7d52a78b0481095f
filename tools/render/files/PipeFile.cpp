#include "tools/render/files/PipeFile.h"

#include "tools/render/Interruption.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <poll.h>
#include <unistd.h>

namespace qen::render
{

PipeReader::PipeReader (int fileDescriptor, size_t keptBytes)
    : DescriptorFile (fileDescriptor)
    , keep (keptBytes)
    , skipLimit ((int64_t) keptBytes)
{
}

void PipeReader::stopSkipsAt (int64_t offset) noexcept
{
    skipLimit = std::min (skipLimit, offset);
}

int64_t PipeReader::length()
{
    return std::numeric_limits<int64_t>::max() / 4;
}

int64_t PipeReader::take (char* destination, int64_t count)
{
    if (failedWith != 0)
        return 0;

    int64_t done = 0;
    while (done < count)
    {
        // A signal that asks to stop ends the wait for a stalled writer.
        if (Interruption::requested() != 0)
        {
            failedWith = EINTR;
            break;
        }
        const auto got = ::read (fd, destination + done, (size_t) (count - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            waitUntilReady (POLLIN);
            continue;
        }
        if (got < 0)
            failedWith = errno;
        if (got <= 0)
            break;
        done += got;
    }

    // Keep what falls within the head, so the header can be read again.
    const auto headEnd = headStart + (int64_t) head.size();
    if (taken == headEnd && taken < (int64_t) keep)
    {
        const auto kept = std::min<int64_t> (done, (int64_t) keep - taken);
        head.insert (head.end(), destination, destination + kept);
    }
    taken += done;
    return done;
}

void PipeReader::forgetHead()
{
    const auto from = std::clamp<int64_t> (position - headStart, 0, (int64_t) head.size());
    head.erase (head.begin(), head.begin() + from);
    head.shrink_to_fit();
    headStart += from;
    keep = 0;
}

int64_t PipeReader::seek (int64_t offset, int whence)
{
    const int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? position + offset : -1;
    if (target < 0)
        return -1;

    // Back within the head, provided nothing after it was read.
    if (target < taken && (target < headStart || taken > headStart + (int64_t) head.size()))
        return -1;

    // Ahead of what was taken: nothing is read until a read asks (see read()).
    position = target;
    return position;
}

int64_t PipeReader::read (void* destination, int64_t count)
{
    auto* out = static_cast<char*> (destination);
    int64_t done = 0;

    // A seek forward over a chunk before the samples: the bytes it passes
    // are read (and kept, so the header can be read again). A header parser
    // that steps over the samples to look for chunks after them finds the
    // end there: the samples stay in the pipe.
    if (position > taken && position > skipLimit)
    {
        refusedTarget = std::max (refusedTarget, position);
        return 0;
    }
    for (char passed[8192]; position > taken;)
        if (take (passed, std::min<int64_t> ((int64_t) sizeof (passed), position - taken)) == 0)
            return 0;

    // First from the kept head, where the position has gone back into it.
    if (position < taken)
    {
        done = std::min<int64_t> (count, taken - position);
        std::memcpy (out, head.data() + (position - headStart), (size_t) done);
        position += done;
    }

    if (done < count)
    {
        const auto got = take (out + done, count - done);
        done += got;
        position += got;
    }

    return done;
}

//==============================================================================
PipeWriter::PipeWriter (int fileDescriptor, size_t bufferSize)
    : DescriptorFile (fileDescriptor)
    , buffer (bufferSize)
{
}

// What is still buffered when the writer is destroyed without a last flush
// belongs to a render that failed: it is not sent (a stream that was
// refused before any of it went out stays empty).
PipeWriter::~PipeWriter() = default;

int64_t PipeWriter::seek (int64_t offset, int whence)
{
    const int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? position + offset : sent + offset;
    if (target < 0 || target > sent)
        return -1;
    position = target;
    return position;
}

int64_t PipeWriter::write (const void* source, int64_t count)
{
    if (failedWith != 0)
        return 0;

    const auto* in = static_cast<const char*> (source);

    // Bytes over what was already sent are dropped; the rest goes on.
    const auto over = std::clamp<int64_t> (sent - position, 0, count);
    position += over;

    for (int64_t done = over; done < count;)
    {
        const auto n = (int64_t) std::min<size_t> ((size_t) (count - done), buffer.size() - buffered);
        std::memcpy (buffer.data() + buffered, in + done, (size_t) n);
        buffered += (size_t) n;
        done += n;
        position += n;
        sent += n;

        if (buffered == buffer.size() && ! flush())
            return done;
    }

    return count;
}

bool PipeWriter::flush()
{
    size_t done = 0;
    while (done < buffered && failedWith == 0)
    {
        // A signal that asks to stop ends the wait for a stalled reader.
        if (Interruption::requested() != 0)
        {
            failedWith = EINTR;
            break;
        }
        const auto written = ::write (fd, buffer.data() + done, buffered - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            waitUntilReady (POLLOUT);
            continue;
        }
        if (written <= 0)
            failedWith = written < 0 ? errno : EIO;
        else
            done += (size_t) written;
    }

    buffered = 0;
    return failedWith == 0;
}

//==============================================================================
int64_t MemoryFile::seek (int64_t offset, int whence)
{
    const int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? position + offset : (int64_t) bytes.size() + offset;
    if (target < 0)
        return -1;
    position = target;
    return position;
}

int64_t MemoryFile::read (void* destination, int64_t count)
{
    const auto n = std::clamp<int64_t> ((int64_t) bytes.size() - position, 0, count);
    std::memcpy (destination, bytes.data() + position, (size_t) n);
    position += n;
    return n;
}

int64_t MemoryFile::write (const void* source, int64_t count)
{
    if ((int64_t) bytes.size() < position + count)
        bytes.resize ((size_t) (position + count));
    std::memcpy (bytes.data() + position, source, (size_t) count);
    position += count;
    return count;
}

} // namespace qen::render
