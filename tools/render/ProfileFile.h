#pragma once

#include "dsp/NoiseProfile.h"

#include <juce_core/juce_core.h>

namespace qen::offline
{
class AtomicOutput;
}

namespace qen::render
{

/** A noise profile as a file: a small XML document whose root is the
    plug-in's saved-state form of a profile, the NOISE_PROFILE element.
*/
struct ProfileFile
{
    /** Throws a RenderError naming the file if it is missing or holds no usable profile. */
    static NoiseProfile load (const juce::File&);

    /** Written atomically, like every output. */
    static void save (const juce::File&, const NoiseProfile&);

    /** The file's text into an output that its caller commits. */
    static void write (offline::AtomicOutput&, const NoiseProfile&);
};

} // namespace qen::render
