// One recording cut into pieces that separate engines render: written one
// after the other they must be the one-engine render, bit for bit.

#include "test_utils/Signals.h"
#include "tools/render/PieceRenderer.h"
#include "tools/render/RenderError.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace qen::render;

// The rate given to learn and recipeFor in every render here; the tone frequencies below are
// divided by it to get cycles per sample.
constexpr double recordingRate = 48000.0;

/** Noise throughout, tones that come and go, and one non-finite sample. */
juce::AudioBuffer<float> recording (int numChannels, int length)
{
    // The tone is added only where (i / 20000) is odd, so in 150000 samples it sounds in
    // 20000–39999, 60000–79999 and 100000–119999, with the noise alone in between.
    juce::AudioBuffer<float> buffer (numChannels, length);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        // Each channel gets its own seed, so the two channels of a stereo recording never hold the
        // same samples.
        const auto noise = test::whiteNoise (length, 0.05f, (uint32_t) (40 + ch));
        // 440 Hz on channel 0 and 740 Hz on channel 1.
        const auto tone = test::sine (length, (440.0 + 300.0 * ch) / recordingRate, 0.3f);
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, noise[(size_t) i] + ((i / 20000) % 2 == 1 ? tone[(size_t) i] : 0.0f));
    }
    // For 150000 samples the NaN lands at 75017 on channel 0, near the middle, where a cut into
    // two pieces also falls near.
    buffer.setSample (0, length / 2 + 17, std::numeric_limits<float>::quiet_NaN());
    return buffer;
}

// The reference render: the whole input in one source, one sink as long as the input, and only the
// output target set.
juce::AudioBuffer<float> renderWhole (const juce::AudioBuffer<float>& input, const NoiseChoice& noise, const RenderSettings& settings)
{
    BufferSource source (input);
    BufferSink sink (input.getNumChannels(), input.getNumSamples());
    RenderTargets targets;
    targets.output = &sink;
    // The recipe is built from the same rate, channel count, settings and noise as in
    // renderInPieces, so any difference comes from the cutting alone.
    StreamRenderer::render (source, StreamRenderer::recipeFor (recordingRate, input.getNumChannels(), settings, noise), settings, targets);
    return sink.buffer;
}

juce::AudioBuffer<float> renderInPieces (const juce::AudioBuffer<float>& input, const NoiseChoice& noise,
                                         const RenderSettings& settings, int count)
{
    // The count is checked right away because the plan may give fewer pieces than asked, as the
    // short-file test shows.
    const auto pieces = PieceRenderer::plan (input.getNumSamples(), count, settings, 4096);
    EXPECT_EQ ((int) pieces.size(), count);

    juce::AudioBuffer<float> joined (input.getNumChannels(), input.getNumSamples());
    int64_t expectedFrom = 0;

    for (const auto& piece : pieces)
    {
        EXPECT_EQ (piece.from, expectedFrom) << "pieces follow one another";
        // With latency not kept, the hop check is made on from + fftSize rather than on from
        // itself.
        EXPECT_EQ ((piece.from + (settings.keepLatency ? 0 : fftSize)) % hopSize, 0) << "and start on a hop";
        expectedFrom = piece.to;

        // The source opens at readFrom, which the plan chooses and which need not equal from; the
        // sink holds only the from..to span that joined receives.
        BufferSource source (input, piece.readFrom);
        BufferSink sink (input.getNumChannels(), (int) (piece.to - piece.from));
        // Each piece is given the whole input's length as well as its own span.
        PieceRenderer::render (source, input.getNumSamples(), StreamRenderer::recipeFor (recordingRate, input.getNumChannels(), settings, noise),
                               settings, piece, sink);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            joined.copyFrom (ch, (int) piece.from, sink.buffer, ch, 0, sink.buffer.getNumSamples());
    }

    // The last piece's end must be the input's length, or the tail would stay zero in joined.
    EXPECT_EQ (expectedFrom, input.getNumSamples()) << "and cover the whole file";
    return joined;
}

// memcmp compares bit patterns: unlike ==, a NaN carried through to the output equals itself,
// while +0 and -0 differ.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

TEST (PieceRendering, PiecesJoinedAreTheOneEngineRenderBitForBit)
{
    const auto stereo = recording (2, 150000);
    const auto mono = recording (1, 150000);

    NoiseChoice learned;
    learned.kind = NoiseChoice::Kind::profile;
    {
        BufferSource noiseOnly (stereo, 0, 60000);
        // The profile comes from the first 60000 samples (1.25 s), which include the tone stretch
        // 20000–39999.
        learned.profile = StreamRenderer::learn (noiseOnly, recordingRate);
    }
    // A default NoiseChoice; the short-file test shows canSplit accepts it with the gate rule.
    const NoiseChoice placeholder;

    const struct
    {
        const juce::AudioBuffer<float>* input;
        const NoiseChoice* noise;
        int pieces;
        int blockSize;
        bool keepLatency;
    } cases[] = {
        { &stereo, &learned, 1, 512, false },
        { &stereo, &learned, 2, 512, false },
        { &stereo, &learned, 3, 64, false },
        { &stereo, &learned, 7, 4096, false },
        { &stereo, &learned, 5, 333, true },
        { &stereo, &placeholder, 4, 1000, false },
        { &mono, &learned, 3, 256, false },
        { &mono, &learned, 2, 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.input->getNumChannels()) + " channels, " + std::to_string (c.pieces) + " pieces, blocks of "
                      + std::to_string (c.blockSize) + (c.keepLatency ? ", latency kept" : ""));
        RenderSettings settings;
        settings.blockSize = c.blockSize;
        settings.keepLatency = c.keepLatency;
        // A non-round amount, so every piece applies a gain that is neither full nor none.
        settings.amount = 93.37f;

        EXPECT_TRUE (identical (renderInPieces (*c.input, *c.noise, settings, c.pieces), renderWhole (*c.input, *c.noise, settings)));
    }
}

