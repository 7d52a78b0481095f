#include "tools/render/files/SampleLayout.h"

#include "tools/render/files/VirtualFile.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace qen::render
{
namespace
{
    uint32_t littleEndian32 (const unsigned char* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t) b[3] << 24); }
    uint32_t bigEndian32 (const unsigned char* b) { return ((uint32_t) b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]; }
    uint64_t littleEndian64 (const unsigned char* b) { return littleEndian32 (b) | ((uint64_t) littleEndian32 (b + 4) << 32); }

    /** A 32-bit size of all ones says "unknown"; so does a 64-bit one this large. */
    constexpr uint32_t unknown32 = 0xffffffffu;
    constexpr uint64_t unknown64From = 1ull << 62;

    /** A header with more chunks than this before its samples is not one. */
    constexpr int mostChunks = 100000;

    bool readAt (VirtualFile& file, uint64_t offset, unsigned char* destination, int64_t count)
    {
        return offset < (uint64_t) INT64_MAX && file.seek ((int64_t) offset, SEEK_SET) == (int64_t) offset
               && file.read (destination, count) == count;
    }

    SampleLayout given (uint64_t start, uint64_t bytes)
    {
        return { SampleLayout::Size::given, (int64_t) start, (int64_t) bytes };
    }

    /** Four letters, digits, '_' or spaces, and no space first. */
    bool isChunkId (const unsigned char* id)
    {
        const auto idCharacter = [] (unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
        for (int i = 0; i < 4; ++i)
            if (! idCharacter (id[i]) && ! (i > 0 && id[i] == ' '))
                return false;
        return true;
    }

    SampleLayout toTheEnd (uint64_t start) { return { SampleLayout::Size::toTheEnd, (int64_t) start, 0 }; }

    /** Chunks of a four-letter id and a 32-bit size, each padded to an even
        length (RIFF, RIFX, RF64, AIFF), from byte 12 on: `found` is given
        each chunk's id, its size and where it starts, and
        returns the layout once it has found the samples.
    */
    template <typename Found>
    SampleLayout walkChunks (VirtualFile& file, bool bigEndian, Found&& found)
    {
        uint64_t at = 12;
        for (int i = 0; i < mostChunks; ++i)
        {
            unsigned char head[8]{};
            if (! readAt (file, at, head, sizeof (head)))
                return {};
            const auto size = bigEndian ? bigEndian32 (head + 4) : littleEndian32 (head + 4);
            if (const auto layout = found (head, size, at))
                return *layout;
            at += 8 + (uint64_t) size;
            // Some writers leave out the pad byte after an odd size: where
            // an id starts right away, the next chunk starts there.
            unsigned char next[4]{};
            if ((size & 1u) != 0 && ! (readAt (file, at, next, 4) && isChunkId (next)))
                ++at;
        }
        return {};
    }

    /** RIFF, RIFX and RF64: the data chunk; RF64 gives its size in ds64. */
    SampleLayout riffLayout (VirtualFile& file, bool bigEndian, bool rf64)
    {
        uint64_t ds64DataBytes = unknown64From;
        return walkChunks (file, bigEndian,
                           [&] (const unsigned char* head, uint32_t size, uint64_t at) -> std::optional<SampleLayout>
                           {
                               unsigned char sizes[16]{};
                               if (std::memcmp (head, "ds64", 4) == 0 && size >= 16 && readAt (file, at + 8, sizes, 16))
                                   ds64DataBytes = littleEndian64 (sizes + 8);
                               if (std::memcmp (head, "data", 4) != 0)
                                   return std::nullopt;
                               // Zero is what some writers leave where they could not go back.
                               const auto start = at + 8;
                               if (rf64 && size == unknown32)
                                   return ds64DataBytes >= unknown64From || ds64DataBytes == 0 ? toTheEnd (start) : given (start, ds64DataBytes);
                               auto layout = size == unknown32 || size == 0 ? toTheEnd (start) : given (start, size);
                               // (All ones says "unknown" plainly: the samples run to the end.)
                               layout.sizeMayNotBeTheEnd = ! rf64 && size != unknown32 && (size == 0 || size >= SampleLayout::standInBytes);
                               layout.bigEndian = bigEndian;
                               return layout;
                           });
    }

    /** Wave64: chunks of a 16-byte id and a 64-bit size that counts the
        24 bytes of their own header, each padded to a multiple of 8.
    */
    SampleLayout wave64Layout (VirtualFile& file)
    {
        static const unsigned char dataId[] = { 'd', 'a', 't', 'a', 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
        constexpr uint64_t chunkHead = 24;
        uint64_t at = 40;
        for (int i = 0; i < mostChunks; ++i)
        {
            unsigned char head[chunkHead]{};
            if (! readAt (file, at, head, chunkHead))
                return {};
            const auto size = littleEndian64 (head + 16);
            if (std::memcmp (head, dataId, sizeof (dataId)) == 0)
                return size >= unknown64From || size < chunkHead ? toTheEnd (at + chunkHead) : given (at + chunkHead, size - chunkHead);
            if (size < chunkHead || size >= unknown64From)
                return {};
            at += (size + 7) / 8 * 8;
        }
        return {};
    }

    /** AIFF and AIFF-C: the samples lie in SSND after its offset and block
        size fields and as many bytes as the offset says.
    */
    SampleLayout aiffLayout (VirtualFile& file)
    {
        return walkChunks (file, true,
                           [&] (const unsigned char* head, uint32_t size, uint64_t at) -> std::optional<SampleLayout>
                           {
                               unsigned char fields[8]{};
                               if (std::memcmp (head, "SSND", 4) != 0)
                                   return std::nullopt;
                               if (! readAt (file, at + 8, fields, sizeof (fields)))
                                   return SampleLayout{};
                               const auto offset = bigEndian32 (fields);
                               const auto start = at + 16 + offset;
                               if (size == unknown32 || size == 0)
                                   return toTheEnd (start);
                               return size < 8 + (uint64_t) offset ? SampleLayout{} : given (start, size - 8 - (uint64_t) offset);
                           });
    }
} // namespace

bool SampleLayout::startsAChunk (const unsigned char* head) const noexcept
{
    if (! isChunkId (head))
        return false;
    constexpr uint32_t mostMetadataBytes = 64u << 20;
    return (bigEndian ? bigEndian32 (head + 4) : littleEndian32 (head + 4)) < mostMetadataBytes;
}

SampleLayout SampleLayout::read (VirtualFile& file)
{
    unsigned char head[16]{};
    SampleLayout layout;
    if (readAt (file, 0, head, sizeof (head)))
    {
        if (std::memcmp (head, "RIFF", 4) == 0 && std::memcmp (head + 8, "WAVE", 4) == 0)
            layout = riffLayout (file, false, false);
        else if (std::memcmp (head, "RIFX", 4) == 0 && std::memcmp (head + 8, "WAVE", 4) == 0)
            layout = riffLayout (file, true, false);
        else if (std::memcmp (head, "RF64", 4) == 0 && std::memcmp (head + 8, "WAVE", 4) == 0)
            layout = riffLayout (file, false, true);
        else if (std::memcmp (head, "riff", 4) == 0 && head[4] == 0x2e && head[5] == 0x91) // Wave64's GUID
            layout = wave64Layout (file);
        else if (std::memcmp (head, "FORM", 4) == 0 && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0))
            layout = aiffLayout (file);
        else if (std::memcmp (head, ".snd", 4) == 0 || std::memcmp (head, "dns.", 4) == 0) // AU, either byte order: where the samples start, then their size
        {
            const auto field = head[0] == '.' ? bigEndian32 : littleEndian32;
            const auto start = field (head + 4), size = field (head + 8);
            // Samples that would start inside the 24-byte header: not an AU file.
            constexpr uint32_t auHeaderBytes = 24;
            if (start < auHeaderBytes)
                layout.insideItsHeader = true;
            else
                layout = size == unknown32 ? toTheEnd (start) : given (start, size);
        }
    }
    file.seek (0, SEEK_SET);
    return layout;
}

} // namespace qen::render
