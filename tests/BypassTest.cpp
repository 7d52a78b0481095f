// Bypass keeps the reported latency: the dry signal comes out 1024 samples
// late, and switching crosses over between processed and dry in one hop.

#include "test_utils/Signals.h"

#include <gtest/gtest.h>

namespace
{
using Channels = std::vector<std::vector<float>>;

constexpr int length = 40000;

Channels stereoNoise()
{
    return { test::whiteNoise (length, 0.5f, 101), test::whiteNoise (length, 0.5f, 102) };
}

/** The input exactly fftSize samples late, silence before it. */
Channels delayed (const Channels& input)
{
    Channels out (input.size(), std::vector<float> ((size_t) length, 0.0f));
    for (size_t ch = 0; ch < input.size(); ++ch)
        std::copy (input[ch].begin(), input[ch].end() - fftSize, out[ch].begin() + fftSize);
    return out;
}

enum class Driver
{
    parameter,    // the bypass parameter, as the editor's button or a host's switch sets it
    hostBypassed, // the host calls processBlockBypassed instead of processBlock
};

/** Runs the processor block by block; bypassedAt says for each block's start
    sample whether it is bypassed.
*/
Channels run (VazezavProcessor& processor, const Channels& input, int blockSize, Driver driver,
              const std::function<bool (int)>& bypassedAt)
{
    return test::process (processor, input, blockSize,
                          [&] (juce::AudioProcessor& p, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi, int start)
                          {
                              const bool bypassed = bypassedAt (start);
                              if (driver == Driver::parameter)
                              {
                                  processor.setParameterValue ("bypass", bypassed ? 1.0f : 0.0f);
                                  p.processBlock (block, midi);
                              }
                              else if (bypassed)
                                  p.processBlockBypassed (block, midi);
                              else
                                  p.processBlock (block, midi);
                          });
}

/** A processor that has learned the noise's kind, so that processed and dry
    audio differ clearly.
*/
std::unique_ptr<VazezavProcessor> learnedProcessor()
{
    auto processor = test::makePrepared();
    processor->setParameterValue ("amount", 100.0f);
    processor->requestLearning();
    const auto noise = test::whiteNoise (60000, 0.5f, 103);
    test::process (*processor, { noise, noise }, 512);
    processor->prepareToPlay (48000.0, 512); // same rate: the profile stays, the rings start empty
    return processor;
}

TEST (Bypass, SteadyBypassIsTheInputExactly1024SamplesLate)
{
    const auto input = stereoNoise();
    const auto expected = delayed (input);

    for (const int blockSize : { 1, 64, 500, 4096 })
        for (const auto driver : { Driver::parameter, Driver::hostBypassed })
        {
            auto processor = test::makePrepared();
            processor->setParameterValue ("bypass", 1.0f);
            processor->prepareToPlay (48000.0, blockSize);
            const auto out = run (*processor, input, blockSize, driver, [] (int)
                                  { return true; });
            EXPECT_EQ (out, expected) << "block " << blockSize << (driver == Driver::parameter ? ", parameter" : ", processBlockBypassed");
        }
}

TEST (Bypass, AnyRawValueFromHalfUpBypasses)
{
    const auto input = stereoNoise();

    for (const float raw : { 0.5f, 1.0f, 0.49f })
    {
        auto processor = test::makePrepared();
        processor->apvts.getRawParameterValue ("bypass")->store (raw);
        processor->prepareToPlay (48000.0, 512);
        const auto out = test::process (*processor, input, 512);

        auto unbypassed = test::makePrepared();
        const auto processed = test::process (*unbypassed, input, 512);
        EXPECT_EQ (out, raw >= 0.5f ? delayed (input) : processed) << raw;
    }
}

struct Schedule
{
    const char* name;
    int blockSize;
    int on, off; // samples at which bypass is switched on and off again
    Driver driver;
};

class Switching : public ::testing::TestWithParam<Schedule>
{
};

// Before a switch the output is the processed audio; during the one-hop fade
// it is the linear mix of processed and dry at the same latency; after it,
// exactly the dry input. Switching back ends exactly on what an instance that
// was never bypassed puts out: nothing from before the bypass comes back and
// nothing moves in time.
TEST_P (Switching, CrossesOverInOneHopAndKeepsTime)
{
    const auto schedule = GetParam();
    const auto input = stereoNoise();
    const auto dry = delayed (input);

    auto reference = learnedProcessor();
    const auto processed = run (*reference, input, schedule.blockSize, Driver::parameter, [] (int)
                                { return false; });

    auto processor = learnedProcessor();
    const auto out = run (*processor, input, schedule.blockSize, schedule.driver,
                          [&] (int start)
                          { return start >= schedule.on && start < schedule.off; });

    // The weight of the dry signal moves by 1/256 per sample towards where
    // the current block's bypass state says.
    int mix = 0;
    int fadeSamples = 0;
    for (int t = 0; t < length; ++t)
    {
        const int blockStart = t / schedule.blockSize * schedule.blockSize;
        const int target = blockStart >= schedule.on && blockStart < schedule.off ? hopSize : 0;
        if (mix != target)
        {
            mix += mix < target ? 1 : -1;
            ++fadeSamples;
        }

        for (size_t ch = 0; ch < 2; ++ch)
        {
            const float p = processed[ch][(size_t) t], d = dry[ch][(size_t) t], y = out[ch][(size_t) t];
            if (mix == 0)
                ASSERT_EQ (y, p) << "processed at " << t;
            else if (mix == hopSize)
                ASSERT_EQ (y, d) << "dry at " << t;
            else
                ASSERT_NEAR (y, p + (d - p) * ((float) mix / hopSize), 1e-6f) << "fading at " << t;
        }
    }

    EXPECT_GT (fadeSamples, 0);
    ASSERT_EQ (mix, 0) << "the schedule ends processed";
    EXPECT_NE (processed, dry) << "processed and dry differ, so the checks above mean something";
}

INSTANTIATE_TEST_SUITE_P (Schedules, Switching,
                          ::testing::Values (Schedule{ "onAndOffWithTheParameter", 500, 10000, 25000, Driver::parameter },
                                             Schedule{ "onAndOffByTheHost", 500, 10000, 25000, Driver::hostBypassed },
                                             Schedule{ "backBeforeTheFadeEnds", 100, 10000, 10100, Driver::parameter },
                                             Schedule{ "singleSampleBlocks", 1, 10001, 20017, Driver::parameter }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

TEST (Bypass, IsTheHostsBypassParameter)
{
    VazezavProcessor processor;
    ASSERT_NE (processor.getBypassParameter(), nullptr);
    EXPECT_EQ (processor.getBypassParameter(), processor.apvts.getParameter ("bypass"));
    EXPECT_EQ (processor.getLatencySamples(), 0);
    processor.prepareToPlay (48000.0, 512);
    processor.setParameterValue ("bypass", 1.0f);
    EXPECT_EQ (processor.getLatencySamples(), 1024) << "the latency stays while bypassed";
}

} // namespace
