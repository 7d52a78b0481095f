#pragma once

#include "dsp/GainMode.h"

#include <optional>
#include <string>

namespace qen::mic
{

/** Where the microphone keeps what the user set up, after the XDG rules:
    settings under $XDG_CONFIG_HOME, the learned profile under
    $XDG_STATE_HOME, the control socket in $XDG_RUNTIME_DIR.
*/
struct MicPaths
{
    std::string settingsFile, profileFile, socket, lock;

    /** Throws a MicError when $XDG_RUNTIME_DIR is not set and neither HOME nor the XDG folders are. */
    static MicPaths fromEnvironment();
};

/** The user's settings, as the service keeps them across restarts. */
struct MicSettings
{
    float amount = 70.0f;
    float sensitivity = 40.0f;
    /** A settings file from before the choice existed was set up with the gate. */
    GainMode mode = defaultGainMode;
    bool bypass = false;
    /** A source's node.name, or empty for the default source. */
    std::string input;

    /** The settings in a file; defaults for a missing file, a MicError for an unreadable one. */
    static MicSettings load (const std::string& path);
    /** Written atomically; throws a MicError. */
    void save (const std::string& path) const;

    /** A setting of 0-100 from a user's text, or nothing. */
    static std::optional<float> percent (const std::string& text);
    /** The one line that refuses a mode other than "gate" or "smooth". */
    static std::string whyNotAMode (const std::string& text);
};

} // namespace qen::mic
