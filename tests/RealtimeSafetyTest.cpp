/*
 * Checks that the audio path neither allocates nor takes a lock, through the plug-in's
 * processBlock and through the bare engine, under scenarios that vary channel count, block size,
 * learning, bypass toggling, profile restores and the gain rule. A watch object counts allocations
 * and locks from its creation; each block is measured with a fresh one and the counts are summed
 * over two seconds of audio. A first test shows the watch really sees new, delete, malloc, free
 * and both kinds of lock, so a zero count means something. Every test skips when the build cannot
 * count allocations.
 */
#include "dsp/NoiseReducer.h"
#include "test_utils/AllocationCounter.h"
#include "test_utils/Signals.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{

void* volatile escaped = nullptr; // keeps the compiler from eliding the allocations below

// Exactly four allocation calls and two lock acquisitions, the counts the test below expects.
void allocateAndLock (std::mutex& mutex, juce::CriticalSection& section)
{
    auto* p = new int (3);
    escaped = p;
    delete p;
    escaped = std::malloc (10);
    std::free (escaped);
    {
        const std::lock_guard lock (mutex);
    }
    {
        const juce::ScopedLock lock (section);
    }
}

TEST (RealtimeWatch, SeesAllocationsAndLocks)
{
    if (! test::RealtimeWatch::isAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    std::mutex mutex;
    juce::CriticalSection section;
    allocateAndLock (mutex, section); // first calls resolve symbols and statics

    test::RealtimeWatch watch;
    allocateAndLock (mutex, section);
    EXPECT_EQ (watch.allocations(), 4) << "new, delete, malloc, free";
    EXPECT_EQ (watch.locks(), 2);
}

/** Which gain rule the blocks run: one of the two, or each in turn. */
enum class Rule
{
    gate,
    smooth,
    switching
};

// One run's conditions; restore and rule default so most scenarios list only the first four
// fields.
struct Scenario
{
    int numChannels;
    int blockSize;
    bool learn;
    bool bypass;
    bool restore = false;
    Rule rule = Rule::gate;

    // With switching, blocks 0–2 use the gate, 3–5 the smooth rule, 6–8 the gate again, and so on;
    // smooth forces the smooth rule throughout.
    bool smoothAt (int block) const { return rule == Rule::smooth || (rule == Rule::switching && (block / 3) % 2 == 1); }
};

class ProcessBlockIsRealtimeSafe : public ::testing::TestWithParam<Scenario>
{
};

TEST_P (ProcessBlockIsRealtimeSafe, NoAllocationNoLock)
{
    if (! test::RealtimeWatch::isAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    const auto scenario = GetParam();
    auto processor = test::makePrepared (48000.0, scenario.numChannels, scenario.blockSize);
    ASSERT_NE (processor, nullptr);

    const auto noise = test::whiteNoise (scenario.blockSize, 0.3f, 1);
    juce::AudioBuffer<float> buffer (scenario.numChannels, scenario.blockSize);
    juce::MidiBuffer midi;
    // Room is reserved in the MIDI buffer before any block is measured.
    midi.ensureSize (64);

    // The restored profile is built once, outside the measured calls.
    const auto restored = [&]
    {
        qen::NoiseProfile profile;
        profile.sampleRate = 48000.0;
        profile.magnitudes.fill (0.5f);
        return profile;
    }();

    // Two seconds at 48 kHz: 96000 blocks for a block size of 1, 24 for 4096.
    const int totalSamples = 48000 * 2;
    int allocations = 0, locks = 0;

    for (int done = 0, block = 0; done < totalSamples; done += scenario.blockSize, ++block)
    {
        // Requests and parameter changes come from outside the audio callback.
        if (scenario.learn && block == 0)
            processor->requestLearning();

        // The amount steps through 0 to 100, one value per block, so every block changes a
        // parameter.
        processor->setParameterValue ("amount", (float) (block % 101));
        processor->setParameterValue ("mode", scenario.smoothAt (block) ? 1.0f : 0.0f);
        // Bypass is on for blocks 0–19, off for 20–39, and so on, so the bypass switches every 20
        // blocks.
        processor->setParameterValue ("bypass", scenario.bypass && (block / 20) % 2 == 0 ? 1.0f : 0.0f);
        // Restores come at blocks 3, 10, 17 and every 7 blocks after.
        if (scenario.restore && block % 7 == 3)
            processor->restoreNoiseProfile (restored);

        for (int ch = 0; ch < scenario.numChannels; ++ch)
            buffer.copyFrom (ch, 0, noise.data(), scenario.blockSize);

        // Only processBlock is inside the watch; the requests and parameter changes above run
        // outside it.
        test::RealtimeWatch watch;
        processor->processBlock (buffer, midi);
        allocations += watch.allocations();
        locks += watch.locks();
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
    if (scenario.learn)
        EXPECT_FALSE (processor->learnRequested.load()) << "a pass was started";
}

// The engine on its own, as the command-line renderer and other hosts drive
// it: the same scenarios without the framework around it.
TEST_P (ProcessBlockIsRealtimeSafe, EngineAloneNoAllocationNoLock)
{
    if (! test::RealtimeWatch::isAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    const auto scenario = GetParam();
    auto engine = std::make_unique<qen::NoiseReducer>();
    engine->prepare (48000.0, scenario.numChannels, false);

    const auto noise = test::whiteNoise (scenario.blockSize, 0.3f, 1);
    std::vector<std::vector<float>> channels ((size_t) scenario.numChannels, noise);
    // For mono both pointers point at the one channel.
    float* pointers[2] = { channels[0].data(), channels.back().data() };

    qen::NoiseProfile restored;
    restored.sampleRate = 48000.0;
    restored.magnitudes.fill (0.5f);

    int allocations = 0, locks = 0;

    for (int done = 0, block = 0; done < 48000 * 2; done += scenario.blockSize, ++block)
    {
        if (scenario.learn && block == 0)
            engine->requestLearning (qen::NoiseReducer::learningFramesFor (48000.0));

        for (auto& channel : channels)
            std::copy (noise.begin(), noise.end(), channel.begin());

        const bool bypassed = scenario.bypass && (block / 20) % 2 == 0;

        // Unlike the processor test, the restore and the parameter and mode setters are measured
        // along with process.
        test::RealtimeWatch watch;
        if (scenario.restore && block % 7 == 3)
            engine->setProfile (restored);
        engine->setParameters ((float) (block % 101), 40.0f);
        engine->setMode (scenario.smoothAt (block) ? qen::GainMode::smooth : qen::GainMode::gate);
        engine->process (pointers, scenario.numChannels, scenario.blockSize, bypassed);
        allocations += watch.allocations();
        locks += watch.locks();
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
    if (scenario.learn)
        EXPECT_FALSE (engine->learnRequested.load()) << "a pass was started";
}

// Scenarios with one channel, blocks from 1 to 4096, and each of learning, bypass toggling,
// restores and the three rule settings.
INSTANTIATE_TEST_SUITE_P (Scenarios, ProcessBlockIsRealtimeSafe,
                          ::testing::Values (Scenario{ 2, 1, true, false },
                                             Scenario{ 2, 64, false, false },
                                             Scenario{ 2, 500, true, true },
                                             Scenario{ 2, 4096, true, false },
                                             Scenario{ 1, 512, true, true },
                                             Scenario{ 1, 4096, false, true },
                                             Scenario{ 2, 256, true, true, true },
                                             Scenario{ 2, 500, true, true, true, Rule::smooth },
                                             Scenario{ 1, 4096, false, false, true, Rule::smooth },
                                             Scenario{ 2, 64, true, false, true, Rule::switching }),
                          [] (const auto& info)
                          {
                              const auto& s = info.param;
                              // The test name joins channels, block size and a suffix for each
                              // option set, so each scenario gets a distinct name.
                              return std::to_string (s.numChannels) + "ch_block" + std::to_string (s.blockSize)
                                     + (s.learn ? "_learning" : "") + (s.bypass ? "_bypassToggling" : "") + (s.restore ? "_restoring" : "")
                                     + (s.rule == Rule::smooth ? "_smooth" : (s.rule == Rule::switching ? "_modeSwitching" : ""));
                          });

} // namespace
