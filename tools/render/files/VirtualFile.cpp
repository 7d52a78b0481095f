#include "tools/render/files/VirtualFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>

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

int64_t FileWindow::length() { return std::max<int64_t> (0, file.length() - offset); }

int64_t FileWindow::seek (int64_t position, int whence)
{
    const auto moved = whence == SEEK_SET ? file.seek (position + offset, SEEK_SET) : file.seek (position, whence);
    return moved < offset ? -1 : moved - offset;
}

} // namespace qen::render
