#include "tools/render/PieceRenderer.h"

#include "common/ParameterRanges.h"
#include "dsp/NoiseReducer.h"
#include "tools/render/Interruption.h"
#include "tools/render/RenderError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <unistd.h>

namespace qen::render
{
namespace
{
    /** Output frame i is stream frame i + this: the engine's latency unless it is kept. */
    int64_t latencyOf (const RenderSettings& settings) noexcept { return settings.keepLatency ? 0 : fftSize; }

    /** A piece's output parked on disk until its turn: interleaved 32-bit
        floats in a file that is unlinked as soon as it is made, so nothing
        is left behind whatever happens to the process.
    */
    class SpillFile final : public AudioSink
    {
    public:
        SpillFile (const std::string& folder, int channels)
            : numChannels (channels)
        {
            auto pattern = folder + "/.vazezav-piece-XXXXXX";
            const int descriptor = ::mkstemp (pattern.data());
            if (descriptor < 0)
                throw RenderError ("cannot make a temporary file in " + folder + ": " + std::strerror (errno));
            ::unlink (pattern.c_str());
            file = ::fdopen (descriptor, "w+b");
            if (file == nullptr)
            {
                ::close (descriptor);
                throw RenderError (std::string ("cannot open a temporary file: ") + std::strerror (errno));
            }
        }

        ~SpillFile() override { std::fclose (file); }

        void write (const juce::AudioBuffer<float>& block, int startSample, int numFrames) override
        {
            interleaved.resize ((size_t) (numFrames * numChannels));
            for (int i = 0; i < numFrames; ++i)
                for (int ch = 0; ch < numChannels; ++ch)
                    interleaved[(size_t) (i * numChannels + ch)] = block.getSample (ch, startSample + i);

            if (std::fwrite (interleaved.data(), sizeof (float), interleaved.size(), file) != interleaved.size())
                throw RenderError (std::string ("cannot write a temporary file: ") + std::strerror (errno));
        }

        /** Writes everything parked here into `output`, in blocks. */
        void copyTo (AudioSink& output, int blockSize)
        {
            if (std::fflush (file) != 0 || std::fseek (file, 0, SEEK_SET) != 0)
                throw RenderError (std::string ("cannot read back a temporary file: ") + std::strerror (errno));

            juce::AudioBuffer<float> block (numChannels, blockSize);
            interleaved.resize ((size_t) (blockSize * numChannels));

            for (;;)
            {
                Interruption::check();
                const auto got = std::fread (interleaved.data(), sizeof (float) * (size_t) numChannels, (size_t) blockSize, file);
                if (got == 0)
                    break;
                for (size_t i = 0; i < got; ++i)
                    for (int ch = 0; ch < numChannels; ++ch)
                        block.setSample (ch, (int) i, interleaved[i * (size_t) numChannels + (size_t) ch]);
                output.write (block, 0, (int) got);
            }

            if (std::ferror (file))
                throw RenderError (std::string ("cannot read back a temporary file: ") + std::strerror (errno));
        }

    private:
        int numChannels;
        std::FILE* file = nullptr;
        std::vector<float> interleaved;
    };

    /** Counts the frames written by every piece, for the progress shown. */
    class CountingSink final : public AudioSink
    {
    public:
        CountingSink (AudioSink& s, std::atomic<int64_t>& c, std::function<void()> written = {})
            : sink (s)
            , count (c)
            , afterWrite (std::move (written))
        {
        }

        void write (const juce::AudioBuffer<float>& block, int startSample, int numFrames) override
        {
            sink.write (block, startSample, numFrames);
            count += numFrames;
            if (afterWrite)
                afterWrite();
        }

