/*
 * Turns a run's request into the list of files to render and refuses, before any work, a run whose
 * outputs would overwrite a file it reads or land two outputs on one file. listItems makes each
 * input into an Item with its output and any problem, scanning folders recursively. make then
 * claims every input, a redirected standard input, the noise file and the profile, and checks each
 * output against all claims before claiming it too, so outputs also clash with one another. Two
 * names are taken as one file when their canonical paths, their device and inode, or their
 * lower-cased paths match.
 */
#include "tools/render/RunPlan.h"

#include "offline/AtomicOutput.h"
#include "tools/render/RenderError.h"
#include "tools/render/files/FilePath.h"
#include "tools/render/files/SoundFile.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace qen::render
{
namespace
{
    namespace fs = std::filesystem;

    /** One file the run reads or writes, and the ways two names can be one file. */
    struct Resolved
    {
        juce::File file;
        std::string role; // "an input", "the output of 'x.wav'", "--save-profile"…
        // weakly_canonical path, or the raw path when that fails; matched first by clash.
        std::string canonical;
        std::string folded;   // the canonical path in lower case
        std::string identity; // "device:inode", empty while the file does not exist
        // True for outputs; chooses the wording of clashMessage when this claim is the earlier
        // one.
        bool written = false;

        std::string describe() const { return quoted (file) + " (" + role + ")"; }
    };

    std::string canonicalPath (const juce::File& file)
    {
        std::error_code error;
        const auto path = fs::weakly_canonical (fs::path (file.getFullPathName().toStdString()), error);
        // weakly_canonical resolves the existing part of the path, so an output that does not
        // exist yet still gets a comparable path.
        return error ? file.getFullPathName().toStdString() : path.string();
    }

    Resolved resolve (const juce::File& file, std::string role)
    {
        // identity is filled only when stat succeeds, so a file not yet created can match only by
        // path or case-folded path.
        Resolved r{ file, std::move (role), canonicalPath (file), {}, {} };
        r.folded = juce::String (r.canonical).toLowerCase().toStdString();
        struct stat info
        {
        };
        if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
            r.identity = std::to_string (info.st_dev) + ":" + std::to_string (info.st_ino);
        return r;
    }

    /** The regular file behind an open descriptor (standard input or
        output redirected from or to a file), which the run must treat as
        the file it is.
    */
    std::optional<Resolved> resolveDescriptor (int fd, std::string role)
    {
        struct stat info
        {
        };
        // Only a regular file behind the descriptor can clash; a pipe or terminal gives nothing to
        // claim.
        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
            return std::nullopt;

        char target[4096]{};
        const auto link = "/proc/self/fd/" + std::to_string (fd);
        // On Linux the /proc link gives the file's path; if readlink fails, the link's own path is
        // used, and the inode from fstat still matches.
        const auto length = ::readlink (link.c_str(), target, sizeof (target) - 1);
        const auto path = length > 0 ? std::string (target, (size_t) length) : link;

        Resolved r{ juce::File (path), std::move (role), path, {}, {} };
        r.folded = juce::String (path).toLowerCase().toStdString();
        r.identity = std::to_string (info.st_dev) + ":" + std::to_string (info.st_ino);
        return r;
    }

    /** Pipes, devices and sockets are no recordings to render in a batch:
        opening one may wait for a writer that never comes.
    */
    bool isRegularFile (const juce::File& file)
    {
        struct stat info
        {
        };
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    }

    bool isInside (const std::string& path, const std::string& folder)
    {
        // The separator check keeps "/a/bc" from counting as inside "/a/b".
        return path.size() > folder.size() && path.compare (0, folder.size(), folder) == 0 && path[folder.size()] == '/';
    }

    bool isHidden (const juce::File& file, const juce::File& root)
    {
        // Walks up to the scanned folder or the file system's root; a name starting with '.'
        // anywhere below the folder hides the file.
        for (auto f = file; f != root && f != f.getParentDirectory(); f = f.getParentDirectory())
            if (f.getFileName().startsWithChar ('.'))
                return true;
        return false;
    }

    /** Where a file argument's output goes: its path relative to the working
        folder, or its whole path when it lies outside.
    */
    juce::String placeOfFileArgument (const juce::File& input, const juce::File& workingFolder)
    {
        // E.g. working folder /home/u: /home/u/rec/a.wav gives "rec/a.wav", and /data/a.wav gives
        // "data/a.wav", placed under the output folder.
        if (input.isAChildOf (workingFolder))
            return input.getRelativePathFrom (workingFolder);
        return input.getFullPathName().trimCharactersAtStart (juce::File::getSeparatorString());
    }

    juce::File outputAt (const RunRequest& request, const juce::String& place)
    {
        auto output = request.outDir->getChildFile (place);
        // A requested format replaces the input's extension.
        return request.format.isNotEmpty() ? output.withFileExtension (request.format) : output;
    }

    std::string writableProblem (const juce::File& output)
    {
        if (! OutputFormats::isWritable (output.getFileExtension()))
            return "cannot write " + quoted (output) + ": the output must end in .wav, .w64, .aif, .aiff, .caf, .au, .raw, .flac, .ogg, .opus or .mp3";
        if (output.isDirectory())
            return "its output " + quoted (output) + " is a folder";
        // A problem from AtomicOutput is reported only when the output's parent folder already
        // exists.
        if (const auto problem = offline::AtomicOutput::problemWith (pathOf (output)); ! problem.empty() && output.getParentDirectory().isDirectory())
            return problem;
        return {};
    }

    /** The audio files of a folder argument, in a stable order. */
    void scanFolder (const juce::File& folder, const RunRequest& request, std::vector<RunPlan::Item>& items)
    {
        const auto outDir = request.outDir ? canonicalPath (*request.outDir) : std::string();
        // When the output folder lies inside the scanned folder, files already in it are skipped
        // so earlier outputs are not taken as inputs.
        const bool outDirInside = ! outDir.empty() && isInside (outDir, canonicalPath (folder));

        auto found = folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::noCycles);
        // Sorted for a stable order; noCycles keeps followed links from looping.
        found.sort();
        const auto countBefore = items.size();

        for (const auto& file : found)
        {
            if (! OutputFormats::readableExtensions().contains (file.getFileExtension(), true) || isHidden (file, folder)
                || ! isRegularFile (file))
                continue;
            if (outDirInside && isInside (canonicalPath (file), outDir))
                continue;

            const auto output = outputAt (request, file.getRelativePathFrom (folder));
            items.push_back ({ file, output, writableProblem (output) });
        }

        // A folder that gives no audio file still yields an item, holding the folder and its
        // problem.
        if (items.size() == countBefore)
            items.push_back ({ folder, {}, "no audio files in " + quoted (folder) });
    }

    std::vector<RunPlan::Item> listItems (const RunRequest& request)
    {
        std::vector<RunPlan::Item> items;

        // The single form: one input file or standard input to one output file or standard output;
        // its output checks come from checkSingleOutputs.
        if (request.output)
        {
            const auto input = request.standardInput ? juce::File() : request.inputs.front();
            if (! request.standardInput && ! input.existsAsFile())
                throw RenderError ("cannot open " + quoted (input) + ": no such file");
            // A default juce::File stands for standard input or standard output in the item.
            items.push_back ({ input, request.standardOutput ? juce::File() : *request.output, {} });
            return items;
        }

        for (const auto& input : request.inputs)
        {
            if (input.isDirectory())
                scanFolder (input, request, items);
            else if (input.existsAsFile() && ! isRegularFile (input))
                items.push_back ({ input, {}, quoted (input) + " is not a regular file (a pipe or a device); give it as the single INPUT" });
            else if (input.existsAsFile())
            {
                const auto output = outputAt (request, placeOfFileArgument (input, request.workingFolder));
                items.push_back ({ input, output, writableProblem (output) });
            }
            else
                items.push_back ({ input, {}, "cannot open " + quoted (input) + ": no such file or folder" });
        }

        return items;
    }

    /** Outputs of the single form must have a folder to go into and a type to be written as. */
    void checkSingleOutputs (const RunRequest& request)
    {
        std::vector<juce::File> outputs;
        if (! request.standardOutput)
            outputs.push_back (*request.output);
        for (const auto& side : { request.residual, request.spectrogram, request.saveProfile })
            if (side)
                outputs.push_back (*side);

        for (const auto& file : outputs)
            if (const auto problem = offline::AtomicOutput::problemWith (pathOf (file)); ! problem.empty())
                throw RenderError (problem);

        // Only audio outputs need a writable type; standard output has no file, so it is skipped.
        for (const auto& audio : { request.standardOutput ? std::nullopt : request.output, request.residual })
            if (audio && ! OutputFormats::isWritable (audio->getFileExtension()))
                throw RenderError (writableProblem (*audio));

        if (request.spectrogram && ! request.spectrogram->hasFileExtension ("png"))
            throw RenderError ("the spectrogram must be a .png file");
    }

    /** Files already claimed by the run, looked up by each kind of sameness. */
    class Claims
    {
    public:
        /** The claim that `file` is one file with, or null. */
        const Resolved* clash (const Resolved& file) const
        {
            // Looks up the canonical path, then device and inode, then the lower-cased path; an
            // empty key never matches, which leaves nonexistent files to the path checks.
            for (const auto& [index, key] : { std::pair{ &byPath, &file.canonical }, std::pair{ &byIdentity, &file.identity },
                                              std::pair{ &byFoldedPath, &file.folded } })
                if (const auto found = index->find (*key); ! key->empty() && found != index->end())
                    return &all[found->second];
            return nullptr;
        }

        void add (Resolved file)
        {
            // all is a deque, so pointers returned by clash stay valid as claims are added.
            const auto index = all.size();
            // emplace keeps the first claim under a key that repeats.
            byPath.emplace (file.canonical, index);
            byFoldedPath.emplace (file.folded, index);
            if (! file.identity.empty())
                byIdentity.emplace (file.identity, index);
            all.push_back (std::move (file));
        }

    private:
        std::deque<Resolved> all;
        std::unordered_map<std::string, size_t> byPath, byIdentity, byFoldedPath;
    };

    /** One line naming both files. */
    std::string clashMessage (const Resolved& output, const Resolved& earlier)
    {
        // Same file when paths or inodes match; otherwise the match came from the lower-cased path
        // alone.
        const bool sameFile = output.canonical == earlier.canonical || (! output.identity.empty() && output.identity == earlier.identity);
        const auto both = output.describe() + " and " + earlier.describe();
        // An earlier claim that was not written is something the run reads, so the output would
        // overwrite it.
        if (! earlier.written)
            return sameFile ? output.describe() + " is " + earlier.describe() + "; refusing to overwrite it"
                            : both + " differ only in case, which is one file on some volumes; refusing to overwrite it";
        return sameFile ? both + " are the same file" : both + " differ only in case, which is one file on some volumes";
    }
} // namespace

