#include "test_utils/Signals.h"
#include "ui/SpectrumAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{

/** The host's audio thread: blocks of 256 samples of noise, then `running`
    goes false. Before block b it waits until the message thread has counted
    b / 4 turns, so the two threads overlap however the scheduler runs them
    (a real audio thread is paced by the device in the same way).
*/
std::thread audioThread (VazezavProcessor& processor, int numBlocks, std::atomic<bool>& running, const std::atomic<int>& messageTurns)
{
    return std::thread ([&processor, numBlocks, &running, &messageTurns]
                        {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        const auto noise = test::whiteNoise (256, 0.2f, 4);

        for (int block = 0; block < numBlocks; ++block)
        {
            while (messageTurns.load() < block / 4)
                std::this_thread::yield();

            buffer.copyFrom (0, 0, noise.data(), 256);
            buffer.copyFrom (1, 0, noise.data(), 256);
            processor.processBlock (buffer, midi);
        }

        running = false; });
}

// Runs the audio thread against a "message thread" that clicks the learn
// button, moves the parameters and reads the tap and the status flag, the way
// the editor and a host do. Built with ThreadSanitizer this fails on any data
// race between them.
TEST (Concurrency, AudioThreadAgainstEditorAndHost)
{
    auto processor = test::makePrepared (48000.0, 2, 256);
    std::atomic<bool> running{ true };

    std::atomic<int> turns{ 0 };
    auto audio = audioThread (*processor, 1500, running, turns);

    int statusReadsWhileLearning = 0;
    float tapCopy[qen::ui::SpectrumAnalyzer::analyzerFftSize];

    for (int i = 0; running; turns = ++i)
    {
        if (i % 200 == 0)
            processor->requestLearning();

        processor->setParameterValue ("amount", (float) (i % 100));
        processor->setParameterValue ("sensitivity", (float) ((i * 7) % 100));
        processor->setParameterValue ("bypass", (i / 500) % 4 == 3 ? 1.0f : 0.0f);

        qen::ui::SpectrumAnalyzer::copyNewestSamples (processor->analyzerTap, tapCopy);

        if (processor->learning.load())
            ++statusReadsWhileLearning;

        std::this_thread::yield();
    }

    audio.join();

    for (float x : tapCopy)
        ASSERT_TRUE (std::isfinite (x));

    EXPECT_EQ (processor->analyzerTap.writeIndex.load(), 1500 * 256);
    EXPECT_GT (statusReadsWhileLearning, 0);
}

// Restoring a saved state (with its profile) and saving one while the audio
// thread runs, learns and takes the restored profiles. Under ThreadSanitizer
// this fails on any race in the hand-over; in any build it checks that the
// processor ends on the last profile restored.
TEST (Concurrency, StateRestoredAndSavedWhileAudioRuns)
{
    auto source = test::makePrepared (48000.0, 2, 256);
    source->requestLearning();
    const auto noise = test::whiteNoise (60000, 0.3f, 5);
    test::process (*source, { noise, noise }, 512);
    juce::MemoryBlock saved;
    source->getStateInformation (saved);
    const auto learned = *source->currentNoiseProfile();

    auto processor = test::makePrepared (48000.0, 2, 256);
    std::atomic<bool> running{ true };

    std::atomic<int> turns{ 0 };
    auto audio = audioThread (*processor, 3000, running, turns);

    int restores = 0;
    for (int i = 0; running; turns = ++i)
    {
        if (i % 3 == 0)
            processor->requestLearning();

        processor->setStateInformation (saved.getData(), (int) saved.getSize());
        ++restores;

        juce::MemoryBlock current;
        processor->getStateInformation (current);
        EXPECT_GT (current.getSize(), 0u);

        const auto status = processor->profileStatus();
        for (float bin : status.profile.magnitudes)
            ASSERT_TRUE (std::isfinite (bin));

        std::this_thread::yield();
    }

    audio.join();
    EXPECT_GT (restores, 10);

    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    test::process (*processor, { test::silence (256), test::silence (256) }, 256);
    const auto profile = processor->getNoiseProfile();
    EXPECT_TRUE (std::equal (profile.begin(), profile.end(), learned.magnitudes.begin()));
}

} // namespace

namespace
{

qen::NoiseProfile uniformProfile (float value)
{
    qen::NoiseProfile profile;
    profile.magnitudes.fill (value);
    profile.sampleRate = 48000.0 + value;
    return profile;
}

/** A view is whole when every bin and the rate come from one profile (or
    from none yet: all zero).
*/
bool isWhole (const qen::NoiseProfile& profile)
{
    const auto first = profile.magnitudes.front();
    const double expectedRate = profile.sampleRate == 0.0 ? 0.0 : 48000.0 + first;
    return profile.sampleRate == expectedRate
           && std::all_of (profile.magnitudes.begin(), profile.magnitudes.end(), [first] (float bin)
                           { return bin == first; });
}

// Hosts keep restores on one thread, but one that restores from two must
// still hand over whole profiles: two writers, the audio thread taking and
// another reader looking, and every profile seen must be one of those posted.
TEST (Concurrency, PendingProfileWithTwoWritersHandsOverWholeProfiles)
{
    qen::PendingProfile pending;
    std::atomic<bool> writing{ true };
    std::atomic<int> taken{ 0 }, torn{ 0 };

    const auto writer = [&] (float base)
    {
        for (int i = 1; i <= 3000; ++i)
            pending.post (uniformProfile (base + (float) i));
    };

    std::thread first (writer, 0.0f), second (writer, 10000.0f);
    std::thread audio ([&]
                       {
        // Until the writers are done, and at least once: the last post waits.
        while (writing || taken == 0)
            pending.take ([&] (const qen::NoiseProfile& profile)
                          {
                ++taken;
                if (! isWhole (profile))
                    ++torn; }); });

    for (int i = 0; i < 3000; ++i)
        if (const auto seen = pending.waiting(); seen && ! isWhole (*seen))
            ++torn;

    first.join();
    second.join();
    writing = false;
    audio.join();

    EXPECT_EQ (torn.load(), 0);
    EXPECT_GT (taken.load(), 0);
}

// Publishes from two threads at once (a host preparing while it processes)
// must neither tear what readers see nor leave them waiting for ever: every
// read returns, whole, and the last status published is readable.
TEST (Concurrency, PublishedProfileWithTwoWritersNeverLeavesReadersSpinning)
{
    qen::PublishedProfile published;
    std::atomic<bool> publishing{ true };
    std::atomic<int> refused{ 0 };

    const auto writer = [&] (float base)
    {
        for (int i = 1; i <= 3000; ++i)
        {
            const auto profile = uniformProfile (base + (float) i);
            if (! published.publish (qen::ProfileStatus::Kind::inUse, profile.magnitudes.data(), profile.sampleRate))
                ++refused;
        }
    };

    std::thread first (writer, 0.0f), second (writer, 10000.0f);
    std::thread reader ([&]
                        {
        while (publishing)
            ASSERT_TRUE (isWhole (published.read().profile)); });

    first.join();
    second.join();
    publishing = false;
    reader.join();

    EXPECT_EQ (published.publishCount() + (uint32_t) refused.load(), 6000u) << "each publish either completed or was refused whole";
    const auto last = uniformProfile (7.0f);
    ASSERT_TRUE (published.publish (qen::ProfileStatus::Kind::inUse, last.magnitudes.data(), last.sampleRate));
    EXPECT_EQ (published.read().profile.magnitudes, last.magnitudes);
}

} // namespace
