// The smooth gain rule, through the plug-in's processor: what AMOUNT does to
// the noise, what it leaves of the sound, and what odd input and odd call
// orders do to it. The gate's own behaviour is covered in NoiseReducerTest.

#include "test_utils/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
using Channels = std::vector<std::vector<float>>;

constexpr int learnLength = 60000; // more than one second and the latency at 48 kHz

double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}

bool identical (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

bool allFinite (const Channels& channels)
{
    for (const auto& channel : channels)
        for (float x : channel)
            if (! std::isfinite (x))
                return false;
    return true;
}

/** A processor in smooth mode at `amount` that has learned `noise` on both channels. */
std::unique_ptr<VazezavProcessor> smoothAfterLearning (const std::vector<float>& noise, float amount, int blockSize = 512)
{
    auto processor = test::makePrepared (48000.0, 2, blockSize);
    processor->setParameterValue ("mode", 1.0f);
    processor->setParameterValue ("amount", amount);
    processor->requestLearning();
    test::process (*processor, { noise, noise }, blockSize);
    return processor;
}

/** White noise, or hiss under mains hum with its harmonics. */
std::vector<float> noiseOfKind (bool hum, int length, uint32_t seed)
{
    auto noise = test::whiteNoise (length, hum ? 0.02f : 0.1f, seed);
    if (hum)
        for (int harmonic = 1; harmonic <= 8; ++harmonic)
        {
            const auto line = test::sine (length, 50.0 * harmonic / 48000.0, 0.1f / (float) harmonic, harmonic);
            for (size_t i = 0; i < noise.size(); ++i)
                noise[i] += line[i];
        }
    return noise;
}

/** dB by which the processor turns down more of the same noise (the first 8192 outputs skipped). */
double noiseOnlyCut (VazezavProcessor& processor, const std::vector<float>& noise)
{
    const auto out = test::process (processor, { noise, noise }, 512)[0];
    const size_t settled = 8192;
    return 20.0 * std::log10 (rms (noise, settled - fftSize, noise.size() - fftSize) / rms (out, settled, out.size()));
}
} // namespace

TEST (SmoothMode, AmountSetsTheNoiseOnlyCutUpToItsFloor)
{
    for (const bool hum : { false, true })
    {
        const auto learned = noiseOfKind (hum, learnLength, 1);
        const auto fresh = noiseOfKind (hum, 48000, 2);
        double previous = -10.0;

        for (const float amount : { 0.0f, 25.0f, 50.0f, 75.0f, 100.0f })
        {
            auto processor = smoothAfterLearning (learned, amount);
            const double cut = noiseOnlyCut (*processor, fresh);
            const double floorDb = 0.4 * amount;
            SCOPED_TRACE (std::string (hum ? "hum and hiss" : "white noise") + ", amount " + std::to_string (amount));

            // Never more than the floor allows (the overlap-add costs under 0.01 dB)...
            EXPECT_LE (cut, floorDb + 0.5);
            // ...and up to the middle of the range, most of it: the noise's
            // bins do not flicker up through the floor.
            if (amount <= 50.0f)
                EXPECT_GE (cut, 0.85 * floorDb - 0.5);
            // Every step of amount takes more, to the end of its range.
            EXPECT_GT (cut, previous + 2.0);
            previous = cut;
        }

        EXPECT_GE (previous, 25.0) << "amount 100 takes at least 25 dB of the noise";
    }
}

