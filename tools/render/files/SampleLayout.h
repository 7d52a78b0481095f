#pragma once

#include <cstdint>
#include <string>

namespace qen::render
{

class VirtualFile;

/** Where an input's samples start and how many bytes of them its header
    gives, for the containers that lay their samples out plainly in one
    chunk (WAV, RIFX, RF64, W64, AU, AIFF). It is read from the chunks before the
    samples only, so a stream gives it as well as a file, and it is the
    one place an input's length comes from: the data chunk's own size (or
    RF64's ds64) and never the size of the file around it, which writers
    that cannot seek back leave "unknown" while the data size is right.
*/
struct SampleLayout
{
    enum class Size
    {
        /** Not a container read here (FLAC, CAF, Ogg …): libsndfile's count holds. */
        notRead,
        /** The data chunk gives its size in bytes. */
        given,
        /** The data chunk's size says "unknown" (all ones, or zero, as
            writers that cannot go back leave it): the samples run to the end.
        */
        toTheEnd
    };

    Size size = Size::notRead;
    /** Byte offset of the first sample. */
    int64_t dataStart = 0;
    /** Bytes of samples the header gives (when `size` is `given`). */
    int64_t dataBytes = 0;

    /** True where a 32-bit RIFF or RIFX data size may not be where the
        samples end: a stand-in of 2 GB or more, or 0. They run on past it
        unless a chunk starts where it says they end. A ds64 or Wave64 size
        is always where they end; all ones says "unknown" outright.
    */
    bool sizeMayNotBeTheEnd = false;
    bool bigEndian = false;
    /** The header puts its samples inside itself: not a file to read. */
    bool insideItsHeader = false;

    bool isRead() const noexcept { return size != Size::notRead; }

    /** Bytes from the end of the samples the header gives to where a chunk
        after them would start: the pad byte after an odd size.
    */
    int64_t bytesBeforeANextChunk() const noexcept { return dataBytes & 1; }

    /** True when the 8 bytes start a chunk, as they do after samples that
        end where a stand-in says: an id of four letters, digits, '_' or
        spaces (a letter, digit or '_' first) and a size of less than 64 MB
        in the file's byte order. Audio that happens to look like that is
        rarer than one in ten thousand; metadata after the samples always
        does.
    */
    bool startsAChunk (const unsigned char* head) const noexcept;

    /** Reads the header from the file's start, and leaves the position
        there again. Reading stops at the samples: nothing after them is
        looked at.
    */
    static SampleLayout read (VirtualFile&);

    /** Writers that cannot seek back put a stand-in of about 2 GB where a
        WAV's data size goes (sox does): a header that says so much may
        hold less.
    */
    static constexpr int64_t standInBytes = 0x7fff0000;
};

} // namespace qen::render
