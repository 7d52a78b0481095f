#include "tools/render/StreamRenderer.h"

#include "common/ParameterRanges.h"
#include "dsp/NoiseReducer.h"
#include "tools/render/Interruption.h"
#include "tools/render/RenderError.h"

#include <ctime>

namespace qen::render
{
namespace
{
    /** An engine prepared for the render, with the settings as a host
        would hand them over.
    */
    std::unique_ptr<NoiseReducer> createEngine (int numChannels, double sampleRate, const RenderSettings& settings)
    {
        auto engine = std::make_unique<NoiseReducer>();
        engine->prepare (sampleRate, numChannels, false);
        engine->setParameters (percentValueAsHosted (settings.amount), percentValueAsHosted (settings.sensitivity));
        return engine;
    }

    /** Plays audio through the engine in blocks of the render's block
        size.
    */
    class Player
    {
    public:
        Player (NoiseReducer& e, int numChannels, int blockSize)
            : engine (e)
            , block (numChannels, blockSize)
            , scratch (maxChannels, blockSize)
            , blockSize (blockSize)
        {
        }

        /** Plays up to `count` samples from the source (silence once it ends,
            or when it is null), stopping early when `keepGoing` says so
            before a block. Returns false if the source ended first.
        */
        template <typename KeepGoing>
        bool play (AudioSource* source, int64_t count, KeepGoing&& keepGoing)
        {
            bool sourceLasted = true;

            for (int64_t done = 0; done < count;)
            {
                if (! keepGoing())
                    return true;

                Interruption::check();
                const int n = (int) std::min<int64_t> (blockSize, count - done);
                block.setSize (block.getNumChannels(), n, false, false, true);
                block.clear();

                if (source != nullptr)
                {
                    // A mono source feeds every channel; a stereo one into a
                    // mono engine gives its first channel.
                    const int got = source->read (scratch, n);
                    sourceLasted = sourceLasted && got == n;
                    for (int ch = 0; ch < block.getNumChannels() && got > 0; ++ch)
                        block.copyFrom (ch, 0, scratch, std::min (ch, source->numChannels() - 1), 0, got);
                }

                engine.process (block.getArrayOfWritePointers(), block.getNumChannels(), n, false);
                done += n;
            }

            return sourceLasted;
        }

    private:
        NoiseReducer& engine;
        juce::AudioBuffer<float> block, scratch;
        int blockSize;
    };

    constexpr auto always = []
    { return true; };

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
                    std::swap (samples[i], stored[p]);
                    p = (p + 1) & (fftSize - 1);
                }
            }
            position = (position + numFrames) & (fftSize - 1);
        }

    private:
        juce::AudioBuffer<float> ring;
        int position = 0;
    };
} // namespace

int StreamRenderer::framesPerPass (double sampleRate) noexcept
{
    return NoiseReducer::learningFramesFor (sampleRate);
}

int64_t StreamRenderer::samplesNeededToLearn (double sampleRate) noexcept
{
    return (int64_t) framesPerPass (sampleRate) * hopSize + fftSize;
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

NoiseProfile StreamRenderer::learn (AudioSource& noise, double sampleRate, const RenderSettings& settings)
{
    // A pass learns from the first channel only, so a mono engine does.
    const int numChannels = 1;
    auto engine = createEngine (numChannels, sampleRate, settings);
    Player player (*engine, numChannels, settings.blockSize);
    const auto passDone = [&]
    { return passEnded (*engine); };

    const int64_t noiseLength = noise.expectedLength();
    if (noiseLength < samplesNeededToLearn (sampleRate))
        throw RenderError ("the noise stretch is too short to learn from");

    // Fill the input ring with noise first, so that every frame of the pass
    // is noise only; then request the pass and play until it ends.
    constexpr int64_t ringFill = fftSize - hopSize;
    bool noiseLasted = player.play (&noise, ringFill, always);
    engine->requestLearning (framesPerPass (sampleRate));
    noiseLasted = player.play (&noise, noiseLength - ringFill, [&]
                               { return ! passDone(); })
                  && noiseLasted;

    const auto& profile = engine->keptProfile();
    if (! passDone() || ! noiseLasted || ! profile)
        throw RenderError ("the noise stretch ended before the learning pass did");

    return *profile;
}

RenderResult StreamRenderer::render (AudioSource& input, double sampleRate, const NoiseChoice& noise,
                                     const RenderSettings& settings, const RenderTargets& targets, const Progress& progress)
{
    const int numChannels = input.numChannels();

    if (numChannels < 1 || numChannels > 2)
        throw RenderError ("only mono and stereo audio can be processed (this has " + std::to_string (numChannels) + " channels)");
    if (settings.blockSize < 1)
        throw RenderError ("the block size must be at least 1");
    jassert (targets.output != nullptr);

    const double cpuStart = threadCpuSeconds();
    auto engine = createEngine (numChannels, sampleRate, settings);

    if (noise.kind == NoiseChoice::Kind::profile)
    {
        // The engine would quietly drop a profile at another rate.
        if (! noise.profile.fitsRate (sampleRate))
            throw RenderError ("the noise profile was learned at " + hertz (noise.profile.sampleRate) + " but the input is at " + hertz (sampleRate));
        engine->setProfile (noise.profile);
    }

    const int64_t latency = settings.keepLatency ? 0 : fftSize;
    const int64_t learnAt = noise.kind == NoiseChoice::Kind::learnAtTime ? noise.learnAtSample : -1;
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
        block.setSize (numChannels, n, false, false, true);

        if (! streamEnd)
        {
            const int got = input.read (block, n);
            if (targets.input != nullptr)
                targets.input->write (block, 0, got);
            inputFrames += got;

            if (got < n)
            {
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

        block.setSize (numChannels, n, true, false, true);

        if (learnAt >= 0 && ! learnRequestRaised && learnAt < position + n)
        {
            engine->requestLearning (framesPerPass (sampleRate));
            learnRequestRaised = true;
        }

        if (inputDelay)
            for (int ch = 0; ch < numChannels; ++ch)
                dry.copyFrom (ch, 0, block, ch, 0, n);

        engine->process (block.getArrayOfWritePointers(), numChannels, n, false);

        // The part of this block that lands inside the output.
        const int64_t first = std::max<int64_t> (0, latency - position);
        const int64_t last = streamEnd ? std::min<int64_t> (n, inputFrames + latency - position) : n;

        // The input fftSize samples back, aligned with the raw output.
        if (inputDelay)
            inputDelay->delay (dry, n);

        if (last > first)
        {
            targets.output->write (block, (int) first, (int) (last - first));

            if (inputDelay)
            {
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
    if (noise.kind == NoiseChoice::Kind::learnAtTime && ! (learnRequestRaised && passEnded (*engine)))
        throw RenderError ("the input ended before the learning pass did");

    RenderResult outcome;
    outcome.frames = inputFrames;
    outcome.sampleRate = sampleRate;
    outcome.numChannels = numChannels;
    if (noise.kind != NoiseChoice::Kind::none)
        outcome.profile = engine->keptProfile();
    outcome.cpuSeconds = threadCpuSeconds() - cpuStart;
    return outcome;
}

} // namespace qen::render
