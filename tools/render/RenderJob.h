#pragma once

#include "offline/NoiseFinder.h"
#include "tools/render/StreamRenderer.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <ostream>

namespace qen::render
{

/** Where a run takes its noise profile from, as the command line asks it;
    each file's render resolves it into a NoiseChoice.
*/
struct NoiseRequest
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
    /** For file and profile: the profile to use. */
    std::optional<NoiseProfile> profile;
};

/** One file's render. The paths have been checked by the run's plan. */
struct RenderOptions
{
    juce::File input, output;
    /** Read standard input instead of `input`; write standard output
        instead of `output`, as `streamType` says ("wav", "w64", "au", "flac"
        or "raw"; empty for the input's type where a stream can carry it).
    */
    bool fromStandardInput = false, toStandardOutput = false;
    juce::String streamType;
    NoiseRequest noise;
    RenderSettings settings;
    bool floatOutput = false;
    /** TPDF dither for integer outputs of 16 bits or fewer. */
    bool dither = true;
    std::optional<juce::File> residual;
    std::optional<juce::File> spectrogram;
    std::optional<juce::File> saveProfile;
    bool showProgress = false;
    /** Says so when no noise option was given (once the input has been checked). */
    bool mentionMissingNoise = false;
    /** Cores this file may use. With a profile fixed before the render, an
        uncompressed input and no residual or spectrogram, the file is cut
        into that many pieces, rendered at once; the output is the same.
    */
    int threads = 1;
};

/** One file: learns or finds the noise, renders while streaming, and puts
    every output in place atomically. Problems are RenderErrors; an output
    type that cannot hold the input is known before the render starts.
*/
class RenderJob
{
public:
    static RenderResult run (const RenderOptions&, std::ostream& messages);

    /** Learns the profile of a noise-only file, for --noise-file. */
    static NoiseProfile learnFromFile (const juce::File& noiseFile);

    /** The stretch that --noise auto learns from (see offline::NoiseFinder);
        reads the whole source. Throws a RenderError when there is none.
    */
    static offline::NoiseFinder::Stretch findNoise (AudioSource&, double sampleRate);

    /** How far into a stream (standard input) a noise range may reach: that
        much is held in memory, since a stream cannot be read twice.
    */
    static constexpr double streamLeadInSeconds = 60.0;

    /** How far into a stream at this rate a noise range may reach: the
        lead-in, or as much as HeldStart holds, whichever is shorter.
    */
    static double streamLeadIn (double sampleRate);

    static constexpr const char* noNoiseNote = "no noise given (--noise, --noise-file, --profile or --learn-at): the placeholder "
                                               "profile passes the audio almost unchanged; --noise auto finds a noise-only stretch by itself";

    /** The one-line summary printed at the end. */
    static std::string describe (const RenderResult&);

    /** "-52.1 dBFS": a profile's level as the plug-in's status line gives it, with one decimal. */
    static std::string levelText (const NoiseProfile&);
};

} // namespace qen::render
