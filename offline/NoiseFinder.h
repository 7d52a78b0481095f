#pragma once

#include <cstdint>
#include <vector>

namespace qen::offline
{

/** The stretch of a recording that learning should use when the user names
    none, found from the levels of its 256-sample hops:

    1. The file's typical quiet level is the 10th percentile of its hop
       levels (hops of digital silence, below -120 dBFS, left out).
    2. A stretch holding any hop more than 6 dB below that level is passed
       over: fades, pre-rolls, squelch tails, dropouts and digital silence
       hold no noise that lies under the wanted sound.
    3. Of the rest, the one with the lowest mean hop level plus three times
       the standard deviation of its hop levels is taken: quiet, and above
       all steady. Speech and fades both spread the hop levels.

    A NaN or infinite sample counts as silence, as it does in the engine.
    One level is kept per hop (4 bytes per 256 samples: 5 MB for two hours
    at 48 kHz).
*/
class NoiseFinder
{
public:
    struct Stretch
    {
        int64_t start = 0;
        int64_t length = 0;
    };

    explicit NoiseFinder (int numChannels);

    /** Takes the next `numFrames` frames of each channel, in any number of
        calls; a partial hop waits for the rest of it.
    */
    void add (const float* const* channels, int numFrames);

    /** The stretch of at least `length` frames to learn from. Throws
        std::invalid_argument when the audio is shorter than that or has no
        stretch that the rule allows.
    */
    Stretch find (int64_t length, double sampleRate) const;

    /** Mean-square level of each whole hop so far, in dB. */
    const std::vector<float>& hopLevels() const noexcept { return levels; }

    static constexpr double silenceDbfs = -120.0;
    static constexpr double quietPercentile = 0.10;
    static constexpr double farBelowDb = 6.0;
    static constexpr double steadinessWeight = 3.0;

private:
    int numChannels;
    /** The hop being filled, channel after channel. */
    std::vector<float> hop;
    int framesInHop = 0;
    std::vector<float> levels;

    void finishHop();
};

} // namespace qen::offline
