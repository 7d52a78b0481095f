/*
 * Tests the gain rule's mappings and per-bin gains, then the whole processor: exact silence, the
 * 1024-sample latency, the overlap-add scaling at zero amount, independence from block size, the
 * mono layout, the floor gain, parameter timing and non-finite input. `hannWindow` and
 * `overlapAddFactorRange` work out, apart from the engine, the gain that overlap-add applies when
 * no bin is reduced. `identical` compares outputs bit for bit, so results must match exactly and
 * not just to within a tolerance.
 */
#include "dsp/GainRule.h"
#include "test_utils/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
using Channels = std::vector<std::vector<float>>;

/** The symmetric Hann window exactly as the engine builds it. */
std::vector<float> hannWindow()
{
    // Same formula as `meanMagnitudes` uses in the learning tests, with one weight per frame
    // sample.
    std::vector<float> w (fftSize);
    for (int n = 0; n < fftSize; ++n)
        w[(size_t) n] = 0.5f - 0.5f * (float) std::cos ((double) n * 6.283185307179586 / 1023.0);
    return w;
}

/** Range of the overlap-add factor, (2/3) times the sum of the squared window
    over the four frames that meet in an output sample.
*/
std::pair<double, double> overlapAddFactorRange()
{
    const auto w = hannWindow();
    // `lo` starts above any reachable value and `hi` starts below any, so the first phase sets
    // both.
    double lo = 10.0, hi = 0.0;

    // Each of the `hopSize` output phases k gets contributions from window positions k, k + hop, k
    // + 2 hops and k + 3 hops, one from each overlapping frame.
    for (int k = 0; k < hopSize; ++k)
    {
        double sum = 0.0;
        for (int j = 0; j < 4; ++j)
            sum += (double) w[(size_t) (k + j * hopSize)] * w[(size_t) (k + j * hopSize)];
        // The factor 2/3 is formed in float before the widening, so the result matches a float
        // constant.
        lo = std::min (lo, sum * (double) (2.0f / 3.0f));
        hi = std::max (hi, sum * (double) (2.0f / 3.0f));
    }

    return { lo, hi };
}

bool identical (const std::vector<float>& a, const std::vector<float>& b)
{
    // Byte comparison, so a NaN matches a NaN with the same bits, while 0 and −0 count as
    // different.
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    // Root mean square over [from, to), with `to` excluded.
    return std::sqrt (sum / (double) (to - from));
}

