#pragma once

#include "tools/render/StreamRenderer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qen::render
{

/** One long recording on several cores.

    Once the profile is fixed before rendering (no learning during the
    render) and the gate is the gain rule, the engine's state at any hop depends only on the 2 * fftSize
    input samples before it: the input ring holds the last fftSize of them,
    and every output sample is the sum of the frames of the fftSize samples
    before it. So the output can be cut into pieces that start at multiples
    of the hop; each piece runs on an engine of its own that is first fed a
    warm-up of that length, whose output is thrown away. Written one after
    the other, the pieces are the one-engine render, bit for bit.
*/
class PieceRenderer
{
public:
    /** Input samples fed before a piece and thrown away. */
    static constexpr int64_t warmUp = 2 * fftSize;

    /** A stretch of output frames, and where its input starts. */
    struct Piece
    {
        int64_t from = 0, to = 0;
        /** First input frame fed to its engine: warmUp before `from`, in stream terms. */
        int64_t readFrom = 0;
    };

    /** Cuts an output of `frames` frames into at most `count` pieces of
        about equal length, each starting at a multiple of the hop and none
        shorter than minimumLength (so short files stay whole).
    */
    static std::vector<Piece> plan (int64_t frames, int count, const Playback&, int64_t minimumLength);

    /** Whether a render can be cut: only with a profile fixed before
        rendering (or none), and only with the gate. The smooth rule's gains
        carry each bin's history through the whole stream, so no warm-up
        gives its state exactly.
    */
    static bool canSplit (const NoiseChoice& noise, GainMode mode) noexcept
    {
        return noise.kind != NoiseChoice::Kind::learnAtTime && mode == GainMode::gate;
    }

    /** Renders one piece from `input`, which must give the input from
        piece.readFrom on (to its end), on an engine of its own made by the
        recipe. `inputFrames` is the input's whole length; past it the
        engine is fed silence, as the one-engine render runs its rings out.
        Stops with a RenderError when `abandon` is raised. Returns the CPU
        seconds of the calling thread.
    */
    static double render (AudioSource& input, int64_t inputFrames, const EngineRecipe&, const Playback&, const Piece&,
                          AudioSink& output, const std::atomic<bool>* abandon = nullptr);

    /** Opens the input to be read from a frame on. */
    using InputOpener = std::function<std::unique_ptr<AudioSource> (int64_t startFrame)>;

    /** Renders the pieces on `numThreads` threads, the calling one among
        them, and writes them in order into `output` from the calling thread.
        The calling thread renders the next piece to write straight into the
        output when no other thread has taken it; a piece rendered ahead
        waits in an unnamed temporary file in `spillFolder` (its 32-bit
        floats, removed by the system however the process ends) until the
        pieces before it are written. No thread runs more than numThreads + 1
        pieces ahead of the writing, so memory and disk stay bounded by the
        piece length. No more threads start than there are pieces; one that
        cannot start ends the render with a RenderError once the others have
        stopped. `progress` is told the fraction written. Returns the CPU
        seconds of the other threads.
    */
    static double renderInParallel (const InputOpener& openInput, int64_t inputFrames, const EngineRecipe&, const Playback&,
                                    const std::vector<Piece>&, int numThreads, AudioSink& output, const std::string& spillFolder,
                                    const std::function<void (double)>& progress = {});
};

} // namespace qen::render
