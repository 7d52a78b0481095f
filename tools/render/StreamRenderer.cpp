/*
 * Runs the noise-reduction engine over an AudioSource the way a host plays it, and learns noise
 * profiles from noise-only sources. learn feeds a source's first channel to an
 * offline::ProfileLearner until it yields a profile. render reads each block, hands a raw copy to
 * the input sink, raises a learn request in the block holding the requested sample, and processes
 * the block in place. It then trims the engine latency so the output matches the input, and forms
 * the residual from a copy of the input delayed by fftSize samples minus the output.
 */
#include "tools/render/StreamRenderer.h"

#include "dsp/NoiseReducer.h"
#include "offline/ProfileLearner.h"
#include "tools/render/Interruption.h"
#include "tools/render/RenderError.h"

#include <ctime>
#include <stdexcept>

namespace qen::render
{
namespace
{
    /** No learning pass is waiting or running. */
    bool passEnded (const NoiseReducer& engine)
    {
        return ! engine.learnRequested.load() && ! engine.learning.load();
    }

    /** The input as it entered the engine fftSize samples earlier, per
        channel: what the output is compared with to give the residual.
    */
    class InputDelay
    {
    public:
        explicit InputDelay (int numChannels)
            : ring (numChannels, fftSize)
        {
            // The cleared ring makes the first fftSize delayed samples silence.
            ring.clear();
        }

        /** Replaces each sample of the block by the input fftSize samples before it. */
        void delay (juce::AudioBuffer<float>& block, int numFrames) noexcept
        {
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
            {
                auto* samples = block.getWritePointer (ch);
                auto* stored = ring.getWritePointer (ch);
                int p = position;
                for (int i = 0; i < numFrames; ++i)
                {
                    // The swap hands back the sample stored fftSize frames earlier and keeps the
                    // new one in its place.
                    std::swap (samples[i], stored[p]);
                    // The mask wraps correctly only while fftSize is a power of two.
                    p = (p + 1) & (fftSize - 1);
                }
            }
            // Every channel starts from the same position, which advances once after all of them.
            position = (position + numFrames) & (fftSize - 1);
        }