//==============================================================================
TEST (GainRule, ParameterMappings)
{
    // The checked points fit 10^(−amount / 50), for example 50 → 0.1 and 100 → 0.01.
    EXPECT_EQ (qen::GainRule::floorGainFor (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (qen::GainRule::floorGainFor (50.0f), 0.1f);
    EXPECT_FLOAT_EQ (qen::GainRule::floorGainFor (100.0f), 0.01f);
    EXPECT_NEAR (qen::GainRule::floorGainFor (70.0f), std::pow (10.0, -1.4), 1e-8);

    // The checked points fit 1 + sensitivity / 20, for example 40 → 3.
    EXPECT_EQ (qen::GainRule::thresholdFactorFor (0.0f), 1.0f);
    EXPECT_EQ (qen::GainRule::thresholdFactorFor (40.0f), 3.0f);
    EXPECT_EQ (qen::GainRule::thresholdFactorFor (100.0f), 6.0f);
}

TEST (GainRule, BinGains)
{
    const double floor = 0.01;

    EXPECT_EQ (qen::GainRule::gainFor (5.0, 5.0, floor), 1.0) << "a bin exactly at its threshold passes";
    EXPECT_EQ (qen::GainRule::gainFor (7.0, 5.0, floor), 1.0);
    EXPECT_EQ (qen::GainRule::gainFor (0.0, 5.0, floor), floor);
    EXPECT_NEAR (qen::GainRule::gainFor (1e-6, 5.0, floor), floor, 1e-12) << "far below: almost exactly the floor";
    // Half the threshold gives a quarter of the way from the floor to 1, so these points fit the
    // squared magnitude-to-threshold ratio.
    EXPECT_NEAR (qen::GainRule::gainFor (2.5, 5.0, floor), floor + (1.0 - floor) * 0.25, 1e-12);
    EXPECT_EQ (qen::GainRule::gainFor (0.0, 0.0, floor), 1.0) << "a zero profile passes everything";
    // NaN magnitude gives a NaN gain, so non-finite input has to be dealt with before this rule.
    EXPECT_TRUE (std::isnan (qen::GainRule::gainFor (std::nan (""), 5.0, floor)));
}

//==============================================================================
TEST (NoiseReducer, SilenceGivesExactSilence)
{
    auto processor = test::makePrepared();
    const auto out = test::process (*processor, { test::silence (20000), test::silence (20000) }, 512);

    for (const auto& channel : out)
        for (float x : channel)
            ASSERT_EQ (x, 0.0f);
}

TEST (NoiseReducer, OverlapAddFactorRangeIsTheDerivedOne)
{
    const auto [lo, hi] = overlapAddFactorRange();
    // 0.9989771 and 0.9990653 to seven places; these are the exact figures.
    EXPECT_NEAR (lo, 0.99897715, 1e-8);
    EXPECT_NEAR (hi, 0.99906531, 1e-8);
}

TEST (NoiseReducer, AtAmountZeroOutputIsInputDelayedBy1024AndScaledByTheOverlapAddFactor)
{
    auto processor = test::makePrepared();
    // Amount 0 gives a floor gain of 1, so every bin passes and only the latency and overlap-add
    // scaling remain.
    processor->setParameterValue ("amount", 0.0f);

    const int length = 20000;
    const auto left = test::whiteNoise (length, 1.0f, 11);
    const auto right = test::sine (length, 0.0123, 0.8f);
    // A block size of 333 does not divide the hop, so frames land at different offsets within
    // blocks.
    const auto out = test::process (*processor, { left, right }, 333);

    const auto [lo, hi] = overlapAddFactorRange();
    const double tolerance = 2e-6; // single-precision rounding of the overlap-add
    double seenLo = 10.0, seenHi = 0.0;

    for (size_t ch = 0; ch < 2; ++ch)
    {
        const auto& in = ch == 0 ? left : right;

        for (size_t t = 0; t < 1024; ++t)
            ASSERT_LT (std::abs (out[ch][t]), 1e-6f) << "nothing before the latency, t " << t;

        for (size_t t = 0; t + 1024 < (size_t) length; ++t)
        {
            // Small inputs are skipped so the ratio is not ruled by rounding when dividing by
            // values near zero.
            if (std::abs (in[t]) < 0.05f)
                continue;

            const double ratio = (double) out[ch][t + 1024] / (double) in[t];
            ASSERT_GE (ratio, lo - tolerance) << "ch " << ch << " t " << t;
            ASSERT_LE (ratio, hi + tolerance) << "ch " << ch << " t " << t;
            seenLo = std::min (seenLo, ratio);
            seenHi = std::max (seenHi, ratio);
        }
    }

    // Checks that the measured ratios reach both ends of the derived range, not just stay inside
    // it.
    EXPECT_NEAR (seenLo, lo, tolerance);
    EXPECT_NEAR (seenHi, hi, tolerance);
}

TEST (NoiseReducer, AnImpulseComesOutExactly1024SamplesLater)
{
    auto processor = test::makePrepared();
    auto in = test::silence (8000);
    in[3000] = 1.0f;

    const auto out = test::process (*processor, { in, in }, 64);
    const auto peak = std::max_element (out[0].begin(), out[0].end(), [] (float a, float b)
                                        { return std::abs (a) < std::abs (b); });

    // The impulse at 3000 comes out at 3000 + 1024.
    EXPECT_EQ (peak - out[0].begin(), 4024);
    EXPECT_NEAR (*peak, 1.0f, 1e-3f);
}

TEST (NoiseReducer, OutputDoesNotDependOnBlockSize)
{
    const int length = 100000;
    const Channels input{ test::whiteNoise (length, 0.3f, 1), test::whiteNoise (length, 0.3f, 2) };

    // A learned profile makes the gains matter.
    auto run = [&] (int blockSize)
    {
        // The block size is also passed to preparation, so each run is set up for the blocks it
        // receives.
        auto processor = test::makePrepared (48000.0, 2, blockSize);
        processor->requestLearning();
        return test::process (*processor, input, blockSize);
    };

    // Long blocks give the reference. Block sizes 1, 64 and 500 must give bit-identical output.
    const auto reference = run (4096);

    for (int blockSize : { 1, 64, 500 })
    {
        const auto out = run (blockSize);
        EXPECT_TRUE (identical (out[0], reference[0])) << "block " << blockSize;
        EXPECT_TRUE (identical (out[1], reference[1])) << "block " << blockSize;
    }
}

TEST (NoiseReducer, MonoLayoutRunsChannelZeroLikeStereo)
{
    auto mono = test::makePrepared (48000.0, 1);
    ASSERT_NE (mono, nullptr);
    EXPECT_EQ (mono->getTotalNumOutputChannels(), 1);

    const auto in = test::whiteNoise (30000, 0.4f, 5);
    mono->requestLearning();
    const auto monoOut = test::process (*mono, { in }, 512);

    auto stereo = test::makePrepared();
    stereo->requestLearning();
    // Silent right channel, so the stereo run learns the same profile as the mono run.
    const auto stereoOut = test::process (*stereo, { in, test::silence (30000) }, 512);

    EXPECT_TRUE (identical (monoOut[0], stereoOut[0]));
    // Write index minus one, wrapped with `slotMask`, is the slot written most recently.
    const auto newest = (size_t) ((mono->analyzerTap.writeIndex.load() - 1) & AnalyzerTap::slotMask);
    EXPECT_EQ (mono->analyzerTap.samples[newest].load(), monoOut[0].back()) << "the mono tap is channel 0 unchanged";
}

TEST (NoiseReducer, FarBelowThresholdBinsGetTheFloorGainAtAmountHundred)
{
    auto processor = test::makePrepared();
    processor->setParameterValue ("amount", 100.0f);

    // Learn loud noise, then play the same kind of noise 60 dB quieter: every
    // bin is then far below its threshold and gets almost exactly 0.01.
    const int learnLength = 60000, quietLength = 40000;
    const auto loud = test::whiteNoise (learnLength, 1.0f, 31);
    processor->requestLearning();
    test::process (*processor, { loud, loud }, 512);
    ASSERT_FALSE (processor->learning.load());

    const auto quiet = test::whiteNoise (quietLength, 0.001f, 32);
    const auto out = test::process (*processor, { quiet, quiet }, 512);

    // Both spans start after the start-up, and the input is shifted back 1024 samples to line up
    // with the output.
    const double ratio = rms (out[0], 4096, (size_t) quietLength) / rms (quiet, 4096 - 1024, (size_t) quietLength - 1024);
    // Expected about 0.01 × 0.999: the floor gain scaled by the overlap-add factor, which is near
    // 0.999.
    EXPECT_NEAR (ratio, 0.01 * 0.999, 0.01 * 0.002);
}

TEST (NoiseReducer, ParameterChangesActFromTheNextBlock)
{
    const auto noise = test::whiteNoise (60000, 0.5f, 9);
    const auto block = test::whiteNoise (4096, 0.5f, 10);

    auto reference = test::makePrepared();
    auto changed = test::makePrepared();
    for (auto* p : { reference.get(), changed.get() })
    {
        p->requestLearning();
        // Both processors learn the same profile from the same 60000 samples, so they differ only
        // in the later sensitivity change.
        test::process (*p, { noise, noise }, 4096);
    }

    // A change made between blocks leaves everything before the block's first
    // frame alone and acts from that frame on.
    changed->setParameterValue ("sensitivity", 100.0f);
    const auto a = test::process (*reference, { block, block }, 4096)[0];
    const auto b = test::process (*changed, { block, block }, 4096)[0];

    // 60000 % 256 = 96, giving 256 − 96 − 1 = 159. Absolute sample 60159 is 255 + 234 × 256, a
    // frame position.
    const int firstFrame = hopSize - 60000 % hopSize - 1; // the sample on which the block's first frame runs
    const auto firstDifference = std::mismatch (a.begin(), a.end(), b.begin()).first - a.begin();
    // A difference must show after the first frame's sample and before the next frame, so the
    // change takes effect on that frame's output.
    EXPECT_GT (firstDifference, firstFrame);
    EXPECT_LT (firstDifference, firstFrame + hopSize);
}

TEST (NoiseReducer, NonFiniteInputEntersAsSilence)
{
    const int length = 12000;
    auto clean = test::whiteNoise (length, 0.5f, 51);
    auto dirty = clean;
    dirty[2000] = std::numeric_limits<float>::quiet_NaN();
    dirty[2001] = std::numeric_limits<float>::infinity();
    dirty[2002] = -std::numeric_limits<float>::infinity();
    // The reference run gets zeros in place of the non-finite samples.
    clean[2000] = clean[2001] = clean[2002] = 0.0f;

    auto withNaN = test::makePrepared();
    auto withZeros = test::makePrepared();
    const auto a = test::process (*withNaN, { dirty, dirty }, 512);
    const auto b = test::process (*withZeros, { clean, clean }, 512);

    EXPECT_TRUE (identical (a[0], b[0]));
    EXPECT_TRUE (identical (a[1], b[1]));
}

TEST (NoiseReducer, NonFiniteInputDuringLearningLeavesAFiniteProfile)
{
    auto processor = test::makePrepared();
    auto noise = test::whiteNoise (60000, 0.5f, 61);
    noise[10000] = std::numeric_limits<float>::quiet_NaN();
    noise[20000] = std::numeric_limits<float>::infinity();

    processor->requestLearning();
    test::process (*processor, { noise, noise }, 512);
    ASSERT_FALSE (processor->learning.load());

    for (float bin : processor->getNoiseProfile())
        ASSERT_TRUE (std::isfinite (bin));

    // The right channel is the dirty learning noise again, so processing must also stay finite
    // with NaN and infinity in the input after learning.
    const auto out = test::process (*processor, { test::whiteNoise (20000, 0.5f, 62), noise }, 512);
    for (const auto& channel : out)
        for (float x : channel)
            ASSERT_TRUE (std::isfinite (x));
}

} // namespace
