#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace qen::render
{

/** The files a run was asked to read and write, as the command line names them. */
struct RunRequest
{
    /** Files, and in the folder form also folders (searched recursively). */
    std::vector<juce::File> inputs;
    /** The single form's OUTPUT. */
    std::optional<juce::File> output;
    /** The single form reads standard input (`-`), or writes standard output. */
    bool standardInput = false, standardOutput = false;
    /** The folder form's --out-dir. */
    std::optional<juce::File> outDir;
    /** An extension for every output (".flac"), or empty to keep each input's. */
    juce::String format;
    /** File arguments keep their place relative to this folder under the output folder. */
    juce::File workingFolder;

    std::optional<juce::File> noiseFile, profile;                 // read
    std::optional<juce::File> saveProfile, residual, spectrogram; // written
};

/** Every file of a run, resolved and checked before anything is read or
    written.

    Outputs under --out-dir: the audio files of a folder argument keep their
    place inside that folder; a file argument keeps its path relative to the
    current folder (`day1/take1.flac` becomes `DIR/day1/take1.flac`), or, when
    it lies outside the current folder, its whole path (`/data/t.wav` becomes
    `DIR/data/t.wav`). Two different file arguments therefore never share an
    output, even across separate runs. An output folder inside an input
    folder is left out of that folder's scan; hidden files are never inputs.

    Each file is known by its canonical path (links resolved) and, where it
    exists, its device and inode. The run is refused, with one line naming
    both files, when an output is one of the run's inputs or side files (the
    noise file, the profile), when two outputs are one file, or when two
    outputs, or an output and an input, differ only in case (they are one
    file on a case-insensitive volume).
*/
class RunPlan
{
public:
    struct Item
    {
        /** Empty for standard input or output. */
        juce::File input, output;
        /** Set when this file cannot be rendered (missing, an unwritable type): it fails alone. */
        std::string problem;
    };

    /** Throws a RenderError for a run that must not start: a clash, an
        output that cannot be placed, or inputs with no audio file at all.
    */
    static RunPlan make (const RunRequest&);

    std::vector<Item> items;
};

} // namespace qen::render
