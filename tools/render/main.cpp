// vazezav-render: the plug-in's noise reducer for recordings on disk, one
// file or whole archives.

#include "common/SavedState.h"
#include "offline/FileArgument.h"
#include "tools/render/Batch.h"
#include "tools/render/Demo.h"
#include "tools/render/Interruption.h"
#include "tools/render/ProfileFile.h"
#include "tools/render/RenderError.h"
#include "tools/render/RenderJob.h"
#include "tools/render/RunPlan.h"
#include "tools/render/files/FilePath.h"
#include "tools/render/files/SoundFile.h"

#include <juce_events/juce_events.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace
{
using namespace qen::render;

// Prefixes every message the tool writes to standard error, and the version line.
constexpr const char* toolName = "vazezav-render";
/** The argument that names standard input or output. */
const std::string standardStream = "-";

// Filled by CLI11 through the bindings in configure. An empty string stands for an option not
// given, which checkNothingIsEmpty makes reliable by rejecting one given with nothing after it.
struct Arguments
{
    std::vector<std::string> files;
    std::string noise, noiseFile, profile, saveProfile, residual, spectrogram, outDir, format, demo;
    std::optional<double> learnAt;
    RenderSettings settings;
    bool floatOutput = false, noDither = false, skipExisting = false, quiet = false, helpRows = false;
    // hardware_concurrency may answer 0 when it cannot tell; the max keeps at least one job.
    int jobs = (int) std::max (1u, std::thread::hardware_concurrency());
};

// Every path argument passes through here, so a path that cannot be used stops the run with the
// system's reason and the text as typed.
juce::File fileArgument (const std::string& text)
{
    std::error_code error;
    const auto path = qen::offline::kernelPathOf (text, error);
    if (error)
        throw RenderError ("cannot use the file '" + text + "': " + error.message());
    return fileOf (path);
}

/** --noise START:END or --noise auto. */
NoiseRequest parseNoiseRange (const std::string& text)
{
    // Example: "1.5:3" gives a range from 1.5 to 3 seconds, and "auto" asks for a search with no
    // range at all.
    NoiseRequest noise;
    if (text == "auto")
    {
        noise.kind = NoiseRequest::Kind::automatic;
        return noise;
    }

    const auto colon = text.find (':');
    // The message quotes the whole argument, not just the half that failed, so the user sees what
    // they typed.
    const auto number = [&] (const std::string& part)
    {
        const auto value = qen::state::parseFiniteDecimal (part);
        if (! value)
            throw CLI::ValidationError ("--noise", "takes START:END in seconds or 'auto', not '" + text + "'");
        return *value;
    };

    // Without a colon there is no START:END to split, so the text is refused before either half is
    // parsed.
    if (colon == std::string::npos)
        throw CLI::ValidationError ("--noise", "takes START:END in seconds or 'auto', not '" + text + "'");

    noise.kind = NoiseRequest::Kind::range;
    noise.start = number (text.substr (0, colon));
    // Everything after the first colon is parsed as END.
    noise.end = number (text.substr (colon + 1));
    return noise;
}

/** A value from 0 to 100, said in words people use. */
const CLI::Validator percent (
    [] (const std::string& text) -> std::string
    {
        // Text that is not a number becomes -1, so it fails the range test and gets the same
        // message; 0 and 100 themselves pass. An empty answer means valid, and the empty
        // description keeps --help free of validator text.
        const auto value = qen::state::parseFiniteDecimal (text).value_or (-1.0);
        return value >= 0.0 && value <= 100.0 ? std::string() : "must lie between 0 and 100, not '" + text + "'";
    },
    "");

/** A gain rule by its name, exactly as the other front ends take it. */
const CLI::Validator modeName (
    [] (const std::string& text) -> std::string
    { return qen::gainModeNamed (text) ? std::string() : "takes 'gate' or 'smooth', not '" + text + "'"; },
    "");

// Binds every option to a field of args; nothing is read until app.parse, which fills those fields
// in place.
void configure (CLI::App& app, Arguments& args)
{
    app.name (toolName);
    app.description ("Removes steady background noise (hiss, hum, room tone) from mono and stereo recordings\n"
                     "with the QEN VAZEZAV plug-in's own engine.\n\n"
                     "  vazezav-render [options] INPUT OUTPUT\n"
                     "  vazezav-render [options] --out-dir DIR INPUT...   (files or folders, searched recursively)\n"
                     "  vazezav-render --demo DIR\n\n"
                     "Reads WAV (also WAVE_FORMAT_EXTENSIBLE), RF64, W64, AIFF/AIFC, CAF, FLAC, Ogg Vorbis, Opus and MP3.\n"
                     "Writes the format the output's extension names:\n"
                     + OutputFormats::describeAll().toStdString());
    app.set_version_flag ("--version", std::string (toolName) + " " + JUCE_STRINGIFY (VAZEZAV_VERSION));
    // Parse errors are printed as one line with the tool's name in front, like every other error
    // the tool reports.
    app.failure_message ([] (const CLI::App*, const CLI::Error& e)
                         { return std::string (toolName) + ": " + e.what() + "\n"; });
    app.get_formatter()->column_width (30);

    app.add_option ("files", args.files, "INPUT OUTPUT (either may be - for standard input or output), or with --out-dir the inputs")
        ->type_name ("FILE...");

    const char* noiseGroup = "Noise profile (one of)";
    // CLI11 starts each line of a description in the same column.
    app.add_option ("--noise", args.noise,
                    "learn from this noise-only stretch of the input (seconds), or 'auto' to find one:\n"
                    "of the stretches with no hop more than 6 dB below the file's typical\n"
                    "quiet level (the 10th percentile of its 256-sample hop levels), which\n"
                    "passes over fades, pre-rolls, dropouts and silence, the one with the\n"
                    "lowest mean plus three standard deviations of its hop levels")
        ->type_name ("START:END|auto")
        ->group (noiseGroup);
    // ExistingFile is checked during parsing, so a missing noise file stops the run before any
    // audio is touched.
    app.add_option ("--noise-file", args.noiseFile, "learn from a noise-only recording at the input's sample rate")
        ->check (CLI::ExistingFile.description (""))
        ->type_name ("FILE")
        ->group (noiseGroup);
    app.add_option ("--profile", args.profile, "use a profile saved with --save-profile, or the one in a plug-in's saved state")
        ->check (CLI::ExistingFile.description (""))
        ->type_name ("FILE")
        ->group (noiseGroup);
    // The value must be a finite number of seconds from 0 on; learnAt stays empty when the option
    // is absent.
    app.add_option ("--learn-at", args.learnAt, "learn while processing, as pressing LEARN NOISE at that moment would")
        ->check (CLI::Validator (
            [] (const std::string& text) -> std::string
            {
                const auto value = qen::state::parseFiniteDecimal (text);
                return value && *value >= 0.0 ? std::string() : "takes a number of seconds from 0 on, not '" + text + "'";
            },
            ""))
        ->type_name ("SECONDS")
        ->group (noiseGroup);
    app.add_option ("--save-profile", args.saveProfile, "also write the learned profile to FILE (XML)")->type_name ("FILE")->group (noiseGroup);

    const char* processingGroup = "Processing";
    app.add_option ("--amount", args.settings.amount, "depth of the cut, 0-100 % of 40 dB")
        ->check (percent)
        ->type_name ("N")
        ->default_val (70)
        ->group (processingGroup);
    app.add_option ("--sensitivity", args.settings.sensitivity, "how far above the noise a bin must rise to pass, 0-100")
        ->check (percent)
        ->type_name ("N")
        ->default_val (40)
        ->group (processingGroup);
    // The callback dereferences gainModeNamed's result without testing it. This relies on modeName
    // having refused unknown names, since CLI11 runs an option's checks before its function.
    app.add_option_function<std::string> (
           "--mode", [&args] (const std::string& name) { args.settings.mode = *qen::gainModeNamed (name); },
           "gain rule: 'gate' turns down each bin below the noise times SENS and\n"
           "passes the rest whole; 'smooth' takes the noise down evenly, from each\n"
           "bin's speech-to-noise ratio over time, as far as AMOUNT allows")
        ->check (modeName)
        ->type_name ("gate|smooth")
        ->default_str ("gate")
        ->group (processingGroup);
    // CLI::Range keeps the size within 1 to 65536.
    app.add_option ("--block", args.settings.blockSize,
                    "block size fed to the processor; the output does not depend on it, but\n"
                    "with --learn-at, where the pass starts at the block that holds that\n"
                    "moment, as a click in a host does")
        ->check (CLI::Range (1, 65536).description (""))
        ->type_name ("N")
        ->default_val (512)
        ->group (processingGroup);
    app.add_flag ("--keep-latency", args.settings.keepLatency, "keep the plug-in's 1024-sample delay instead of compensating it")
        ->group (processingGroup);

    const char* outputGroup = "Output";
    app.add_flag ("--float", args.floatOutput, "write 32-bit float where the container has it")->group (outputGroup);
    app.add_flag ("--no-dither", args.noDither,
                  "round outputs of 16 bits or fewer without TPDF dither (every integer\n"
                  "output is rounded to the nearest step; by default those of 16 bits or\n"
                  "fewer get dither of one step, the same for the same input every run)")
        ->group (outputGroup);
    app.add_option ("--residual", args.residual, "also write what was removed (the input, aligned, minus the output)")
        ->type_name ("FILE")
        ->group (outputGroup);
    app.add_option ("--spectrogram", args.spectrogram, "also write a before/after spectrogram")->type_name ("FILE.png")->group (outputGroup);
    app.add_flag ("--quiet", args.quiet, "no progress bar, and in a batch no line per finished file")->group (outputGroup);

    const char* batchGroup = "Many files";
    app.add_option ("--out-dir", args.outDir,
                    "render every INPUT into this folder: a folder's files keep their place in it,\n"
                    "a file its path from the current folder (day1/a.wav becomes\n"
                    "DIR/day1/a.wav; one outside it keeps its whole path)")
        ->type_name ("DIR")
        ->group (batchGroup);
    // Any writable type is accepted here. The narrower set standard output can take is checked in
    // checkCombinations, once the output is known.
    app.add_option ("--format", args.format,
                    "write every output as this type instead of the input's; for standard output\n"
                    "(-): wav, w64, au, flac or raw")
        ->check (CLI::IsMember (OutputFormats::writableTypes()).description (""))
        ->type_name ("EXT")
        ->group (batchGroup);
    // The upper bound comes from BatchOptions::maxJobs, so Batch never gets more jobs than it
    // allows.
    app.add_option ("--jobs", args.jobs, "files rendered at once; one file, or fewer files than jobs, are cut into pieces rendered at once when the profile is fixed before rendering (default: the number of cores)")
        ->check (CLI::Range (1, BatchOptions::maxJobs).description (""))
        ->type_name ("N")
        ->group (batchGroup);
    app.add_flag ("--skip-existing", args.skipExisting, "leave outputs that already exist untouched, to resume a batch")
        ->group (batchGroup);

    app.add_option ("--demo", args.demo, "make a noisy example, clean it and write the files and a spectrogram into DIR")
        ->type_name ("DIR")
        ->group ("Other");

    // Not listed: what the bash completion is made from.
    app.add_flag ("--help-rows", args.helpRows)->group ("");
}

/** --help as rows that a script reads without guessing at layout, one per
    line, tab-separated: "option", its names and the kind of value it takes
    (empty for a flag); and "types", the output types.
*/
void printHelpRows (const CLI::App& app, std::ostream& out)
{
    // Options with an empty group (the hidden --help-rows) and options without names (the
    // positional files) are left out. Example row: "option\t--amount\tN". get_name gives all names
    // joined by commas, which become spaces.
    for (const auto* option : app.get_options())
    {
        const auto names = option->get_name (false, true);
        if (option->get_group().empty() || (option->get_lnames().empty() && option->get_snames().empty()))
            continue;
        std::string spaced = names;
        std::replace (spaced.begin(), spaced.end(), ',', ' ');
        // Only an option that expects at least one item gets a type name; a flag gets an empty
        // third field.
        out << "option\t" << spaced << "\t" << (option->get_items_expected_min() > 0 ? option->get_type_name() : "") << "\n";
    }
    out << "types";
    for (const auto& type : OutputFormats::writableTypes())
        out << "\t" << type;
    out << "\n";
}

/** Combinations that CLI11 would also check, checked here so that --help stays plain. */
void checkCombinations (const Arguments& args)
{
    // Each given option counts one. Example: --noise with --profile makes 2 and is refused, while
    // none at all makes 0 and is allowed.
    const int noiseOptions = (int) ! args.noise.empty() + (int) ! args.noiseFile.empty() + (int) ! args.profile.empty() + (int) args.learnAt.has_value();
    if (noiseOptions > 1)
        throw CLI::ValidationError ("give only one of --noise, --noise-file, --profile and --learn-at");

    // Only the single-file form with exactly two files can write to standard output.
    const bool toStandardOutput = args.outDir.empty() && args.files.size() == 2 && args.files[1] == standardStream;
    if (args.outDir.empty() && args.skipExisting)
        throw CLI::ValidationError ("--skip-existing works with --out-dir");
    if (args.outDir.empty() && ! args.format.empty() && ! toStandardOutput)
        throw CLI::ValidationError ("--format works with --out-dir, or with - (standard output) as the output");
    // Standard output takes only the types that streamTypes lists, a subset of what --format
    // otherwise accepts.
    if (toStandardOutput && ! args.format.empty() && ! OutputFormats::streamTypes().contains (juce::String (args.format)))
        throw CLI::ValidationError ("standard output can take wav, w64, au, flac or raw, not " + args.format);

    // Only the two positional files may be "-"; any other file option naming it is refused.
    for (const auto* side : { &args.noiseFile, &args.profile, &args.saveProfile, &args.residual, &args.spectrogram, &args.outDir })
        if (*side == standardStream)
            throw CLI::ValidationError ("only INPUT and OUTPUT can be - (standard input and output)");

    const bool fromStandardInput = args.outDir.empty() && ! args.files.empty() && args.files[0] == standardStream;
    // Auto detection reads the input twice, so it is refused here before standard input is read at
    // all.
    if (fromStandardInput && args.noise == "auto")
        throw CLI::ValidationError ("--noise auto reads the input twice, and standard input can be read only once: give --noise "
                                    "START:END within its first 60 s (or 2^24 frames), --noise-file, --profile or --learn-at");
}

/** The noise option shared by every file of the run; --noise-file is learned once, here. */
NoiseRequest noiseOptionFrom (const Arguments& args)
{
    // checkCombinations has already let through at most one noise option, so the order of these
    // tests picks nothing.
    if (! args.noise.empty())
        return parseNoiseRange (args.noise);

    NoiseRequest noise;
    if (! args.noiseFile.empty())
    {
        noise.kind = NoiseRequest::Kind::file;
        // Learned once before any input, so every file of a batch uses this profile. runBatch
        // relies on it when saving, since requestFrom allows --save-profile in a batch only with
        // --noise-file.
        noise.profile = RenderJob::learnFromFile (fileArgument (args.noiseFile));
    }
    else if (! args.profile.empty())
    {
        noise.kind = NoiseRequest::Kind::profile;
        noise.profile = ProfileFile::load (fileArgument (args.profile));
    }
    else if (args.learnAt)
    {
        noise.kind = NoiseRequest::Kind::learnAt;
        noise.learnAtSeconds = *args.learnAt;
    }
    // With no noise option the request keeps its default kind.
    return noise;
}

std::optional<juce::File> optionalFile (const std::string& text)
{
    // An empty string stays absent instead of being resolved to a path.
    return text.empty() ? std::nullopt : std::optional (fileArgument (text));
}

/** Every file the arguments name, for the run's plan. */
RunRequest requestFrom (const Arguments& args)
{
    RunRequest request;
    request.workingFolder = juce::File::getCurrentWorkingDirectory();
    request.noiseFile = optionalFile (args.noiseFile);
    request.profile = optionalFile (args.profile);
    request.saveProfile = optionalFile (args.saveProfile);
    request.residual = optionalFile (args.residual);
    request.spectrogram = optionalFile (args.spectrogram);

    if (args.outDir.empty())
    {
        // The single form needs exactly INPUT and OUTPUT.
        if (args.files.size() != 2)
            throw CLI::ValidationError ("expected INPUT and OUTPUT, or --out-dir DIR with the inputs (see --help)");
        request.standardInput = args.files[0] == standardStream;
        request.standardOutput = args.files[1] == standardStream;
        request.inputs.push_back (fileArgument (args.files[0]));
        request.output = fileArgument (args.files[1]);
        return request;
    }

    for (const auto& file : args.files)
        if (file == standardStream)
            throw CLI::ValidationError ("standard input (-) works in the single-file form, INPUT OUTPUT");

    // These options name one file each, which a batch of many outputs could not share.
    for (const auto& [value, option] : { std::pair{ &args.residual, "--residual" }, std::pair{ &args.spectrogram, "--spectrogram" } })
        if (! value->empty())
            throw CLI::ValidationError (std::string (option) + " names one file; it works in the single-file form");
    if (! args.saveProfile.empty() && args.noiseFile.empty())
        throw CLI::ValidationError ("--save-profile in a batch needs --noise-file: each file would learn its own profile");
    if (args.files.empty())
        throw CLI::ValidationError ("--out-dir needs at least one INPUT file or folder");

    for (const auto& file : args.files)
        request.inputs.push_back (fileArgument (file));
    request.outDir = fileArgument (args.outDir);
    // The plan gets an extension with its dot: "flac" becomes ".flac"; empty means each output
    // keeps its input's type.
    request.format = args.format.empty() ? juce::String() : "." + juce::String (args.format);
    return request;
}

// The plan holds one item here, INPUT to OUTPUT. options is taken by value, so the caller's common
// settings stay as they were. The exit status is 0 whenever RenderJob::run returns; main's
// handlers give the other statuses.
int runSingle (const Arguments& args, const RunPlan& plan, RenderOptions options)
{
    options.input = plan.items.front().input;
    options.output = plan.items.front().output;
    options.fromStandardInput = args.files[0] == standardStream;
    options.toStandardOutput = args.files[1] == standardStream;
    options.streamType = args.format;
    options.residual = optionalFile (args.residual);
    options.spectrogram = optionalFile (args.spectrogram);
    options.saveProfile = optionalFile (args.saveProfile);
    // The progress bar is drawn only on a terminal, so redirected standard error gets no control
    // characters.
    options.showProgress = ! args.quiet && ::isatty (STDERR_FILENO) != 0;
    options.mentionMissingNoise = true;
    // --jobs also serves one file, which may be cut into pieces rendered at once.
    options.threads = args.jobs;

    const auto result = RenderJob::run (options, std::cerr);
    std::cerr << RenderJob::describe (result) << "\n";
    return 0;
}

int runBatch (const Arguments& args, const RunPlan& plan, const RenderOptions& common)
{
    BatchOptions batch;
    batch.jobs = args.jobs;
    batch.skipExisting = args.skipExisting;
    batch.quiet = args.quiet;
    batch.common = common;

    // Said once for the whole batch, not once per file.
    if (common.noise.kind == NoiseRequest::Kind::none)
        std::cerr << toolName << ": " << RenderJob::noNoiseNote << "\n";

    const auto outDir = fileArgument (args.outDir);
    // The folder is made before any job starts, so no job has to create it.
    if (! outDir.isDirectory() && ! outDir.createDirectory())
        throw RenderError ("cannot create the output folder " + quoted (outDir));

    if (! args.saveProfile.empty())
        ProfileFile::save (fileArgument (args.saveProfile), *common.noise.profile);

    const auto summary = Batch::run (plan, batch, std::cerr);
    if (summary.interrupted)
    {
        std::cerr << toolName << ": interrupted; finished outputs kept, unfinished ones removed\n";
        // Finished outputs stay, so a rerun with --skip-existing can resume.
        return Interruption::exitStatus();
    }

    std::cerr << summary.describe() << "\n";
    // A batch with any failed file exits with 1, even when the others finished.
    return summary.failed > 0 ? 1 : 0;
}
} // namespace

