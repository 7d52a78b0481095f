// What happens to a learned or restored noise profile when hosts re-prepare,
// change the sample rate or restore a state while audio runs.

#include "test_utils/Signals.h"

#include <gtest/gtest.h>

namespace
{
using Kind = qen::ProfileStatus::Kind;

// A profile counts as the placeholder only if every bin equals 0.0001f exactly; a learned profile
// close to it would not count.
bool isPlaceholder (const VazezavProcessor& processor)
{
    const auto profile = processor.getNoiseProfile();
    return std::all_of (profile.begin(), profile.end(), [] (float bin)
                        { return bin == 0.0001f; });
}

// Learning is requested, then 100000 samples of the same noise go to both channels in blocks of
// 512; the assert requires the pass to have ended within them.
void learn (VazezavProcessor& processor, uint32_t seed, float amplitude = 0.5f)
{
    processor.requestLearning();
    const auto noise = test::whiteNoise (100000, amplitude, seed);
    test::process (processor, { noise, noise }, 512);
    ASSERT_FALSE (processor.learning.load());
}

TEST (ProfileLifecycle, StatusFollowsTheProfile)
{
    auto processor = test::makePrepared();
    // A freshly prepared processor has only the placeholder, and there is no profile to save.
    EXPECT_EQ (processor->profileStatus().kind, Kind::placeholder);
    EXPECT_FALSE (processor->currentNoiseProfile().has_value());

    learn (*processor, 1, 0.1f);
    const auto status = processor->profileStatus();
    EXPECT_EQ (status.kind, Kind::inUse);
    EXPECT_EQ (status.profile.sampleRate, 48000.0);
    // The status's magnitudes are the profile the processor applies.
    EXPECT_EQ (std::vector<float> (status.profile.magnitudes.begin(), status.profile.magnitudes.end()), test::profileOf (*processor));
    // Uniform noise of amplitude 0.1 has an RMS of 0.1 / sqrt 3: -24.8 dBFS.
    EXPECT_NEAR (status.profile.levelDbfs(), 20.0 * std::log10 (0.1 / std::sqrt (3.0)), 0.5);
}

TEST (ProfileLifecycle, PrepareAtTheSameRateKeepsTheProfileAndSilencesAudioInFlight)
{
    auto processor = test::makePrepared();
    learn (*processor, 2);
    const auto learned = test::profileOf (*processor);

    processor->releaseResources();
    // The same rate with a new block size counts as re-preparing, not as a rate change.
    processor->prepareToPlay (48000.0, 128); // an export, a new buffer size
    EXPECT_EQ (test::profileOf (*processor), learned);
    EXPECT_EQ (processor->profileStatus().kind, Kind::inUse);

    // Silence in gives exactly zero out after re-preparing, so no audio from before the re-prepare
    // reaches the output.
    const auto out = test::process (*processor, { test::silence (3000), test::silence (3000) }, 512);
    for (const auto& channel : out)
        for (float x : channel)
            ASSERT_EQ (x, 0.0f);

    // And it behaves exactly as right after learning in a freshly prepared engine.
    const auto input = test::whiteNoise (20000, 0.6f, 3);
    processor->prepareToPlay (48000.0, 512);
    const auto afterRepreparing = test::process (*processor, { input, input }, 512);

    // A new processor given the saved profile must give exactly the same output as the re-prepared
    // one, so re-preparing left no other state behind.
    auto restored = test::makePrepared();
    restored->restoreNoiseProfile (*processor->currentNoiseProfile());
    EXPECT_EQ (test::process (*restored, { input, input }, 512), afterRepreparing);
}

TEST (ProfileLifecycle, AnotherRateSetsTheProfileAsideUntilItsRateComesBack)
{
    auto processor = test::makePrepared();
    learn (*processor, 4);
    const auto learned = *processor->currentNoiseProfile();
    const auto input = test::whiteNoise (20000, 0.6f, 10);
    processor->prepareToPlay (48000.0, 512);
    const auto beforeLeaving = test::process (*processor, { input, input }, 512);

    // At another rate the bins stand for other frequencies, so the profile is set aside rather
    // than applied.
    processor->prepareToPlay (44100.0, 512);
    EXPECT_TRUE (isPlaceholder (*processor)) << "its bins mean other frequencies at 44.1 kHz";
    const auto status = processor->profileStatus();
    EXPECT_EQ (status.kind, Kind::setAside);
    EXPECT_EQ (status.profile.sampleRate, 48000.0) << "the rate it was learned at";
    // The set-aside profile is still reported for saving, magnitudes unchanged.
    ASSERT_TRUE (processor->currentNoiseProfile().has_value()) << "a save now still holds it";
    EXPECT_EQ (processor->currentNoiseProfile()->magnitudes, learned.magnitudes);

    // Back at its rate it is applied again, bit for bit.
    processor->prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor->profileStatus().kind, Kind::inUse);
    // Back at 48 kHz the output matches the one from before leaving, sample for sample.
    EXPECT_EQ (test::process (*processor, { input, input }, 512), beforeLeaving);

