// The file layer: what goes through each container comes back, integer
// samples are rounded to the nearest step, and dither is a function of the
// position in the file.

#include "tools/render/files/SoundFile.h"
#include "offline/AtomicOutput.h"
#include "offline/FileArgument.h"
#include "offline/TemporaryFiles.h"
#include "test_utils/Signals.h"
#include "test_utils/TemporaryFolder.h"
#include "tools/render/Batch.h"
#include "tools/render/RenderError.h"
#include "tools/render/files/FilePath.h"
#include "tools/render/files/PipeFile.h"
#include "tools/render/files/SampleLayout.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace qen::render;
using qen::offline::AtomicOutput;

class FileLayer : public test::TemporaryFolder
{
protected:
    /** Writes through the renderer's own writer, atomically. */
    static void write (const juce::File& target, const juce::AudioBuffer<float>& audio, const AudioFileInfo& like,
                       bool floatOutput = false, const TextMetadata& metadata = {}, bool dither = false)
    {
        AtomicOutput file (pathOf (target));
        const auto encoding = OutputFormats::choose (target.getFileExtension(), like, floatOutput, dither);
        SoundFileWriter writer (file.descriptor(), target, encoding, like.sampleRate, audio.getNumChannels(), metadata);
        writer.write (audio, 0, audio.getNumSamples());
        writer.close();
        file.commit();
    }

    static juce::AudioBuffer<float> read (const juce::File& source)
    {
        SoundFileReader reader (source);
        juce::AudioBuffer<float> audio (reader.info().numChannels, (int) reader.info().numFrames + 10);
        const int got = reader.read (audio, audio.getNumSamples());
        audio.setSize (audio.getNumChannels(), got, true);
        return audio;
    }

    static AudioFileInfo formatOf (int sndfileFormat, double rate = 48000.0, int channels = 2, int64_t frames = 48000)
    {
        AudioFileInfo info;
        info.sampleRate = rate;
        info.numChannels = channels;
        info.numFrames = frames;
        info.format = sndfileFormat;
        return info;
    }

    /** Stereo test audio whose every sample is a whole multiple of 2^-bits, so
        a container of that depth holds it exactly.
    */
    static juce::AudioBuffer<float> representable (int bits, int length = 30000)
    {
        const auto left = test::whiteNoise (length, 0.9f, 3);
        const auto right = test::sine (length, 0.013, 0.7f);
        juce::AudioBuffer<float> audio (2, length);
        const float step = std::ldexp (1.0f, 1 - bits);
        for (int i = 0; i < length; ++i)
        {
            audio.setSample (0, i, std::round (left[(size_t) i] / step) * step);
            audio.setSample (1, i, std::round (right[(size_t) i] / step) * step);
        }
        return audio;
    }

    static double snrDb (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& test)
    {
        double signal = 0.0, error = 0.0;
        for (int ch = 0; ch < reference.getNumChannels(); ++ch)
            for (int i = 0; i < reference.getNumSamples(); ++i)
            {
                const double x = reference.getSample (ch, i), d = test.getSample (ch, i) - x;
                signal += x * x;
                error += d * d;
            }
        return 10.0 * std::log10 (signal / std::max (error, 1e-30));
    }
};

