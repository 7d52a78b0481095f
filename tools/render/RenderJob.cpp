/*
 * Renders one file from start to finish. run opens the input once and creates the audio outputs
 * first, so an unwritable type or folder fails before any work. chooseNoise then turns the command
 * line's NoiseRequest into a NoiseChoice, learning from the input where asked, and one engine
 * recipe is built from it. renderAudio either streams through a single engine or cuts the file
 * into pieces rendered on several threads, with a Tee passing each rendered block to the output
 * and to the spectrogram. Every output is fully written before any is committed, and HeldStart
 * keeps a stream's start in memory so it can be learned from and then rendered.
 */
#include "tools/render/RenderJob.h"

#include "offline/AtomicOutput.h"
#include "tools/render/HeldStart.h"
#include "tools/render/Interruption.h"
#include "tools/render/PieceRenderer.h"
#include "tools/render/ProfileFile.h"
#include "tools/render/RenderError.h"
#include "tools/render/Spectrogram.h"
#include "tools/render/files/AudioOutput.h"
#include "tools/render/files/FilePath.h"
#include "tools/render/files/FileStreams.h"
#include "tools/render/files/SoundFile.h"

#include <juce_graphics/juce_graphics.h>


#include <cmath>
#include <iomanip>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace qen::render
{
namespace
{
    // Words for a learning requirement: the time in seconds, then the raw sample count and the
    // rate, e.g. 24000 samples at 48000 Hz gives the seconds text for 0.5 followed by "(24000
    // samples at" and the hertz text.
    std::string learningNeed (double sampleRate, int64_t samples)
    {
        return seconds ((double) samples / sampleRate) + " (" + std::to_string (samples) + " samples at " + hertz (sampleRate) + ")";
    }

    /** Reads a noise stretch of the input and learns from it. */
    NoiseProfile learnFromRange (const FileSource& input, int64_t first, int64_t count)
    {
        // A separate FileSource over the input's already opened file, covering only frames first
        // to first + count.
        FileSource stretch (input.file().openFile(), first, count);
        return StreamRenderer::learn (stretch, input.info().sampleRate);
    }

    /** The lead-in a noise range on a stream must end within, in words. */
    std::string leadIn (double rate)
    {
        // The limit drops below 60 s only when HeldStart's frame cap is reached first at this
        // rate; the message then shows two decimals and names the cap in frames, otherwise it
        // gives whole seconds.
        const auto limit = RenderJob::streamLeadIn (rate);
        return limit < RenderJob::streamLeadInSeconds ? seconds (limit, 2) + " (" + std::to_string (HeldStart::mostFrames) + " frames at "
                                                            + hertz (rate) + ")"
                                                      : seconds (limit, 0);
    }

    // Checks the request against this input and returns a NoiseChoice. For none it returns the
    // choice as constructed. Range and automatic learn a profile here, file and profile copy the
    // profile the request already carries, and learnAt only marks the sample at which the render
    // is to learn. Any request that cannot work with this input throws a RenderError before audio
    // is rendered.
    NoiseChoice chooseNoise (const RenderOptions& options, FileSource& source, HeldStart& start, std::ostream& messages)
    {
        const auto& input = source.info();
        const auto& noise = options.noise;
        const double rate = input.sampleRate;
        const double duration = (double) input.numFrames / rate;
        // The fewest samples learning takes at this rate; every stretch is checked against it so
        // the error can name the shortfall and the need.
        const auto needed = StreamRenderer::samplesNeededToLearn (rate);
        NoiseChoice choice;

        switch (noise.kind)
        {
            case NoiseRequest::Kind::none:
                return choice;

            case NoiseRequest::Kind::range:
            {
                // A stream's start is held in memory up to the end of the range.
                if (! input.lengthKnown)
                {
                    // On a stream the length is unknown, so only the range's own shape is checked
                    // before anything is held; the negated test also rejects NaN.
                    if (! (noise.start >= 0.0 && noise.end > noise.start))
                        throw RenderError ("the noise range " + seconds (noise.start, 2) + " to " + seconds (noise.end, 2)
                                           + " is not a stretch of time from 0 on");
                    // The range end in frames is how much of the stream must be held, e.g. an end
                    // of 2.5 s at 48000 Hz gives 120000 frames.
                    const auto frames = std::llround (noise.end * rate);
                    // Both the 60-second lead-in and HeldStart's frame cap must hold; the negated
                    // comparison also refuses a NaN end.
                    if (! (noise.end <= RenderJob::streamLeadInSeconds) || frames > HeldStart::mostFrames)
                        throw RenderError ("standard input can be read only once: a noise range on it must end within its first "
                                           + leadIn (rate) + ", not at " + seconds (noise.end, 2));
                    // The check below uses the length actually held, which covers a stream that
                    // ends before the requested frame count.
                    const auto& leadIn = start.hold ((int) frames);
                    const double held = (double) leadIn.getNumSamples() / rate;
                    if (! (noise.start >= 0.0 && noise.end > noise.start && noise.end <= held + 1e-9))
                        throw RenderError ("the noise range " + seconds (noise.start, 2) + " to " + seconds (noise.end, 2)
                                           + " does not lie inside the input, which ended after " + seconds (held, 2));
                    // count runs from the start frame to the end of what was held, e.g. start 0.5
                    // s at 48000 Hz gives first 24000 and, with 120000 frames held, count 96000.
                    const auto first = (int) std::llround (noise.start * rate);
                    const auto count = leadIn.getNumSamples() - first;
                    if (count < needed)
                        throw RenderError ("the noise range is " + seconds ((double) count / rate) + " long; learning needs at least "
                                           + learningNeed (rate, needed));
                    // Learning reads the held buffer rather than the stream, so those frames are
                    // still there for the render, which takes the held start first.
                    BufferSource stretch (leadIn, first, count);
                    choice.profile = StreamRenderer::learn (stretch, rate);
                    break;
                }

                // The 1e-9 allowance lets an end given as exactly the duration pass despite
                // rounding in numFrames / rate.
                if (! (noise.start >= 0.0 && noise.end > noise.start && noise.end <= duration + 1e-9))
                    throw RenderError ("the noise range " + seconds (noise.start, 2) + " to " + seconds (noise.end, 2)
                                       + " does not lie inside the input, which is " + seconds (duration, 2) + " long");

                const auto first = (int64_t) std::llround (noise.start * rate);
                // last is clamped because rounding end * rate can land one frame past the input
                // when the end sits at the tolerance limit.
                const auto last = std::min<int64_t> (input.numFrames, std::llround (noise.end * rate));
                if (last - first < needed)
                    throw RenderError ("the noise range is " + seconds ((double) (last - first) / rate) + " long; learning needs at least "
                                       + learningNeed (rate, needed));

                choice.profile = learnFromRange (source, first, last - first);
                break;
            }

            case NoiseRequest::Kind::automatic:
            {
                // Automatic search needs one pass to scan the whole input and another to read the
                // chosen stretch, which a stream cannot give.
                if (! input.lengthKnown)
                    throw RenderError ("--noise auto reads the input twice, and standard input can be read only once: give --noise "
                                       "START:END within its first "
                                       + leadIn (rate) + ", --noise-file, --profile or --learn-at");
                if (input.numFrames < needed)
                    throw RenderError ("the input is " + seconds (duration) + " long; finding the noise needs at least "
                                       + learningNeed (rate, needed));

                // The scan reads the whole input through its own FileSource; the stretch it picks
                // is then read again through learnFromRange.
                FileSource scan (source.file().openFile());
                const auto stretch = RenderJob::findNoise (scan, rate);
                choice.profile = learnFromRange (source, stretch.start, stretch.length);
                // The stretch in seconds with two decimals, e.g. start 96000 and length 48000 at
                // 48000 Hz gives "2.00 to 3.00 s".
                std::ostringstream where;
                where << std::fixed << std::setprecision (2) << (double) stretch.start / rate << " to "
                      << (double) (stretch.start + stretch.length) / rate << " s";
                messages << options.input.getFileName() << ": learned from " << where.str() << ", noise "
                         << RenderJob::levelText (choice.profile) << "\n";
                break;
            }

            case NoiseRequest::Kind::file:
            case NoiseRequest::Kind::profile:
                // For these kinds the profile was learned or loaded before the render and travels
                // in the request.
                jassert (noise.profile.has_value());
                choice.profile = *noise.profile;
                break;

            case NoiseRequest::Kind::learnAt:
            {
                // A stream's length is known only at its end, where the
                // render checks that the pass ended.
                if (! input.lengthKnown)
                {
                    // On a stream only the sign can be checked; a NaN time also fails this test.
                    if (! (noise.learnAtSeconds >= 0.0))
                        throw RenderError ("--learn-at must not be negative");
                    choice.kind = NoiseChoice::Kind::learnAtTime;
                    // floor keeps the learn sample at or before the requested time, e.g. 1.2345 s
                    // at 48000 Hz gives sample 59256.
                    choice.learnAtSample = (int64_t) std::floor (noise.learnAtSeconds * rate);
                    return choice;
                }

                if (! (noise.learnAtSeconds >= 0.0 && noise.learnAtSeconds < duration))
                    throw RenderError ("--learn-at " + seconds (noise.learnAtSeconds, 2) + " lies outside the input, which is "
                                       + seconds (duration, 2) + " long");

                choice.kind = NoiseChoice::Kind::learnAtTime;
                choice.learnAtSample = (int64_t) std::floor (noise.learnAtSeconds * rate);

                const int blockSize = options.settings.blockSize;
                // Measured from the block boundary at or before the learn sample: with sample
                // 59256 and blocks of 512, integer division gives 58880, so a 480000-frame input
                // leaves 421120 frames.
                const int64_t remaining = input.numFrames - choice.learnAtSample / blockSize * blockSize;
                const auto afterRequest = StreamRenderer::samplesNeededAfterLearnRequest (rate);
                if (remaining < afterRequest)
                    throw RenderError ("--learn-at " + seconds (noise.learnAtSeconds, 2) + " leaves " + seconds ((double) remaining / rate)
                                       + " of input; the learning pass needs " + learningNeed (rate, afterRequest));
                return choice;
            }
        }

        // Reached only by range, automatic, file and profile, each of which has set
        // choice.profile.
        choice.kind = NoiseChoice::Kind::profile;
        return choice;
    }

    /** Passes every block on to several sinks. */
    class Tee final : public AudioSink
    {
    public:
        // Null sinks are skipped, so callers can pass optional targets without testing them first.
        void add (AudioSink* sink)
        {
            if (sink != nullptr)
                sinks.push_back (sink);
        }

        // Each sink gets the same block, in the order the sinks were added.
        void write (const juce::AudioBuffer<float>& block, int startSample, int numFrames) override
        {
            for (auto* sink : sinks)
                sink->write (block, startSample, numFrames);
        }

    private:
        // Borrowed, not owned: each sink must outlive the writes made through the Tee.
        std::vector<AudioSink*> sinks;
    };

    /** Pieces of about this length keep the writing close behind the
        rendering; shorter ones are not worth a warm-up of their own.
    */
    constexpr double pieceSeconds = 20.0, shortestPieceSeconds = 10.0;

    /** The render on one engine, or cut into pieces on several cores where
        that gives the same bytes: a profile fixed before the render, no
        residual or spectrogram (they follow the whole stream), and an input
        whose length and positions are exact (PCM or float). Either way the
        engines come from the one recipe. Returns the result with the CPU
        time of the threads it started, not of this one.
    */
    RenderResult renderAudio (const RenderOptions& options, FileSource& input, AudioSource& audio, const EngineRecipe& recipe,
                              const NoiseChoice& noise, const RenderTargets& targets, const StreamRenderer::Progress& progress)
    {
        const auto& info = input.info();
        // Splitting needs more than one thread, a noise choice and mode PieceRenderer accepts, no
        // residual or input spectrogram target, and an input whose length is exact.
        const bool splittable = options.threads > 1 && PieceRenderer::canSplit (noise, recipe.settings().mode) && targets.residual == nullptr
                                && targets.input == nullptr && input.file().lengthIsExact();
        // At least one piece per thread, more for long inputs at about 20 s each, e.g. 10 minutes
        // at 48000 Hz on 4 threads gives 28800000 / 960000 = 30; the count is capped at 1 << 20
        // before it is narrowed to int.
        const auto count = std::max<int64_t> (options.threads, (int64_t) ((double) info.numFrames / (pieceSeconds * info.sampleRate)));
        const auto pieces = splittable ? PieceRenderer::plan (info.numFrames, (int) std::min<int64_t> (count, 1 << 20), options.settings,
                                                              (int64_t) (shortestPieceSeconds * info.sampleRate))
                                       : std::vector<PieceRenderer::Piece>{};

        // Fewer than two pieces means one engine on this thread; run measures this thread's CPU
        // time itself, so cpuSeconds is zeroed here to keep it from being counted twice.
        if (pieces.size() < 2)
        {
            // audio is the HeldStart, so any start already held in memory is rendered before the
            // rest of the stream.
            auto result = StreamRenderer::render (audio, recipe, options.settings, targets, progress, noise.learnAt());
            result.cpuSeconds = 0.0;
            return result;
        }

        // Every piece reads the file this render opened, whatever its name
        // points at by now.
        const auto openInput = [file = input.file().openFile()] (int64_t start) -> std::unique_ptr<AudioSource>
        { return std::make_unique<FileSource> (file, start); };

        // Pieces wait beside the output; standard output has no folder, so
        // they wait in the system's temporary folder then.
        const auto spillFolder = options.toStandardOutput ? juce::File::getSpecialLocation (juce::File::tempDirectory)
                                                          : options.output.getParentDirectory();

        // renderInParallel returns the CPU time of its worker threads; the frame count, rate and
        // channels come from the input, whose length is exact on this path.
        RenderResult result;
        result.cpuSeconds = PieceRenderer::renderInParallel (openInput, info.numFrames, recipe, options.settings, pieces, options.threads,
                                                             *targets.output, spillFolder.getFullPathName().toStdString(), progress);
        result.frames = info.numFrames;
        result.sampleRate = info.sampleRate;
        result.numChannels = info.numChannels;
        // The profile was fixed before the render, so the recipe's profile is the one used by
        // every piece.
        result.profile = recipe.profile();
        return result;
    }

    // The carriage return redraws one terminal line, e.g. 0.375 fills 15 of 40 cells with '#' and
    // shows " 37%".
    void drawProgress (std::ostream& out, double fraction)
    {
        constexpr int width = 40;
        const int filled = (int) (fraction * width);
        out << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), ' ') << "] "
            << std::setw (3) << (int) (fraction * 100.0) << "%" << std::flush;
    }
} // namespace

