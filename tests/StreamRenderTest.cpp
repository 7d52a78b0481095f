// The streaming renderer against the engine driven directly, the way the
// tool rendered files before it streamed, and the automatic noise finder.

#include "test_utils/Signals.h"
#include "test_utils/TemporaryFolder.h"
#include "tools/render/FileStreams.h"
#include "tools/render/NoiseFinder.h"
#include "tools/render/OfflineRenderer.h"
#include "tools/render/RenderError.h"
#include "tools/render/RenderJob.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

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

    static RenderSummary render (RenderOptions options)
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
    auto processor = test::makePrepared (rate, (int) input.size(), 512);
    const auto slice = [&] (int from, int to)
    {
        Channels part;
        for (const auto& channel : input)
            part.emplace_back (channel.begin() + from, channel.begin() + to);
        return part;
    };

    int played = 0;
    test::process (*processor, slice (noiseStart, noiseStart + 768), 512);
    played += 768;
    processor->requestLearning();
    for (int at = noiseStart + 768; at < noiseEnd && (processor->learnRequested.load() || processor->learning.load());)
    {
        const int n = std::min (512, noiseEnd - at);
        test::process (*processor, slice (at, at + n), 512);
        at += n;
        played += n;
    }
    EXPECT_FALSE (processor->learning.load());

    const int flushEnd = (played + 2 * fftSize + hopSize + fftSize - 1) / fftSize * fftSize;
    test::process (*processor, Channels (input.size(), test::silence (flushEnd - played)), 512);

    auto padded = input;
    for (auto& channel : padded)
        channel.resize (channel.size() + fftSize, 0.0f);
    auto out = test::process (*processor, padded, 512);
    for (auto& channel : out)
        channel.erase (channel.begin(), channel.begin() + fftSize);
    return out;
}

