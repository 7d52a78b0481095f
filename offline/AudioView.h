#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qen::offline
{

/** Samples as an array holds them (numpy's, or the web module's planar
    blocks), seen as frames by channels: any strides (a transposed, sliced
    or read-only array is read where it lies), float or double. Doubles are rounded to float as they are read, as a host
    hands 64-bit audio to a 32-bit plug-in.
*/
struct AudioView
{
    const std::byte* data = nullptr;
    int64_t frames = 0;
    int channels = 0;
    /** Byte distances from one frame, and from one channel, to the next. */
    ptrdiff_t frameStride = 0;
    ptrdiff_t channelStride = 0;
    bool isDouble = false;

    /** One channel of it, as a mono view. */
    AudioView channel (int index) const noexcept
    {
        auto mono = *this;
        mono.data += index * channelStride;
        mono.channels = 1;
        return mono;
    }

    /** Frames [first, first + n) into planar blocks; frames past the end read as silence. */
    void read (int64_t first, int n, float* const* planar) const noexcept
    {
        const int available = (int) std::clamp<int64_t> (frames - first, 0, n);

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* start = data + first * frameStride + ch * channelStride;
            if (isDouble)
                convert<double> (start, available, planar[ch]);
            else
                convert<float> (start, available, planar[ch]);
            std::fill (planar[ch] + available, planar[ch] + n, 0.0f);
        }
    }

private:
    template <typename Sample>
    void convert (const std::byte* from, int n, float* to) const noexcept
    {
        for (int i = 0; i < n; ++i)
            to[i] = (float) *reinterpret_cast<const Sample*> (from + i * frameStride);
    }
};

/** Where results go: float samples, frames by channels, any strides. */
struct OutputView
{
    std::byte* data = nullptr;
    int64_t frames = 0;
    int channels = 0;
    ptrdiff_t frameStride = 0;
    ptrdiff_t channelStride = 0;

    /** n frames of planar blocks, from block offset `from`, to frames [first, first + n). */
    void write (int64_t first, int n, const float* const* planar, int from) const noexcept
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* start = data + first * frameStride + ch * channelStride;
            for (int i = 0; i < n; ++i)
                *reinterpret_cast<float*> (start + i * frameStride) = planar[ch][from + i];
        }
    }
};

} // namespace qen::offline