// Throws a RenderError when the noise file is shorter than learning needs, naming both lengths.
NoiseProfile RenderJob::learnFromFile (const juce::File& noiseFile)
{
    FileSource noise (noiseFile);
    const double rate = noise.info().sampleRate;
    const auto needed = StreamRenderer::samplesNeededToLearn (rate);

    // The length is checked before learning so a short file is reported with its own length and
    // the need.
    if (noise.expectedLength() < needed)
        throw RenderError ("the noise file is " + seconds ((double) noise.expectedLength() / rate) + " long; learning needs at least "
                           + learningNeed (rate, needed));

    return StreamRenderer::learn (noise, rate);
}

// Feeds the whole source to a NoiseFinder in blocks of 16 hops, checking for an interruption
// between blocks.
offline::NoiseFinder::Stretch RenderJob::findNoise (AudioSource& source, double sampleRate)
{
    offline::NoiseFinder finder (source.numChannels());
    juce::AudioBuffer<float> block (source.numChannels(), 16 * hopSize);

    for (int got; (got = source.read (block, block.getNumSamples())) > 0;)
    {
        Interruption::check();
        finder.add (block.getArrayOfReadPointers(), got);
    }

    try
    {
        return finder.find (StreamRenderer::samplesNeededToLearn (sampleRate), sampleRate);
    }
    catch (const std::invalid_argument& none)
    {
        // The finder throws invalid_argument when no stretch qualifies; it becomes a RenderError
        // so it is reported as one line.
        throw RenderError (none.what());
    }
}

