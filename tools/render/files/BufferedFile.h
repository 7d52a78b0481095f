#pragma once

#include "tools/render/files/VirtualFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qen::render
{

/** An open file seen through a large buffer, for libsndfile's virtual I/O.
    libsndfile reads and writes in 8 KB pieces, each one a system call;
    through a 256 KB buffer a long file takes 32 times fewer.
    Reads and writes use the file's offsets directly (pread, pwrite), so
    the descriptor's own position is never relied on. Does not own the
    descriptor.
*/
class BufferedFile final : public DescriptorFile
{
public:
    explicit BufferedFile (int fileDescriptor, size_t bufferSize = 1 << 18);
    ~BufferedFile() override;

    int64_t length() override;
    int64_t seek (int64_t offset, int whence) override;
    int64_t read (void* destination, int64_t count) override;
    int64_t write (const void* source, int64_t count) override;
    bool flush() override;

private:
    std::vector<char> buffer;
    int64_t bufferStart = 0;
    size_t bufferLength = 0;
    bool dirty = false;
};

} // namespace qen::render