/** Which of standard input, output and error were closed when the tool
    started. Each now leads to /dev/null, so that no file the tool opens
    takes its number and is read or written as that stream.
*/
std::array<bool, 3> reopenClosedStandardStreams()
{
    // fcntl fails with EBADF only for a descriptor that is not open. open takes the lowest free
    // number, and the loop goes from 0 upward, so each reopen lands on the closed stream. Example:
    // with only 1 closed, /dev/null becomes 1. main calls this first, before any file is opened.
    std::array<bool, 3> closed{};
    for (int fd = 0; fd < 3; ++fd)
    {
        closed[(size_t) fd] = ::fcntl (fd, F_GETFD) < 0 && errno == EBADF;
        if (closed[(size_t) fd])
            ::open ("/dev/null", O_RDWR); // the lowest free number: this one
    }
    return closed;
}

/** What the standard streams can be used for, checked before anything is read. */
void checkStandardStreams (const Arguments& args, const std::array<bool, 3>& closedAtStart)
{
    // Only the single-file form can use "-"; the batch form refuses it elsewhere.
    if (! args.outDir.empty() || args.files.size() != 2)
        return;
    if (args.files[0] == standardStream && closedAtStart[0])
        throw RenderError ("standard input is closed; there is nothing to read");
    if (args.files[1] == standardStream && closedAtStart[1])
        throw RenderError ("standard output is closed; there is nowhere to write");
    // Refusing a terminal keeps binary audio off the user's screen.
    if (args.files[1] == standardStream && ::isatty (STDOUT_FILENO) != 0)
        throw RenderError ("standard output is a terminal; send the audio to a file or a pipe (... - > out.wav, or ... - | next-tool)");
}