RenderResult RenderJob::run (const RenderOptions& options, std::ostream& messages)
{
    // CPU time of this thread only; worker threads' time is added from the outcome at the end.
    const double cpuStart = StreamRenderer::threadCpuSeconds();

    // The input is opened once: everything below reads this open file.
    FileSource input (options.fromStandardInput ? InputFile::standardInput() : InputFile::open (options.input));
    const auto& info = input.info();
    const auto inputName = options.fromStandardInput ? juce::String ("standard input") : options.input.getFileName();

    // The outputs' encodings and temporary files come first: a type that
    // cannot hold the audio, or a folder that cannot take the file, is
    // known before any work is done.
    const auto metadata = input.file().textMetadata();
    std::optional<AudioOutput> output;
    // Standard output has no extension, so its type comes from streamType or, when that is empty,
    // from the input's info.
    if (options.toStandardOutput)
        output.emplace (options.streamType.isNotEmpty() ? options.streamType : AudioOutput::streamTypeFor (info), info,
                        options.floatOutput, options.dither, metadata);
    else
        output.emplace (options.output, info, options.floatOutput, options.dither, metadata);
    std::optional<AudioOutput> residual;
    if (options.residual)
        residual.emplace (*options.residual, info, options.floatOutput, options.dither, metadata);

    // Only file-backed outputs are checked: when float was asked for a type with no float samples,
    // a note names the encoding used instead.
    for (const auto* audio : { &*output, residual ? &*residual : nullptr })
        if (audio != nullptr && options.floatOutput && audio->file() && OutputFormats::floatUnavailable (fileOf (audio->file()->target()).getFileExtension()))
            messages << "vazezav-render: note: " << audio->name() << " is written as " << audio->encoding.description
                     << ", which has no floating-point samples\n";

    // chooseNoise may hold a stream's start in this wrapper, and the render reads the input
    // through it.
    HeldStart audio (input);
    const auto noise = chooseNoise (options, input, audio, messages);
    // The one place a render's engines come from, checked before any way of
    // rendering is chosen.
    const auto recipe = StreamRenderer::recipeFor (info.sampleRate, info.numChannels, options.settings, noise);
    if (options.mentionMissingNoise && noise.kind == NoiseChoice::Kind::none)
        messages << "vazezav-render: " << RenderJob::noNoiseNote << "\n";

    // before collects the input through targets.input; after collects the rendered output through
    // the Tee.
    std::optional<SpectrogramColumns> before, after;
    Tee outputs;
    outputs.add (&output->sink());
    if (options.spectrogram)
    {
        // The length is only a first guess: the picture fits what is rendered.
        const auto expected = info.lengthKnown ? info.numFrames : 0;
        before.emplace (Spectrogram::columnsFor (expected, info.sampleRate));
        after.emplace (Spectrogram::columnsFor (expected, info.sampleRate));
        outputs.add (&*after);
    }

    RenderTargets targets;
    targets.output = &outputs;
    targets.residual = residual ? &residual->sink() : nullptr;
    targets.input = before ? &*before : nullptr;

    StreamRenderer::Progress progress;
    int lastPercent = -1;
    const double duration = (double) info.numFrames / info.sampleRate;
    // Progress is shown only when the length is known and over 5 s; lastPercent and messages are
    // captured by reference and outlive the render call.
    if (options.showProgress && info.lengthKnown && duration > 5.0)
        progress = [&] (double fraction)
        {
            // Redraws only when the whole percentage changes, so the terminal gets at most about a
            // hundred updates.
            if (const int percent = (int) (fraction * 100.0); percent != lastPercent)
            {
                lastPercent = percent;
                drawProgress (messages, fraction);
            }
        };

    // A stream's start may be held in memory already; the render takes it first.
    const auto outcome = renderAudio (options, input, audio, recipe, noise, targets, progress);
    // Ends the progress line so later messages start on a new line.
    if (progress)
        messages << "\n";

    // A file that holds nothing is refused when it is opened; a stream can
    // only turn out empty.
    if (outcome.frames == 0)
        throw RenderError ((options.fromStandardInput ? std::string ("standard input") : quoted (options.input)) + " holds no audio");

    // Every output is written before any is put in place, so that one that
    // cannot be written (a full disk) leaves the others as they were too.
    std::optional<offline::AtomicOutput> picture;
    if (options.spectrogram)
    {
        // Both column sets are finished before the picture is drawn; the PNG is built in memory
        // and written into an AtomicOutput that stays uncommitted for now.
        before->finish();
        after->finish();
        juce::MemoryOutputStream png;
        juce::PNGImageFormat().writeImageToStream (Spectrogram::render (*before, *after, info.sampleRate), png);
        picture.emplace (pathOf (*options.spectrogram));
        picture->write (png.getData(), png.getDataSize());
    }

    std::optional<offline::AtomicOutput> savedProfile;
    if (options.saveProfile)
    {
        // The outcome has no profile when none was learned, so --save-profile fails here, before
        // anything is committed.
        if (! outcome.profile)
            throw RenderError ("no profile was learned, so there is none to save in " + quoted (*options.saveProfile));
        savedProfile.emplace (pathOf (*options.saveProfile));
        ProfileFile::write (*savedProfile, *outcome.profile);
    }

    // Commits happen only after every output has been fully written, so a failure while writing
    // leaves every earlier file unchanged.
    output->commit();
    if (residual)
        residual->commit();
    if (picture)
        picture->commit();
    if (savedProfile)
        savedProfile->commit();

    // A compressed file's header count may be an estimate, and a stream's
    // header may give a length its writer could not know; either was read
    // to its real end.
    if (info.headerGaveNoLength)
        messages << "vazezav-render: note: " << inputName << " gives no length in its header (as writers to a pipe leave it); read to "
                 << "its end: " << seconds (outcome.seconds(), 2) << "\n";
    else if (outcome.frames != info.headerFrames && info.headerFrames > 0)
        messages << "vazezav-render: note: " << inputName << " holds " << seconds (outcome.seconds(), 2) << " of audio; its header gave "
                 << seconds ((double) info.headerFrames / info.sampleRate, 2) << "\n";

    // Total CPU time: this thread's since cpuStart plus the workers' time, which is zero when one
    // engine rendered.
    auto result = outcome;
    result.cpuSeconds = StreamRenderer::threadCpuSeconds() - cpuStart + outcome.cpuSeconds;
    return result;
}

