#include "tools/render/PieceRenderer.h"

#include "dsp/NoiseReducer.h"
#include "tools/render/Interruption.h"
#include "tools/render/RenderError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace qen::render
{
namespace
{
    /** Output frame i is stream frame i + this: the engine's latency unless it is kept. */
    int64_t latencyOf (const Playback& settings) noexcept { return settings.keepLatency ? 0 : fftSize; }

    /** A piece's output parked on disk until its turn: its 32-bit floats
        in a file that is unlinked as soon as it is made, so nothing is left
        behind whatever happens to the process.
    */
    class SpillFile final : public AudioSink
    {
    public:
        SpillFile (const std::string& folder, int channels)
            : numChannels (channels)
        {
            if (folder.empty())
                throw std::logic_error ("a piece needs a folder to wait in");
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
            // A large buffer of our own (given none, the C library keeps its
            // small default): a piece passes through here twice, and small
            // writes would cost a system call each.
            std::setvbuf (file, buffer.data(), _IOFBF, buffer.size());
        }

        ~SpillFile() override { std::fclose (file); }

        // Each write is one record: its frame count, then each channel's
        // samples in a run, so both ways are plain copies.
        void write (const juce::AudioBuffer<float>& block, int startSample, int numFrames) override
        {
            const int32_t count = numFrames;
            bool written = std::fwrite (&count, sizeof (count), 1, file) == 1;
            for (int ch = 0; ch < numChannels && written; ++ch)
                written = std::fwrite (block.getReadPointer (ch, startSample), sizeof (float), (size_t) numFrames, file) == (size_t) numFrames;

            if (! written)
                throw RenderError (std::string ("cannot write a temporary file: ") + std::strerror (errno));
        }

        /** Writes everything parked here into `output`, record by record. */
        void copyTo (AudioSink& output)
        {
            if (std::fflush (file) != 0 || std::fseek (file, 0, SEEK_SET) != 0)
                throw RenderError (std::string ("cannot read back a temporary file: ") + std::strerror (errno));

            juce::AudioBuffer<float> block;
            int32_t count = 0;

            while (std::fread (&count, sizeof (count), 1, file) == 1)
            {
                Interruption::check();
                block.setSize (numChannels, count, false, false, true);
                for (int ch = 0; ch < numChannels; ++ch)
                    if (std::fread (block.getWritePointer (ch), sizeof (float), (size_t) count, file) != (size_t) count)
                        throw RenderError ("a temporary file ended early");
                output.write (block, 0, count);
            }

            if (std::ferror (file))
                throw RenderError (std::string ("cannot read back a temporary file: ") + std::strerror (errno));
        }

    private:
        int numChannels;
        std::vector<char> buffer = std::vector<char> ((size_t) 1 << 20);
        std::FILE* file = nullptr;
    };
} // namespace

std::vector<PieceRenderer::Piece> PieceRenderer::plan (int64_t frames, int count, const Playback& settings,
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

double PieceRenderer::render (AudioSource& input, int64_t inputFrames, const EngineRecipe& recipe, const Playback& settings,
                              const Piece& piece, AudioSink& output, const std::atomic<bool>* abandon)
{
    const double cpuStart = StreamRenderer::threadCpuSeconds();
    const int numChannels = recipe.numChannels();
    const auto latency = latencyOf (settings);

    if (input.numChannels() != numChannels)
        throw RenderError ("internal error: the input has " + std::to_string (input.numChannels()) + " channels, the engine "
                           + std::to_string (numChannels));

    auto engine = recipe.makeEngine();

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

double PieceRenderer::renderInParallel (const InputOpener& openInput, int64_t inputFrames, const EngineRecipe& recipe,
                                        const Playback& settings, const std::vector<Piece>& pieces, int numThreads,
                                        AudioSink& output, const std::string& spillFolder,
                                        const std::function<void (double)>& progress)
{
    if (pieces.empty())
        return 0.0;

    const auto numPieces = pieces.size();
    const auto total = (double) std::max<int64_t> (1, pieces.back().to - pieces.front().from);

    // Pieces are taken in order, never more than a few ahead of the writing.
    // This thread writes: when the next piece to write is not taken yet it
    // renders it straight into the output; otherwise it renders a later one
    // into a temporary file, or copies in a finished one. The other threads
    // render later pieces into temporary files of their own.
    const size_t window = (size_t) std::max (1, numThreads) + 1;
    std::vector<std::unique_ptr<SpillFile>> spills (numPieces);
    std::vector<char> done (numPieces, 0);
    std::exception_ptr failure;
    size_t nextPiece = 0, written = 0;
    double workerCpu = 0.0;
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<bool> abandon{ false };

    /** Renders piece k into a temporary file and hands it over; returns its CPU time. */
    const auto renderToSpill = [&] (size_t k)
    {
        auto input = openInput (pieces[k].readFrom);
        auto spill = std::make_unique<SpillFile> (spillFolder, input->numChannels());
        const auto cpu = render (*input, inputFrames, recipe, settings, pieces[k], *spill, &abandon);
        {
            const std::lock_guard guard (lock);
            spills[k] = std::move (spill);
            done[k] = 1;
        }
        changed.notify_all();
        return cpu;
    };

    const auto work = [&]
    {
        for (;;)
        {
            size_t k;
            {
                std::unique_lock guard (lock);
                changed.wait (guard, [&]
                              { return abandon || nextPiece >= numPieces || nextPiece < written + window; });
                if (abandon || nextPiece >= numPieces)
                    return;
                k = nextPiece++;
            }

            try
            {
                const auto cpu = renderToSpill (k);
                const std::lock_guard guard (lock);
                workerCpu += cpu;
            }
            catch (...)
            {
                {
                    const std::lock_guard guard (lock);
                    if (! failure && ! abandon)
                        failure = std::current_exception();
                    abandon = true;
                }
                changed.notify_all();
            }
        }
    };

    std::vector<std::thread> workers;

    const auto stopWorkers = [&]
    {
        {
            const std::lock_guard guard (lock);
            abandon = true;
        }
        changed.notify_all();
        for (auto& worker : workers)
            worker.join();
    };

    try
    {
        // This thread renders too: a piece for each of the others at most.
        const auto numWorkers = std::min<size_t> ((size_t) std::max (1, numThreads), numPieces) - 1;
        workers.reserve (numWorkers);
        for (size_t t = 0; t < numWorkers; ++t)
            workers.emplace_back (work);
    }
    catch (const std::system_error& error)
    {
        stopWorkers();
        throw RenderError (std::string ("cannot start a thread: ") + error.what());
    }

    try
    {
        int64_t copied = 0;

        for (size_t k = 0; k < numPieces; ++k)
        {
            for (;;)
            {
                enum class Next
                {
                    copy,
                    renderHere,
                    renderAhead,
                    wait
                };

                auto next = Next::wait;
                size_t ahead = 0;
                std::unique_ptr<SpillFile> spill;
                {
                    std::unique_lock guard (lock);
                    if (failure)
                        std::rethrow_exception (failure);

                    if (done[k] != 0)
                    {
                        next = Next::copy;
                        spill = std::move (spills[k]);
                    }
                    else if (nextPiece == k)
                    {
                        next = Next::renderHere;
                        ++nextPiece;
                    }
                    else if (nextPiece < numPieces && nextPiece < k + window)
                    {
                        next = Next::renderAhead;
                        ahead = nextPiece++;
                    }
                    else
                    {
                        // Wakes now and then to see a stop request while it waits.
                        changed.wait_for (guard, std::chrono::milliseconds (100));
                    }
                }

                if (next == Next::wait)
                {
                    Interruption::check();
                    continue;
                }

                if (next == Next::renderAhead)
                {
                    renderToSpill (ahead);
                    continue;
                }

                if (next == Next::copy)
                    spill->copyTo (output);
                else
                    render (*openInput (pieces[k].readFrom), inputFrames, recipe, settings, pieces[k], output, &abandon);
                break;
            }

            copied += pieces[k].to - pieces[k].from;
            if (progress)
                progress (std::min (1.0, (double) copied / total));

            {
                const std::lock_guard guard (lock);
                written = k + 1;
            }
            changed.notify_all();
        }
    }
    catch (...)
    {
        stopWorkers();
        // A worker's own failure says more than the stop it caused here.
        if (failure)
            std::rethrow_exception (failure);
        throw;
    }

    stopWorkers();
    return workerCpu;
}

} // namespace qen::render
