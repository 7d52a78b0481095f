#pragma once

#include "tools/render/RenderJob.h"

#include <juce_core/juce_core.h>

#include <ostream>
#include <vector>

namespace qen::render
{

struct BatchOptions
{
    /** Files and folders; folders are searched recursively for audio files. */
    std::vector<juce::File> inputs;
    juce::File outDir;
    /** An output extension for every file (".flac"), or empty to keep each input's. */
    juce::String format;
    int jobs = 1;
    bool skipExisting = false;
    bool quiet = false;
    /** Noise, settings and --float, the same for every file. */
    RenderOptions common;
};

struct BatchSummary
{
    int done = 0, skipped = 0, failed = 0;
    double audioSeconds = 0.0;
    double cpuSeconds = 0.0;
    bool interrupted = false;

    std::string describe() const;
};

/** Renders many files, several at once. Each file is one RenderJob; a file
    that fails is reported on its own line and the others go on. Outputs
    keep the inputs' names (and, under a folder, their place in it) in the
    output folder, and their formats unless another is asked for.
*/
class Batch
{
public:
    struct Item
    {
        juce::File input, output;
        /** Set when the file cannot be planned (missing, or a clash). */
        std::string problem;
    };

    /** The files a batch would render, in a stable order. */
    static std::vector<Item> plan (const BatchOptions&);

    static BatchSummary run (const BatchOptions&, std::ostream& messages);
};

} // namespace qen::render