// A profile learned from louder noise than the take (equipment switched
// off, a fade) must not make the rule cut less: quieter noise is cut at
// least as deeply, down to the floor.
TEST (SmoothMode, NoiseQuieterThanTheProfileIsCutToTheFloor)
{
    const auto learned = noiseOfKind (false, learnLength, 11);
    for (const float amount : { 70.0f, 100.0f })
    {
        double previous = 0.0;
        for (const float belowDb : { 0.0f, 20.0f, 40.0f, 60.0f, 100.0f })
        {
            auto quieter = noiseOfKind (false, 48000, 12);
            const auto scale = std::pow (10.0f, -belowDb / 20.0f);
            for (auto& x : quieter)
                x *= scale;

            auto processor = smoothAfterLearning (learned, amount);
            const double cut = noiseOnlyCut (*processor, quieter);
            SCOPED_TRACE ("amount " + std::to_string (amount) + ", " + std::to_string (belowDb) + " dB below the profile");
            EXPECT_GE (cut, previous - 0.1);
            if (belowDb >= 20.0f)
                EXPECT_GE (cut, 0.4 * amount - 3.0);
            EXPECT_LE (cut, 0.4 * amount + 0.5);
            previous = cut;
        }
    }
}

TEST (SmoothMode, SoundWellAboveTheNoiseKeepsItsLevel)
{
    const auto learned = noiseOfKind (false, learnLength, 3);
    const int length = 48000;
    auto mix = noiseOfKind (false, length, 4);
    const auto tone = test::sine (length, 1000.0 / 48000.0, 0.5f);
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] += tone[i];

    for (const float amount : { 50.0f, 100.0f })
    {
        auto processor = smoothAfterLearning (learned, amount);
        const auto out = test::process (*processor, { mix, mix }, 512)[0];
        const double ratio = rms (out, 8192, (size_t) length) / rms (mix, 8192 - fftSize, (size_t) length - fftSize);
        EXPECT_NEAR (20.0 * std::log10 (ratio), 0.0, 0.3) << "amount " << amount;
    }
}

// The rule's history is each bin's cleaned power: a frame of digital
// silence leaves it where a fresh engine starts, so what comes after is the
// fresh engine's output (vazezav-mic relies on that between takes).
TEST (SmoothMode, AFrameOfSilenceLeavesTheEngineAsFresh)
{
    const auto learned = noiseOfKind (true, learnLength, 13);
    const auto take = test::hissHumAndTones (30000);

    auto played = smoothAfterLearning (learned, 80.0f);
    // So much more noise that the played engine meets the take on a hop
    // boundary, where the fresh one meets it too.
    const int more = 94 * hopSize + hopSize - (learnLength + 4096) % hopSize;
    const auto before = noiseOfKind (true, more, 14);
    test::process (*played, { before, before }, 512);
    test::process (*played, { test::silence (4096), test::silence (4096) }, 512);

    auto fresh = test::makePrepared();
    fresh->setParameterValue ("mode", 1.0f);
    fresh->setParameterValue ("amount", 80.0f);
    fresh->restoreNoiseProfile (*played->currentNoiseProfile());

    const auto a = test::process (*played, take, 512);
    const auto b = test::process (*fresh, take, 512);
    EXPECT_TRUE (identical (a[0], b[0]) && identical (a[1], b[1]));
}

TEST (SmoothMode, OutputDoesNotDependOnBlockSize)
{
    const auto learned = noiseOfKind (true, learnLength, 5);
    const auto input = test::hissHumAndTones (60000);

    const auto run = [&] (int blockSize)
    {
        auto processor = smoothAfterLearning (learned, 80.0f, blockSize);
        return test::process (*processor, input, blockSize);
    };

    const auto reference = run (4096);
    for (int blockSize : { 1, 64, 500 })
    {
        const auto out = run (blockSize);
        EXPECT_TRUE (identical (out[0], reference[0]) && identical (out[1], reference[1])) << "block " << blockSize;
    }
}

