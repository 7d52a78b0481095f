// Seeded random cases through every way vazezav-render renders a file: one
// engine, pieces on two or three cores, and a batch. Containers, sample
// formats, rates from 8 to 192 kHz, lengths around the places where a file
// starts to be cut into pieces, mono and stereo, and each way of giving the
// noise. Every case gives the same bytes on every way, and what one way
// refuses, every way refuses for the same reason.
//
// VAZEZAV_DIFFERENTIAL_SEED picks another set of cases; each case names
// its seed, so a failure can be replayed alone.

#include "test_utils/RunTool.h"
#include "test_utils/Signals.h"
#include "test_utils/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sndfile.h>

namespace
{

constexpr int numCases = 64;

uint32_t baseSeed()
{
    // When the variable is set, strtoul reads it in base 10 and text with no leading digits gives
    // seed 0; when it is unset, every run draws the same 64 cases.
    const char* given = std::getenv ("VAZEZAV_DIFFERENTIAL_SEED");
    return given != nullptr ? (uint32_t) std::strtoul (given, nullptr, 10) : 20261213u;
}

// FLAC is the one container with holdsFloat false, so Case::make never gives it a float encoding.
struct Container
{
    const char* extension;
    int type;
    bool holdsFloat;
};

constexpr Container containers[] = {
    { ".wav", SF_FORMAT_WAV, true },  { ".w64", SF_FORMAT_W64, true },    { ".aiff", SF_FORMAT_AIFF, true },
    { ".caf", SF_FORMAT_CAF, true },  { ".flac", SF_FORMAT_FLAC, false },
};

struct SampleFormat
{
    int encoding;
    int bytes;
};

// FLAC draws from only the first two entries, so its files are 16- or 24-bit.
constexpr SampleFormat integerFormats[] = { { SF_FORMAT_PCM_16, 2 }, { SF_FORMAT_PCM_24, 3 }, { SF_FORMAT_PCM_32, 4 } };
constexpr SampleFormat floatFormats[] = { { SF_FORMAT_FLOAT, 4 }, { SF_FORMAT_DOUBLE, 8 } };
constexpr double rates[] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };

/** How the noise is given. */
enum class Noise
{
    none,
    range,
    automatic,
    noiseFile,
    noiseFileAtAnotherRate,
    profile,
    profileAtAnotherRate,
    rangeTooShort,
};

struct Case
{
    uint32_t seed = 0;
    Container container{};
    SampleFormat format{};
    double rate = 48000.0;
    int channels = 1;
    int64_t frames = 0;
    Noise noise = Noise::none;
    bool keepLatency = false, floatOutput = false;
    float amount = 70.0f, sensitivity = 40.0f;

    // Every field comes from one generator in a fixed order, so adding, removing or reordering a
    // pick changes every later field of every seeded case and older seeds no longer replay the
    // same case.
    static Case make (uint32_t seed)
    {
        std::mt19937 random (seed);
        const auto pick = [&] (int count) { return (int) (random() % (uint32_t) count); };

        Case c;
        c.seed = seed;
        c.container = containers[pick ((int) std::size (containers))];
        // The && short-circuits: for FLAC the pick (3) is never drawn, so FLAC cases use one draw
        // fewer from here on. Containers that hold floats get a float encoding about one time in
        // three.
        c.format = c.container.holdsFloat && pick (3) == 0 ? floatFormats[pick (2)]
                                                          : integerFormats[pick (c.container.type == SF_FORMAT_FLAC ? 2 : 3)];
        c.rate = rates[pick ((int) std::size (rates))];
        c.channels = 1 + pick (2);

        // Just past the shortest a noise range can be, or a few hops either
        // side of where a file becomes two or three pieces (a piece lasts
        // at least 10 s). Files stay under about 40 MB.
        const double seconds[] = { 1.15, 20.0, 20.0, 30.0 };
        // 20.0 appears twice, so about half the cases last close to 20 s.
        const double length = seconds[pick ((int) std::size (seconds))];
        const auto hop = 256;
        // A 20 s case at 48 kHz starts at 960000 frames, moves by -3 to +3 hops of 256 and adds 0
        // to 255 frames, which gives 959232 to 961023 frames.
        c.frames = (int64_t) (length * c.rate) + (int64_t) (pick (7) - 3) * hop + pick (hop);
        // For example, 30 s of stereo doubles at 192 kHz is about 5.76 M frames and 92 MB; halving
        // twice gives about 1.44 M frames and 23 MB. A halved length no longer sits near a piece
        // boundary.
        while (c.frames * c.channels * c.format.bytes > 40'000'000)
            c.frames /= 2;

        // pick (8) covers enumerators 0 to 7 of Noise, so a new enumerator needs this count
        // raised.
        c.noise = (Noise) pick (8);
        c.keepLatency = pick (2) == 0;
        c.floatOutput = pick (4) == 0;
        // Amount and sensitivity run from 0.0 to 100.0 in steps of 0.1. They are passed on with
        // one decimal, so no rounding is lost.
        c.amount = (float) pick (1001) / 10.0f;
        c.sensitivity = (float) pick (1001) / 10.0f;
        return c;
    }