    // Learning at another rate replaces it.
    processor->prepareToPlay (44100.0, 512);
    // A pass at 44.1 kHz replaces the set-aside 48 kHz profile rather than keeping both.
    learn (*processor, 5);
    const auto relearned = processor->profileStatus();
    EXPECT_EQ (relearned.kind, Kind::inUse);
    EXPECT_EQ (relearned.profile.sampleRate, 44100.0);
    processor->prepareToPlay (48000.0, 512);
    // The new profile is then set aside at 48 kHz in turn.
    EXPECT_EQ (processor->profileStatus().kind, Kind::setAside);
    EXPECT_TRUE (isPlaceholder (*processor));
}

TEST (ProfileLifecycle, ARestoredProfileWaitsForPreparationAndMustFitItsRate)
{
    auto source = test::makePrepared (44100.0);
    learn (*source, 6);
    const auto profile = *source->currentNoiseProfile();

    const struct
    {
        double preparedAt;
        bool restoreBeforePreparing;
        bool fits;
    } cases[] = { { 44100.0, true, true }, { 44100.0, false, true }, { 48000.0, true, false }, { 48000.0, false, false } };

    for (const auto& c : cases)
    {
        auto processor = std::make_unique<VazezavProcessor>();
        if (c.restoreBeforePreparing)
            processor->restoreNoiseProfile (profile);
        processor->prepareWithChannels (2, c.preparedAt, 512);
        if (! c.restoreBeforePreparing)
            processor->restoreNoiseProfile (profile);
        // The status is read only after one 64-sample block has run.
        test::process (*processor, { test::silence (64), test::silence (64) }, 64);

        SCOPED_TRACE (std::to_string (c.preparedAt) + (c.restoreBeforePreparing ? " restored first" : " restored later"));
        EXPECT_EQ (processor->profileStatus().kind, c.fits ? Kind::inUse : Kind::setAside);
        if (c.fits)
            EXPECT_EQ (test::profileOf (*processor), test::profileOf (*source));
        else
            EXPECT_TRUE (isPlaceholder (*processor));
    }
}

TEST (ProfileLifecycle, ARestoreDuringAPassEndsThePassAndWins)
{
    auto source = test::makePrepared();
    learn (*source, 7);
    const auto restored = *source->currentNoiseProfile();

    auto processor = test::makePrepared();
    processor->requestLearning();
    const auto noise = test::whiteNoise (100000, 0.9f, 8);
    // 20000 noise samples on the left and silence on the right are not enough to end the pass, so
    // learning is still running.
    test::process (*processor, { { noise.begin(), noise.begin() + 20000 }, test::silence (20000) }, 512);
    ASSERT_TRUE (processor->learning.load());

    processor->restoreNoiseProfile (restored);
    // The remaining 80000 noise samples would complete the pass if the restore had not ended it.
    test::process (*processor, { { noise.begin() + 20000, noise.end() }, test::silence (80000) }, 512);
    EXPECT_FALSE (processor->learning.load()) << "the pass ended at the restore";
    EXPECT_EQ (test::profileOf (*processor), test::profileOf (*source)) << "and did not overwrite the restored profile";

    // A click after the restore learns afresh.
    learn (*processor, 9);
    // A new pass after the restore gives a profile unlike the restored one.
    EXPECT_NE (test::profileOf (*processor), test::profileOf (*source));
}

} // namespace
