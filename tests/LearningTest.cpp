/*
 * Checks the noise-learning pass: how a request sizes it from the sample rate, which frames it
 * averages into the profile, and how restarts, bypass, silence and re-preparing affect it.
 * `meanMagnitudes` rebuilds the expected profile outside the engine by windowing and transforming
 * the same input frames. The profile can then be compared exactly with what the processor learned.
 * The `Learning` fixture feeds one shared noise signal in 128-sample blocks, so the frame timing
 * runs on continuously across calls to `play`.
 */
#include "dsp/SimpleFFT.h"
#include "test_utils/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Channels = std::vector<std::vector<float>>;
// Frames in one pass at 48 kHz, the same count the first test expects from `learnTargetFrames`.
constexpr int framesAt48k = 187;
// Input length that spans a whole 48 kHz pass. The first frame runs on sample 255 and the last,
// 186 hops later, on sample 255 + 186 × 256 = 47871, which is this value minus one.
constexpr int samplesPerPassAt48k = framesAt48k * hopSize; // 47872

/** Per-bin mean magnitude of the Hann-windowed frames that end at the given
    sample positions (inclusive), computed independently of the engine.
*/
std::vector<float> meanMagnitudes (const std::vector<float>& signal, int firstFrameEnd, int numFrames)
{
    // Sums are kept in double so that dividing by `numFrames` is the only rounding before the
    // final cast to float.
    std::vector<double> sums (numBins, 0.0);

    for (int f = 0; f < numFrames; ++f)
    {
        // Frames are spaced one hop apart, and `end` is the last sample each one covers.
        const int end = firstFrameEnd + f * hopSize;
        // Value-initialising `im` zeroes the imaginary part, because the transform works in place
        // on real input.
        double re[fftSize], im[fftSize]{};

        for (int k = 0; k < fftSize; ++k)
        {
            // The frame spans the `fftSize` samples that end at `end`. Positions before the start
            // of the signal read as zero, as they do for a processor that starts out silent.
            const int t = end - (fftSize - 1) + k;
            const float x = t >= 0 ? signal[(size_t) t] : 0.0f;
            // Symmetric Hann window that divides by 1023, the same formula that `hannWindow` in
            // the reducer tests uses for the engine.
            const float w = 0.5f - 0.5f * (float) std::cos ((double) k * 6.283185307179586 / 1023.0);
            re[k] = (double) (x * w);
        }

        qen::SimpleFFT::forward (re, im, fftSize);

        // Only the first `numBins` outputs are kept. These are the bins a profile holds.
        for (int b = 0; b < numBins; ++b)
            sums[(size_t) b] += std::sqrt (re[b] * re[b] + im[b] * im[b]);
    }

    std::vector<float> mean (numBins);
    for (int b = 0; b < numBins; ++b)
        mean[(size_t) b] = (float) (sums[(size_t) b] / numFrames);
    return mean;
}

class Learning : public ::testing::Test
{
protected:
    // Default preparation, which the 48 kHz frame counts below depend on.
    std::unique_ptr<VazezavProcessor> processor = test::makePrepared();
    // 120000 samples of noise at 0.25 with a fixed seed, long enough for any slice the tests take.
    const std::vector<float> noise = test::whiteNoise (120000, 0.25f, 77);

    // Feeds samples [from, from + count) of each channel in 128-sample blocks. Frame timing
    // carries over between calls, so consecutive calls act like one stream.
    void play (const std::vector<float>& left, const std::vector<float>& right, int from, int count)
    {
        test::process (*processor,
                       { { left.begin() + from, left.begin() + from + count },
                         { right.begin() + from, right.begin() + from + count } },
                       128);
    }
};

