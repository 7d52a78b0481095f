#pragma once

#include <vector>

namespace qen::render
{

/** The header a WAV, W64 or AU stream starts with when it is written where
    it cannot be rewound (a pipe): libsndfile's own header for the container
    and encoding, with every size field set to the value that says
    "unknown" (all ones; the largest signed count for W64's data chunk), so
    that readers take the samples to the end of the stream. The samples follow it as raw samples in the container's byte
    order.
*/
struct StreamHeader
{
    /** libsndfile container (SF_FORMAT_WAV, SF_FORMAT_W64 or SF_FORMAT_AU) and encoding. */
    static std::vector<char> make (int container, int encoding, int sampleRate, int numChannels);

    /** The byte order of the raw samples after it. */
    static int byteOrder (int container);
};

} // namespace qen::render