TEST_F (Streaming, WavOutputIsSampleForSampleWhatTheToolWroteBefore)
{
    const auto input = recording();
    const auto in = writeFile ("in.wav", input, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const auto decoded = readFile (in); // 24-bit samples, as both read them

    // Before: the render above, written by JUCE's 24-bit WAV writer.
    const auto before = renderedAsBefore (decoded, 0, (int) (1.5 * rate));
    juce::AudioBuffer<float> buffer (2, (int) before[0].size());
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom (ch, 0, before[(size_t) ch].data(), buffer.getNumSamples());
    const auto oldFile = folder.getChildFile ("before.wav");
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (oldFile.createOutputStream().release(), rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    RenderOptions options;
    options.input = in;
    options.output = folder.getChildFile ("now.wav");
    options.noise.kind = NoiseOption::Kind::range;
    options.noise.start = 0.0;
    options.noise.end = 1.5;
    render (options);

    EXPECT_EQ (readFile (options.output), readFile (oldFile));
}

TEST_F (Streaming, StreamingEqualsTheRenderInMemory)
{
    const auto input = recording();
    const auto in = writeFile ("in.wav", input, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    juce::AudioBuffer<float> buffer (2, (int) input[0].size());
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom (ch, 0, input[(size_t) ch].data(), buffer.getNumSamples());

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
        NoiseSource memoryNoise;
        RenderOptions options;
        options.input = in;
        options.output = folder.getChildFile ("out.wav");
        options.settings.blockSize = c.blockSize;
        options.settings.keepLatency = c.keepLatency;
        if (c.learnAt)
        {
            options.noise.kind = NoiseOption::Kind::learnAt;
            options.noise.learnAtSeconds = 0.2;
            memoryNoise.kind = NoiseSource::Kind::learnAtTime;
            memoryNoise.learnAtSample = (int64_t) (0.2 * rate);
        }
        else
        {
            options.noise.kind = NoiseOption::Kind::range;
            options.noise.end = 1.5;
            memoryNoise.kind = NoiseSource::Kind::buffer;
            memoryNoise.noise.makeCopyOf (buffer);
            memoryNoise.noise.setSize (2, (int) (1.5 * rate), true);
        }
        render (options);

        const auto inMemory = OfflineRenderer::render (buffer, rate, memoryNoise, options.settings);
        const auto streamed = readFile (options.output);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (std::equal (streamed[(size_t) ch].begin(), streamed[(size_t) ch].end(), inMemory.output.getReadPointer (ch)))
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
    options.noise.kind = NoiseOption::Kind::range;
    options.noise.end = 1.5;

    for (const bool keepLatency : { false, true })
    {
        options.settings.keepLatency = keepLatency;
        render (options);
        const auto out = readFile (options.output), removed = readFile (*options.residual);
        const int shift = keepLatency ? fftSize : 0;

        ASSERT_EQ (removed[0].size(), input[0].size());
        double removedEnergy = 0.0, noiseEnergy = 0.0;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t t = (size_t) shift; t < input[ch].size(); ++t)
            {
                ASSERT_EQ (removed[ch][t], input[ch][t - (size_t) shift] - out[ch][t]) << ch << " " << t;
                if (t < (size_t) (1.5 * rate))
                {
                    removedEnergy += (double) removed[ch][t] * removed[ch][t];
                    noiseEnergy += (double) input[ch][t] * input[ch][t];
                }
            }

        // In the noise-only stretch, at the default 70 % (about 9 dB less
        // noise), a good part of the noise went into the residual.
        EXPECT_GT (removedEnergy / noiseEnergy, 0.3);
        EXPECT_LT (removedEnergy / noiseEnergy, 1.0);
    }
}

class NoiseFinding : public Streaming
{
};

TEST_F (NoiseFinding, FindsTheQuietStretchAndPassesOverDigitalSilence)
{
    // 0.5 s of digital silence, loud noise, a quiet stretch from 3.0 to 4.5 s, loud noise again.
    const int length = (int) (10 * rate);
    auto left = test::whiteNoise (length, 0.3f, 21), right = test::whiteNoise (length, 0.3f, 22);
    const auto quiet = test::whiteNoise (length, 0.01f, 23);
    for (int i = 0; i < length; ++i)
    {
        if (i < (int) (0.5 * rate))
            left[(size_t) i] = right[(size_t) i] = 0.0f;
        else if (i >= (int) (3.0 * rate) && i < (int) (4.5 * rate))
            left[(size_t) i] = right[(size_t) i] = quiet[(size_t) i];
    }

    const auto file = writeFile ("quiet.wav", { left, right }, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    FileSource source (file);
    const auto needed = StreamRenderer::samplesNeededToLearn (rate);
    const auto stretch = NoiseFinder::quietest (source, needed, rate);

    EXPECT_EQ (stretch.length, needed);
    EXPECT_GE (stretch.start, (int64_t) (3.0 * rate));
    EXPECT_LE (stretch.start + stretch.length, (int64_t) (4.5 * rate));
    // Uniform noise of amplitude 0.01 has an RMS of 0.01 / sqrt 3: -44.8 dBFS.
    EXPECT_NEAR (stretch.levelDbfs, 20.0 * std::log10 (0.01 / std::sqrt (3.0)), 0.3);

    // Through the tool, it says where it learned.
    RenderOptions options;
    options.input = file;
    options.output = folder.getChildFile ("out.wav");
    options.noise.kind = NoiseOption::Kind::automatic;
    std::ostringstream messages;
    RenderJob::run (options, messages);
    EXPECT_TRUE (juce::String (messages.str()).contains ("learned from 3.")) << messages.str();
    EXPECT_TRUE (juce::String (messages.str()).contains (juce::CharPointer_UTF8 ("\xe2\x88\x92"
                                                                                 "44.")))
        << messages.str();
}

TEST_F (NoiseFinding, RefusesWhatHoldsNoStretchToLearnFrom)
{
    const auto needed = StreamRenderer::samplesNeededToLearn (rate);
    const std::pair<Channels, const char*> cases[] = {
        { { test::whiteNoise ((int) needed - 1, 0.1f, 31) }, "finding the noise needs a stretch of at least 1.019 s" },
        { { test::silence ((int) rate * 3) }, "without digital silence" },
    };

    for (const auto& [channels, mentions] : cases)
    {
        FileSource source (writeFile ("x.wav", channels, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        try
        {
            NoiseFinder::quietest (source, needed, rate);
            ADD_FAILURE() << mentions;
        }
        catch (const RenderError& e)
        {
            EXPECT_TRUE (juce::String (e.what()).contains (mentions)) << e.what();
        }
    }
}

} // namespace