/** Help and rows for completion go to standard output: one that cannot take
    them (a full disk) fails the run, so that what a script makes of them is
    not cut short unnoticed. A reader that stopped early (`--help | head`)
    took what it wanted.
*/
int afterPrinting (int status)
{
    // The flush puts any write failure into the stream's state. EPIPE means the reader closed its
    // end early, which counts as success.
    std::cout.flush();
    if (std::cout || errno == EPIPE)
        return status;
    std::cerr << toolName << ": writing standard output failed: " << std::strerror (errno) << "\n";
    // A failed write turns success into 1 and leaves a failing status as it was.
    return status == 0 ? 1 : status;
}

/** An option given with nothing after it (`--noise ''`) is a mistake, not the option left out. */
void checkNothingIsEmpty (const CLI::App& app, const Arguments& args)
{
    // Everywhere else an empty string means "not given", so without this `--noise ''` would
    // quietly act as if it were left out.
    for (const auto& [option, value] : { std::pair{ "--noise", &args.noise }, std::pair{ "--noise-file", &args.noiseFile },
                                         std::pair{ "--profile", &args.profile }, std::pair{ "--save-profile", &args.saveProfile },
                                         std::pair{ "--residual", &args.residual }, std::pair{ "--spectrogram", &args.spectrogram },
                                         std::pair{ "--out-dir", &args.outDir }, std::pair{ "--format", &args.format },
                                         std::pair{ "--demo", &args.demo } })
        if (app.count (option) > 0 && value->empty())
            throw CLI::ValidationError (option, "needs a value");
    // A count above zero with no value means --learn-at appeared without seconds after it.
    if (app.count ("--learn-at") > 0 && ! args.learnAt)
        throw CLI::ValidationError ("--learn-at", "needs a number of seconds");
}