double RenderJob::streamLeadIn (double sampleRate)
{
    // The smaller of 60 s and the time HeldStart's frame cap covers at this rate.
    return std::min (streamLeadInSeconds, (double) HeldStart::mostFrames / sampleRate);
}

std::string RenderJob::levelText (const NoiseProfile& profile)
{
    std::ostringstream text;
    // One decimal after the level, followed by " dBFS".
    text << std::fixed << std::setprecision (1) << profile.levelDbfs() << " dBFS";
    return text.str();
}

std::string RenderJob::describe (const RenderResult& result)
{
    std::ostringstream text;
    // Any channel count other than 1 is called stereo; the speed is audio seconds over CPU seconds
    // with no decimals, e.g. 60 s in 2.5 s of CPU gives "24x real time", and 0 when no CPU time
    // was measured.
    text << std::fixed << std::setprecision (2) << result.seconds() << " s of " << (result.numChannels == 1 ? "mono" : "stereo")
         << " audio at " << juce::roundToInt (result.sampleRate) << " Hz in " << std::setprecision (3) << result.cpuSeconds
         << " s of CPU (" << std::setprecision (0) << (result.cpuSeconds > 0.0 ? result.seconds() / result.cpuSeconds : 0.0)
         << "x real time); " << (result.profile ? "learned noise " + levelText (*result.profile) : "no noise learned");
    return text.str();
}

} // namespace qen::render