TEST (PieceRendering, ShortFilesStayWholeAndLearningWhilePlayingIsNeverCut)
{
    RenderSettings settings;
    // 10000 samples with 8 pieces asked give 2, 1000 samples give 1, and an empty file gives none.
    EXPECT_EQ (PieceRenderer::plan (10000, 8, settings, 4096).size(), 2u);
    EXPECT_EQ (PieceRenderer::plan (1000, 8, settings, 4096).size(), 1u);
    EXPECT_EQ (PieceRenderer::plan (0, 8, settings, 4096).size(), 0u);

    NoiseChoice learnWhilePlaying;
    learnWhilePlaying.kind = NoiseChoice::Kind::learnAtTime;
    EXPECT_FALSE (PieceRenderer::canSplit (learnWhilePlaying, qen::GainMode::gate));
    EXPECT_TRUE (PieceRenderer::canSplit (NoiseChoice{}, qen::GainMode::gate));
    // The smooth rule is refused even with the default noise, so only the gate rule's renders are
    // cut.
    EXPECT_FALSE (PieceRenderer::canSplit (NoiseChoice{}, qen::GainMode::smooth)) << "its gains carry the whole stream's history";
}

} // namespace

namespace
{

// The pieces on threads of their own, the later ones parked on disk until
// their turn: the output is the one-engine render, in order.
TEST (PieceRendering, InParallelTheOutputIsTheOneEngineRender)
{
    const auto input = recording (2, 200000);
    NoiseChoice learned;
    learned.kind = NoiseChoice::Kind::profile;
    {
        BufferSource noiseOnly (input, 0, 60000);
        learned.profile = StreamRenderer::learn (noiseOnly, recordingRate);
    }

    RenderSettings settings;
    settings.blockSize = 700;
    const auto expected = renderWhole (input, learned, settings);
    // Pieces waiting their turn are written under the system's temporary folder.
    const auto spillFolder = juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName().toStdString();

    for (const int count : { 2, 3, 11 })
    {
        BufferSink joined (2, input.getNumSamples());
        double lastProgress = 0.0;
        // Each piece gets its own source from this opener, opened at the start it asks for, since
        // pieces run on separate threads.
        const auto opener = [&input] (int64_t start)
        { return std::make_unique<BufferSource> (input, start); };

        PieceRenderer::renderInParallel (opener, input.getNumSamples(), StreamRenderer::recipeFor (recordingRate, 2, settings, learned), settings,
                                         PieceRenderer::plan (input.getNumSamples(), count, settings, 4096), 2, joined,
                                         spillFolder, [&] (double fraction)
                                         {
                                             // Progress reports must never go backwards, across
                                             // all pieces and threads.
                                             EXPECT_GE (fraction, lastProgress);
                                             lastProgress = fraction; });

        EXPECT_TRUE (identical (joined.buffer, expected)) << count << " pieces";
        // At least one report above zero must have come.
        EXPECT_GT (lastProgress, 0.0);
    }
}

TEST (PieceRendering, APieceThatFailsFailsTheRenderAndStopsTheOthers)
{
    const auto input = recording (2, 200000);
    RenderSettings settings;
    const auto pieces = PieceRenderer::plan (input.getNumSamples(), 4, settings, 4096);
    const auto spillFolder = juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName().toStdString();

    // The third piece's input ends early, as a file that cannot be read on.
    const auto opener = [&] (int64_t start) -> std::unique_ptr<AudioSource>
    {
        // Only the source opened at the third piece's readFrom is cut to 1000 samples; the other
        // pieces read to the end.
        if (start == pieces[2].readFrom)
            return std::make_unique<BufferSource> (input, start, 1000);
        return std::make_unique<BufferSource> (input, start);
    };

    BufferSink sink (2, input.getNumSamples());
    try
    {
        // With no noise choice given; the test is about the failing source, not the profile.
        PieceRenderer::renderInParallel (opener, input.getNumSamples(), EngineRecipe (recordingRate, 2, settings, {}), settings, pieces, 2, sink, spillFolder);
        FAIL() << "the render should fail";
    }
    catch (const RenderError& error)
    {
        // The error that escapes must be the cut-short source's, not some other failure.
        EXPECT_NE (std::string (error.what()).find ("ended early"), std::string::npos) << error.what();
    }

    // With an empty plan and the same failing opener, nothing throws and the result is 0.0.
    EXPECT_EQ (PieceRenderer::renderInParallel (opener, input.getNumSamples(), EngineRecipe (recordingRate, 2, settings, {}), settings, {}, 2, sink, spillFolder), 0.0);
}

} // namespace
