#pragma once

#include "dsp/EngineSizes.h"

#include <array>
#include <atomic>
#include <cstdint>

/** A mono copy of the plug-in's output for the spectrum display.

    The audio thread is the only writer. writeIndex counts samples written
    (wrapping); sample i lives in slot i & (analyzerSize - 1). The slots are
    relaxed atomics so that the display may copy them while they are written.
    sampleRate is the rate of those samples, so the display can place each
    frequency where it belongs.
*/
struct AnalyzerTap
{
    std::array<std::atomic<float>, analyzerSize> samples{};
    std::atomic<int32_t> writeIndex{ 0 };
    std::atomic<double> sampleRate{ 48000.0 };

    static constexpr int32_t slotMask = analyzerSize - 1;

    /** Audio thread: appends the mono mix of a block (pass the same pointer
        twice for mono).
    */
    void push (const float* left, const float* right, int numSamples) noexcept
    {
        // The audio thread is the only writer, so a load and a store advance
        // the count; unsigned arithmetic makes the wrap past 2^31 - 1 well
        // defined.
        auto index = (uint32_t) writeIndex.load (std::memory_order_relaxed);

        for (int s = 0; s < numSamples; ++s)
        {
            const float mono = (left[s] + right[s]) * 0.5f;
            samples[index & (uint32_t) slotMask].store (mono, std::memory_order_relaxed);
            ++index;
            writeIndex.store ((int32_t) index, std::memory_order_release);
        }
    }
};