// Float containers give back every sample bit for bit, and integer
// containers every sample of their own depth (written without dither).
TEST_F (FileLayer, LosslessContainersKeepEverySample)
{
    const struct
    {
        const char* file;
        int inputFormat; // what the output keeps
        int bits;        // 0 for float
        int expectedFormat;
    } cases[] = {
        { "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
        { "c.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32, SF_FORMAT_WAV | SF_FORMAT_PCM_32 },
        { "d.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8, SF_FORMAT_WAV | SF_FORMAT_PCM_U8 },
        { "e.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { "f.w64", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, SF_FORMAT_W64 | SF_FORMAT_PCM_24 },
        { "g.aiff", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
        { "h.aif", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, SF_FORMAT_AIFF | SF_FORMAT_FLOAT },
        { "i.caf", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24, SF_FORMAT_CAF | SF_FORMAT_PCM_24 },
        { "j.caf", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0, SF_FORMAT_CAF | SF_FORMAT_DOUBLE },
        { "k.flac", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { "l.flac", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
    };

    for (const auto& c : cases)
    {
        const auto audio = representable (c.bits == 0 ? 24 : c.bits);
        const auto target = folder.getChildFile (c.file);
        write (target, audio, formatOf (c.inputFormat));

        SoundFileReader reader (target);
        EXPECT_EQ (reader.info().format, c.expectedFormat) << c.file;
        EXPECT_EQ (reader.info().numFrames, audio.getNumSamples()) << c.file;
        EXPECT_EQ (reader.info().sampleRate, 48000.0) << c.file;

        const auto back = read (target);
        ASSERT_EQ (back.getNumChannels(), 2) << c.file;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_EQ (back.getSample (ch, i), audio.getSample (ch, i)) << c.file << " channel " << ch << " sample " << i;
    }
}

TEST_F (FileLayer, LossyContainersKeepLengthRateChannelsAndTheSignal)
{
    juce::AudioBuffer<float> music (2, 48000 * 2);
    const auto a = test::sine (music.getNumSamples(), 440.0 / 48000.0, 0.3f);
    const auto b = test::sine (music.getNumSamples(), 1234.0 / 48000.0, 0.2f);
    for (int i = 0; i < music.getNumSamples(); ++i)
    {
        music.setSample (0, i, a[(size_t) i] + b[(size_t) i]);
        music.setSample (1, i, a[(size_t) i] - b[(size_t) i]);
    }

    for (const char* name : { "a.ogg", "b.opus", "c.mp3" })
    {
        const auto target = folder.getChildFile (name);
        write (target, music, formatOf (SF_FORMAT_WAV | SF_FORMAT_PCM_24));

        SoundFileReader reader (target);
        EXPECT_EQ (reader.info().numFrames, music.getNumSamples()) << name;
        EXPECT_EQ (reader.info().numChannels, 2) << name;
        EXPECT_EQ (reader.info().sampleRate, 48000.0) << name;
        EXPECT_GT (snrDb (music, read (target)), 20.0) << name;
    }

    // Opus and MP3 hold only some rates: 96 kHz is refused before anything is written.
    EXPECT_THROW (OutputFormats::choose (".opus", formatOf (SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000.0), false), RenderError);
    EXPECT_THROW (OutputFormats::choose (".mp3", formatOf (SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000.0), false), RenderError);
    EXPECT_NO_THROW (OutputFormats::choose (".flac", formatOf (SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000.0), false));
}

TEST_F (FileLayer, EncodingFollowsTheInputTheContainerAndFloatRequests)
{
    const struct
    {
        const char* extension;
        int input;
        bool floatRequested;
        int expected;
    } cases[] = {
        { ".flac", SF_FORMAT_WAV | SF_FORMAT_FLOAT, false, SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
        { ".flac", SF_FORMAT_WAV | SF_FORMAT_PCM_32, false, SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
        { ".flac", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true, SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { ".wav", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
        { ".wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true, SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { ".wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, false, SF_FORMAT_WAV | SF_FORMAT_DOUBLE },
        { ".aiff", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, false, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8 },
        { ".ogg", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false, SF_FORMAT_OGG | SF_FORMAT_VORBIS },
    };

    for (const auto& c : cases)
    {
        const auto input = formatOf (c.input);
        EXPECT_EQ (OutputFormats::choose (c.extension, input, c.floatRequested).format, c.expected)
            << c.extension << " from " << std::hex << c.input;
    }

    EXPECT_TRUE (OutputFormats::floatUnavailable (".flac"));
    EXPECT_FALSE (OutputFormats::floatUnavailable (".caf"));
    EXPECT_THROW (OutputFormats::choose (".xyz", formatOf (SF_FORMAT_WAV | SF_FORMAT_PCM_16), false), RenderError);

    // A WAV output that could pass 4 GB is written as RF64, which stays plain
    // WAV if it ends up small.
    const auto hours = formatOf (SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000.0, 2, (int64_t) 48000 * 3600 * 4);
    EXPECT_EQ (OutputFormats::choose (".wav", hours, false).format, SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
}

/** The integers an integer file holds, each at its own depth. */
std::vector<int64_t> integersIn (const juce::File& file, int bits)
{
    SF_INFO info{};
    SNDFILE* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    std::vector<int> data ((size_t) (info.frames * info.channels));
    sf_readf_int (handle, data.data(), info.frames);
    sf_close (handle);
    std::vector<int64_t> values;
    for (const int v : data)
        values.push_back (v >> (32 - bits));
    return values;
}

TEST_F (FileLayer, IntegerSamplesAreRoundedToTheNearestStep)
{
    // Full scale, beyond it, halfway between two steps (ties go to the even
    // one) and tiny values, at each integer depth.
    const struct
    {
        int bits;
        int format;
    } depths[] = {
        { 8, SF_FORMAT_WAV | SF_FORMAT_PCM_U8 },
        { 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { 24, SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
        { 32, SF_FORMAT_WAV | SF_FORMAT_PCM_32 },
    };

    for (const auto& depth : depths)
    {
        const double scale = std::ldexp (1.0, depth.bits - 1);
        const float step = (float) (1.0 / scale);
        const std::vector<float> values{ 0.0f, 1.0f, -1.0f, 1.5f, -1.5f, 0.99999994f, -0.99999994f, 0.5f, -0.5f, 0.5f * step,
                                         1.5f * step, -2.5f * step, 0.75f + 0.5f * step, 0.75f + 0.49f * step, -0.3f - 0.51f * step,
                                         1e-9f, -1e-9f, 0.123456789f, std::numeric_limits<float>::quiet_NaN() };
        juce::AudioBuffer<float> audio (1, (int) values.size());
        for (size_t i = 0; i < values.size(); ++i)
            audio.setSample (0, (int) i, values[i]);

        const auto target = folder.getChildFile ("rounded.wav");
        write (target, audio, formatOf (depth.format, 48000.0, 1));
        const auto held = integersIn (target, depth.bits);

        for (size_t i = 0; i < values.size(); ++i)
        {
            const double exact = std::isnan (values[i]) ? 0.0 : (double) values[i] * scale;
            const auto expected = (int64_t) std::clamp (std::nearbyint (exact), -scale, scale - 1.0);
            EXPECT_EQ (held[i], expected) << depth.bits << " bits, value " << values[i];
        }
    }
}

// Dither turns the rounding error into noise that does not follow the
// signal: a level between two steps is kept on average instead of being
// rounded away. It depends only on the position in the file, so the same
// audio gives the same bytes however it is handed to the writer.
TEST_F (FileLayer, DitherHasNoOffsetAndTheSameBytesHoweverTheAudioIsWritten)
{
    const struct
    {
        int bits;
        int format;
        bool dithered;
    } depths[] = {
        { 8, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, true },
        { 16, SF_FORMAT_WAV | SF_FORMAT_PCM_16, true },
        { 16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true },
        { 24, SF_FORMAT_WAV | SF_FORMAT_PCM_24, false },
    };
    const int length = 100000;

    for (const auto& depth : depths)
    {
        SCOPED_TRACE (std::to_string (depth.bits) + " bits");
        const double scale = std::ldexp (1.0, depth.bits - 1);
        // A steady level 0.3 of a step above a step, then a slow sine.
        juce::AudioBuffer<float> audio (2, length);
        const auto sine = test::sine (length, 0.0007, 0.6f);
        for (int i = 0; i < length; ++i)
        {
            audio.setSample (0, i, (float) ((17.0 + 0.3) / scale));
            audio.setSample (1, i, sine[(size_t) i]);
        }

        const auto like = formatOf (depth.format, 48000.0, 2, length);
        const auto extension = (depth.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? juce::String (".flac") : juce::String (".wav");
        const auto whole = folder.getChildFile ("whole" + extension);
        write (whole, audio, like, false, {}, true);

        // The same audio in writes of uneven sizes.
        const auto pieces = folder.getChildFile ("pieces" + extension);
        {
            AtomicOutput file (pathOf (pieces));
            SoundFileWriter writer (file.descriptor(), pieces, OutputFormats::choose (extension, like, false, true), 48000.0, 2, {});
            for (int at = 0, size = 1; at < length; at += size, size = size * 7 % 5003 + 1)
                writer.write (audio, at, std::min (size, length - at));
            writer.close();
            file.commit();
        }
        juce::MemoryBlock a, b;
        whole.loadFileAsData (a);
        pieces.loadFileAsData (b);
        EXPECT_TRUE (a == b) << "the same bytes";

        const auto undithered = folder.getChildFile ("plain" + extension);
        write (undithered, audio, like);
        juce::MemoryBlock c;
        undithered.loadFileAsData (c);
        EXPECT_EQ (a == c, ! depth.dithered) << "dither only where it is due";

        // The rounding error of the steady level, in steps.
        const auto held = integersIn (whole, depth.bits);
        double sum = 0.0, sumOfSquares = 0.0, peak = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double error = (double) held[(size_t) (2 * i)] - (17.0 + 0.3);
            sum += error;
            sumOfSquares += error * error;
            peak = std::max (peak, std::abs (error));
        }
        const double mean = sum / length, rms = std::sqrt (sumOfSquares / length);
        if (depth.dithered)
        {
            EXPECT_LT (std::abs (mean), 0.01) << "no offset";
            EXPECT_NEAR (rms, 0.5, 0.01) << "triangular noise of one step leaves an error of half a step, whatever the signal";
            EXPECT_LT (peak, 1.5);
        }
        else
        {
            EXPECT_NEAR (mean, -0.3, 1e-9);
        }
    }
}

TEST_F (FileLayer, TextMetadataTravelsWhereBothFormatsHoldIt)
{
    const TextMetadata metadata{ { SF_STR_TITLE, "Interview 3" }, { SF_STR_ARTIST, "Field team" }, { SF_STR_DATE, "2026-12-01" }, { SF_STR_COMMENT, "room tone at the start" } };
    const auto audio = representable (16, 4000);

    for (const char* name : { "m.wav", "m.flac", "m.ogg", "m.aiff" })
    {
        const auto target = folder.getChildFile (name);
        write (target, audio, formatOf (SF_FORMAT_WAV | SF_FORMAT_PCM_16), false, metadata);
        const auto back = SoundFileReader (target).textMetadata();
        for (const auto& entry : { metadata[0], metadata[1] })
            EXPECT_NE (std::find (back.begin(), back.end(), entry), back.end()) << name << ": " << entry.second;
    }
}

TEST_F (FileLayer, ReadsExtensibleAndRf64Files)
{
    const auto audio = representable (24, 5000);

    for (const auto& [name, format] : { std::pair{ "x.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24 }, std::pair{ "y.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24 } })
    {
        const auto file = folder.getChildFile (name);
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = format;
        SNDFILE* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE (handle, nullptr) << name;
        // Exact 24-bit values, left-aligned as libsndfile takes integers.
        std::vector<int> interleaved ((size_t) audio.getNumSamples() * 2);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                interleaved[(size_t) (i * 2 + ch)] = (int) std::lround (audio.getSample (ch, i) * 8388608.0) * 256;
        sf_writef_int (handle, interleaved.data(), audio.getNumSamples());
        sf_close (handle);

        const auto back = read (file);
        EXPECT_EQ (SoundFileReader (file).info().sampleRate, 44100.0) << name;
        ASSERT_EQ (back.getNumSamples(), audio.getNumSamples()) << name;
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_EQ (back.getSample (1, i), audio.getSample (1, i)) << name << " " << i;
    }
}

TEST_F (FileLayer, ReadErrorsNameTheFile)
{
    const auto text = folder.getChildFile ("notes.wav");
    text.replaceWithText ("not audio at all");
    const auto empty = folder.getChildFile ("empty.flac");
    empty.create();

    // 20 s of 16-bit stereo, cut short after 700000 bytes (3.65 s), as a
    // copy that stopped half-way leaves it; the header still says 20 s.
    juce::AudioBuffer<float> twentySeconds (2, 20 * 48000);
    twentySeconds.clear();
    std::vector<juce::File> cutShort;
    for (const auto* extension : { ".wav", ".aiff", ".w64" })
    {
        const auto whole = folder.getChildFile (juce::String ("whole") + extension);
        write (whole, twentySeconds, formatOf (SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        juce::MemoryBlock bytes;
        whole.loadFileAsData (bytes);
        cutShort.push_back (folder.getChildFile (juce::String ("cut") + extension));
        cutShort.back().replaceWithData (bytes.getData(), 700000);
    }

    const std::pair<juce::File, const char*> cases[] = {
        { folder.getChildFile ("missing.wav"), "no such file" },
        { text, "is not an audio file" },
        { empty, "is empty" },
        { cutShort[0], "ends after 3.65 s of its 20.00 s" },
        { cutShort[1], "ends after 3.65 s of its 20.00 s" },
        { cutShort[2], "ends after 3.65 s of its 20.00 s" },
    };

    for (const auto& [file, mentions] : cases)
    {
        try
        {
            SoundFileReader reader (file);
            ADD_FAILURE() << mentions;
        }
        catch (const RenderError& e)
        {
            EXPECT_TRUE (juce::String (e.what()).contains (mentions)) << e.what();
            EXPECT_TRUE (juce::String (e.what()).contains (file.getFileName())) << e.what();
        }
    }
}

TEST_F (FileLayer, AMissingPadByteIsNotAMissingSample)
{
    // 24-bit mono with an odd frame count: the samples end on an odd byte,
    // which the chunk's pad byte should follow. Many writers leave it out.
    const auto audio = representable (24, 30001);
    juce::AudioBuffer<float> mono (1, audio.getNumSamples());
    mono.copyFrom (0, 0, audio, 0, 0, audio.getNumSamples());
    const auto padded = folder.getChildFile ("padded.wav");
    write (padded, mono, formatOf (SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000.0, 1));
    juce::MemoryBlock bytes;
    padded.loadFileAsData (bytes);
    ASSERT_EQ (bytes.getSize() % 2, 0u) << "the writer pads the chunk";

    const auto unpadded = folder.getChildFile ("unpadded.wav");
    unpadded.replaceWithData (bytes.getData(), bytes.getSize() - 1);
    const auto back = read (unpadded);
    ASSERT_EQ (back.getNumSamples(), mono.getNumSamples());
    for (int i = 0; i < mono.getNumSamples(); ++i)
        ASSERT_EQ (back.getSample (0, i), mono.getSample (0, i)) << i;

    // One byte more missing is the last sample cut.
    const auto cut = folder.getChildFile ("cut.wav");
    cut.replaceWithData (bytes.getData(), bytes.getSize() - 2);
    EXPECT_THROW (SoundFileReader reader (cut), RenderError);
}

namespace
{
    std::string le32 (uint32_t v) { return { (char) v, (char) (v >> 8), (char) (v >> 16), (char) (v >> 24) }; }
    std::string be32 (uint32_t v) { return { (char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v }; }
    std::string le64 (uint64_t v) { return le32 ((uint32_t) v) + le32 ((uint32_t) (v >> 32)); }

    std::string riffChunk (const char* id, const std::string& body) { return std::string (id, 4) + le32 ((uint32_t) body.size()) + body; }
    const std::string pcmFormat = riffChunk ("fmt ", std::string (16, '\1'));
} // namespace

// Where the samples start and how many bytes the header gives, from the
// most specific field: the data chunk's own size (RF64: ds64) whatever the
// file's size says; "to the end" only where the data size says "unknown".
TEST_F (FileLayer, TheLayoutComesFromTheDataChunk)
{
    using Size = SampleLayout::Size;
    const std::string samples (1000, 's');
    const auto wav = [&] (uint32_t riffSize, uint32_t dataSize, const std::string& before = {})
    { return "RIFF" + le32 (riffSize) + "WAVE" + pcmFormat + before + "data" + le32 (dataSize) + samples + riffChunk ("LIST", "INFO"); };

    const struct
    {
        const char* what;
        std::string bytes;
        Size size;
        int64_t dataStart, dataBytes;
    } cases[] = {
        { "WAV", wav (4 + 24 + 8 + 1000 + 12, 1000), Size::given, 44, 1000 },
        { "RIFF size unknown, data size given", wav (0xffffffffu, 1000), Size::given, 44, 1000 },
        { "RIFF size 0, data size given", wav (0, 1000), Size::given, 44, 1000 },
        { "data size unknown", wav (0xffffffffu, 0xffffffffu), Size::toTheEnd, 44, 0 },
        { "data size 0", wav (0, 0), Size::toTheEnd, 44, 0 },
        { "an odd chunk and its pad byte before the data", wav (0, 1000, riffChunk ("JUNK", "abc") + '\0'), Size::given, 56, 1000 },
        { "RIFX", "RIFX" + be32 (0) + "WAVE" + riffChunk ("fmt ", std::string (16, '\1')).replace (4, 4, be32 (16)) + "data" + be32 (1000) + samples,
          Size::given, 44, 1000 },
        { "RF64: ds64 gives the size", "RF64" + le32 (0xffffffffu) + "WAVE" + riffChunk ("ds64", le64 (0) + le64 (1000) + le64 (500) + le32 (0)) + pcmFormat
              + "data" + le32 (0xffffffffu) + samples, Size::given, 80, 1000 },
        { "RF64: ds64 says unknown", "RF64" + le32 (0xffffffffu) + "WAVE" + riffChunk ("ds64", le64 (0) + le64 (~0ull) + le64 (0) + le32 (0)) + pcmFormat
              + "data" + le32 (0xffffffffu) + samples, Size::toTheEnd, 80, 0 },
        { "AU", ".snd" + be32 (32) + be32 (1000) + be32 (3) + be32 (48000) + be32 (1) + std::string (8, '\0') + samples, Size::given, 32, 1000 },
        { "AU, size unknown", ".snd" + be32 (24) + be32 (0xffffffffu) + be32 (3) + be32 (48000) + be32 (1) + samples, Size::toTheEnd, 24, 0 },
        { "AIFF: SSND's offset skipped", "FORM" + be32 (0) + "AIFF" + std::string ("COMM") + be32 (2) + "cc" + "SSND" + be32 (8 + 4 + 1000) + be32 (4)
              + be32 (0) + "pppp" + samples, Size::given, 42, 1000 },
        { "a chunk that runs past the end", wav (0, 1000, "JUNK" + le32 (0xfffffff0u)), Size::notRead, 0, 0 },
        { "cut inside the header", wav (0, 1000).substr (0, 30), Size::notRead, 0, 0 },
        { "FLAC: not read here", "fLaC" + std::string (100, '\0'), Size::notRead, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MemoryFile file;
        file.bytes.assign (c.bytes.begin(), c.bytes.end());
        const auto layout = SampleLayout::read (file);
        EXPECT_EQ (layout.size, c.size);
        EXPECT_EQ (file.tell(), 0) << "the reading position goes back to the start";
        if (c.size != Size::notRead)
            EXPECT_EQ (layout.dataStart, c.dataStart);
        if (c.size == Size::given)
            EXPECT_EQ (layout.dataBytes, c.dataBytes);
    }
}

// A data size as large as sox's stand-in may be one: the samples run on past
// it unless a chunk starts where it says they end, by the same rule on a
// stream and on disk. Only a 32-bit RIFF or RIFX size is ever a stand-in; a
// ds64 or Wave64 size that runs past the end is a file cut short.
TEST_F (FileLayer, AStandInSizeIsReadOnUnlessAChunkFollowsIt)
{
    constexpr uint32_t standIn = 0x7fff0000u;
    const auto list = riffChunk ("LIST", "INFOISFT" + le32 (4) + "sox");
    // 16-bit stereo at 48 kHz.
    const auto format = riffChunk ("fmt ", std::string ("\1\0\2\0", 4) + le32 (48000) + le32 (48000 * 4) + std::string ("\4\0\x10\0", 4));
    const auto wavOf = [&] (uint32_t dataSize) { return "RIFF" + le32 (0) + "WAVE" + format + "data" + le32 (dataSize); };

    // Where a chunk may follow is told from the header alone.
    const struct
    {
        const char* what;
        std::string header;
        bool mayBeStandIn;
    } headers[] = {
        { "WAV, a stand-in", wavOf (standIn), true },
        { "WAV, a small size", wavOf (1000), false },
        { "RF64, a 3 GiB ds64", "RF64" + le32 (0xffffffffu) + "WAVE" + riffChunk ("ds64", le64 (0) + le64 (3ull << 30) + le64 (0) + le32 (0)) + format + "data"
                                   + le32 (0xffffffffu), false },
    };
    for (const auto& h : headers)
    {
        MemoryFile header;
        header.bytes.assign (h.header.begin(), h.header.end());
        header.bytes.resize (header.bytes.size() + 64, 's');
        EXPECT_EQ (SampleLayout::read (header).sizeMayNotBeTheEnd, h.mayBeStandIn) << h.what;
    }

    // On a stream: a window over samples whose size may be a stand-in.
    SampleLayout layout;
    layout.size = SampleLayout::Size::given;
    layout.sizeMayNotBeTheEnd = true;
    const std::string samples (1000, '\x81');
    const struct
    {
        const char* what;
        int64_t declared;
        std::string after;
        size_t bytesRead;
    } streams[] = {
        { "a chunk follows", 1000, list, 1000 },
        { "a chunk follows the pad byte of an odd size", 999, list, 999 },
        { "more samples follow", 1000, std::string (3000, '\x82'), 4000 },
        { "fewer bytes than a chunk's header follow", 1000, "LIST", 1004 },
        { "an id with a size no metadata has", 1000, "LIST" + le32 (0x7f000000u) + samples, 2008 },
        { "nothing follows", 1000, "", 1000 },
    };
    for (const auto& c : streams)
    {
        MemoryFile stream;
        const auto bytes = samples + c.after;
        stream.bytes.assign (bytes.begin(), bytes.end());
        layout.dataBytes = c.declared;
        FileWindow window (stream, 0, c.declared);
        window.readOnUnlessAChunkFollows (layout);
        std::vector<char> got (bytes.size() + 10);
        size_t total = 0;
        for (int64_t n; (n = window.read (got.data() + total, 7)) > 0;)
            total += (size_t) n;
        EXPECT_EQ (total, c.bytesRead) << c.what;
        EXPECT_EQ (std::string (got.data(), total), bytes.substr (0, total)) << c.what;
    }

    // On disk, with files of more than 2 GB that take no room (sparse).
    const auto sparse = [&] (const char* name, const std::string& header, uint64_t size, const std::string& atEnd = {})
    {
        const auto target = folder.getChildFile (name);
        const int fd = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool made = fd >= 0 && ::write (fd, header.data(), header.size()) == (ssize_t) header.size() && ::ftruncate (fd, (off_t) size) == 0
                          && ::pwrite (fd, atEnd.data(), atEnd.size(), (off_t) (size - atEnd.size())) == (ssize_t) atEnd.size();
        ::close (fd);
        return made ? target : juce::File();
    };
    const auto header = wavOf (standIn);
    constexpr uint64_t extra = 48000 * 4;
    const auto longer = sparse ("longer.wav", header, header.size() + standIn + extra);
    const auto chunked = sparse ("chunked.wav", header, header.size() + standIn + list.size(), list);
    ASSERT_TRUE (longer.existsAsFile() && chunked.existsAsFile());
    EXPECT_EQ (SoundFileReader (longer).info().numFrames, (int64_t) (standIn + extra) / 4) << "saved from a pipe, longer than the stand-in";
    EXPECT_EQ (SoundFileReader (chunked).info().numFrames, (int64_t) standIn / 4) << "2 GB of samples, then a chunk";

    // 3 s under a 64-bit size of 3 GiB: cut short, as a small WAV cut the same way is.
    const auto rf64 = sparse ("cut.wav", headers[2].header, headers[2].header.size() + 3 * 48000 * 4);
    const auto w64 = folder.getChildFile ("cut.w64");
    write (w64, representable (16, 3 * 48000), formatOf (SF_FORMAT_W64 | SF_FORMAT_PCM_16));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (rf64.existsAsFile() && w64.loadFileAsData (bytes));
    const std::string dataId ("data\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 16);
    const auto dataAt = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()).find (dataId);
    ASSERT_NE (dataAt, std::string::npos);
    const auto size = le64 (24 + (3ull << 30));
    bytes.copyFrom (size.data(), (int) dataAt + 16, size.size());
    ASSERT_TRUE (w64.replaceWithData (bytes.getData(), bytes.getSize()));
    for (const auto& cut : { rf64, w64 })
        EXPECT_THROW (SoundFileReader reader (cut), RenderError) << cut.getFileName() << ": a 64-bit size is no stand-in";
}

// A pipe serves a seek forward by reading up to the target, keeping what it
// passes so the header can be read again; past its limit (the start of the
// samples) it reads nothing, and leaves the samples in the pipe.
TEST_F (FileLayer, APipeSkipsForwardByReadingUpToItsLimit)
{
    int ends[2];
    ASSERT_EQ (::pipe (ends), 0);
    std::string bytes (5000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (char) (i % 251);
    ASSERT_EQ (::write (ends[1], bytes.data(), bytes.size()), (ssize_t) bytes.size());
    ::close (ends[1]);

    PipeReader pipe (ends[0]);
    char got[4]{};
    ASSERT_EQ (pipe.seek (3000, SEEK_SET), 3000);
    ASSERT_EQ (pipe.read (got, 4), 4);
    EXPECT_EQ (std::string (got, 4), bytes.substr (3000, 4)) << "read over";
    ASSERT_EQ (pipe.seek (10, SEEK_SET), 10);
    ASSERT_EQ (pipe.read (got, 4), 4);
    EXPECT_EQ (std::string (got, 4), bytes.substr (10, 4)) << "kept, and read again";

    pipe.stopSkipsAt (4000);
    ASSERT_EQ (pipe.seek (4500, SEEK_SET), 4500);
    EXPECT_EQ (pipe.read (got, 4), 0) << "past the samples' start, nothing is read";
    EXPECT_EQ (pipe.refusedSkip(), 4500);
    ASSERT_EQ (pipe.seek (4000, SEEK_SET), 4000);
    ASSERT_EQ (pipe.read (got, 4), 4);
    EXPECT_EQ (std::string (got, 4), bytes.substr (4000, 4)) << "the samples are still there";
    ::close (ends[0]);
}

// A pipe that whoever shared it made non-blocking answers "try again"
// while the other end is slow: that is a wait, not a failed read or write.
TEST_F (FileLayer, ANonBlockingPipeIsWaitedForBothWays)
{
    const std::string bytes (1 << 20, 'x');

    // Both ends non-blocking, so that the writer gives up (and the test
    // fails rather than hangs) if the reader stops reading.
    int toReader[2];
    ASSERT_EQ (::pipe2 (toReader, O_NONBLOCK), 0);
    std::thread slowWriter (
        [&]
        {
            ::usleep (50 * 1000);
            for (size_t done = 0, tries = 0; done < bytes.size() && tries < 1000;)
            {
                if (::write (toReader[1], bytes.data() + done, 4096) == 4096)
                    done += 4096;
                else
                {
                    ++tries;
                    ::usleep (2000);
                }
            }
            ::close (toReader[1]);
        });
    PipeReader reader (toReader[0]);
    std::string read (bytes.size(), '\0');
    EXPECT_EQ (reader.read (read.data(), (int64_t) read.size()), (int64_t) bytes.size());
    EXPECT_EQ (reader.error(), 0);
    slowWriter.join();
    ::close (toReader[0]);

    int toSlowReader[2];
    ASSERT_EQ (::pipe (toSlowReader), 0);
    ASSERT_EQ (::fcntl (toSlowReader[1], F_SETFL, O_NONBLOCK), 0);
    size_t received = 0;
    std::thread slowReader (
        [&]
        {
            ::usleep (50 * 1000);
            char block[4096];
            for (ssize_t got; (got = ::read (toSlowReader[0], block, sizeof (block))) > 0;)
                received += (size_t) got;
        });
    {
        PipeWriter writer (toSlowReader[1]);
        EXPECT_EQ (writer.write (bytes.data(), (int64_t) bytes.size()), (int64_t) bytes.size());
        EXPECT_TRUE (writer.flush());
    }
    ::close (toSlowReader[1]);
    slowReader.join();
    ::close (toSlowReader[0]);
    EXPECT_EQ (received, bytes.size());
}

TEST_F (FileLayer, AnUnfinishedOutputLeavesNothingAndTheOldFileIntact)
{
    const auto target = folder.getChildFile ("keep.wav");
    target.replaceWithText ("the previous take");

    {
        AtomicOutput output (pathOf (target));
        output.write ("half", 4);
        // Leaves scope without commit(), as a failure or an interruption does.
    }

    EXPECT_EQ (target.loadFileAsString(), "the previous take");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);

    AtomicOutput replacement (pathOf (target));
    replacement.write ("new", 3);
    replacement.commit();
    EXPECT_EQ (target.loadFileAsString(), "new");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);
}

// The one rule by which every program turns a file argument into a file:
// the folders on the way as realpath(3) resolves them, the last name kept as
// it stands; where the kernel could not resolve them, the path as given, so
// that opening it fails as it would.
TEST_F (FileLayer, AFileArgumentNamesTheFileTheKernelOpens)
{
    char resolved[PATH_MAX];
    ASSERT_NE (::realpath (folder.getFullPathName().toRawUTF8(), resolved), nullptr);
    const std::string top = resolved;
    const auto at = [&] (const char* name) { return top + "/" + name; };
    ASSERT_TRUE (folder.getChildFile ("real/deep").createDirectory().wasOk());
    ASSERT_EQ (::symlink ("real/deep", at ("deep").c_str()), 0);
    ASSERT_EQ (::symlink ("loop", at ("loop").c_str()), 0);
    ASSERT_EQ (::symlink ("missing/x", at ("dangling").c_str()), 0);

    ASSERT_TRUE (folder.getChildFile ("file.txt").replaceWithText ("x"));

    struct Case
    {
        const char* argument; // under the folder
        const char* names;    // under the folder, or nullptr for the argument as given
        bool refused;         // where text would name another file than the kernel
    };
    const Case cases[]{
        { "file.txt", "file.txt", false },
        { "deep/../file.txt", "real/file.txt", false },
        { "deep/../../file.txt", "file.txt", false },
        { "deep/..", "real", false },
        { "deep/.", "real/deep", false },
        { "deep", "deep", false },
        { "dangling", "dangling", false },
        { "missing/new.txt", nullptr, false },
        { "loop/x", nullptr, false },
        { "dangling/../x", nullptr, true },
        { "missing/../file.txt", nullptr, true },
        { "loop/../file.txt", nullptr, true },
        { "file.txt/", nullptr, true },
        { "file.txt/../x", nullptr, true },
    };
    for (const auto& c : cases)
    {
        std::error_code error;
        EXPECT_EQ (qen::offline::kernelPathOf (at (c.argument), error).string(), c.names != nullptr ? at (c.names) : at (c.argument)) << c.argument;
        EXPECT_EQ ((bool) error, c.refused) << c.argument << ": " << error.message();
    }
    std::error_code error;
    qen::offline::kernelPathOf ("", error);
    EXPECT_TRUE (error) << "an empty name";
}

// An output replaces a file and nothing else: a link is written through and
// stays a link, a device or a pipe is refused and stays what it was (as root,
// /dev/null would otherwise become a plain file), and a replaced file keeps
// its permissions.
TEST_F (FileLayer, AnOutputReplacesOnlyAFileAndKeepsWhatItWas)
{
    const auto path = [this] (const char* name) { return folder.getChildFile (name).getFullPathName().toStdString(); };
    const auto typeOf = [] (const std::string& name)
    {
        struct stat info{};
        return ::lstat (name.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0u;
    };

    struct Case
    {
        const char* name;
        std::function<bool()> make; // false where this system cannot make it
        const char* writtenTo;       // the file that holds the output, or nullptr where it is refused
        mode_t typeAfter;            // of `name`
    };
    // Its temporary name would pass the 255 bytes a name may take.
    const std::string longName = std::string (240, 'a') + ".xml";
    const std::vector<Case> cases{
        { "link.xml", [&] { juce::File (path ("real.xml")).replaceWithText ("old");
                            return ::symlink ("real.xml", path ("link.xml").c_str()) == 0; }, "real.xml", S_IFLNK },
        { "dangling.xml", [&] { return ::symlink ("sub/../missing.xml", path ("dangling.xml").c_str()) == 0
                                    && folder.getChildFile ("sub").createDirectory().wasOk(); }, "missing.xml", S_IFLNK },
        { "pipe.xml", [&] { return ::mkfifo (path ("pipe.xml").c_str(), 0600) == 0; }, nullptr, S_IFIFO },
        { "null.xml", [&] { return ::mknod (path ("null.xml").c_str(), S_IFCHR | 0666, ::makedev (1, 3)) == 0; }, nullptr, S_IFCHR },
        { "loop.xml", [&] { return ::symlink ("loop.xml", path ("loop.xml").c_str()) == 0; }, nullptr, S_IFLNK },
        { "private.xml", [&] { juce::File (path ("private.xml")).replaceWithText ("old");
                               return ::chmod (path ("private.xml").c_str(), 0600) == 0; }, "private.xml", S_IFREG },
        { "setuid.xml", [&] { juce::File (path ("setuid.xml")).replaceWithText ("old");
                              return ::chmod (path ("setuid.xml").c_str(), 04755) == 0; }, "setuid.xml", S_IFREG },
        // A `..` after a linked folder leads where the kernel leads: beside
        // the folder the link points to, not back beside the link.
        { "via-linked-folder.xml", [&] { juce::File (path ("decoy.xml")).replaceWithText ("old");
                                         return folder.getChildFile ("real/deep").createDirectory().wasOk()
                                                && ::symlink ("real/deep", path ("deep").c_str()) == 0
                                                && ::symlink ("deep/../decoy.xml", path ("via-linked-folder.xml").c_str()) == 0; },
          "real/decoy.xml", S_IFLNK },
        { "comes-back.xml", [&] { return ::symlink ("deep/../comes-back.xml", path ("comes-back.xml").c_str()) == 0; },
          "real/comes-back.xml", S_IFLNK },
        { longName.c_str(), [] { return true; }, longName.c_str(), S_IFREG },
    };

    for (const auto& c : cases)
    {
        if (! c.make())
        {
            std::cout << c.name << ": cannot be made here (not root?); passed over\n";
            continue;
        }
        const auto target = folder.getChildFile (c.name);
        if (c.writtenTo == nullptr)
        {
            EXPECT_THROW (AtomicOutput output (pathOf (target)), qen::offline::OutputError) << c.name;
        }
        else
        {
            AtomicOutput output (pathOf (target));
            output.write ("new", 3);
            output.commit();
            EXPECT_EQ (folder.getChildFile (c.writtenTo).loadFileAsString(), "new") << c.name;
        }
        EXPECT_EQ (typeOf (path (c.name)), (unsigned) c.typeAfter) << c.name;
    }

    struct stat kept{};
    ASSERT_EQ (::stat (path ("private.xml").c_str(), &kept), 0);
    EXPECT_EQ (kept.st_mode & 07777, 0600u);
    ASSERT_EQ (::stat (path ("setuid.xml").c_str(), &kept), 0);
    EXPECT_EQ (kept.st_mode & 07777, 04755u) << "a change of owner must not take the set-user bit";
    EXPECT_EQ (folder.getChildFile ("decoy.xml").loadFileAsString(), "old") << "the file beside the link is not the one it names";
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*.partial").isEmpty());
}

// A run holds a lock on its temporary file while it writes; a sweep only
// removes a file of this host whose lock it can take and whose process no
// longer runs here. A run in another PID namespace shows a number that may
// mean no process here: its lock still protects it.
TEST_F (FileLayer, TemporaryFilesOfDeadRunsOnThisHostGoAndAllOthersStay)
{
    // A process that has ended, and one that still runs.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit (0);
    ::waitpid (ended, nullptr, 0);
    const pid_t running = ::getppid();

    const auto ourTag = juce::String (AtomicOutput::temporaryTag());
    const auto host = ourTag.fromFirstOccurrenceOf ("vazezav-", false, false).upToLastOccurrenceOf ("-", false, false);
    const auto leftover = [&] (const juce::String& name, const juce::String& tagHost, const juce::String& pid)
    {
        const auto file = folder.getChildFile ("." + name + ".vazezav-" + tagHost + "-" + pid + "-0123456789abcdef.partial");
        file.replaceWithText ("half");
        return file;
    };
    const auto deadHere = leftover ("take.wav", host, juce::String (ended));
    const auto liveHere = leftover ("take.wav", host, juce::String (running));
    const auto elsewhere = leftover ("take.wav", "another-host", juce::String (ended));
    const auto hugeNumber = leftover ("x.wav", host, "99999999999999999999");
    const auto unrelated = folder.getChildFile (".notes.partial");
    unrelated.replaceWithText ("not ours");

    // Being written by a run whose process number means nothing here.
    const auto lockedElsewhere = leftover ("other.wav", host, juce::String (ended));
    const int held = ::open (lockedElsewhere.getFullPathName().toRawUTF8(), O_RDWR);
    ASSERT_EQ (::flock (held, LOCK_EX | LOCK_NB), 0);

    AtomicOutput output (pathOf (folder.getChildFile ("take.wav")));
    output.write ("new", 3);
    output.commit();
    ::close (held);

    EXPECT_FALSE (deadHere.exists());
    EXPECT_TRUE (liveHere.exists());
    EXPECT_TRUE (elsewhere.exists());
    EXPECT_TRUE (hugeNumber.exists());
    EXPECT_TRUE (unrelated.exists());
    EXPECT_TRUE (lockedElsewhere.exists());
}

// The temporary file is locked from the moment it exists until it has been
// renamed into place, so another run's sweep never takes it.
TEST_F (FileLayer, ARunsTemporaryFileIsLockedUntilItIsInPlace)
{
    const auto target = folder.getChildFile ("take.wav");
    AtomicOutput output (pathOf (target));
    const auto temporaries = folder.findChildFiles (juce::File::findFiles, false, ".take.wav.*.partial");
    ASSERT_EQ (temporaries.size(), 1);

    const int probe = ::open (temporaries[0].getFullPathName().toRawUTF8(), O_RDONLY);
    EXPECT_NE (::flock (probe, LOCK_EX | LOCK_NB), 0) << "locked while written";
    output.write ("new", 3);
    output.commit();
    EXPECT_EQ (::flock (probe, LOCK_EX | LOCK_NB), 0) << "released once in place";
    ::close (probe);
    EXPECT_EQ (target.loadFileAsString(), "new");
}

TEST (TemporaryFiles, TracksATemporaryFileForEveryJobARunMayHave)
{
    std::vector<int> slots;
    for (int i = 0; i < BatchOptions::maxJobs; ++i)
        slots.push_back (qen::offline::TemporaryFiles::remember (("/tmp/.out" + std::to_string (i) + ".partial").c_str()));
    for (const int slot : slots)
        qen::offline::TemporaryFiles::forget (slot);
    EXPECT_EQ (std::count (slots.begin(), slots.end(), -1), 0);
}

} // namespace
