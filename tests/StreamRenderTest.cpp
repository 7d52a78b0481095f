// The streaming renderer against the engine driven directly, the way the
// tool rendered files before it streamed, and the automatic noise finder.

#include "test_utils/Signals.h"
#include "test_utils/TemporaryFolder.h"
#include "tools/render/OfflineRenderer.h"
#include "tools/render/RenderError.h"
#include "tools/render/RenderJob.h"
#include "tools/render/files/FileStreams.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <iostream>
#include <sndfile.h>
#include <sstream>

namespace
{
using namespace qen::render;
using Channels = std::vector<std::vector<float>>;

constexpr double rate = 48000.0;

class Streaming : public test::TemporaryFolder
{
protected:
    /** Writes channels with libsndfile in the given format. */
    juce::File writeFile (const juce::String& name, const Channels& channels, int format)
    {
        // Interleaves frame by frame, so stereo lands as L0 R0 L1 R1 and sample i of channel ch
        // sits at i * numChannels + ch; every channel is taken to be as long as the first, whose
        // length sets the frame count.
        const auto file = folder.getChildFile (name);
        SF_INFO info{};
        info.samplerate = (int) rate;
        info.channels = (int) channels.size();
        info.format = format;
        SNDFILE* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        std::vector<float> interleaved (channels.front().size() * channels.size());
        for (size_t i = 0; i < channels.front().size(); ++i)
            for (size_t ch = 0; ch < channels.size(); ++ch)
                interleaved[i * channels.size() + ch] = channels[ch][i];
        sf_writef_float (handle, interleaved.data(), (sf_count_t) channels.front().size());
        sf_close (handle);
        return file;
    }

    // Decodes through the tool's own FileSource, so the expected and rendered sides are compared
    // as the same reader delivers them; the buffer is sized from expectedLength and filled in one
    // read.
    static Channels readFile (const juce::File& file)
    {
        FileSource source (file);
        juce::AudioBuffer<float> buffer (source.numChannels(), (int) source.expectedLength());
        source.read (buffer, buffer.getNumSamples());
        Channels out ((size_t) buffer.getNumChannels());
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            out[(size_t) ch].assign (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + buffer.getNumSamples());
        return out;
    }

    /** Noise throughout and a tone from 2 s on: 6 s of stereo. */
    static Channels recording()
    {
        // Each channel gets its own noise seed, and the tone starts at sample 96000 (2 s at 48
        // kHz), left at full level and right at half, so the first 2 s are noise only and any
        // noise range inside them sees no tone.
        const int length = (int) (6 * rate);
        auto left = test::whiteNoise (length, 0.05f, 11);
        auto right = test::whiteNoise (length, 0.05f, 12);
        const auto tone = test::sine (length, 330.0 / rate, 0.4f);
        for (int i = (int) (2 * rate); i < length; ++i)
        {
            left[(size_t) i] += tone[(size_t) i];
            right[(size_t) i] += 0.5f * tone[(size_t) i];
        }
        return { left, right };
    }