TEST_F (Learning, ClickSizesThePassFromTheSampleRate)
{
    // Each expected count is the rate divided by the 256-sample hop, rounded down. For example,
    // 44100 / 256 = 172.27 gives 172, and 48000 / 256 = 187.5 gives 187.
    const std::pair<double, int> cases[] = { { 44100.0, 172 }, { 48000.0, 187 }, { 96000.0, 375 }, { 192000.0, 750 } };

    for (const auto& [rate, frames] : cases)
    {
        auto p = test::makePrepared (rate);
        p->requestLearning();
        EXPECT_EQ (p->learnTargetFrames.load(), frames) << rate;
        EXPECT_TRUE (p->learnRequested.load());
    }

    // A processor that was never prepared still gets a target, taken from a 48 kHz rate.
    VazezavProcessor unprepared;
    unprepared.requestLearning();
    EXPECT_EQ (unprepared.learnTargetFrames.load(), 187) << "before any prepareToPlay the rate is 48 kHz";
}

TEST_F (Learning, A48kPassAverages187FramesIntoTheProfile)
{
    processor->requestLearning();
    EXPECT_FALSE (processor->learning.load()) << "nothing happens before a frame runs";

    // The request is taken at the first frame (the 256th sample) and the pass
    // ends 186 hops later.
    play (noise, noise, 0, 256);
    EXPECT_TRUE (processor->learning.load());
    EXPECT_FALSE (processor->learnRequested.load());

    // Stops one sample before the last frame of the pass, so learning must still be running.
    play (noise, noise, 256, samplesPerPassAt48k - 256 - 1);
    EXPECT_TRUE (processor->learning.load());
    play (noise, noise, samplesPerPassAt48k - 1, 1);
    EXPECT_FALSE (processor->learning.load());

    EXPECT_EQ (test::profileOf (*processor), meanMagnitudes (noise, 255, framesAt48k));
}

// Right channel is 0.9 noise, much louder than the left, so any mixing of channels would change
// the profile.
TEST_F (Learning, StereoLearnsFromTheLeftChannelOnly)
{
    const auto loudRight = test::whiteNoise (120000, 0.9f, 78);

    processor->requestLearning();
    play (noise, loudRight, 0, 60000);
    const auto fromStereo = test::profileOf (*processor);

    auto other = test::makePrepared();
    other->requestLearning();
    // Same left input with a silent right channel gives the reference profile.
    test::process (*other, { { noise.begin(), noise.begin() + 60000 }, test::silence (60000) }, 128);

    EXPECT_EQ (fromStereo, test::profileOf (*other));
    EXPECT_EQ (fromStereo, meanMagnitudes (noise, 255, framesAt48k));
}

TEST_F (Learning, TheProfileServesBothChannels)
{
    // Deepest reduction, so the learned profile's effect on both channels can be measured.
    processor->setParameterValue ("amount", 100.0f);
    processor->requestLearning();
    play (noise, noise, 0, 60000);

    // 0.0025 is 40 dB below the learned 0.25 noise, so every bin sits well under its threshold.
    const auto quiet = test::whiteNoise (30000, 0.0025f, 79);
    const auto out = test::process (*processor, { quiet, quiet }, 512);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        double in = 0.0, kept = 0.0;
        // Starts at 4096 to skip the start-up. The input is read 1024 samples earlier to line up
        // with the processing latency.
        for (size_t t = 4096; t < 30000; ++t)
        {
            in += (double) quiet[t - 1024] * quiet[t - 1024];
            kept += (double) out[ch][t] * out[ch][t];
        }
        EXPECT_LT (10.0 * std::log10 (kept / in), -38.0) << "channel " << ch;
    }
}

TEST_F (Learning, ASecondClickRestartsThePass)
{
    processor->requestLearning();
    // 256 + 100 hops covers frames ending at 255 + k × 256 for k = 0 to 100, which is 101 frames
    // of the first pass.
    play (noise, noise, 0, 256 + 100 * hopSize);
    ASSERT_TRUE (processor->learning.load());

    processor->requestLearning();
    // The next frame (sample 256 + 101 * 256 - 1) takes the new request.
    const int restartFrameEnd = 255 + 101 * hopSize;
    // The new pass's 187th frame ends at 255 + 287 × 256. This call stops one sample before that,
    // and the next single sample completes the pass.
    play (noise, noise, 256 + 100 * hopSize, framesAt48k * hopSize - 1);
    EXPECT_TRUE (processor->learning.load()) << "counting starts again from 1";
    play (noise, noise, 256 + 100 * hopSize + framesAt48k * hopSize - 1, 1);
    EXPECT_FALSE (processor->learning.load());

    EXPECT_EQ (test::profileOf (*processor), meanMagnitudes (noise, restartFrameEnd, framesAt48k));
}

