/*
 * Picks a stretch to learn noise from in a single pass over the source. hopLevels reads it into
 * one dB level per whole hop, and typicalQuietLevel takes a low percentile of the levels that are
 * not silence. find then slides a window of whole hops over the levels, skips any window that
 * holds a hop far below that level, and keeps the one with the lowest mean plus weighted
 * deviation. Stretch positions count from wherever the source's reading began.
 */
#include "tools/render/NoiseFinder.h"

#include "dsp/EngineSizes.h"
#include "tools/render/Interruption.h"
#include "tools/render/RenderError.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qen::render
{
namespace
{
    /** Mean-square level of every whole hop of the source, in dB. */
    std::vector<float> hopLevels (AudioSource& source)
    {
        std::vector<float> levels;
        // One slot per expected hop plus one; a negative expected length reserves nothing.
        levels.reserve ((size_t) std::max<int64_t> (0, source.expectedLength() / hopSize + 1));
        juce::AudioBuffer<float> block (source.numChannels(), hopSize);
        // Energy is averaged over every sample of every channel, so a stereo hop of 256 frames
        // divides by 512.
        const double samplesPerHop = (double) hopSize * source.numChannels();

        for (;;)
        {
            Interruption::check();
            if (source.read (block, hopSize) < hopSize)
                return levels; // a partial hop at the end cannot complete a stretch

            double energy = 0.0;
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
            {
                const float* x = block.getReadPointer (ch);
                for (int i = 0; i < hopSize; ++i)
                    energy += (double) x[i] * x[i];
            }
            // The floor at 1e-30 (-300 dB) gives digital silence a finite level instead of log10
            // of zero.
            levels.push_back ((float) (10.0 * std::log10 (std::max (energy / samplesPerHop, 1e-30))));
        }
    }

    double typicalQuietLevel (const std::vector<float>& levels)
    {
        std::vector<float> heard;
        for (float level : levels)
            if (level >= NoiseFinder::silenceDbfs)
                heard.push_back (level);
        if (heard.empty())
            return NoiseFinder::silenceDbfs;

        // With 51 heard hops, rank is 50 * 0.10 = index 5, which after nth_element holds the sixth
        // lowest level.
        const auto rank = heard.begin() + (ptrdiff_t) ((double) (heard.size() - 1) * NoiseFinder::quietPercentile);
        std::nth_element (heard.begin(), rank, heard.end());
        return *rank;
    }
} // namespace

NoiseFinder::Stretch NoiseFinder::find (AudioSource& source, int64_t length, double sampleRate)
{
    // A stretch covers whole hops; it starts on a hop and may end a few
    // samples past the length a pass needs.
    const int64_t hopsPerStretch = (length + hopSize - 1) / hopSize;
    const auto levels = hopLevels (source);
    const auto numHops = (int64_t) levels.size();

    if (numHops < hopsPerStretch)
        throw RenderError ("the input is " + seconds ((double) (numHops * hopSize) / sampleRate) + " long; finding the noise needs a stretch of at least "
                           + seconds ((double) length / sampleRate));

    // This is never below -120 dBFS, so a hop of digital silence always counts as too quiet.
    const double lowest = std::max (silenceDbfs, typicalQuietLevel (levels) - farBelowDb);

    // Sliding sums over the stretch: of the levels, their squares, and the
    // hops too quiet to belong to the noise.
    double sum = 0.0, sumOfSquares = 0.0;
    int64_t tooQuiet = 0;
    bool found = false;
    double bestScore = 0.0;
    int64_t bestHop = 0;
    const auto n = (double) hopsPerStretch;

    for (int64_t hop = 0; hop < numHops; ++hop)
    {
        const double entering = levels[(size_t) hop];
        sum += entering;
        sumOfSquares += entering * entering;
        tooQuiet += entering < lowest ? 1 : 0;

        if (hop >= hopsPerStretch)
        {
            const double leaving = levels[(size_t) (hop - hopsPerStretch)];
            sum -= leaving;
            sumOfSquares -= leaving * leaving;
            tooQuiet -= leaving < lowest ? 1 : 0;
        }

        // Skip until the window is full, and skip any window that holds a too-quiet hop.
        if (hop + 1 < hopsPerStretch || tooQuiet > 0)
            continue;

        const double mean = sum / n;
        // Clamped at 0 because rounding in the running sums can make the variance slightly
        // negative.
        const double deviation = std::sqrt (std::max (0.0, sumOfSquares / n - mean * mean));
        const double score = mean + steadinessWeight * deviation;
        if (! found || score < bestScore)
        {
            found = true;
            bestScore = score;
            // The strict comparison keeps the earliest of equally scored windows.
            bestHop = hop + 1 - hopsPerStretch;
        }
    }

    if (! found)
        throw RenderError ("no stretch of " + seconds ((double) length / sampleRate) + " without fades, dropouts or silence to learn the noise from");

    // A length of 1000 with 256-sample hops gives 4 hops: a 1024-frame stretch starting at bestHop
    // * 256.
    return { bestHop * hopSize, hopsPerStretch * hopSize };
}

} // namespace qen::render
