/*
 * Puts a buffer between libsndfile and a descriptor; the buffer holds either a run of pending
 * writes starting at bufferStart (dirty) or a stretch cached by the last read. The position lives
 * only in the object, and every transfer uses pread or pwrite at an explicit offset. A read always
 * flushes pending writes first, and after the first error, kept in failedWith, reads and writes
 * return 0.
 */
#include "tools/render/files/BufferedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qen::render
{

BufferedFile::BufferedFile (int fileDescriptor, size_t bufferSize)
    : DescriptorFile (fileDescriptor)
    , buffer (bufferSize)
{
}

BufferedFile::~BufferedFile() { flush(); }

bool BufferedFile::flush()
{
    if (! dirty)
        return failedWith == 0;

    const char* data = buffer.data();
    size_t remaining = bufferLength;
    int64_t offset = bufferStart;

    while (remaining > 0 && failedWith == 0)
    {
        const auto written = ::pwrite (fd, data, remaining, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            failedWith = written < 0 ? errno : EIO;
        else
        {
            data += written;
            offset += written;
            remaining -= (size_t) written;
        }
    }

    // The buffer is emptied even after a failed write, so the bytes not yet written are dropped
    // and only failedWith reports them.
    dirty = false;
    bufferLength = 0;
    return failedWith == 0;
}

int64_t BufferedFile::length()
{
    struct stat info
    {
    };
    int64_t onDisk = 0;
    if (::fstat (fd, &info) == 0)
        onDisk = (int64_t) info.st_size;
    else if (failedWith == 0)
        failedWith = errno;
    // Pending bytes may lie past the end on disk: a 1000-byte file with 300 bytes buffered from
    // 900 reports 1200.
    return dirty ? std::max (onDisk, bufferStart + (int64_t) bufferLength) : onDisk;
}

int64_t BufferedFile::seek (int64_t offset, int whence)
{
    // Any whence other than SEEK_CUR or SEEK_END counts from 0; a result below 0 is refused and
    // leaves the position unchanged.
    const int64_t base = whence == SEEK_CUR ? position : whence == SEEK_END ? length()
                                                                            : 0;
    if (base + offset < 0)
        return -1;
    position = base + offset;
    return position;
}

int64_t BufferedFile::read (void* destination, int64_t count)
{
    if (failedWith != 0 || (dirty && ! flush()))
        return 0;

    auto* out = static_cast<char*> (destination);
    int64_t done = 0;

    while (done < count)
    {
        const bool cached = position >= bufferStart && position < bufferStart + (int64_t) bufferLength;

        // A miss refills the whole buffer from the position; a short or empty read at the end of
        // the file ends the loop with fewer bytes.
        if (! cached)
        {
            ssize_t got;
            do
                got = ::pread (fd, buffer.data(), buffer.size(), position);
            while (got < 0 && errno == EINTR);

            if (got < 0)
                failedWith = errno;
            if (got <= 0)
                break;
            bufferStart = position;
            bufferLength = (size_t) got;
        }

        const auto offset = (size_t) (position - bufferStart);
        const auto n = (int64_t) std::min<size_t> ((size_t) (count - done), bufferLength - offset);
        std::memcpy (out + done, buffer.data() + offset, (size_t) n);
        done += n;
        position += n;
    }

    return done;
}

int64_t BufferedFile::write (const void* source, int64_t count)
{
    if (failedWith != 0)
        return 0;

    // A write that does not continue the buffered one starts a new run.
    if (! dirty || position != bufferStart + (int64_t) bufferLength)
    {
        if (dirty && ! flush())
            return 0;
        dirty = true;
        bufferStart = position;
        bufferLength = 0;
    }

    const auto* in = static_cast<const char*> (source);
    int64_t done = 0;

    while (done < count)
    {
        const auto n = (int64_t) std::min<size_t> ((size_t) (count - done), buffer.size() - bufferLength);
        std::memcpy (buffer.data() + bufferLength, in + done, (size_t) n);
        bufferLength += (size_t) n;
        done += n;
        position += n;

        // A full buffer is flushed and a new run starts where it ended: 300 KB written from 0
        // through a 256 KB buffer sends 262144 bytes, then buffers 45056 from offset 262144.
        if (bufferLength == buffer.size())
        {
            if (! flush())
                return done;
            dirty = true;
            bufferStart = position;
        }
    }

    return done;
}

} // namespace qen::render
