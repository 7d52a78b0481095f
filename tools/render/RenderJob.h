#pragma once

#include "tools/render/NoiseFinder.h"
#include "tools/render/StreamRenderer.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <ostream>

namespace qen::render
{

/** Where one render takes its noise profile from. */
struct NoiseOption
{
    enum class Kind
    {
        none,
        range,     // --noise START:END, seconds into the input
        automatic, // --noise auto
        file,      // --noise-file (learned before the render; see `profile`)
        profile,   // --profile
        learnAt,   // --learn-at SECONDS
    };

    Kind kind = Kind::none;
    double start = 0.0, end = 0.0;
    double learnAtSeconds = 0.0;
    /** The noise file or the profile file: never to be overwritten. */
    std::optional<juce::File> sourceFile;
    /** For file and profile: the profile to use. */
    std::optional<NoiseProfile> profile;
};

struct RenderOptions
{
    juce::File input, output;
    NoiseOption noise;
    RenderSettings settings;
    bool floatOutput = false;
    std::optional<juce::File> residual;
    std::optional<juce::File> spectrogram;
    std::optional<juce::File> saveProfile;
    bool showProgress = false;
    /** Says so when no noise option was given (once the input has been checked). */
    bool mentionMissingNoise = false;
};

struct RenderSummary
{
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    int numChannels = 0;
    double sampleRate = 0.0;
    std::optional<double> noiseLevelDbfs;
};

/** One file: checks everything it is given, learns or finds the noise,
    renders while streaming, and puts every output in place atomically.
    Problems are RenderErrors; those that can be known in advance (an output
    that would overwrite an input, an unknown output type) are raised before
    anything is read.
*/
class RenderJob
{
public:
    static RenderSummary run (const RenderOptions&, std::ostream& messages);

    /** Learns the profile of a noise-only file, for --noise-file. */
    static NoiseProfile learnFromFile (const juce::File& noiseFile, const RenderSettings&);

    static constexpr const char* noNoiseNote = "no noise given (--noise, --noise-file, --profile or --learn-at): the placeholder "
                                               "profile passes the audio almost unchanged; --noise auto finds a noise-only stretch by itself";

    /** The one-line summary printed at the end. */
    static std::string describe (const RenderSummary&);
};

} // namespace qen::render
