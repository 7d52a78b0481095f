/*
 * Drives OfflineRenderer at a fixed 48 kHz and compares its output with a prepared processor fed
 * block by block, sample for sample. The helpers turn channel vectors into buffers and back, learn
 * a profile from a slice of audio, and measure channel 0 in dB. The tests pin the pass sizes, the
 * 1024-sample latency compensation, block-size independence, the reduction range per setting,
 * learning at a given sample as a host click would, and the cases refused with RenderError.
 */
#include "test_utils/Signals.h"
#include "tools/render/OfflineRenderer.h"
#include "tools/render/RenderError.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace qen::render;

juce::AudioBuffer<float> bufferOf (const std::vector<std::vector<float>>& channels)
{
    // The channel count comes from the outer vector and the length from its first channel, so
    // every channel must be at least that long.
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels.front().size());
    for (size_t ch = 0; ch < channels.size(); ++ch)
        buffer.copyFrom ((int) ch, 0, channels[ch].data(), (int) channels[ch].size());
    return buffer;
}

std::vector<float> channelOf (const juce::AudioBuffer<float>& buffer, int ch)
{
    return { buffer.getReadPointer (ch), buffer.getReadPointer (ch) + buffer.getNumSamples() };
}

NoiseChoice noiseBuffer (const juce::AudioBuffer<float>& audio, int from, int count)
{
    juce::AudioBuffer<float> noise (audio.getNumChannels(), count);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        noise.copyFrom (ch, 0, audio, ch, from, count);
    // Copies samples from to from + count of every channel and learns at 48 kHz. With fewer than
    // 48896 samples it throws RenderError.
    return OfflineRenderer::learnFrom (noise, 48000.0);
}

struct Rendered
{
    juce::AudioBuffer<float> output;
    RenderResult result;

    bool learned() const { return result.profile.has_value(); }
};

// Renders at 48 kHz. A default NoiseChoice gives a result without a profile.
Rendered render (const juce::AudioBuffer<float>& input, const NoiseChoice& noise, const RenderSettings& settings)
{
    Rendered rendered;
    rendered.result = OfflineRenderer::render (input, 48000.0, noise, settings, rendered.output);
    return rendered;
}

// Mean power of channel 0 over from (inclusive) to to (exclusive), in dB. All-zero audio gives
// minus infinity.
double rmsDb (const juce::AudioBuffer<float>& audio, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) audio.getSample (0, i) * audio.getSample (0, i);
    return 10.0 * std::log10 (sum / (to - from));
}

TEST (OfflineRenderer, PassSizes)
{
    // 48000 / 256 is 187.5 and 44100 / 256 is about 172.3, both truncated. At 48 kHz, learning
    // needs 47872 + 1024 = 48896 samples, and a learn request needs 47872 + 256 = 48128 more.
    EXPECT_EQ (StreamRenderer::framesPerPass (48000.0), 187);
    EXPECT_EQ (StreamRenderer::framesPerPass (44100.0), 172);
    EXPECT_EQ (StreamRenderer::samplesNeededToLearn (48000.0), 187 * 256 + 1024);
    EXPECT_EQ (StreamRenderer::samplesNeededAfterLearnRequest (48000.0), 187 * 256 + 256);
}

TEST (OfflineRenderer, AfterLearningTheInputMeetsTheEngineAsAFreshInstanceWould)
{
    // At amount 0 the profile makes no difference, so a learned run must give
    // exactly what a fresh instance gives: the rings ran empty and the frame
    // alignment is the same.
    const auto noise = test::whiteNoise (60000, 0.3f, 1);
    const auto input = bufferOf ({ test::whiteNoise (30000, 0.5f, 2), test::sine (30000, 0.01, 0.5f) });

    RenderSettings settings;
    settings.amount = 0.0f;
    settings.keepLatency = true;
    // 60000 samples of noise is above the 48896 that learning needs.
    const auto learned = render (input, noiseBuffer (bufferOf ({ noise, noise }), 0, 60000), settings);
    EXPECT_TRUE (learned.learned());

    auto fresh = test::makePrepared();
    fresh->setParameterValue ("amount", 0.0f);
    const auto expected = test::process (*fresh, { channelOf (input, 0), channelOf (input, 1) }, 512);

    EXPECT_EQ (channelOf (learned.output, 0), expected[0]);
    EXPECT_EQ (channelOf (learned.output, 1), expected[1]);
}

TEST (OfflineRenderer, CompensatesTheLatencyByDefault)
{
    const auto input = bufferOf ({ test::whiteNoise (20000, 0.5f, 3) });
    RenderSettings settings;
    settings.amount = 0.0f;

    const auto aligned = render (input, {}, settings);
    settings.keepLatency = true;
    const auto raw = render (input, {}, settings);

    ASSERT_EQ (aligned.output.getNumSamples(), 20000);
    ASSERT_EQ (raw.output.getNumSamples(), 20000);
    // The aligned output at t equals the raw output at t + 1024, which is the latency removed.
    for (int t = 0; t + 1024 < 20000; ++t)
        ASSERT_EQ (aligned.output.getSample (0, t), raw.output.getSample (0, t + 1024)) << t;

    // The tail comes from the silence fed after the end.
    EXPECT_NEAR (aligned.output.getSample (0, 19999) / input.getSample (0, 19999), 0.999, 1e-3);
    EXPECT_FALSE (aligned.learned());
    EXPECT_FALSE (aligned.result.profile.has_value());
}