    // The progress and summary text goes into a local stream and is dropped; only the returned
    // result reaches the caller.
    static RenderResult render (RenderOptions options)
    {
        std::ostringstream messages;
        return RenderJob::run (options, messages);
    }
};

/** The old tool's render, transcribed: one processor learns from the noise
    stretch (ring filled with noise, then the request, then noise until the
    pass ends), runs its rings empty to a frame boundary, then plays the
    input and 1024 samples of silence in blocks of 512 and drops the first
    1024 samples of what comes out.
*/
Channels renderedAsBefore (const Channels& input, int noiseStart, int noiseEnd)
{
    // Blocks of 512 throughout, matching the block size the old tool used for every pass below.
    auto processor = test::makePrepared (rate, (int) input.size(), 512);
    const auto slice = [&] (int from, int to)
    {
        Channels part;
        for (const auto& channel : input)
            part.emplace_back (channel.begin() + from, channel.begin() + to);
        return part;
    };

    int played = 0;
    // The first 768 samples go in before learning is requested, so the ring already holds noise
    // when the request arrives.
    test::process (*processor, slice (noiseStart, noiseStart + 768), 512);
    played += 768;
    processor->requestLearning();
    // Feeds noise in blocks of at most 512 while the request is pending or learning runs, and
    // stops at noiseEnd even if learning has not finished; the check below then demands that it
    // did.
    for (int at = noiseStart + 768; at < noiseEnd && (processor->learnRequested.load() || processor->learning.load());)
    {
        const int n = std::min (512, noiseEnd - at);
        test::process (*processor, slice (at, at + n), 512);
        at += n;
        played += n;
    }
    EXPECT_FALSE (processor->learning.load());

    // Rounds played + 2 * fftSize + hopSize up to the next multiple of fftSize; were fftSize 1024
    // and hopSize 256, played 3000 gives 5304, rounded up to 6144, so 3144 samples of silence
    // follow.
    const int flushEnd = (played + 2 * fftSize + hopSize + fftSize - 1) / fftSize * fftSize;
    test::process (*processor, Channels (input.size(), test::silence (flushEnd - played)), 512);

    // The input is extended by fftSize zeros so that, after the first fftSize output samples are
    // erased, the output is exactly as long as the input.
    auto padded = input;
    for (auto& channel : padded)
        channel.resize (channel.size() + fftSize, 0.0f);
    auto out = test::process (*processor, padded, 512);
    for (auto& channel : out)
        channel.erase (channel.begin(), channel.begin() + fftSize);
    return out;
}

TEST_F (Streaming, TwentyFourBitOutputIsTheEngineRenderRoundedToTheNearestStep)
{
    const auto input = recording();
    const auto in = writeFile ("in.wav", input, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // Rendering from the decoded samples rather than the float originals gives the old path the
    // same 24-bit-quantised input the tool reads from the file.
    const auto decoded = readFile (in); // 24-bit samples, as both read them

    // Before: the render above, each sample rounded to the nearest 24-bit step.
    auto before = renderedAsBefore (decoded, 0, (int) (1.5 * rate));
    // 8388608 is 2^23, the positive range of a signed 24-bit sample, so multiplying, rounding to
    // the nearest integer and dividing snaps each value to the 24-bit grid; the comparison below
    // is then exact, with no tolerance.
    for (auto& channel : before)
        for (auto& x : channel)
            x = (float) (std::nearbyint ((double) x * 8388608.0) / 8388608.0);

    RenderOptions options;
    options.input = in;
    options.output = folder.getChildFile ("now.wav");
    // The range 0 to 1.5 s (72000 samples) matches the noiseEnd passed to renderedAsBefore above.
    options.noise.kind = NoiseRequest::Kind::range;
    options.noise.start = 0.0;
    options.noise.end = 1.5;
    render (options);

    EXPECT_EQ (readFile (options.output), before);
}

TEST_F (Streaming, StreamingEqualsTheRenderInMemory)
{
    const auto input = recording();
    const auto in = writeFile ("in.wav", input, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    juce::AudioBuffer<float> buffer (2, (int) input[0].size());
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom (ch, 0, input[(size_t) ch].data(), buffer.getNumSamples());

    // Block sizes 512, 1 and 700 cover a power of two, the one-sample extreme and a size that does
    // not divide the frame or hop length; the third case also keeps the latency.
    const struct
    {
        const char* what;
        bool learnAt, keepLatency;
        int blockSize;
    } cases[] = {
        { "noise range", false, false, 512 },
        { "noise range, blocks of 1", false, false, 1 },
        { "learn at 0.2 s, latency kept", true, true, 700 },
    };

    for (const auto& c : cases)
    {
        NoiseChoice memoryNoise;
        RenderOptions options;
        options.input = in;
        options.output = folder.getChildFile ("out.wav");
        options.settings.blockSize = c.blockSize;
        options.settings.keepLatency = c.keepLatency;
        if (c.learnAt)
        {
            options.noise.kind = NoiseRequest::Kind::learnAt;
            options.noise.learnAtSeconds = 0.2;
            memoryNoise.kind = NoiseChoice::Kind::learnAtTime;
            // The in-memory renderer takes the learning point in samples: 0.2 s at 48 kHz is
            // sample 9600.
            memoryNoise.learnAtSample = (int64_t) (0.2 * rate);
        }
        else
        {
            options.noise.kind = NoiseRequest::Kind::range;
            options.noise.end = 1.5;
            juce::AudioBuffer<float> noise;
            noise.makeCopyOf (buffer);
            // setSize with keepExistingContent true truncates the copy to its first 72000 samples,
            // the same stretch the streamed render is told to learn from.
            noise.setSize (2, (int) (1.5 * rate), true);
            memoryNoise = OfflineRenderer::learnFrom (noise, rate);
        }
        render (options);

        juce::AudioBuffer<float> inMemory;
        OfflineRenderer::render (buffer, rate, memoryNoise, options.settings, inMemory);
        const auto streamed = readFile (options.output);
        // std::equal walks the length of the streamed file, so the in-memory buffer must be at
        // least that long and every sample must match bit for bit.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (std::equal (streamed[(size_t) ch].begin(), streamed[(size_t) ch].end(), inMemory.getReadPointer (ch)))
                << c.what << ", channel " << ch;
    }
}

TEST_F (Streaming, TheResidualIsTheAlignedInputMinusTheOutput)
{
    const auto input = recording();
    RenderOptions options;
    options.input = writeFile ("in.wav", input, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    options.output = folder.getChildFile ("out.wav");
    options.residual = folder.getChildFile ("removed.wav");
    options.noise.kind = NoiseRequest::Kind::range;
    options.noise.end = 1.5;

    // The same options are rendered twice, over the same output and residual files, once without
    // and once with the latency.
    for (const bool keepLatency : { false, true })
    {
        options.settings.keepLatency = keepLatency;
        render (options);
        const auto out = readFile (options.output), removed = readFile (*options.residual);
        // With latency kept the output trails the input by fftSize samples, so the residual
        // subtracts the output from the input fftSize samples earlier, and the first fftSize
        // samples are left unchecked.
        const int shift = keepLatency ? fftSize : 0;

        // The residual must be exactly as long as the input in both modes.
        ASSERT_EQ (removed[0].size(), input[0].size());
        double removedEnergy = 0.0, noiseEnergy = 0.0;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t t = (size_t) shift; t < input[ch].size(); ++t)
            {
                // Exact equality: the residual is written as this very subtraction, so no
                // tolerance is allowed.
                ASSERT_EQ (removed[ch][t], input[ch][t - (size_t) shift] - out[ch][t]) << ch << " " << t;
                // Energies are summed only below 72000 samples, the noise-only range the profile
                // was learned from.
                if (t < (size_t) (1.5 * rate))
                {
                    removedEnergy += (double) removed[ch][t] * removed[ch][t];
                    noiseEnergy += (double) input[ch][t] * input[ch][t];
                }
            }

        // In the noise-only stretch, at the default 70 % (about 9 dB less
        // noise), a good part of the noise went into the residual.
        EXPECT_GT (removedEnergy / noiseEnergy, 0.3);
        // Below 1.0 the residual holds less energy than the noise itself, so the output kept some
        // of it.
        EXPECT_LT (removedEnergy / noiseEnergy, 1.0);
    }
}

/** A stretch's start and end in seconds. */
struct Span
{
    double start, end;

    // Open intervals: spans that only touch do not overlap, since {1, 2} against {2, 3} fails on 2
    // < 2.
    bool overlaps (const Span& other) const { return start < other.end && other.start < end; }
};

class NoiseFinding : public Streaming
{
protected:
    static Span spanOf (const qen::offline::NoiseFinder::Stretch& stretch)
    {
        // Converts a stretch given in samples (start plus length) into seconds at the shared 48
        // kHz rate.
        return { (double) stretch.start / rate, (double) (stretch.start + stretch.length) / rate };
    }

    // Runs the finder on in-memory audio through a BufferSource, without any file.
    static qen::offline::NoiseFinder::Stretch find (const Channels& channels)
    {
        juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels.front().size());
        for (size_t ch = 0; ch < channels.size(); ++ch)
            buffer.copyFrom ((int) ch, 0, channels[ch].data(), buffer.getNumSamples());
        BufferSource source (buffer);
        return RenderJob::findNoise (source, rate);
    }
};

/** A recording as archives hold them: steady noise under speech-like bursts
    (a 150 Hz voice with harmonics, 0.8 s each, every 2.5 s), a 1 s fade-in
    from silence, a 1.5 s fade-out to -70 dB and a 0.5 s dropout (-50 dB)
    in a pause in the middle. Between the bursts lies noise only.
*/
struct ArchiveRecording
{
    static constexpr double seconds = 30.0, fadeIn = 1.0, fadeOutStart = 28.5;
    static constexpr double burstLength = 0.8, firstBurst = 0.6, burstPeriod = 2.5;
    static constexpr double dropoutStart = 14.2, dropoutEnd = 14.7;

    std::vector<float> audio;
    std::vector<double> burstStarts;

    ArchiveRecording()
    {
        const int length = (int) (seconds * rate);
        audio = test::whiteNoise (length, 0.02f, 41);

        // Bursts start at 0.6, 3.1, 5.6 s and so on while a burst still ends before 28.5 s, which
        // gives eleven bursts, the last from 25.6 to 26.4 s.
        for (double start = firstBurst; start + burstLength < fadeOutStart; start += burstPeriod)
            burstStarts.push_back (start);
        for (const double start : burstStarts)
        {
            const int first = (int) (start * rate), count = (int) (burstLength * rate);
            for (int i = 0; i < count; ++i)
            {
                const double t = (double) i / rate;
                // A raised-cosine envelope that rises from zero to one and back over the burst, so
                // each burst begins and ends silent.
                const double envelope = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / count);
                double voice = 0.0;
                for (int harmonic = 1; harmonic <= 6; ++harmonic)
                    voice += std::sin (2.0 * juce::MathConstants<double>::pi * 150.0 * harmonic * t) / harmonic;
                audio[(size_t) (first + i)] += (float) (0.15 * envelope * voice);
            }
        }

        for (int i = 0; i < length; ++i)
        {
            const double t = (double) i / rate;
            double gain = 1.0;
            // Fade-in is linear in gain over the first second; the fade-out is linear in dB from 0
            // at 28.5 s to -70 dB at 30 s; the dropout holds a flat -50 dB from 14.2 to 14.7 s.
            if (t < fadeIn)
                gain = t / fadeIn;
            else if (t >= fadeOutStart)
                gain = juce::Decibels::decibelsToGain (-70.0 * (t - fadeOutStart) / (seconds - fadeOutStart));
            else if (t >= dropoutStart && t < dropoutEnd)
                gain = juce::Decibels::decibelsToGain (-50.0);
            audio[(size_t) i] *= (float) gain;
        }
    }

    /** The pauses between bursts that hold steady noise only, 0.1 s in from each side. */
    std::vector<Span> pauses() const
    {
        std::vector<Span> spans;
        for (size_t b = 0; b + 1 < burstStarts.size(); ++b)
        {
            // Each pause runs from 0.1 s after one burst ends to 0.1 s before the next starts, so
            // between the bursts at 3.1 and 5.6 s it is 4.0 to 5.5 s.
            const Span pause{ burstStarts[b] + burstLength + 0.1, burstStarts[b + 1] - 0.1 };
            // The pause from 14.0 to 15.5 s contains the dropout, widened here by 0.1 s on each
            // side, and is left out, so nine of the ten pauses remain.
            if (! pause.overlaps ({ dropoutStart - 0.1, dropoutEnd + 0.1 }))
                spans.push_back (pause);
        }
        return spans;
    }
};

TEST_F (NoiseFinding, LearnsFromSteadyNoiseNotFromFadesOrDropouts)
{
    const ArchiveRecording recording;
    const auto stretch = find ({ recording.audio });
    const auto found = spanOf (stretch);

    // The found stretch must be a whole number of hops long and at least as long as learning
    // needs.
    EXPECT_EQ (stretch.length % hopSize, 0);
    EXPECT_GE (stretch.length, StreamRenderer::samplesNeededToLearn (rate));
    EXPECT_GE (found.start, ArchiveRecording::fadeIn) << "not in the fade-in";
    EXPECT_LE (found.end, ArchiveRecording::fadeOutStart) << "not in the fade-out";
    EXPECT_FALSE (found.overlaps ({ ArchiveRecording::dropoutStart, ArchiveRecording::dropoutEnd })) << "not in the dropout";
    // The bursts are checked 0.05 s in from each end, where the envelope is still near zero, so
    // grazing a burst edge is allowed.
    for (const double burst : recording.burstStarts)
        EXPECT_FALSE (found.overlaps ({ burst + 0.05, burst + ArchiveRecording::burstLength - 0.05 }))
            << found.start << " to " << found.end << " s overlaps the burst at " << burst << " s";

    // Its profile cuts the noise between the bursts as much as one learned
    // from a pause picked by hand.
    juce::AudioBuffer<float> input (1, (int) recording.audio.size());
    input.copyFrom (0, 0, recording.audio.data(), input.getNumSamples());
    // Learns a profile from samples first to first + count, renders the whole input with default
    // settings, and returns how many dB the energy in all the pauses dropped.
    const auto cutInPauses = [&] (int first, int count)
    {
        juce::AudioBuffer<float> noise (1, count);
        noise.copyFrom (0, 0, input, 0, first, count);
        juce::AudioBuffer<float> output;
        OfflineRenderer::render (input, rate, OfflineRenderer::learnFrom (noise, rate), {}, output);

        double before = 0.0, after = 0.0;
        for (const auto& pause : recording.pauses())
            for (auto i = (int) (pause.start * rate); i < (int) (pause.end * rate); ++i)
            {
                before += (double) input.getSample (0, i) * input.getSample (0, i);
                after += (double) output.getSample (0, i) * output.getSample (0, i);
            }
        return 10.0 * std::log10 (before / after);
    };

    const double automatic = cutInPauses ((int) stretch.start, (int) stretch.length);
    // 4.1 to 5.3 s lies inside the pause from 4.0 to 5.5 s between the second and third bursts.
    const double byHand = cutInPauses ((int) (4.1 * rate), (int) (1.2 * rate));
    std::cout << "[ figures  ] learned from " << found.start << " to " << found.end << " s; noise cut in the pauses: "
              << automatic << " dB, learned by hand from 4.1 to 5.3 s: " << byHand << " dB\n";
    EXPECT_GT (byHand, 6.0) << "the hand-picked profile cuts the noise";
    // The automatic choice must come within 1 dB of the hand-picked one.
    EXPECT_NEAR (automatic, byHand, 1.0);
}

TEST_F (NoiseFinding, FindsAQuietStretchAndSaysWhereAndHowLoud)
{
    // 0.5 s of digital silence, loud noise, a quiet stretch from 3.0 to 4.5 s, loud noise again.
    const int length = (int) (10 * rate);
    auto left = test::whiteNoise (length, 0.3f, 21), right = test::whiteNoise (length, 0.3f, 22);
    const auto quiet = test::whiteNoise (length, 0.01f, 23);
    for (int i = 0; i < length; ++i)
    {
        // The first 24000 samples are zeroed on both channels and samples 144000 to 216000 take
        // the quiet noise; the rest keeps the loud noise.
        if (i < (int) (0.5 * rate))
            left[(size_t) i] = right[(size_t) i] = 0.0f;
        else if (i >= (int) (3.0 * rate) && i < (int) (4.5 * rate))
            left[(size_t) i] = right[(size_t) i] = quiet[(size_t) i];
    }

    // The found stretch must lie wholly inside 3.0 to 4.5 s, so neither the digital silence nor
    // the loud noise is picked.
    const auto found = spanOf (find ({ left, right }));
    EXPECT_GE (found.start, 3.0);
    EXPECT_LE (found.end, 4.5);

    // Through the tool: one line with where it learned and the profile's
    // level, the figure the summary gives too, with one kind of minus sign.
    RenderOptions options;
    options.input = writeFile ("quiet.wav", { left, right }, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    options.output = folder.getChildFile ("out.wav");
    options.noise.kind = NoiseRequest::Kind::automatic;
    std::ostringstream messages;
    const auto result = RenderJob::run (options, messages);
    // An automatic find must produce a profile in the result.
    ASSERT_TRUE (result.profile.has_value());
    const auto level = RenderJob::levelText (*result.profile);
    // Uniform noise of amplitude 0.01 has an RMS of 0.01 / sqrt 3: -44.8 dBFS.
    EXPECT_TRUE (level.rfind ("-44.", 0) == 0 || level.rfind ("-45.", 0) == 0) << level;
    // The progress line names the input file and a start time beginning with 3, as the stretch
    // found above starts between 3.0 and 4.5 s.
    EXPECT_TRUE (juce::String (messages.str()).contains ("quiet.wav: learned from 3.")) << messages.str();
    EXPECT_TRUE (juce::String (messages.str()).contains (", noise " + level)) << messages.str();
    EXPECT_TRUE (juce::String (RenderJob::describe (result)).contains ("learned noise " + level));
    EXPECT_FALSE (juce::String (messages.str() + RenderJob::describe (result)).contains (juce::CharPointer_UTF8 ("\xe2\x88\x92")));
}

TEST_F (NoiseFinding, RefusesWhatHoldsNoStretchToLearnFrom)
{
    // The first case is one sample shorter than learning needs; the second is 3 s of digital
    // silence, which holds no steady noise.
    const auto needed = StreamRenderer::samplesNeededToLearn (rate);
    const std::pair<Channels, const char*> cases[] = {
        { { test::whiteNoise ((int) needed - 1, 0.1f, 31) }, "finding the noise needs a stretch of at least 1.019 s" },
        { { test::silence ((int) rate * 3) }, "without fades, dropouts or silence" },
    };

    // Each case passes only if find throws a RenderError whose text contains the expected phrase;
    // a normal return is recorded as a failure.
    for (const auto& [channels, mentions] : cases)
    {
        try
        {
            find (channels);
            ADD_FAILURE() << mentions;
        }
        catch (const RenderError& e)
        {
            EXPECT_TRUE (juce::String (e.what()).contains (mentions)) << e.what();
        }
    }
}

} // namespace

namespace
{

/** Messages that replace a file the way editors and sync tools do (a new
    file written beside it, then renamed over it) when the first progress
    line arrives: by then the first piece of a render on several cores is
    written and later ones are still to be read.
*/
class ReplacingWhenProgressShows final : public std::streambuf
{
public:
    // The target is the file being rendered, and the replacement is moved over it.
    ReplacingWhenProgressShows (juce::File fileToReplace, juce::File replacementFile)
        : target (std::move (fileToReplace))
        , replacement (std::move (replacementFile))
    {
    }

