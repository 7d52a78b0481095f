#include "tools/render/PieceRenderer.h"

#include "common/ParameterRanges.h"
#include "dsp/NoiseReducer.h"
#include "tools/render/Interruption.h"
#include "tools/render/RenderError.h"

#include <algorithm>

namespace qen::render
{
namespace
{
    /** Output frame i is stream frame i + this: the engine's latency unless it is kept. */
    int64_t latencyOf (const RenderSettings& settings) noexcept { return settings.keepLatency ? 0 : fftSize; }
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
                              const RenderSettings& settings, const Piece& piece, AudioSink& output)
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

} // namespace qen::render
