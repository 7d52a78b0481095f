#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SF_VIRTUAL_IO;

namespace qen::render
{

/** An open file seen through a large buffer, for libsndfile's virtual I/O.
    libsndfile reads and writes in 8 KB pieces, each one a system call;
    through a 256 KB buffer a long file takes 32 times fewer.
    Reads and writes use the file's offsets directly (pread, pwrite), so
    the descriptor's own position is never relied on. Does not own the
    descriptor.
*/
class BufferedFile
{
public:
    explicit BufferedFile (int fileDescriptor, size_t bufferSize = 1 << 18);
    ~BufferedFile();

    int64_t length();
    int64_t seek (int64_t offset, int whence);
    int64_t read (void* destination, int64_t count);
    int64_t write (const void* source, int64_t count);
    int64_t tell() const noexcept { return position; }

    /** Writes out what is buffered; false on failure. */
    bool flush();

    /** The errno of the first failed read, write or size query, or 0.
        libsndfile takes a short read for the end of the file and has no
        way to hear of an error, so its callers ask here after every call.
        Once anything has failed, every later read and write fails too, so
        nothing later can hide it.
    */
    int error() const noexcept { return failedWith; }

    /** The callbacks for sf_open_virtual; the user data is the BufferedFile. */
    static SF_VIRTUAL_IO& callbacks();

private:
    int fd;
    std::vector<char> buffer;
    int64_t bufferStart = 0;
    size_t bufferLength = 0;
    bool dirty = false;
    int64_t position = 0;
    int failedWith = 0;
};

} // namespace qen::render