    private:
        AudioSink& sink;
        std::atomic<int64_t>& count;
        std::function<void()> afterWrite;
    };
} // namespace

std::vector<PieceRenderer::Piece> PieceRenderer::plan (int64_t frames, int count, const RenderSettings& settings,
                                                       int64_t minimumLength)
{
    const auto longest = std::max<int64_t> (1, frames / std::max<int64_t> (1, minimumLength));
    const auto pieces = std::clamp<int64_t> (count, 1, longest);
    const auto latency = latencyOf (settings);

    std::vector<Piece> result;
    for (int64_t k = 0; k < pieces; ++k)
    {
        // Boundaries in stream terms fall on hops, so each piece's engine
        // frames on the same samples as the one engine would.
        const auto boundary = [&] (int64_t index)
        {
            if (index == pieces)
                return frames;
            const auto stream = (frames * index / pieces + latency) / hopSize * hopSize;
            return std::clamp<int64_t> (stream - latency, 0, frames);
        };

        Piece piece;
        piece.from = boundary (k);
        piece.to = boundary (k + 1);
        piece.readFrom = k == 0 ? 0 : std::max<int64_t> (0, piece.from + latency - warmUp);
        if (piece.to > piece.from)
            result.push_back (piece);
    }

    return result;
}

double PieceRenderer::render (AudioSource& input, int64_t inputFrames, double sampleRate, const NoiseChoice& noise,
                              const RenderSettings& settings, const Piece& piece, AudioSink& output,
                              const std::atomic<bool>* abandon)
{
    if (! canSplit (noise))
        throw RenderError ("internal error: a render that learns while it plays cannot be cut into pieces");

    const double cpuStart = StreamRenderer::threadCpuSeconds();
    const int numChannels = input.numChannels();
    const auto latency = latencyOf (settings);

    auto engine = std::make_unique<NoiseReducer>();
    engine->prepare (sampleRate, numChannels, false);
    engine->setParameters (percentValueAsHosted (settings.amount), percentValueAsHosted (settings.sensitivity));
    if (noise.kind == NoiseChoice::Kind::profile)
        engine->setProfile (noise.profile);

    // Stream positions, as in the one-engine render: the input from 0,
    // then silence.
    const int64_t keepFrom = piece.from + latency;
    const int64_t end = piece.to + latency;
    juce::AudioBuffer<float> block (numChannels, settings.blockSize);

    for (int64_t position = piece.readFrom; position < end;)
    {
        Interruption::check();
        if (abandon != nullptr && abandon->load())
            throw RenderError ("abandoned");

        const int n = (int) std::min<int64_t> (settings.blockSize, end - position);
        block.setSize (numChannels, n, false, false, true);

        const int wanted = (int) std::clamp<int64_t> (inputFrames - position, 0, n);
        const int got = wanted > 0 ? input.read (block, wanted) : 0;
        if (got < wanted)
            throw RenderError ("the input ended early, at " + std::to_string (position + got) + " of "
                               + std::to_string (inputFrames) + " frames");
        for (int ch = 0; ch < numChannels; ++ch)
            block.clear (ch, got, n - got);

        engine->process (block.getArrayOfWritePointers(), numChannels, n, false);

        const auto first = std::max<int64_t> (keepFrom, position) - position;
        if (first < n)
            output.write (block, (int) first, (int) (n - first));

        position += n;
    }

    return StreamRenderer::threadCpuSeconds() - cpuStart;
}

double PieceRenderer::renderInParallel (const InputOpener& openInput, int64_t inputFrames, double sampleRate,
                                        const NoiseChoice& noise, const RenderSettings& settings,
                                        const std::vector<Piece>& pieces, AudioSink& output, const std::string& spillFolder,
                                        const std::function<void (double)>& progress)
{
    if (pieces.empty())
        return 0.0;

    const auto total = (double) std::max<int64_t> (1, pieces.back().to - pieces.front().from);
    std::atomic<int64_t> done{ 0 };
    std::atomic<bool> abandon{ false };

    struct Worker
    {
        std::unique_ptr<SpillFile> spill;
        std::thread thread;
        std::exception_ptr failure;
        double cpuSeconds = 0.0;
    };

    std::vector<Worker> workers (pieces.size() - 1);
    const auto numChannels = openInput (0)->numChannels();

    // Whatever happens here, no thread outlives this call.
    const auto joinAll = [&]
    {
        for (auto& worker : workers)
            if (worker.thread.joinable())
                worker.thread.join();
    };

    double cpuSeconds = 0.0;

    try
    {
        for (size_t k = 1; k < pieces.size(); ++k)
        {
            auto& worker = workers[k - 1];
            worker.spill = std::make_unique<SpillFile> (spillFolder, numChannels);
            worker.thread = std::thread ([&, k]
                                         {
                try
                {
                    auto input = openInput (pieces[k].readFrom);
                    CountingSink counted (*worker.spill, done);
                    worker.cpuSeconds = render (*input, inputFrames, sampleRate, noise, settings, pieces[k], counted, &abandon);
                }
                catch (...)
                {
                    worker.failure = std::current_exception();
                    abandon = true;
                } });
        }

        // The first piece on this thread, straight into the output.
        {
            auto input = openInput (pieces[0].readFrom);
            CountingSink counted (output, done, [&]
                                  {
                if (progress)
                    progress (std::min (1.0, (double) done.load() / total)); });
            cpuSeconds += render (*input, inputFrames, sampleRate, noise, settings, pieces[0], counted, &abandon);
        }

        // Then the others, in order, each as soon as it is done.
        for (auto& worker : workers)
        {
            worker.thread.join();
            if (worker.failure)
                std::rethrow_exception (worker.failure);
            worker.spill->copyTo (output, settings.blockSize);
            cpuSeconds += worker.cpuSeconds;
            worker.spill.reset();
        }
    }
    catch (...)
    {
        abandon = true;
        joinAll();

        // A worker's own failure says more than the "abandoned" it caused.
        for (auto& worker : workers)
            if (worker.failure)
                try
                {
                    std::rethrow_exception (worker.failure);
                }
                catch (const Interruption::Stopped&)
                {
                    throw;
                }
                catch (const RenderError& error)
                {
                    if (std::string (error.what()) != "abandoned")
                        throw;
                }

        throw;
    }

    return cpuSeconds;
}

} // namespace qen::render