// The engine keeps running while bypassed (the dry signal comes out of its
// input ring), so a pass learns from the input whether or not the user is
// listening to the processed sound: bypass toggles change nothing about it.
TEST_F (Learning, BypassNeitherDelaysNorInterruptsAPass)
{
    auto reference = test::makePrepared();
    reference->requestLearning();
    // Silent right channel, because learning reads only the left channel. This gives the profile
    // of an uninterrupted pass.
    test::process (*reference, { { noise.begin(), noise.begin() + 60000 }, test::silence (60000) }, 128);
    ASSERT_FALSE (reference->learning.load());

    processor->setParameterValue ("bypass", 1.0f);
    processor->requestLearning();
    // 255 samples run no frame, because the first one runs on sample 255.
    play (noise, noise, 0, 255);
    EXPECT_TRUE (processor->learnRequested.load()) << "taken at the next frame, as always";
    play (noise, noise, 255, 1);
    EXPECT_FALSE (processor->learnRequested.load());
    EXPECT_TRUE (processor->learning.load()) << "while bypassed";

    // Remaining calls add up to 60000 samples in total, matching the reference, with bypass
    // switched off and on again partway.
    play (noise, noise, 256, 20000);
    processor->setParameterValue ("bypass", 0.0f);
    play (noise, noise, 20256, 20000);
    processor->setParameterValue ("bypass", 1.0f);
    play (noise, noise, 40256, 19744);

    EXPECT_FALSE (processor->learning.load());
    EXPECT_EQ (test::profileOf (*processor), test::profileOf (*reference));
}

TEST_F (Learning, SilenceLearnsAZeroProfileThatPassesEverything)
{
    processor->requestLearning();
    const auto quiet = test::silence (60000);
    play (quiet, quiet, 0, 60000);
    ASSERT_FALSE (processor->learning.load());

    for (float bin : test::profileOf (*processor))
        ASSERT_EQ (bin, 0.0f);

    // Every bin meets a zero threshold, so the deepest setting changes nothing.
    processor->setParameterValue ("amount", 100.0f);
    // After the zero profile is learned, noise at amount 100 goes through the learned processor.
    const auto deep = test::process (*processor, { noise, noise }, 512);

    auto unreduced = test::makePrepared();
    unreduced->setParameterValue ("amount", 0.0f);
    // Plays the same 60000 silent samples first, so both processors have the same history and
    // frame phase before the noise.
    test::process (*unreduced, { quiet, quiet }, 512);
    const auto flat = test::process (*unreduced, { noise, noise }, 512);

    EXPECT_EQ (deep, flat);
}

TEST_F (Learning, PrepareDuringAPassRestartsItFromNothing)
{
    const auto loud = test::whiteNoise (30000, 1.0f, 80);
    processor->requestLearning();
    play (loud, loud, 0, 30000);
    ASSERT_TRUE (processor->learning.load());

    // Re-preparing while a pass is running. The expected profile below holds only the later noise
    // frames, timed from sample 255 of the new input. So both the sum and the frame count start
    // again, and the loud frames leave nothing behind.
    processor->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (processor->learning.load()) << "the pass goes on";
    play (noise, noise, 0, 60000);
    EXPECT_FALSE (processor->learning.load());

    EXPECT_EQ (test::profileOf (*processor), meanMagnitudes (noise, 255, framesAt48k));
}

TEST_F (Learning, ATargetOfZeroEndsThePassAfterOneFrame)
{
    // Sets the state directly instead of going through `requestLearning`, to test a zero target.
    // The first frame still counts, so the profile is that single frame's magnitudes.
    processor->learnTargetFrames.store (0);
    processor->learnRequested.store (true);
    play (noise, noise, 0, 256);

    EXPECT_FALSE (processor->learning.load());
    EXPECT_EQ (test::profileOf (*processor), meanMagnitudes (noise, 255, 1));
}

} // namespace
