#pragma once

#include "dsp/NoiseProfile.h"

#include <string>
#include <string_view>

namespace qen::mic
{

/** Noise profile files without a framework, in the form vazezav-render
    --save-profile writes and reads: the NOISE_PROFILE element as the
    document's root, or as the root's child the way it sits in a plug-in's
    saved state (XML text, or the bytes a host keeps).
*/
struct ProfileStore
{
    /** Throws a MicError naming the file when it is missing or holds no usable profile. */
    static NoiseProfile load (const std::string& path);

    /** The profile in a file's bytes; throws a MicError naming `path`. */
    static NoiseProfile parse (std::string_view bytes, const std::string& path);

    /** Written atomically; throws a MicError. */
    static void save (const std::string& path, const NoiseProfile&);

    /** The file's text, byte for byte as vazezav-render writes it. */
    static std::string text (const NoiseProfile&);
};

} // namespace qen::mic