    std::string describe() const
    {
        // The noise shows as its enumerator index and the encoding as its libsndfile constant, so
        // a failing case can be read back against the tables above.
        return "seed " + std::to_string (seed) + ": " + container.extension + " encoding " + std::to_string (format.encoding) + ", "
               + std::to_string ((int) rate) + " Hz, " + std::to_string (channels) + " channels, " + std::to_string (frames)
               + " frames, noise " + std::to_string ((int) noise) + (keepLatency ? ", latency kept" : "") + (floatOutput ? ", float" : "");
    }
};

/** Noise throughout, and from 2 s on a tone that comes and goes. */
std::vector<float> interleavedAudio (const Case& c, uint32_t seed)
{
    std::vector<std::vector<float>> channels;
    // Channel ch uses seed + ch and a tone of 330 + 110·ch cycles per second, so stereo channels
    // never carry the same samples. At 48 kHz the tone is on in seconds 2, 4 and 5 and off in
    // second 3.
    for (int ch = 0; ch < c.channels; ++ch)
    {
        auto channel = test::whiteNoise ((int) c.frames, 0.03f, seed + (uint32_t) ch);
        const auto tone = test::sine ((int) c.frames, (330.0 + 110.0 * ch) / c.rate, 0.4f);
        for (int64_t i = 0; i < c.frames; ++i)
            if (i >= (int64_t) (2 * c.rate) && (i / (int64_t) c.rate) % 3 != 0)
                channel[(size_t) i] += tone[(size_t) i];
        channels.push_back (std::move (channel));
    }

    // Samples are laid out frame by frame, each frame holding every channel in turn, which is the
    // order sf_writef_float expects.
    std::vector<float> interleaved ((size_t) (c.frames * c.channels));
    for (int64_t i = 0; i < c.frames; ++i)
        for (int ch = 0; ch < c.channels; ++ch)
            interleaved[(size_t) (i * c.channels + ch)] = channels[(size_t) ch][(size_t) i];
    return interleaved;
}

