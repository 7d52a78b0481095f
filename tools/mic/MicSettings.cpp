/*
 * Works out the microphone's file paths from the XDG and HOME environment variables, and reads and
 * writes the settings file as one "key=value" line per setting. Loading starts from the struct's
 * defaults and overrides them line by line, throwing a MicError at the first line it cannot use;
 * saving writes every setting back in the same form that loading accepts.
 */
#include "tools/mic/MicSettings.h"

#include "common/ProfileText.h"
#include "tools/mic/SmallFiles.h"
#include "tools/mic/MicError.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

namespace qen::mic
{
namespace
{
    // The settings file is a few short lines, so 64 KiB is passed to readSmallFile as the most it
    // will read.
    constexpr size_t mostSettingsBytes = 64 * 1024;

    // Only an absolute value counts: XDG_CONFIG_HOME set to "cfg" is ignored, and with
    // HOME=/home/u the result is "/home/u/.config".
    std::string folderFrom (const char* variable, const char* underHome)
    {
        if (const char* value = std::getenv (variable); value != nullptr && value[0] == '/')
            return value;
        const char* home = std::getenv ("HOME");
        if (home == nullptr || home[0] != '/')
            throw MicError (std::string ("neither ") + variable + " nor HOME is set");
        return std::string (home) + "/" + underHome;
    }

} // namespace

// The runtime folder is required because the socket and the lock file live there; the other two
// folders fall back to HOME.
MicPaths MicPaths::fromEnvironment()
{
    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        throw MicError ("XDG_RUNTIME_DIR is not set: vazezav-mic runs in a user's session");

    MicPaths paths;
    paths.settingsFile = folderFrom ("XDG_CONFIG_HOME", ".config") + "/vazezav/mic.conf";
    paths.profileFile = folderFrom ("XDG_STATE_HOME", ".local/state") + "/vazezav/mic-profile.xml";
    paths.socket = std::string (runtime) + "/vazezav-mic.socket";
    paths.lock = std::string (runtime) + "/vazezav-mic.lock";
    return paths;
}

// Returns nothing for text that is not a finite decimal or lies outside 0-100 inclusive: "50.5"
// gives 50.5f, while "101" and "-1" give nothing.
std::optional<float> MicSettings::percent (const std::string& text)
{
    const auto value = state::parseFiniteDecimalText (text);
    if (! value || *value < 0.0 || *value > 100.0)
        return std::nullopt;
    return (float) *value;
}

std::string MicSettings::whyNotAMode (const std::string& text) { return "mode takes 'gate' or 'smooth', not '" + text + "'"; }

MicSettings MicSettings::load (const std::string& path)
{
    MicSettings settings;
    struct stat info{};
    // Only a file that does not exist yields the defaults; any other stat failure goes on to
    // readSmallFile and is left to it.
    if (::stat (path.c_str(), &info) != 0 && errno == ENOENT)
        return settings;

    std::istringstream lines (readSmallFile (path, mostSettingsBytes, "settings file"));
    const auto bad = [&] (const std::string& line) { return MicError ("the settings file " + quoted (path) + " has a bad line: " + line); };

    // A key that appears twice takes its later value, because each line overwrites the field it
    // names.
    for (std::string line; std::getline (lines, line);)
    {
        if (line.empty() || line[0] == '#')
            continue;
        // The split is at the first '=', so "input=a=b" sets input to "a=b", and "amount = 5"
        // fails because its key keeps the space.
        const auto equals = line.find ('=');
        if (equals == std::string::npos)
            throw bad (line);
        const auto key = line.substr (0, equals), value = line.substr (equals + 1);

        if (key == "amount" || key == "sensitivity")
        {
            const auto number = percent (value);
            if (! number)
                throw bad (line);
            (key == "amount" ? settings.amount : settings.sensitivity) = *number;
        }
        else if (key == "mode" && gainModeNamed (value))
            settings.mode = *gainModeNamed (value);
        else if (key == "bypass" && (value == "on" || value == "off"))
            settings.bypass = value == "on";
        else if (key == "input")
            settings.input = value;
        else
            throw bad (line);
    }
    return settings;
}

void MicSettings::save (const std::string& path) const
{
    // The folder is made first so that a first save, before any settings file exists, still
    // succeeds.
    makeFolders (path.substr (0, path.rfind ('/')));
    writeFileAtomically (path, "# vazezav-mic settings, written by the service\n"
                               "amount="
                                   + state::shortestText (amount) + "\nsensitivity=" + state::shortestText (sensitivity)
                                   + "\nmode=" + std::string (gainModeName (mode)) + "\nbypass=" + (bypass ? "on" : "off") + "\ninput=" + input + "\n");
}

} // namespace qen::mic