RunPlan RunPlan::make (const RunRequest& request)
{
    // A request has exactly one of a single output and an output folder.
    jassert (request.output.has_value() != request.outDir.has_value());

    RunPlan plan;
    plan.items = listItems (request);
    if (request.output)
        checkSingleOutputs (request);

    // Folders are problems only when they hold no audio file.
    const bool anyAudio = std::any_of (plan.items.begin(), plan.items.end(), [] (const Item& i)
                                       { return i.problem.empty(); });
    const bool onlyEmptyFolders = std::all_of (plan.items.begin(), plan.items.end(), [] (const Item& i)
                                               { return i.input.isDirectory(); });
    if (! anyAudio && onlyEmptyFolders)
    {
        juce::StringArray places;
        for (const auto& input : request.inputs)
            places.add (quoted (input));
        throw RenderError ("no audio files in " + places.joinIntoString (", ").toStdString());
    }

    // What the run reads first; then every output, each checked against all
    // that came before it.
    Claims claims;
    // Inputs are claimed first, including items with a problem, as long as the file exists.
    for (const auto& item : plan.items)
        if (item.input.existsAsFile())
            claims.add (resolve (item.input, "an input"));
    if (request.standardInput)
        if (auto redirected = resolveDescriptor (STDIN_FILENO, "standard input"))
            claims.add (std::move (*redirected));
    if (request.noiseFile)
        claims.add (resolve (*request.noiseFile, "the noise file"));
    if (request.profile)
        claims.add (resolve (*request.profile, "the profile"));

    std::vector<Resolved> outputs;
    // Only items without a problem that have an output file; the standard output item's output is
    // empty and is covered by the descriptor below.
    for (const auto& item : plan.items)
        if (item.problem.empty() && item.output != juce::File())
            outputs.push_back (resolve (item.output, "the output of " + (item.input == juce::File() ? std::string ("standard input") : quoted (item.input))));
    if (request.standardOutput)
        if (auto redirected = resolveDescriptor (STDOUT_FILENO, "standard output"))
            outputs.push_back (std::move (*redirected));
    if (request.residual)
        outputs.push_back (resolve (*request.residual, "--residual"));
    if (request.spectrogram)
        outputs.push_back (resolve (*request.spectrogram, "--spectrogram"));
    if (request.saveProfile)
        outputs.push_back (resolve (*request.saveProfile, "--save-profile"));

    // Each output is checked against every input and every earlier output, then claimed, so the
    // first clash found throws.
    for (auto& output : outputs)
    {
        output.written = true;
        if (const auto* earlier = claims.clash (output))
            throw RenderError (clashMessage (output, *earlier));
        claims.add (std::move (output));
    }

    return plan;
}

} // namespace qen::render