void writeFile (const juce::File& target, int format, double rate, int channels, const std::vector<float>& interleaved)
{
    SF_INFO info{};
    info.samplerate = (int) rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* handle = sf_open (target.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    // ASSERT_NE returns only from writeFile, so the test itself continues after a failed open.
    ASSERT_NE (handle, nullptr) << sf_strerror (nullptr);
    // sf_writef_float counts frames, so the sample count is divided by the channel count.
    sf_writef_float (handle, interleaved.data(), (sf_count_t) interleaved.size() / channels);
    sf_close (handle);
}

juce::String profileAt (double rate, uint32_t seed)
{
    std::mt19937 random (seed);
    juce::StringArray magnitudes;
    // Each of the 513 magnitudes is a value from 0.000 to 1.999, written with three decimals. Only
    // the rate varies, which is what lets a case test a profile learned at another rate.
    for (int b = 0; b < 513; ++b)
        magnitudes.add (juce::String ((double) (random() % 2000) / 1000.0, 3));
    return "<NOISE_PROFILE sampleRate=\"" + juce::String (rate, 0) + "\" magnitudes=\"" + magnitudes.joinIntoString (" ") + "\"/>";
}

class RenderPaths : public test::TemporaryFolder,
                    public ::testing::WithParamInterface<int>
{
};

TEST_P (RenderPaths, EveryWayGivesTheSameBytesOrTheSameRefusal)
{
    // GetParam runs from 0 to 63, so each case's seed is the base seed plus its index. That seed
    // is what describe prints for replaying the case.
    const auto c = Case::make (baseSeed() + (uint32_t) GetParam());
    SCOPED_TRACE (c.describe());

    const auto input = file (juce::String ("take") + c.container.extension);
    writeFile (input, c.container.type | c.format.encoding, c.rate, c.channels, interleavedAudio (c, c.seed));

    juce::StringArray options{ "--amount", juce::String (c.amount, 1), "--sensitivity", juce::String (c.sensitivity, 1), "--quiet" };
    if (c.keepLatency)
        options.add ("--keep-latency");
    if (c.floatOutput)
        options.add ("--float");

    // The other rate always differs from the case's rate: 44100 becomes 48000 and every other rate
    // becomes 44100.
    const double otherRate = c.rate == 44100.0 ? 48000.0 : 44100.0;
    const auto noiseAt = [&] (double rate)
    {
        // The lambda writes 1.5 s of mono float noise only when its case needs it. The noise seed
        // is c.seed + 7, so it differs from the take's own noise.
        const auto noise = file ("room.wav");
        writeFile (noise, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, test::whiteNoise ((int) (1.5 * rate), 0.03f, c.seed + 7));
        return noise.getFullPathName();
    };
    const auto profileFile = [&] (double rate)
    {
        const auto profile = file ("room.xml");
        profile.replaceWithText (profileAt (rate, c.seed));
        return profile.getFullPathName();
    };

    switch (c.noise)
    {
        case Noise::none: break;
        // 0 to 1.15 s matches the shortest length Case::make picks, while rangeTooShort asks for
        // only 0.7 s.
        case Noise::range: options.addArray ({ "--noise", "0:1.15" }); break;
        case Noise::automatic: options.addArray ({ "--noise", "auto" }); break;
        case Noise::noiseFile: options.addArray ({ "--noise-file", noiseAt (c.rate) }); break;
        case Noise::noiseFileAtAnotherRate: options.addArray ({ "--noise-file", noiseAt (otherRate) }); break;
        case Noise::profile: options.addArray ({ "--profile", profileFile (c.rate) }); break;
        case Noise::profileAtAnotherRate: options.addArray ({ "--profile", profileFile (otherRate) }); break;
        case Noise::rangeTooShort: options.addArray ({ "--noise", "0.2:0.9" }); break;
    }

    // The reason a run gives for refusing, without the file names.
    const auto reasonOf = [] (const juce::String& output)
    {
        // The reason is the text after the last "vazezav-render: " up to the line's end, then
        // after its last ": ", so a path printed before the reason is dropped.
        const auto line = output.fromLastOccurrenceOf ("vazezav-render: ", false, false).upToFirstOccurrenceOf ("\n", false, false);
        return line.fromLastOccurrenceOf (": ", false, false);
    };

    const auto outputName = juce::String ("take") + c.container.extension;
    // The first way run, --jobs 1, becomes the reference. Its bytes are loaded only when it
    // succeeded.
    std::optional<test::Run> first;
    juce::MemoryBlock expected;

    const auto check = [&] (const juce::String& way, const test::Run& run, const juce::File& output)
    {
        if (! first)
        {
            first = run;
            if (run.exitCode == 0)
                output.loadFileAsData (expected);
            return;
        }

        // Only success is compared, not the exact exit code. When one way succeeds and another
        // refuses, neither the bytes nor the reasons are then compared.
        EXPECT_EQ (run.exitCode == 0, first->exitCode == 0) << way << ": " << run.output << " / " << first->output;
        if (run.exitCode == 0 && first->exitCode == 0)
        {
            juce::MemoryBlock bytes;
            output.loadFileAsData (bytes);
            EXPECT_TRUE (bytes == expected) << way << ": other bytes";
        }
        else if (run.exitCode != 0 && first->exitCode != 0)
        {
            EXPECT_EQ (reasonOf (run.output), reasonOf (first->output)) << way;
        }
    };

    for (const char* jobs : { "1", "2", "3" })
    {
        // Each job count writes to its own folder under the same file name, so an earlier way's
        // output can never stand in for a later one's.
        const auto output = file (juce::String ("jobs") + jobs).getChildFile (outputName);
        output.getParentDirectory().createDirectory();
        juce::StringArray args{ input.getFullPathName(), output.getFullPathName(), "--jobs", jobs };
        args.addArray (options);
        check (juce::String ("--jobs ") + jobs, test::runTool (args), output);
    }

    // A batch of this one file, on two cores.
    juce::StringArray args{ "--out-dir", file ("batch").getFullPathName(), "--jobs", "2" };
    args.addArray (options);
    // The input is given after all options, so the batch sees the same options in the same order
    // as the single-file runs.
    args.add (input.getFullPathName());
    const auto run = test::runToolIn (folder, args);
    check ("a batch", run, file ("batch").getChildFile (outputName));
    // A refused batch must either report 0 files done or print no done summary at all.
    if (run.exitCode != 0)
        EXPECT_TRUE (run.output.contains ("0 files done") || ! run.output.contains (" done,")) << run.output;
}

INSTANTIATE_TEST_SUITE_P (Seeded, RenderPaths, ::testing::Range (0, numCases));

} // namespace
