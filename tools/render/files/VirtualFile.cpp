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
    // While the limit may yet turn out to be a stand-in, the window may run
    // to the end.
    const auto rest = std::max<int64_t> (0, file.length() - offset);
    return limit < 0 || standIn ? rest : std::min (rest, limit);
}

int64_t FileWindow::read (void* destination, int64_t count)
{
    if (standIn && limit >= 0 && tell() >= limit)
        lookPastTheLimit();

    auto* out = static_cast<unsigned char*> (destination);
    int64_t done = 0;
    for (; done < count && heldUsed < heldCount; ++done)
        out[done] = held[heldUsed++];

    auto wanted = count - done;
    if (limit >= 0)
        wanted = std::clamp<int64_t> (limit - tell(), 0, wanted);
    return wanted > 0 ? done + file.read (out + done, wanted) : done;
}

void FileWindow::lookPastTheLimit()
{
    const auto layout = *standIn;
    standIn.reset();
    if (tell() != limit && seek (limit, SEEK_SET) != limit)
        return; // where the samples end cannot be reached: the limit holds
    const auto wanted = (int) layout.bytesBeforeANextChunk() + 8;
    heldCount = (int) std::max<int64_t> (0, file.read (held, wanted));
    heldUsed = 0;
    if (heldCount == wanted && layout.startsAChunk (held + wanted - 8))
        heldCount = 0; // the samples end at the limit after all
    else
        limit = -1;
}

int64_t FileWindow::seek (int64_t position, int whence)
{
    // Asking where it stands must not drop bytes held past a limit.
    if ((whence == SEEK_CUR && position == 0) || (whence == SEEK_SET && position == tell()))
        return tell();
    heldCount = heldUsed = 0;
    const auto moved = whence == SEEK_SET ? file.seek (position + offset, SEEK_SET) : file.seek (position, whence);
    return moved < offset ? -1 : moved - offset;
}

} // namespace qen::render