    private:
        juce::AudioBuffer<float> ring;
        int position = 0;
    };
} // namespace

int StreamRenderer::framesPerPass (double sampleRate) noexcept
{
    return offline::ProfileLearner::framesPerPass (sampleRate);
}

int64_t StreamRenderer::samplesNeededToLearn (double sampleRate) noexcept
{
    return offline::ProfileLearner::samplesNeeded (sampleRate);
}

int64_t StreamRenderer::samplesNeededAfterLearnRequest (double sampleRate) noexcept
{
    // The request waits for the next frame (up to one hop), then the pass runs.
    return (int64_t) framesPerPass (sampleRate) * hopSize + hopSize;
}

double StreamRenderer::threadCpuSeconds() noexcept
{
    timespec now{};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
}

EngineRecipe StreamRenderer::recipeFor (double sampleRate, int numChannels, const RenderSettings& settings, const NoiseChoice& noise)
{
    try
    {
        return EngineRecipe (sampleRate, numChannels, settings, noise.startingProfile());
    }
    catch (const std::invalid_argument& refused)
    {
        // The engine's refusal reaches the caller as a RenderError with the same message.
        throw RenderError (refused.what());
    }
}

NoiseProfile StreamRenderer::learn (AudioSource& noise, double sampleRate)
{
    // A source that declares too few samples is refused before anything is read.
    if (noise.expectedLength() < samplesNeededToLearn (sampleRate))
        throw RenderError ("the noise stretch is too short to learn from");

    offline::ProfileLearner learner (sampleRate);
    juce::AudioBuffer<float> block (noise.numChannels(), 4096);
    bool ended = false;

    while (! ended)
    {
        Interruption::check();
        const int got = noise.read (block, block.getNumSamples());
        // A source running dry stops the loop; whether it stopped too early shows in
        // learner.profile() being empty.
        if (got == 0)
            break;
        // A pass learns from the first channel only.
        ended = learner.add (block.getReadPointer (0), got);
    }

    const auto profile = learner.profile();
    if (! profile)
        throw RenderError ("the noise stretch ended before the learning pass did");
    return *profile;
}

RenderResult StreamRenderer::render (AudioSource& input, const EngineRecipe& recipe, const Playback& settings,
                                     const RenderTargets& targets, const Progress& progress, std::optional<int64_t> learnAtSample)
{
    const int numChannels = recipe.numChannels();
    const double sampleRate = recipe.sampleRate();

    if (input.numChannels() != numChannels)
        throw RenderError ("internal error: the input has " + std::to_string (input.numChannels()) + " channels, the engine "
                           + std::to_string (numChannels));
    if (settings.blockSize < 1)
        throw RenderError ("the block size must be at least 1");
    jassert (targets.output != nullptr);

    const double cpuStart = threadCpuSeconds();
    auto engine = recipe.makeEngine();

    // Without keepLatency, the first fftSize output samples are dropped and fftSize samples of
    // silence are played past the input, so the output has the input's length and alignment.
    const int64_t latency = settings.keepLatency ? 0 : fftSize;
    const int64_t learnAt = learnAtSample.value_or (-1);
    // At least 1, so the progress fraction never divides by zero.
    const double progressTotal = (double) std::max<int64_t> (1, input.expectedLength() + latency);
    bool learnRequestRaised = false;

    juce::AudioBuffer<float> block (numChannels, settings.blockSize), dry;
    std::optional<InputDelay> inputDelay;
    if (targets.residual != nullptr)
    {
        dry.setSize (numChannels, settings.blockSize);
        inputDelay.emplace (numChannels);
    }
    // Stream positions count from the first input sample; the stream is the
    // input followed by `latency` samples of silence, cut into blocks of the
    // block size from its start, as a host would play it.
    int64_t position = 0;
    int64_t inputFrames = 0;
    std::optional<int64_t> streamEnd;

    while (! streamEnd || position < *streamEnd)
    {
        Interruption::check();
        int n = settings.blockSize;
        // Restores the full block size after a shortened block without reallocating; the read, or
        // the clearing that follows, fills the contents.
        block.setSize (numChannels, n, false, false, true);

        if (! streamEnd)
        {
            const int got = input.read (block, n);
            // The input sink gets the raw read before process overwrites the block in place.
            if (targets.input != nullptr)
                targets.input->write (block, 0, got);
            inputFrames += got;

            if (got < n)
            {
                // For example, with a block size of 512 and an input of 1000 frames, the second
                // read gets 488 frames: the stream ends at 1000 + latency, the last 24 samples are
                // cleared, and silent blocks follow. With keepLatency the stream ends at 1000, so
                // n becomes 488.
                streamEnd = inputFrames + latency;
                for (int ch = 0; ch < numChannels; ++ch)
                    block.clear (ch, got, n - got);
                n = (int) std::min<int64_t> (n, *streamEnd - position);
            }
        }
        else
        {
            n = (int) std::min<int64_t> (n, *streamEnd - position);
            block.clear();
        }

        // Shrinking with kept content leaves the first n frames in place for the engine.
        block.setSize (numChannels, n, true, false, true);

        // The request is raised once, in the block whose range [position, position + n) holds
        // learnAt; a sample past the stream end never raises it, which the check after the loop
        // reports.
        if (learnAt >= 0 && ! learnRequestRaised && learnAt < position + n)
        {
            engine->requestLearning (framesPerPass (sampleRate));
            learnRequestRaised = true;
        }

        // The dry copy must be taken before process replaces the block's samples.
        if (inputDelay)
            for (int ch = 0; ch < numChannels; ++ch)
                dry.copyFrom (ch, 0, block, ch, 0, n);

        engine->process (block.getArrayOfWritePointers(), numChannels, n, false);

        // The part of this block that lands inside the output.
        const int64_t first = std::max<int64_t> (0, latency - position);
        // first skips samples still inside the dropped latency, and last stops at inputFrames +
        // latency, so across all blocks exactly inputFrames samples reach the output.
        const int64_t last = streamEnd ? std::min<int64_t> (n, inputFrames + latency - position) : n;

        // The input fftSize samples back, aligned with the raw output.
        if (inputDelay)
            inputDelay->delay (dry, n);

        if (last > first)
        {
            targets.output->write (block, (int) first, (int) (last - first));

            if (inputDelay)
            {
                // The residual is the delayed input minus the output over the whole block, but
                // only the written range is passed on.
                for (int ch = 0; ch < numChannels; ++ch)
                    dry.addFrom (ch, 0, block, ch, 0, n, -1.0f);
                targets.residual->write (dry, (int) first, (int) (last - first));
            }
        }

        position += n;

        if (progress)
            progress (std::min (1.0, (double) position / progressTotal));
    }

    // A pass started during play must have finished before the input ran out.
    if (learnAtSample && ! (learnRequestRaised && passEnded (*engine)))
        throw RenderError ("the input ended before the learning pass did");

    RenderResult outcome;
    // Frames counts the input only, not the silent tail.
    outcome.frames = inputFrames;
    outcome.sampleRate = sampleRate;
    outcome.numChannels = numChannels;
    outcome.profile = engine->keptProfile();
    outcome.cpuSeconds = threadCpuSeconds() - cpuStart;
    return outcome;
}

} // namespace qen::render
