/*
 * Produces the bytes a WAV, W64 or AU stream starts with. libsndfile writes an empty file of the
 * container into memory, then the size fields, which a stream cannot know in advance, are
 * overwritten with all-one bytes.
 */
#include "tools/render/files/StreamHeader.h"

#include "tools/render/RenderError.h"
#include "tools/render/files/PipeFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace qen::render
{
namespace
{
    void setAllOnes (std::vector<char>& bytes, size_t at, size_t width)
    {
        // A field that would run past the header is skipped, so a position of bytes.size() (an id
        // that was not found) writes nothing.
        if (at + width <= bytes.size())
            std::fill_n (bytes.begin() + (ptrdiff_t) at, width, (char) 0xff);
    }

    /** Where a chunk's size field lies: after the last occurrence of its id. */
    size_t sizeFieldAfter (const std::vector<char>& bytes, const char* id, size_t idLength)
    {
        const auto found = std::find_end (bytes.begin(), bytes.end(), id, id + idLength);
        // When the id is absent this returns bytes.size(), which setAllOnes then ignores.
        return found == bytes.end() ? bytes.size() : (size_t) (found - bytes.begin()) + idLength;
    }
} // namespace

// AU headers are big-endian; WAV and W64 are little-endian.
int StreamHeader::byteOrder (int container) { return container == SF_FORMAT_AU ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE; }

std::vector<char> StreamHeader::make (int container, int encoding, int sampleRate, int numChannels)
{
    // An empty file of the container, as libsndfile writes it.
    MemoryFile empty;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = numChannels;
    info.format = container | encoding;
    SNDFILE* handle = sf_open_virtual (&VirtualFile::callbacks(), SFM_WRITE, &info, &empty);
    if (handle == nullptr)
        throw RenderError (std::string ("cannot make a stream header: ") + sf_strerror (nullptr));
    // The PEAK chunk is turned off so the header holds no peak values for audio not yet written.
    sf_command (handle, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_close (handle);

    auto bytes = empty.bytes;
    switch (container)
    {
        case SF_FORMAT_WAV:
            // The RIFF size at offset 4, then the data chunk's size.
            setAllOnes (bytes, 4, 4);
            setAllOnes (bytes, sizeFieldAfter (bytes, "data", 4), 4);
            break;

        case SF_FORMAT_W64:
        {
            static const char dataGuid[] = { 'd', 'a', 't', 'a', (char) 0xf3, (char) 0xac, (char) 0xd3, 0x11,
                                             (char) 0x8c, (char) 0xd1, 0x00, (char) 0xc0, 0x4f, (char) 0x8e, (char) 0xdb, (char) 0x8a };
            // W64's RIFF size is 8 bytes at offset 16.
            setAllOnes (bytes, 16, 8);
            // The data chunk's size is a signed count to some readers: the
            // largest one says "to the end".
            const auto field = sizeFieldAfter (bytes, dataGuid, sizeof (dataGuid));
            setAllOnes (bytes, field, 8);
            // In little-endian order the last byte is the highest one, so 0x7f there with all-one
            // bytes below gives the largest signed 64-bit value.
            if (field + 8 <= bytes.size())
                bytes[field + 7] = 0x7f;
            break;
        }

        case SF_FORMAT_AU:
            // AU's data size is at offset 8.
            setAllOnes (bytes, 8, 4);
            break;

        default:
            throw RenderError ("internal error: no stream header for this container");
    }
    return bytes;
}

} // namespace qen::render