// Odd input: each case runs in smooth mode after learning white noise, and
// says what must come out.
TEST (SmoothMode, OddInputGivesSaneOutput)
{
    const int length = 30000;
    const auto learned = noiseOfKind (false, learnLength, 6);

    struct Case
    {
        const char* name;
        std::vector<float> input;
    };
    auto withNaN = test::whiteNoise (length, 0.1f, 7);
    withNaN[5000] = std::numeric_limits<float>::quiet_NaN();
    withNaN[5001] = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases{
        { "silence", test::silence (length) },
        { "NaN and infinity", withNaN },
        { "full-scale tone", test::sine (length, 3000.0 / 48000.0, 1.0f) },
        { "full-scale square", [&]
          {
              std::vector<float> square ((size_t) length);
              for (size_t i = 0; i < square.size(); ++i)
                  square[i] = (i / 24) % 2 == 0 ? 1.0f : -1.0f;
              return square;
          }() },
    };

    for (const auto& c : cases)
    {
        auto processor = smoothAfterLearning (learned, 100.0f);
        const auto out = test::process (*processor, { c.input, c.input }, 512);
        ASSERT_TRUE (allFinite (out)) << c.name;

        // Once the learned noise still in flight has left, silence in is silence out.
        if (std::string (c.name) == "silence")
            for (size_t i = 2 * fftSize; i < out[0].size(); ++i)
                ASSERT_EQ (out[0][i], 0.0f) << "sample " << i;

        float peak = 0.0f;
        for (float x : out[0])
            peak = std::max (peak, std::abs (x));
        EXPECT_LE (peak, 1.5f) << c.name;
    }
}

TEST (SmoothMode, AProfileOfZerosPassesEverythingAsTheGateDoes)
{
    qen::NoiseProfile zeros;
    zeros.sampleRate = 48000.0;
    const auto input = test::hissHumAndTones (40000);

    Channels outputs[2];
    for (int mode = 0; mode < 2; ++mode)
    {
        auto processor = test::makePrepared();
        processor->setParameterValue ("mode", (float) mode);
        processor->setParameterValue ("amount", 100.0f);
        processor->restoreNoiseProfile (zeros);
        outputs[mode] = test::process (*processor, input, 512);
    }

    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < outputs[0][ch].size(); ++i)
            ASSERT_NEAR (outputs[1][ch][i], outputs[0][ch][i], 1e-6f) << "channel " << ch << ", sample " << i;
}

TEST (SmoothMode, SwitchingBackToTheGateLeavesNoTraceOnceTheFramesHavePassed)
{
    const auto learned = noiseOfKind (true, learnLength, 8);
    const auto input = test::hissHumAndTones (48000);
    const int switchBack = 20000; // a block boundary at block size 500

    const auto run = [&] (bool smoothFirst)
    {
        auto processor = test::makePrepared (48000.0, 2, 500);
        processor->requestLearning();
        test::process (*processor, { learned, learned }, 500);
        processor->setParameterValue ("mode", smoothFirst ? 1.0f : 0.0f);
        Channels out = test::process (*processor, { { input[0].begin(), input[0].begin() + switchBack }, { input[1].begin(), input[1].begin() + switchBack } }, 500);
        processor->setParameterValue ("mode", 0.0f);
        const auto rest = test::process (*processor, { { input[0].begin() + switchBack, input[0].end() }, { input[1].begin() + switchBack, input[1].end() } }, 500);
        for (size_t ch = 0; ch < 2; ++ch)
            out[ch].insert (out[ch].end(), rest[ch].begin(), rest[ch].end());
        return out;
    };

    const auto gateOnly = run (false);
    const auto switched = run (true);
    ASSERT_TRUE (allFinite (switched));

    // Every output from one frame after the switch plus the frame length on is made of gate frames only.
    const size_t clean = (size_t) (switchBack + hopSize + fftSize);
    for (size_t ch = 0; ch < 2; ++ch)
    {
        EXPECT_FALSE (std::equal (gateOnly[ch].begin(), gateOnly[ch].begin() + switchBack, switched[ch].begin())) << "smooth did something";
        EXPECT_TRUE (std::equal (gateOnly[ch].begin() + (long) clean, gateOnly[ch].end(), switched[ch].begin() + (long) clean));
    }
}
