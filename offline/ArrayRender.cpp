/*
 * Runs whole recordings held in memory through the noise reducer and through its learning and
 * finding helpers, one block at a time in one reused scratch buffer. Each entry point first checks
 * the rate, channel count and length with the shared check functions. It then reads AudioView
 * blocks into an engine, a ProfileLearner or a NoiseFinder. Only renderAligned writes results,
 * through an OutputView, shifted so that the engine's latency is dropped.
 */
#include "offline/ArrayRender.h"

#include "dsp/NoiseReducer.h"
#include "offline/Describe.h"
#include "offline/ProfileLearner.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace qen::offline
{
namespace
{
    /** Frames handed to the engine at once; the output does not depend on it. */
    constexpr int blockFrames = 16 * hopSize;
    /** Frames between two calls of BetweenBlocks: a few milliseconds of work. */
    constexpr int64_t framesBetweenChecks = 64 * blockFrames;

    /** Planar scratch blocks, one per channel the engine can take. */
    struct Blocks
    {
        std::array<std::array<float, blockFrames>, maxChannels> samples;
        float* pointers[maxChannels] = { samples[0].data(), samples[1].data() };
    };
} // namespace

void checkLongEnoughToLearn (int64_t frames, double sampleRate, const std::string& what, const std::string& purpose)
{
    const auto needed = ProfileLearner::samplesNeeded (sampleRate);
    if (frames < needed)
        throw std::invalid_argument (what + " is " + seconds ((double) frames / sampleRate) + " long; " + purpose + " needs at least "
                                     + seconds ((double) needed / sampleRate) + " (" + std::to_string (needed) + " samples at "
                                     + hertz (sampleRate) + ")");
}

void checkSampleRate (double sampleRate)
{
    // The test is written as a negation so that NaN, which fails every comparison, is refused
    // along with zero, negative rates and infinities.
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        throw std::invalid_argument ("the sample rate must be a positive number of hertz");

    if (sampleRate > highestSampleRate)
        throw std::invalid_argument ("the sample rate must be at most " + hertz (highestSampleRate) + ", not "
                                     + hertz (sampleRate));
}

void checkChannels (int numChannels)
{
    if (numChannels < 1 || numChannels > maxChannels)
        throw std::invalid_argument ("only mono and stereo audio can be processed (this has " + std::to_string (numChannels)
                                     + " channels)");
}

void renderAligned (const EngineRecipe& recipe, const AudioView& input, const OutputView& output, bool keepLatency,
                    const BetweenBlocks& betweenBlocks)
{
    if (input.channels != recipe.numChannels() || output.channels != input.channels || output.frames != input.frames)
        throw std::logic_error ("the input, the output and the engine differ in shape");

    auto engine = recipe.makeEngine();
    auto blocks = std::make_unique<Blocks>();

    // When the latency is dropped, the stream runs fftSize frames past the input, and those reads
    // come back as silence, so the engine's delayed tail still reaches the output. The first
    // fftSize output frames are skipped instead, so exactly input.frames frames are written either
    // way.
    const int64_t latency = keepLatency ? 0 : fftSize;
    const int64_t streamEnd = input.frames + latency;
    int64_t sinceCheck = 0;

    for (int64_t position = 0; position < streamEnd;)
    {
        const int n = (int) std::min<int64_t> (blockFrames, streamEnd - position);
        input.read (position, n, blocks->pointers);
        engine->process (blocks->pointers, input.channels, n, false);

        // The part of this block that lands inside the output.
        const int first = (int) std::clamp<int64_t> (latency - position, 0, n);
        // For example, with a latency of 1024 and blocks of 4096, the first block has first =
        // 1024, and its last 3072 frames go to output frames 0 to 3071. The block at position 4096
        // has first = 0 and lands at output frame 3072.
        output.write (position + first - latency, n - first, blocks->pointers, first);
        position += n;

        // The callback runs only once at least framesBetweenChecks frames have passed since its
        // last call. An exception from it leaves the render unfinished and the output partly
        // written.
        if (betweenBlocks && (sinceCheck += n) >= framesBetweenChecks)
        {
            sinceCheck = 0;
            betweenBlocks();
        }
    }
}

NoiseProfile learnProfile (const AudioView& noise, double sampleRate)
{
    checkSampleRate (sampleRate);
    checkChannels (noise.channels);
    checkLongEnoughToLearn (noise.frames, sampleRate, "the noise", "learning");

    // A pass learns from the first channel only.
    const auto first = noise.channel (0);
    ProfileLearner learner (sampleRate);
    auto blocks = std::make_unique<Blocks>();
    bool ended = false;

    // The loop stops as soon as add reports that the pass is complete, so any frames after that
    // point are never read. If the frames run out first, the profile below is empty.
    for (int64_t position = 0; position < first.frames && ! ended; position += blockFrames)
    {
        const int n = (int) std::min<int64_t> (blockFrames, first.frames - position);
        first.read (position, n, blocks->pointers);
        ended = learner.add (blocks->pointers[0], n);
    }

    const auto profile = learner.profile();
    if (! profile)
        throw std::logic_error ("the learning pass did not end within the samples it needs");
    return *profile;
}

NoiseFinder::Stretch findNoise (const AudioView& audio, double sampleRate)
{
    checkSampleRate (sampleRate);
    checkChannels (audio.channels);
    checkLongEnoughToLearn (audio.frames, sampleRate, "the input", "finding the noise");

    NoiseFinder finder (audio.channels);
    auto blocks = std::make_unique<Blocks>();

    // Every frame is handed to the finder before the search begins.
    for (int64_t position = 0; position < audio.frames; position += blockFrames)
    {
        const int n = (int) std::min<int64_t> (blockFrames, audio.frames - position);
        audio.read (position, n, blocks->pointers);
        finder.add (blocks->pointers, n);
    }

    // The search asks for a stretch at least one learning pass long.
    return finder.find (ProfileLearner::samplesNeeded (sampleRate), sampleRate);
}

} // namespace qen::offline
