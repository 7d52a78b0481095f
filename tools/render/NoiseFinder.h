#pragma once

#include "tools/render/AudioStream.h"

#include <cstdint>

namespace qen::render
{

/** The stretch of a recording that learning should use when the user names
    none: the quietest one of the length a pass needs, by the energy of its
    256-sample hops. Stretches that hold digital silence (a hop below
    -120 dBFS, as at the start of many files) are passed over: they hold no
    noise to learn. Reads the source once, keeping one value per hop of the
    window.
*/
struct NoiseFinder
{
    struct Stretch
    {
        int64_t start = 0;
        int64_t length = 0;
        double levelDbfs = 0.0; // RMS over the stretch and its channels
    };

    /** Throws a RenderError when the source is shorter than `length` or has
        no stretch without digital silence.
    */
    static Stretch quietest (AudioSource&, int64_t length, double sampleRate);

    static constexpr double silenceDbfs = -120.0;
};

} // namespace qen::render
