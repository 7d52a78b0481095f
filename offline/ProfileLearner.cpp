#include "offline/ProfileLearner.h"

#include <algorithm>
#include <array>

namespace qen::offline
{
namespace
{
    /** The pass is requested once the input ring is full of noise but for
        the hop still to come: its first frame then holds noise only.
    */
    constexpr int64_t ringFill = fftSize - hopSize;
    constexpr int chunk = 512;
} // namespace

ProfileLearner::ProfileLearner (double sampleRate)
    : rate (sampleRate)
{
    engine.prepare (rate, 1, false);
}

int ProfileLearner::framesPerPass (double sampleRate) noexcept { return NoiseReducer::learningFramesFor (sampleRate); }

int64_t ProfileLearner::samplesNeeded (double sampleRate) noexcept
{
    return (int64_t) framesPerPass (sampleRate) * hopSize + fftSize;
}

bool ProfileLearner::passEnded() const noexcept
{
    return requested && ! engine.learnRequested.load() && ! engine.learning.load();
}

bool ProfileLearner::add (const float* samples, int numSamples)
{
    std::array<float, chunk> block;

    while (numSamples > 0 && ! passEnded())
    {
        // Up to the moment of the request, then on in chunks.
        const auto untilRequest = requested ? (int64_t) chunk : ringFill - played;
        const int n = (int) std::min<int64_t> ({ (int64_t) numSamples, (int64_t) chunk, untilRequest });

        std::copy (samples, samples + n, block.begin());
        float* channels[] = { block.data() };
        engine.process (channels, 1, n, false);

        samples += n;
        numSamples -= n;
        played += n;

        if (! requested && played == ringFill)
        {
            engine.requestLearning (framesPerPass (rate));
            requested = true;
        }
    }

    return passEnded();
}

std::optional<NoiseProfile> ProfileLearner::profile() const
{
    return passEnded() ? engine.keptProfile() : std::nullopt;
}

} // namespace qen::offline
