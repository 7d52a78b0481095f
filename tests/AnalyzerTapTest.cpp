/*
 * Tests the analyzer tap's ring of output samples. newest reads the last count slots behind
 * writeIndex, the way the display does, and the fixture pushes two channels in blocks, as the
 * audio thread does. The cases check a zeroed start, the mono mix of both channels, the count and
 * the wrap of the ring, slot placement when the count passes the int32 limit, and the tap a
 * prepared processor fills.
 */
#include "test_utils/Signals.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

/** The newest `count` tap samples, oldest first, read the way the display does. */
std::vector<float> newest (const AnalyzerTap& tap, int count)
{
    // Read as unsigned, so w - count wraps modulo 2^32 and masking still gives the right slot
    // after the signed count has overflowed.
    const auto w = (uint32_t) tap.writeIndex.load (std::memory_order_acquire);
    std::vector<float> out ((size_t) count);
    for (int j = 0; j < count; ++j)
        out[(size_t) j] = tap.samples[(w - (uint32_t) count + (uint32_t) j) & (uint32_t) AnalyzerTap::slotMask].load();
    return out;
}

class Tap : public ::testing::Test
{
protected:
    AnalyzerTap tap;

    /** Writes the two channels into the tap in blocks, as the audio thread does. */
    void push (const std::vector<float>& left, const std::vector<float>& right, int blockSize)
    {
        for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
        {
            const auto n = (int) std::min (left.size() - start, (size_t) blockSize);
            // n is the block length, shorter for the last block: 5000 samples in blocks of 700 end
            // with a block of 100.
            tap.push (left.data() + start, right.data() + start, n);
        }
    }
};

TEST_F (Tap, StartsAsZeros)
{
    VazezavProcessor fresh;
    EXPECT_EQ (fresh.analyzerTap.writeIndex.load(), 0);
    for (float x : newest (fresh.analyzerTap, 2048))
        ASSERT_EQ (x, 0.0f);
}

TEST_F (Tap, HoldsTheMonoMixOfTheOutput)
{
    const std::vector<float> ones (300, 1.0f), minusOnes (300, -1.0f);
    // Left 1 and right -1 mix to 0 in every slot.
    push (ones, minusOnes, 300);
    for (float x : newest (tap, 300))
        ASSERT_EQ (x, 0.0f);

    const auto signal = test::whiteNoise (300, 1.0f, 3);
    push (signal, signal, 300);
    EXPECT_EQ (newest (tap, 300), signal);

    const auto other = test::whiteNoise (300, 1.0f, 4);
    push (signal, other, 300);
    const auto tapped = newest (tap, 300);
    for (size_t i = 0; i < 300; ++i)
        ASSERT_EQ (tapped[i], (signal[i] + other[i]) * 0.5f);
}

TEST_F (Tap, CountsSamplesAndWrapsTheRing)
{
    auto ramp = test::silence (5000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i;

    push (ramp, ramp, 700);
    EXPECT_EQ (tap.writeIndex.load(), 5000);
    // 5000 samples go through a 4096-slot ring, so sample 4999 lands in slot 4999 - 4096 = 903.
    EXPECT_EQ (tap.samples[903].load(), 4999.0f);
    EXPECT_EQ (tap.samples[904].load(), 904.0f) << "the oldest sample follows the newest";

    // Wrapping with writeIndex 100: slots 2148..4095 then 0..99.
    const auto frame = newest (tap, 2048);
    EXPECT_EQ (frame.front(), 5000.0f - 2048.0f);
    EXPECT_EQ (frame.back(), 4999.0f);
}

TEST_F (Tap, SlotsStayRightWhenTheCountPassesInt32Max)
{
    const int32_t start = std::numeric_limits<int32_t>::max() - 9;
    tap.writeIndex.store (start);

    auto ramp = test::silence (20);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) (i + 1);

    push (ramp, ramp, 7);

    // (max - 9) + 20 wraps to min + 10.
    EXPECT_EQ (tap.writeIndex.load(), std::numeric_limits<int32_t>::min() + 10);
    for (int i = 0; i < 20; ++i)
    {
        // Computed in 64 bits. 2^31 is a multiple of 4096, so the slots run 4086..4095 and then
        // 0..9.
        const auto slot = (uint32_t) ((int64_t) start + i) & 4095u;
        EXPECT_EQ (tap.samples[slot].load(), (float) (i + 1)) << i;
    }
    EXPECT_EQ (newest (tap, 20), ramp);
}

TEST (TapOfTheProcessor, HoldsTheOutputAndItsRate)
{
    auto processor = test::makePrepared (96000.0);
    EXPECT_EQ (processor->analyzerTap.sampleRate.load(), 96000.0);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor->processBlock (empty, midi);
    EXPECT_EQ (processor->analyzerTap.writeIndex.load(), 0) << "an empty block writes nothing";

    const auto in = test::whiteNoise (3000, 0.5f, 8);
    const auto out = test::process (*processor, { in, in }, 512);
    EXPECT_EQ (newest (processor->analyzerTap, 3000), out[0]);

    // Bypassed, the output and thus the tap is the input 1024 samples late.
    processor->setParameterValue ("bypass", 1.0f);
    processor->prepareToPlay (96000.0, 512);
    test::process (*processor, { in, in }, 512);
    const auto tapped = newest (processor->analyzerTap, 3000);
    // Only samples from 1024 on are checked, where the delayed input has begun.
    for (size_t i = 1024; i < 3000; ++i)
        ASSERT_EQ (tapped[i], in[i - 1024]) << i;
}

} // namespace
