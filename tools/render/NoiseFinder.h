#pragma once

#include "tools/render/AudioStream.h"

#include <cstdint>

namespace qen::render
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

    Reads the source once and keeps one level per hop (4 bytes per 256
    samples: 5 MB for two hours at 48 kHz).
*/
struct NoiseFinder
{
    struct Stretch
    {
        int64_t start = 0;
        int64_t length = 0;
    };

    /** Throws a RenderError when the source is shorter than `length` or has
        no stretch that the rule allows.
    */
    static Stretch find (AudioSource&, int64_t length, double sampleRate);

    static constexpr double silenceDbfs = -120.0;
    static constexpr double quietPercentile = 0.10;
    static constexpr double farBelowDb = 6.0;
    static constexpr double steadinessWeight = 3.0;
};

} // namespace qen::render
