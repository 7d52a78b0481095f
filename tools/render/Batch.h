#pragma once

#include "offline/TemporaryFiles.h"
#include "tools/render/RenderJob.h"
#include "tools/render/RunPlan.h"

#include <juce_core/juce_core.h>

#include <ostream>
#include <vector>

namespace qen::render
{

struct BatchOptions
{
    int jobs = 1;
    bool skipExisting = false;
    bool quiet = false;
    /** Noise, settings and --float, the same for every file. */
    RenderOptions common;

    /** The most files a run renders at once. */
    static constexpr int maxJobs = 1024;
    /** A job writes its outputs (audio, residual, spectrogram, profile) before it puts any in place. */
    static constexpr int mostOutputsPerJob = 4;
    static_assert (offline::TemporaryFiles::mostTracked >= maxJobs * mostOutputsPerJob, "every job's temporary files are tracked");
};

/** What a run of many files did, in all. */
struct RunSummary
{
    int done = 0, skipped = 0, failed = 0;
    double audioSeconds = 0.0;
    double cpuSeconds = 0.0;
    bool interrupted = false;

    std::string describe() const;
};

/** Renders the files of a plan, several at once. Each file is one
    RenderJob; a file that fails is reported on its own line and the others
    go on.
*/
struct Batch
{
    static RunSummary run (const RunPlan&, const BatchOptions&, std::ostream& messages);
};

} // namespace qen::render