    // Becomes true only once the move has succeeded; until then each carriage return tries again.
    bool replaced = false;

private:
    // Without a put area every character reaches overflow; all of them are dropped, and the first
    // carriage return (the first progress line) triggers the move. Returning c keeps the stream
    // from going into a failed state.
    int overflow (int c) override
    {
        if (c == '\r' && ! replaced)
            replaced = replacement.moveFileTo (target);
        return c;
    }

    juce::File target, replacement;
};

TEST_F (Streaming, AnInputReplacedWhileItIsRenderedInPiecesIsReadWhole)
{
    // Eleven pieces of about 20 s.
    const double lowRate = 8000.0;
    // 220 s at 8 kHz is 1,760,000 mono samples, enough for eleven pieces of about 20 s.
    const int length = (int) (220 * lowRate);
    const auto input = folder.getChildFile ("take.wav");
    const auto writeTake = [&] (const juce::File& target, float level, uint32_t seed)
    {
        SF_INFO info{};
        info.samplerate = (int) lowRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* handle = sf_open (target.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        const auto audio = test::whiteNoise (length, level, seed);
        sf_writef_float (handle, audio.data(), length);
        sf_close (handle);
    };
    // The original take is quiet noise from seed 51; the replacement written later is ten times
    // louder from another seed, so any piece read from it changes the output.
    writeTake (input, 0.05f, 51);

    RenderOptions options;
    options.input = input;
    options.noise.kind = NoiseRequest::Kind::range;
    options.noise.end = 2.0;
    options.output = folder.getChildFile ("one-core.wav");
    // The one-core render of the original take is the reference.
    render (options);

    // The same render on two cores, the input replaced under its name as
    // soon as the first piece is out.
    const auto newer = folder.getChildFile ("newer.wav");
    writeTake (newer, 0.5f, 52);
    // Progress text goes into the replacing buffer, so the swap happens while the two-core render
    // runs.
    ReplacingWhenProgressShows replacing (input, newer);
    std::ostream messages (&replacing);
    options.output = folder.getChildFile ("two-cores.wav");
    options.threads = 2;
    options.showProgress = true;
    RenderJob::run (options, messages);
    // Proves the file really was replaced during the run, so the comparison below tests something.
    ASSERT_TRUE (replacing.replaced);

    // Equal outputs mean every piece of the two-core render was read from the file as first
    // opened, and that splitting the work changes no sample.
    EXPECT_EQ (readFile (folder.getChildFile ("two-cores.wav")), readFile (folder.getChildFile ("one-core.wav")))
        << "every piece comes from the file that was opened";
}

} // namespace