TEST (OfflineRenderer, BlockSizeDoesNotChangeTheOutput)
{
    const auto noisy = bufferOf ({ test::whiteNoise (80000, 0.2f, 4) });
    const auto source = noiseBuffer (noisy, 0, 50000);

    RenderSettings settings;
    settings.blockSize = 4096;
    // A block size of 4096 and one of 1 must give the same samples exactly.
    const auto big = render (noisy, source, settings);
    settings.blockSize = 1;
    const auto small = render (noisy, source, settings);

    EXPECT_EQ (channelOf (big.output, 0), channelOf (small.output, 0));
}

TEST (OfflineRenderer, ReducesSteadyNoiseByTheDesignedAmount)
{
    const auto noisy = bufferOf ({ test::whiteNoise (120000, 0.1f, 5) });
    const auto source = noiseBuffer (noisy, 0, 50000);

    const struct
    {
        float amount, sensitivity, lowDb, highDb;
    } cases[] = {
        { 70.0f, 40.0f, 8.0f, 11.0f },
        { 100.0f, 100.0f, 18.0f, 30.0f },
        { 0.0f, 40.0f, -0.01f, 0.01f },
    };

    for (const auto& c : cases)
    {
        RenderSettings settings;
        settings.amount = c.amount;
        settings.sensitivity = c.sensitivity;
        const auto result = render (noisy, source, settings);
        // The noise is learned from samples 0 to 49999, and the reduction is measured well after
        // that, on 60000 to 118999.
        const double reduction = rmsDb (noisy, 60000, 119000) - rmsDb (result.output, 60000, 119000);
        EXPECT_GE (reduction, c.lowDb) << c.amount << "/" << c.sensitivity;
        EXPECT_LE (reduction, c.highDb) << c.amount << "/" << c.sensitivity;

        // Uniform noise of amplitude 0.1 has an RMS of 0.1 / sqrt 3: -24.8 dBFS.
        ASSERT_TRUE (result.result.profile.has_value());
        // 20 · log10 (0.1 / 1.732) is about -24.8, allowed within 0.5 dB.
        EXPECT_NEAR (result.result.profile->levelDbfs(), 20.0 * std::log10 (0.1 / std::sqrt (3.0)), 0.5);
    }
}

TEST (OfflineRenderer, LearnAtMatchesAClickInAHost)
{
    const int length = 100000, blockSize = 500, clickSample = 12345;
    const auto input = bufferOf ({ test::whiteNoise (length, 0.2f, 6) });

    NoiseChoice source;
    source.kind = NoiseChoice::Kind::learnAtTime;
    source.learnAtSample = clickSample;
    RenderSettings settings;
    settings.blockSize = blockSize;
    settings.keepLatency = true;
    const auto rendered = render (input, source, settings);
    EXPECT_TRUE (rendered.learned());

    // The host: blocks of 500, the click lands just before the block holding sample 12345.
    auto host = test::makePrepared (48000.0, 1, blockSize);
    const auto signal = channelOf (input, 0);
    // 12345 / 500 truncates to 24, so the click falls at sample 12000, before the block that
    // starts there.
    const int clickBlock = clickSample / blockSize * blockSize;
    const auto before = test::process (*host, { { signal.begin(), signal.begin() + clickBlock } }, blockSize);
    host->requestLearning();
    const auto after = test::process (*host, { { signal.begin() + clickBlock, signal.end() } }, blockSize);

    auto expected = before[0];
    expected.insert (expected.end(), after[0].begin(), after[0].end());
    EXPECT_EQ (channelOf (rendered.output, 0), expected);
}

TEST (OfflineRenderer, RefusesWhatItCannotDo)
{
    const auto input = bufferOf ({ test::whiteNoise (60000, 0.2f, 7) });

    // 48000 samples falls short of the 48896 needed.
    EXPECT_THROW (noiseBuffer (input, 0, 48000), RenderError) << "noise too short";

    NoiseChoice late;
    late.kind = NoiseChoice::Kind::learnAtTime;
    late.learnAtSample = 30000;
    // Learning from sample 30000 needs 48128 samples and so reaches 78128, past the 60000 samples
    // given.
    EXPECT_THROW (render (input, late, {}), RenderError) << "pass cannot finish";

    juce::AudioBuffer<float> threeChannels (3, 1000);
    threeChannels.clear();
    // Only one- and two-channel input is accepted, as the rendering tests use.
    EXPECT_THROW (render (threeChannels, {}, {}), RenderError);
}

TEST (OfflineRenderer, NoiseLevelOfAZeroProfileIsMinusInfinity)
{
    EXPECT_TRUE (std::isinf (qen::NoiseProfile{}.levelDbfs()));
}

} // namespace
