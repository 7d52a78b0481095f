#pragma once

#include "dsp/EngineSizes.h"

#include <spa/buffer/buffer.h>
#include <spa/utils/defs.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace qen::mic
{

/** The planar float channels of one PipeWire buffer, read where its chunks
    say the samples are (input) or laid out whole from the start (output).
    Audio thread: no allocation, no lock, no system call.
*/
struct StreamBlock
{
    float* channels[maxChannels]{};
    int numChannels = 0;
    int numSamples = 0;

    /** The samples an input buffer holds. */
    static StreamBlock input (spa_buffer& buffer) noexcept
    {
        return over (buffer, INT32_MAX, [] (spa_data& data)
        {
            const auto offset = std::min (data.chunk->offset, data.maxsize);
            return std::pair (SPA_PTROFF (data.data, offset, float), std::min (data.chunk->size, data.maxsize - offset));
        });
    }

    /** Room for up to `wanted` samples in an output buffer. */
    static StreamBlock output (spa_buffer& buffer, int wanted) noexcept
    {
        return over (buffer, wanted, [] (spa_data& data) { return std::pair (static_cast<float*> (data.data), data.maxsize); });
    }

    /** Marks an output buffer's chunks as holding `numSamples`. */
    static void setFilled (spa_buffer& buffer, int numSamples) noexcept
    {
        for (uint32_t i = 0; i < buffer.n_datas; ++i)
            if (auto* chunk = buffer.datas[i].chunk)
            {
                chunk->offset = 0;
                chunk->stride = sizeof (float);
                chunk->size = (uint32_t) numSamples * sizeof (float);
            }
    }

private:
    /** The channels `where` finds in the buffer's mapped data, and the fewest samples any holds. */
    template <typename Where>
    static StreamBlock over (spa_buffer& buffer, int most, Where&& where) noexcept
    {
        StreamBlock block;
        block.numSamples = most;
        for (uint32_t i = 0; i < buffer.n_datas && block.numChannels < maxChannels; ++i)
        {
            auto& data = buffer.datas[i];
            if (data.data == nullptr || data.chunk == nullptr)
                continue;
            const auto [samples, bytes] = where (data);
            block.channels[block.numChannels++] = samples;
            block.numSamples = std::min (block.numSamples, (int) (bytes / sizeof (float)));
        }
        if (block.numChannels == 0)
            block.numSamples = 0;
        return block;
    }
};

} // namespace qen::mic

#include "tools/mic/MicEngine.h"

namespace qen::mic
{

/** One graph cycle of the source: the capture buffer's samples, denoised,
    into the source's buffer. With no capture buffer the cycle is silence.
*/
inline void joinCycle (MicEngine& engine, spa_buffer* captured, spa_buffer& produced, int cycleSamples) noexcept
{
    const auto in = captured != nullptr ? StreamBlock::input (*captured) : StreamBlock{};
    const auto out = StreamBlock::output (produced, captured != nullptr ? in.numSamples : cycleSamples);
    engine.process (in.channels, in.numChannels, out.channels, out.numChannels, out.numSamples);
    StreamBlock::setFilled (produced, out.numSamples);
}

} // namespace qen::mic
