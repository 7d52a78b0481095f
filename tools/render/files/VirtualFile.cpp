#include "tools/render/files/VirtualFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <poll.h>

namespace qen::render
{

SF_VIRTUAL_IO& VirtualFile::callbacks()
{
    static SF_VIRTUAL_IO io{
        [] (void* file) -> sf_count_t
        { return static_cast<VirtualFile*> (file)->length(); },
        [] (sf_count_t offset, int whence, void* file) -> sf_count_t
        { return static_cast<VirtualFile*> (file)->seek (offset, whence); },
        [] (void* data, sf_count_t count, void* file) -> sf_count_t
        { return static_cast<VirtualFile*> (file)->read (data, count); },
        [] (const void* data, sf_count_t count, void* file) -> sf_count_t
        { return static_cast<VirtualFile*> (file)->write (data, count); },
        [] (void* file) -> sf_count_t
        { return static_cast<VirtualFile*> (file)->tell(); },
    };
    return io;
}

void DescriptorFile::waitUntilReady (short events) const noexcept
{
    pollfd ready{ fd, events, 0 };
    ::poll (&ready, 1, -1);
}

int64_t FileWindow::length()
{
    const auto rest = std::max<int64_t> (0, file.length() - offset);
    return limit < 0 ? rest : std::min (rest, limit);
}

int64_t FileWindow::read (void* destination, int64_t count)
{
    if (limit >= 0)
        count = std::clamp<int64_t> (limit - tell(), 0, count);
    return count > 0 ? file.read (destination, count) : 0;
}

int64_t FileWindow::seek (int64_t position, int whence)
{
    const auto moved = whence == SEEK_SET ? file.seek (position + offset, SEEK_SET) : file.seek (position, whence);
    return moved < offset ? -1 : moved - offset;
}

} // namespace qen::render
