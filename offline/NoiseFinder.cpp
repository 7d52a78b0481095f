/*
 * Turns audio into one level per hop and then picks a stretch of those levels to learn noise from.
 * Each call to add copies frames, channel by channel, into the hop buffer. Each time the buffer
 * fills, finishHop appends that hop's level in dB and empties the buffer. find reads only the
 * finished levels, so a partial hop at the end is never counted. Calls to add can come in any
 * number and any size before find is called.
 */
#include "offline/NoiseFinder.h"

#include "dsp/EngineSizes.h"
#include "dsp/FloatBits.h"
#include "offline/Describe.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qen::offline
{
namespace
{
    /** As the engine takes its input: anything but a finite number is silence. */
    float asHeard (float x) noexcept
    {
        return isFiniteBits (x) ? x : 0.0f;
    }

    // Leaves out hops below silenceDbfs, then takes the level at index floor((count - 1) *
    // quietPercentile). For 21 heard hops that is index 2, the third quietest. nth_element
    // reorders only this local copy.
    double typicalQuietLevel (const std::vector<float>& levels)
    {
        std::vector<float> heard;
        for (float level : levels)
            if (level >= NoiseFinder::silenceDbfs)
                heard.push_back (level);
        if (heard.empty())
            return NoiseFinder::silenceDbfs;

        const auto rank = heard.begin() + (ptrdiff_t) ((double) (heard.size() - 1) * NoiseFinder::quietPercentile);
        std::nth_element (heard.begin(), rank, heard.end());
        return *rank;
    }
} // namespace

// A channel count of zero or less becomes one, so the hop buffer always holds at least one hopSize
// block.
NoiseFinder::NoiseFinder (int channels)
    : numChannels (std::max (1, channels))
    , hop ((size_t) (numChannels * hopSize))
{
}

void NoiseFinder::add (const float* const* channels, int numFrames)
{
    for (int done = 0; done < numFrames;)
    {
        // Fills only up to the end of the current hop. With 256-sample hops, 200 frames already
        // held and 100 given, 56 frames complete the hop and the other 44 start the next one.
        const int n = std::min (numFrames - done, hopSize - framesInHop);
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy (channels[ch] + done, channels[ch] + done + n, hop.begin() + ch * hopSize + framesInHop);

        framesInHop += n;
        done += n;

        if (framesInHop == hopSize)
            finishHop();
    }
}

void NoiseFinder::finishHop()
{
    double energy = 0.0;
    for (const float sample : hop)
    {
        const double x = asHeard (sample);
        energy += x * x;
    }

    const double samplesPerHop = (double) hop.size();
    // The mean square covers every channel's samples in the hop. The 1e-30 floor turns digital
    // silence into -300 dB instead of minus infinity, which puts it below silenceDbfs.
    levels.push_back ((float) (10.0 * std::log10 (std::max (energy / samplesPerHop, 1e-30))));
    framesInHop = 0;
}

NoiseFinder::Stretch NoiseFinder::find (int64_t length, double sampleRate) const
{
    // A stretch covers whole hops; it starts on a hop and may end a few
    // samples past the length a pass needs. A partial hop at the end cannot
    // complete one.
    const int64_t hopsPerStretch = (length + hopSize - 1) / hopSize;
    const auto numHops = (int64_t) levels.size();

    if (numHops < hopsPerStretch)
        throw std::invalid_argument ("the input is " + seconds ((double) (numHops * hopSize) / sampleRate)
                                     + " long; finding the noise needs a stretch of at least " + seconds ((double) length / sampleRate));

    // With a typical quiet level of -60 dB, any hop below -66 dB rules out every stretch that
    // holds it.
    const double lowest = std::max (silenceDbfs, typicalQuietLevel (levels) - farBelowDb);

    // Sliding sums over the stretch: of the levels, their squares, and the
    // hops too quiet to belong to the noise.
    double sum = 0.0, sumOfSquares = 0.0;
    int64_t tooQuiet = 0;
    bool found = false;
    double bestScore = 0.0;
    int64_t bestHop = 0;
    const auto n = (double) hopsPerStretch;

    for (int64_t h = 0; h < numHops; ++h)
    {
        const double entering = levels[(size_t) h];
        sum += entering;
        sumOfSquares += entering * entering;
        tooQuiet += entering < lowest ? 1 : 0;

        if (h >= hopsPerStretch)
        {
            const double leaving = levels[(size_t) (h - hopsPerStretch)];
            sum -= leaving;
            sumOfSquares -= leaving * leaving;
            tooQuiet -= leaving < lowest ? 1 : 0;
        }

        // A stretch is scored only once it holds hopsPerStretch hops and none of them is too
        // quiet.
        if (h + 1 < hopsPerStretch || tooQuiet > 0)
            continue;

        const double mean = sum / n;
        // Variance is taken as the mean of squares minus the square of the mean. Rounding can make
        // it slightly negative, so it is clamped at zero.
        const double deviation = std::sqrt (std::max (0.0, sumOfSquares / n - mean * mean));
        const double score = mean + steadinessWeight * deviation;
        // Because the comparison is strict, the earliest of several equally scored stretches wins.
        if (! found || score < bestScore)
        {
            found = true;
            bestScore = score;
            bestHop = h + 1 - hopsPerStretch;
        }
    }

    if (! found)
        throw std::invalid_argument ("no stretch of " + seconds ((double) length / sampleRate)
                                     + " without fades, dropouts or silence to learn the noise from");

    // Both values are in frames. A length of 1000 with 256-frame hops becomes 4 hops, so the
    // stretch is 1024 frames long.
    return { bestHop * hopSize, hopsPerStretch * hopSize };
}

} // namespace qen::offline
