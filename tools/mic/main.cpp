// vazezav-mic: a noise-reduced microphone for every app on a PipeWire
// desktop. `run` is the service; every other command asks the running one.

#include "offline/FileArgument.h"
#include "tools/mic/ControlSocket.h"
#include "tools/mic/MicError.h"
#include "tools/mic/MicService.h"
#include "tools/mic/MicSettings.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
using namespace qen::mic;

/** A file named on the command line, as the service (in another folder) finds it. */
std::string absolute (const std::string& path)
{
    // kernelPathOf reports failure through the error_code rather than by throwing, and the check
    // below turns that into a MicError naming the argument as it was typed.
    std::error_code error;
    const auto file = qen::offline::kernelPathOf (path, error);
    if (error)
        throw MicError ("cannot use the file '" + path + "': " + error.message());
    return file.string();
}

/** A value from 0 to 100, checked here as well, so a typing error needs no service. */
std::string checkedPercent (const std::string& what, const std::string& text)
{
    // This runs inside a subcommand callback during app.parse, so a MicError thrown here reaches
    // the parse handler below and the command exits with status 1 before any service is contacted.
    if (! MicSettings::percent (text))
        throw MicError (what + " takes a number from 0 to 100, not '" + text + "'");
    return text;
}

/** A mode's name, checked here as well, likewise. */
std::string checkedMode (const std::string& text)
{
    if (! qen::gainModeNamed (text))
        throw MicError (MicSettings::whyNotAMode (text));
    return text;
}
} // namespace

int main (int argc, char** argv)
{
    CLI::App app ("QEN VAZEZAV microphone: a noise-reduced source for every app on a PipeWire desktop.", "vazezav-mic");
    app.set_version_flag ("--version", std::string ("vazezav-mic ") + VAZEZAV_VERSION_TEXT);
    // Exactly one subcommand is required, so a bare vazezav-mic is a parse error.
    app.require_subcommand (1);

    // The words sent to the running service. The callback of the parsed subcommand fills it, for
    // example {"set", "amount", "40"}; run leaves it empty.
    std::vector<std::string> request;
    // These are shared by the options of several subcommands, which is sound only because a single
    // subcommand is parsed each time.
    std::string value, file, name;

    auto* run = app.add_subcommand ("run", "Run the microphone in the foreground (the systemd user service runs this)");
    app.add_subcommand ("learn", "Learn the room's noise from the live mic, about a second of it, and keep the profile")
        ->callback ([&] { request = { "learn" }; });
    app.add_subcommand ("status", "Show the mic read, the profile, the settings, the latency and whether an app records")
        ->callback ([&] { request = { "status" }; });

    auto* set = app.add_subcommand ("set", "Change a setting: amount or sensitivity, 0 to 100, or the mode, gate or smooth");
    set->require_subcommand (1);
    // The callback captures setting by value, so each of the two callbacks keeps its own name
    // after the loop ends.
    for (const auto* setting : { "amount", "sensitivity" })
        set->add_subcommand (setting, std::string ("Set the ") + setting + " (0-100)")
            ->callback ([&, setting] { request = { "set", setting, checkedPercent (setting, value) }; })
            ->add_option ("N", value, "0 to 100")
            ->required();
    set->add_subcommand ("mode", "Set the gain rule: gate (the default) or smooth")
        ->callback ([&] { request = { "set", "mode", checkedMode (value) }; })
        ->add_option ("gate|smooth", value,
                      "gate turns down what lies under the noise and passes the rest whole; smooth takes each bin's gain from its "
                      "speech-to-noise ratio, smoothed over time")
        ->required();

    auto* bypass = app.add_subcommand ("bypass", "Pass the mic through unprocessed (on) or denoise it again (off)");
    bypass->add_option ("on|off", value)->required()->check (CLI::IsMember ({ "on", "off" }));
    bypass->callback ([&] { request = { "bypass", value }; });

    auto* input = app.add_subcommand ("input", "Read the source with this node.name, or the default source");
    // The validator refuses only an empty name; any other text, 'default' included, goes to the
    // service as given.
    input->add_option ("NAME|default", name)->required()->check (CLI::Validator ([] (std::string& text) { return text.empty() ? std::string ("takes a mic's node.name or 'default'") : std::string(); }, ""));
    input->callback ([&] { request = { "input", name }; });

    auto* profile = app.add_subcommand ("profile", "Save the kept noise profile to a file, or load one (vazezav-render's profile files)");
    profile->require_subcommand (1);
    // The path is made absolute here because the service finds files from its own folder, not the
    // caller's.
    profile->add_subcommand ("save", "Write the profile to FILE")->callback ([&] { request = { "profile", "save", absolute (file) }; })->add_option ("FILE", file)->required();
    profile->add_subcommand ("load", "Use the profile in FILE, and keep it")->callback ([&] { request = { "profile", "load", absolute (file) }; })->add_option ("FILE", file)->required();

    // Parsing, together with the checks the callbacks run, has its own handler. A CLI mistake gets
    // the --help hint, while a MicError from a callback does not.
    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::ParseError& error)
    {
        // --help and --version print as usual; a mistake gets one line and
        // status 1, as every other refusal does.
        if (error.get_exit_code() == (int) CLI::ExitCodes::Success)
            return app.exit (error);
        std::fprintf (stderr, "vazezav-mic: %s (see vazezav-mic --help)\n", error.what());
        return 1;
    }
    catch (const MicError& error)
    {
        std::fprintf (stderr, "vazezav-mic: %s\n", error.what());
        return 1;
    }

    try
    {
        // The service and every other command take their paths from the same environment call.
        const auto paths = MicPaths::fromEnvironment();
        if (run->parsed())
        {
            MicService service (paths);
            service.run();
            return 0;
        }
        // Every command but run sends its request over the control socket, and the exit status is
        // whatever control::ask returns.
        return control::ask (paths.socket, request);
    }
    catch (const MicError& error)
    {
        std::fprintf (stderr, "vazezav-mic: %s\n", error.what());
        return 1;
    }
}