int main (int argc, char** argv)
{
    // Comes before anything that opens a file, so no file can take the number of a closed standard
    // stream.
    const auto closedAtStart = reopenClosedStandardStreams();
    Interruption::install();

    CLI::App app;
    Arguments args;
    configure (app, args);

    try
    {
        // CLI11 reports --help and --version as ParseErrors too; the first handler prints them and
        // returns their status.
        app.parse (argc, argv);
        if (args.helpRows)
        {
            printHelpRows (app, std::cout);
            // Help rows are printed before the emptiness check, so completion scripts get them
            // whatever else is on the line.
            return afterPrinting (0);
        }
        checkNothingIsEmpty (app, args);
    }
    catch (const CLI::ParseError& e)
    {
        // app.exit prints help, version or the error and returns the exit status; afterPrinting
        // then makes sure standard output took it.
        return afterPrinting (app.exit (e));
    }

    try
    {
        // The demo makes its own files, so it skips the checks and the plan that the render forms
        // need.
        if (! args.demo.empty())
        {
            if (! args.files.empty())
                throw CLI::ValidationError ("--demo takes no input or output files");

            // The pictures need JUCE's graphics classes; no window is opened.
            const juce::ScopedJuceInitialiser_GUI juce;
            runDemo (fileArgument (args.demo), args.settings, std::cout);
            return 0;
        }

        checkCombinations (args);
        checkStandardStreams (args, closedAtStart);
        // Every file of the run is known and checked before anything is read.
        const auto plan = RunPlan::make (requestFrom (args));

        RenderOptions common;
        common.settings = args.settings;
        common.floatOutput = args.floatOutput;
        common.dither = ! args.noDither;
        // The noise is learned only after the plan is made, so a bad output or folder fails before
        // --noise-file or --profile is read.
        common.noise = noiseOptionFrom (args);

        // Pictures need JUCE's graphics classes; no window is opened.
        std::optional<juce::ScopedJuceInitialiser_GUI> juce;
        // The graphics classes are set up only when a spectrogram is asked for.
        if (! args.spectrogram.empty())
            juce.emplace();

        return args.outDir.empty() ? runSingle (args, plan, common) : runBatch (args, plan, common);
    }
    catch (const CLI::ParseError& e)
    {
        // Catches the ValidationErrors that the checks after parsing throw, printed through the
        // same one-line failure message.
        return app.exit (e);
    }
    catch (const Interruption::Stopped&)
    {
        std::cerr << toolName << ": interrupted; unfinished outputs removed\n";
        // Interruption decides the exit status, the same one a batch interrupted midway returns.
        return Interruption::exitStatus();
    }
    catch (const std::exception& e)
    {
        // Every other failure is reported on one line and exits with 1.
        std::cerr << toolName << ": " << e.what() << "\n";
        return 1;
    }
}
