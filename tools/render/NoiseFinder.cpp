#include "tools/render/NoiseFinder.h"

#include "dsp/EngineSizes.h"
#include "tools/render/Interruption.h"
#include "tools/render/RenderError.h"

#include <cmath>
#include <vector>

namespace qen::render
{
NoiseFinder::Stretch NoiseFinder::quietest (AudioSource& source, int64_t length, double sampleRate)
{
    // The window covers whole hops; it starts on a hop and may end a few
    // samples past the length a pass needs.
    const int64_t hopsPerWindow = (length + hopSize - 1) / hopSize;
    const double silentHopEnergy = std::pow (10.0, silenceDbfs / 10.0) * hopSize * source.numChannels();

    std::vector<double> window ((size_t) hopsPerWindow, 0.0); // energies of the window's hops, as a ring
    double windowEnergy = 0.0;
    int64_t silentHopsInWindow = 0;
    std::vector<char> silent ((size_t) hopsPerWindow, 0);

    juce::AudioBuffer<float> block (source.numChannels(), hopSize);
    int64_t hop = 0;
    bool found = false;
    double bestEnergy = 0.0;
    int64_t bestStart = 0;

    for (;; ++hop)
    {
        Interruption::check();
        const int got = source.read (block, hopSize);
        if (got < hopSize)
            break; // a partial hop at the end cannot complete a window

        double energy = 0.0;
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
        {
            const float* x = block.getReadPointer (ch);
            for (int i = 0; i < hopSize; ++i)
                energy += (double) x[i] * x[i];
        }

        const auto slot = (size_t) (hop % hopsPerWindow);
        windowEnergy += energy - window[slot];
        silentHopsInWindow += (energy < silentHopEnergy ? 1 : 0) - silent[slot];
        window[slot] = energy;
        silent[slot] = energy < silentHopEnergy ? 1 : 0;

        if (hop + 1 >= hopsPerWindow && silentHopsInWindow == 0 && (! found || windowEnergy < bestEnergy))
        {
            // Sums drift a little over hours of audio; a fresh sum for the
            // new best keeps its level exact.
            windowEnergy = 0.0;
            for (double e : window)
                windowEnergy += e;

            found = true;
            bestEnergy = windowEnergy;
            bestStart = (hop + 1 - hopsPerWindow) * hopSize;
        }
    }

    if (hop * hopSize < length)
        throw RenderError ("the input is " + seconds ((double) (hop * hopSize) / sampleRate) + " long; finding the noise needs a stretch of at least "
                           + seconds ((double) length / sampleRate));

    if (! found)
        throw RenderError ("no stretch of " + seconds ((double) length / sampleRate) + " without digital silence to learn the noise from");

    Stretch stretch;
    stretch.start = bestStart;
    stretch.length = hopsPerWindow * hopSize;
    const double meanSquare = bestEnergy / (double) (stretch.length * source.numChannels());
    stretch.levelDbfs = meanSquare > 0.0 ? 10.0 * std::log10 (meanSquare) : -std::numeric_limits<double>::infinity();
    return stretch;
}

} // namespace qen::render
