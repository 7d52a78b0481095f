// End-to-end checks of the vazezav-render program itself.

#include "test_utils/RunTool.h"
#include "test_utils/Signals.h"
#include "test_utils/TemporaryFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <regex>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using test::runTool;
using test::runToolIn;
using test::toolPath;

double figureAfter (const juce::String& text, const std::string& label)
{
    std::smatch match;
    const auto s = text.toStdString();
    if (! std::regex_search (s, match, std::regex (label + ": (-?[0-9.]+) dB")))
        return std::nan ("");
    return std::stod (match[1]);
}

/** A profile file holding a plain profile at a rate. */
juce::String profileXml (double rate)
{
    juce::StringArray magnitudes;
    for (int b = 0; b < numBins; ++b)
        magnitudes.add ("0.5");
    return "<NOISE_PROFILE sampleRate=\"" + juce::String (rate, 0) + "\" magnitudes=\"" + magnitudes.joinIntoString (" ") + "\"/>";
}

/** The program started in the background, its error output into a file,
    optionally with a limit on the size of the files it writes.
*/
struct Background
{
    pid_t pid = -1;

    Background (const juce::StringArray& arguments, const juce::File& errors, rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        std::vector<std::string> words{ toolPath() };
        for (const auto& a : arguments)
            words.push_back (a.toStdString());

        pid = ::fork();
        if (pid == 0)
        {
            const int fd = ::open (errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2 (fd, STDERR_FILENO);
            if (fileSizeLimit != RLIM_INFINITY)
            {
                const rlimit limit{ fileSizeLimit, fileSizeLimit };
                ::setrlimit (RLIMIT_FSIZE, &limit);
            }
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back (w.data());
            argv.push_back (nullptr);
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }
    }

    /** Exit status, or 128 + the signal that ended it. */
    int wait() const
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
};

class RenderCli : public test::TemporaryFolder
{
protected:
    static void writeWav (const juce::File& target, const std::vector<std::vector<float>>& channels, int bits = 32, double rate = 48000.0)
    {
        target.deleteFile();
        juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels.front().size());
        for (size_t ch = 0; ch < channels.size(); ++ch)
            buffer.copyFrom ((int) ch, 0, channels[ch].data(), (int) channels[ch].size());

        auto stream = target.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned) channels.size(), bits, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    static juce::AudioBuffer<float> readWav (const juce::File& source)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));
        if (reader == nullptr)
        {
            ADD_FAILURE() << "cannot read " << source.getFullPathName();
            return {};
        }
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        return buffer;
    }

    /** A stereo float file: 1.5 s of noise, then noise and a tone. */
    juce::File noisyInput()
    {
        const int length = 48000 * 3;
        auto left = test::whiteNoise (length, 0.05f, 1);
        auto right = test::whiteNoise (length, 0.05f, 2);
        const auto tone = test::sine (length, 440.0 / 48000.0, 0.5f);
        for (int i = 72000; i < length; ++i)
        {
            left[(size_t) i] += tone[(size_t) i];
            right[(size_t) i] += tone[(size_t) i];
        }
        const auto input = file ("in.wav");
        writeWav (input, { left, right });
        return input;
    }
};

TEST_F (RenderCli, DemoReportsItsFiguresAndWritesItsFiles)
{
    const struct
    {
        const char* amount;
        const char* sensitivity;
        double low, high;
    } cases[] = {
        // The gain rule is soft: most noise bins sit a little under the threshold.
        { "70", "40", 8.0, 11.0 },
        { "100", "100", 18.0, 30.0 },
    };

    for (const auto& c : cases)
    {
        const auto demo = file (juce::String ("demo-") + c.amount);
        const auto run = runTool ({ "--demo", demo.getFullPathName(), "--amount", c.amount, "--sensitivity", c.sensitivity },
                                  juce::ChildProcess::wantStdOut);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const double reduction = figureAfter (run.output, "noise reduction in the noise-only stretch");
        EXPECT_GE (reduction, c.low) << run.output;
        EXPECT_LE (reduction, c.high) << run.output;

        EXPECT_TRUE (run.output.contains ("signal-to-noise ratio against the clean voice: ")) << run.output;

        for (const char* name : { "noisy.wav", "denoised.wav", "spectrogram.png" })
        {
            EXPECT_TRUE (demo.getChildFile (name).existsAsFile()) << name;
            EXPECT_TRUE (run.output.contains (demo.getChildFile (name).getFullPathName())) << name;
        }
    }
}

TEST_F (RenderCli, AmountZeroGivesTheInputAlignedToTheSample)
{
    const auto input = noisyInput();
    const auto output = file ("out.wav");
    const auto run = runTool ({ input.getFullPathName(), output.getFullPathName(), "--amount", "0", "--noise", "0:1.4" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("x real time")) << run.output;
    EXPECT_TRUE (run.output.contains ("learned noise")) << run.output;

    const auto in = readWav (input), out = readWav (output);
    ASSERT_EQ (out.getNumSamples(), in.getNumSamples());
    ASSERT_EQ (out.getNumChannels(), 2);

    for (int ch = 0; ch < 2; ++ch)
        for (int t = 0; t < in.getNumSamples(); ++t)
        {
            const float x = in.getSample (ch, t);
            if (std::abs (x) < 0.02f)
                continue;
            const double ratio = (double) out.getSample (ch, t) / x;
            ASSERT_GE (ratio, 0.99897715 - 5e-6) << ch << " " << t;
            ASSERT_LE (ratio, 0.99906531 + 5e-6) << ch << " " << t;
        }
}

TEST_F (RenderCli, KeepLatencyDelaysByExactly1024Samples)
{
    const auto input = noisyInput();
    const auto output = file ("raw.wav");
    const auto run = runTool ({ "--keep-latency", "--amount", "0", input.getFullPathName(), output.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("placeholder")) << "says that nothing was learned: " << run.output;

    const auto in = readWav (input), out = readWav (output);
    for (int t = 0; t < 1024; ++t)
        ASSERT_LT (std::abs (out.getSample (0, t)), 1e-6f) << t;
    for (int t = 0; t + 1024 < in.getNumSamples(); ++t)
        if (std::abs (in.getSample (0, t)) > 0.02f)
            ASSERT_NEAR (out.getSample (0, t + 1024) / in.getSample (0, t), 0.9990, 1e-4) << t;
}

TEST_F (RenderCli, BlockSizeOneAnd4096GiveIdenticalFiles)
{
    const auto input = noisyInput();
    const auto a = file ("a.wav"), b = file ("b.wav");
    ASSERT_TRUE (test::exitedCleanly (runTool ({ input.getFullPathName(), a.getFullPathName(), "--noise", "0:1.4", "--block", "1" })));
    ASSERT_TRUE (test::exitedCleanly (runTool ({ input.getFullPathName(), b.getFullPathName(), "--noise", "0:1.4", "--block", "4096" })));

    juce::MemoryBlock bytesA, bytesB;
    a.loadFileAsData (bytesA);
    b.loadFileAsData (bytesB);
    EXPECT_GT (bytesA.getSize(), 100000u);
    EXPECT_TRUE (bytesA == bytesB);
}

TEST_F (RenderCli, BadInputGivesOneLineAndWritesNothing)
{
    const auto input = noisyInput();
    const auto textFile = file ("notes.wav");
    textFile.replaceWithText ("these are not samples");
    const auto empty = file ("empty.wav");
    empty.create();
    const auto threeChannels = file ("three.wav");
    writeWav (threeChannels, { test::silence (1000), test::silence (1000), test::silence (1000) });
    const auto shortNoise = file ("short-noise.wav");
    writeWav (shortNoise, { test::whiteNoise (20000, 0.1f, 3) });
    const auto otherRate = file ("noise-44k.wav");
    writeWav (otherRate, { test::whiteNoise (60000, 0.1f, 3) }, 16, 44100.0);
    const auto regularFile = file ("plain.txt");
    regularFile.replaceWithText ("x");
    const auto pipe = file ("pipe.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
    const auto noiseFile = file ("noise.wav");
    writeWav (noiseFile, { test::whiteNoise (60000, 0.1f, 4) });
    const auto profileNamedWav = file ("profile.wav");
    profileNamedWav.replaceWithText (profileXml (48000.0));
    const auto profileAt44k = file ("profile-44k.xml");
    profileAt44k.replaceWithText (profileXml (44100.0));
    const auto profileWithInstruction = file ("instruction.xml");
    profileWithInstruction.replaceWithText ("<NOISE_PROFILE sampleRate=\"48000\" magnitudes=\"1\"><?x?>text</NOISE_PROFILE>");
    const auto profileNotUtf8 = file ("not-utf8.xml");
    profileNotUtf8.replaceWithData ("<NOISE_PROFILE sampleRate=\"48000\" magnitudes=\"\xff\xfe\"/>", 51);
    const auto profileBetweenRates = file ("profile-48000.5.xml");
    profileBetweenRates.replaceWithText (profileXml (48000.0).replace ("sampleRate=\"48000\"", "sampleRate=\"48000.5\""));
    const auto notAProfile = file ("notes.xml");
    notAProfile.replaceWithText ("<NOTES/>");
    // Root may write anywhere a mode allows nothing, but not into /sys.
    const auto unwritable = ::geteuid() == 0 ? juce::File ("/sys") : file ("locked");
    if (::geteuid() != 0)
    {
        unwritable.createDirectory();
        unwritable.setReadOnly (true);
    }

    const auto out = file ("out.wav").getFullPathName();
    const auto in = input.getFullPathName();
    const auto hardLink = file ("same-inode.wav").getFullPathName();
    ASSERT_EQ (::link (in.toRawUTF8(), hardLink.toRawUTF8()), 0);

    const struct
    {
        const char* what;
        juce::StringArray args;
        const char* mentions;
    } cases[] = {
        { "missing input", { file ("nope.wav").getFullPathName(), out }, "no such file" },
        { "a folder as input", { folder.getFullPathName(), out }, "no such file" },
        { "not audio", { textFile.getFullPathName(), out }, "is not an audio file this tool can read" },
        { "empty file", { empty.getFullPathName(), out }, "is empty" },
        { "three channels", { threeChannels.getFullPathName(), out }, "3 channels" },
        { "noise range outside", { in, out, "--noise", "2:9" }, "does not lie inside" },
        { "noise range too short", { in, out, "--noise", "0:0.5" }, "learning needs at least 1.019 s" },
        { "noise file too short", { in, out, "--noise-file", shortNoise.getFullPathName() }, "learning needs at least" },
        { "noise file at another rate", { in, out, "--noise-file", otherRate.getFullPathName() }, "44100 Hz" },
        { "learn-at too late", { in, out, "--learn-at", "2.5" }, "the learning pass needs" },
        { "output is the input", { in, in }, "refusing to overwrite" },
        { "output is the input by another path", { in, folder.getChildFile ("../" + folder.getFileName() + "/in.wav").getFullPathName() }, "refusing" },
        { "output is a hard link to the input", { in, hardLink }, "refusing to overwrite it" },
        { "output folder missing", { in, file ("missing/out.wav").getFullPathName() }, "is not an existing folder" },
        { "output folder is a file", { in, regularFile.getChildFile ("out.wav").getFullPathName() }, "is not an existing folder" },
        // Refused before the render, not after its audio output is in place.
        { "profile to be saved over a pipe", { in, out, "--noise", "0:1.2", "--save-profile", pipe.getFullPathName() }, "is a device, pipe or socket" },
        { "residual over a pipe", { in, out, "--noise", "0:1.2", "--residual", pipe.getFullPathName() }, "is a device, pipe or socket" },
        { "unknown output type", { in, file ("out.xyz").getFullPathName() }, "must end in .wav, .w64, .aif, .aiff, .caf, .au, .raw, .flac, .ogg, .opus or .mp3" },
        { "bad amount", { in, out, "--amount", "150" }, "between 0 and 100" },
        { "mode in other case", { in, out, "--mode", "Smooth" }, "--mode: takes 'gate' or 'smooth', not 'Smooth'" },
        { "mode by number", { in, out, "--mode", "1" }, "--mode: takes 'gate' or 'smooth', not '1'" },
        { "two noise options", { in, out, "--noise", "0:1.2", "--learn-at", "1" }, "only one of" },
        { "output is the noise file", { in, noiseFile.getFullPathName(), "--noise-file", noiseFile.getFullPathName() }, "(the noise file); refusing to overwrite it" },
        { "output is the profile file", { in, profileNamedWav.getFullPathName(), "--profile", profileNamedWav.getFullPathName() }, "(the profile); refusing to overwrite it" },
        { "saved profile is the input", { in, out, "--noise", "0:1.2", "--save-profile", in }, "(--save-profile) is" },
        { "residual is the output", { in, out, "--residual", out }, "are the same file" },
        { "profile at another rate", { in, out, "--profile", profileAt44k.getFullPathName() }, "learned at 44100 Hz but the input is at 48000 Hz" },
        { "profile at a rate between whole ones", { in, out, "--profile", profileBetweenRates.getFullPathName() }, "learned at 48000.5 Hz but the input is at 48000 Hz" },
        { "a profile that never ends", { in, out, "--profile", "/dev/zero" }, "is not a noise profile (too large)" },
        { "a profile the XML reader would loop on", { in, out, "--profile", profileWithInstruction.getFullPathName() }, "is not a noise profile" },
        { "a profile that is not UTF-8", { in, out, "--profile", profileNotUtf8.getFullPathName() }, "is not a noise profile" },
        { "an option with an empty value", { in, out, "--noise", "" }, "--noise: " },
        { "an option with an empty value after =", { in, out, "--learn-at=" }, "--learn-at" },
        { "learn-at not a number", { in, out, "--learn-at", "nan" }, "takes a number of seconds from 0 on" },
        { "not a profile", { in, out, "--profile", notAProfile.getFullPathName() }, "is not a noise profile" },
        { "unwritable folder", { in, unwritable.getChildFile ("out.wav").getFullPathName() }, "cannot write into the folder" },
        { "input too short to find noise", { shortNoise.getFullPathName(), out, "--noise", "auto" }, "finding the noise needs at least" },
    };

    const auto inputBefore = input.loadFileAsString();

    for (const auto& c : cases)
    {
        const auto run = runTool (c.args);
        EXPECT_NE (run.exitCode, 0) << c.what;
        EXPECT_TRUE (run.output.startsWith ("vazezav-render: ")) << c.what << ": " << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << c.what << ": one line, got " << run.output;
        EXPECT_TRUE (run.output.contains (c.mentions)) << c.what << ": " << run.output;
        EXPECT_FALSE (file ("out.wav").exists()) << c.what;
        EXPECT_FALSE (file ("out.xyz").exists()) << c.what;
    }

    EXPECT_EQ (input.loadFileAsString(), inputBefore) << "the input is never touched";
    EXPECT_TRUE (noiseFile.existsAsFile() && noiseFile.getSize() > 1000) << "the noise file is never touched";
    EXPECT_TRUE (profileNamedWav.loadFileAsString().contains ("NOISE_PROFILE")) << "the profile file is never touched";
    if (::geteuid() != 0)
        unwritable.setReadOnly (false);

    // No temporary files are left behind either.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.partial*").size(), 0);
}

TEST_F (RenderCli, FailureLeavesAnExistingOutputAsItWas)
{
    const auto existing = file ("keep.wav");
    existing.replaceWithText ("precious");
    const auto run = runTool ({ file ("missing.wav").getFullPathName(), existing.getFullPathName() });
    EXPECT_NE (run.exitCode, 0);
    EXPECT_EQ (existing.loadFileAsString(), "precious");
}

TEST_F (RenderCli, SpectrogramAndAiffOutput)
{
    const auto input = noisyInput();
    const auto output = file ("out.aiff");
    const auto picture = file ("before-after.png");
    const auto run = runTool ({ input.getFullPathName(), output.getFullPathName(), "--noise", "0:1.4", "--spectrogram", picture.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto image = juce::ImageFileFormat::loadFrom (picture);
    EXPECT_TRUE (image.isValid());
    EXPECT_GT (image.getWidth(), 500);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (output));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, 48000 * 3);
}

// A profile serves as it was saved, and as it sits in a plug-in's saved
// state: as XML text and as the bytes a host keeps.
TEST_F (RenderCli, ProfilesSavedAndUsedGiveTheSameOutputAsLearning)
{
    const auto input = noisyInput();
    const auto learned = file ("learned.wav"), profile = file ("room.xml");
    ASSERT_TRUE (test::exitedCleanly (runTool ({ input.getFullPathName(), learned.getFullPathName(), "--noise", "0:1.4", "--save-profile", profile.getFullPathName() })));
    EXPECT_TRUE (profile.loadFileAsString().contains ("<NOISE_PROFILE sampleRate=\"48000\" magnitudes=\""));

    juce::XmlElement state ("PARAMETERS");
    state.addChildElement (juce::parseXML (profile).release());
    const auto stateText = file ("state.xml"), stateBytes = file ("state.bin");
    ASSERT_TRUE (state.writeTo (stateText));
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (state, bytes);
    ASSERT_TRUE (stateBytes.replaceWithData (bytes.getData(), bytes.getSize()));

    juce::MemoryBlock expected;
    learned.loadFileAsData (expected);
    for (const auto& source : { profile, stateText, stateBytes })
    {
        const auto reused = file ("reused.wav");
        ASSERT_TRUE (test::exitedCleanly (runTool ({ input.getFullPathName(), reused.getFullPathName(), "--profile", source.getFullPathName() })))
            << source.getFileName();
        juce::MemoryBlock got;
        reused.loadFileAsData (got);
        EXPECT_TRUE (got == expected) << source.getFileName();
    }
}

TEST_F (RenderCli, BatchOverAFolderWithABrokenFile)
{
    const auto archive = file ("archive");
    archive.getChildFile ("day1/deep").createDirectory();
    const auto noisy = noisyInput();
    noisy.copyFileTo (archive.getChildFile ("day1/a.wav"));
    noisy.copyFileTo (archive.getChildFile ("day1/deep/b.wav"));
    archive.getChildFile ("day1/broken.wav").replaceWithText ("a text file with the wrong name");
    archive.getChildFile ("day1/notes.txt").replaceWithText ("not audio: not taken");
    archive.getChildFile ("day1/.hidden.wav").replaceWithText ("hidden files are not taken");
    const auto single = file ("single.wav");
    noisy.copyFileTo (single);

    const auto out = file ("clean");
    const auto run = runTool ({ "--noise", "0:1.4", "--jobs", "2", "--out-dir", out.getFullPathName(), archive.getFullPathName(), single.getFullPathName() });

    EXPECT_EQ (run.exitCode, 1) << "something failed: " << run.output;
    EXPECT_TRUE (run.output.contains ("broken.wav: ")) << run.output;
    EXPECT_TRUE (run.output.contains ("3 files done, 0 skipped, 1 failed")) << run.output;
    EXPECT_TRUE (run.output.contains ("x real time")) << run.output;
    // A folder's files keep their place in it; a file outside the current
    // folder keeps its whole path.
    for (const auto& name : { juce::String ("day1/a.wav"), juce::String ("day1/deep/b.wav"), single.getFullPathName().substring (1) })
        EXPECT_TRUE (out.getChildFile (name).existsAsFile()) << name;
    EXPECT_FALSE (out.getChildFile ("day1/broken.wav").exists());
    EXPECT_FALSE (out.getChildFile ("day1/.hidden.wav").exists());

    // The same as a single run of each file.
    const auto alone = file ("alone.wav");
    ASSERT_TRUE (test::exitedCleanly (runTool ({ noisy.getFullPathName(), alone.getFullPathName(), "--noise", "0:1.4" })));
    juce::MemoryBlock a, b;
    alone.loadFileAsData (a);
    out.getChildFile ("day1/deep/b.wav").loadFileAsData (b);
    EXPECT_TRUE (a == b);

    // Resuming leaves what is there alone; another format makes new outputs.
    const auto before = out.getChildFile ("day1/a.wav").getLastModificationTime();
    const auto resumed = runTool ({ "--noise", "0:1.4", "--skip-existing", "--out-dir", out.getFullPathName(), archive.getFullPathName() });
    EXPECT_TRUE (resumed.output.contains ("0 files done, 2 skipped, 1 failed")) << resumed.output;
    EXPECT_EQ (out.getChildFile ("day1/a.wav").getLastModificationTime(), before);

    const auto flac = runTool ({ "--noise", "0:1.4", "--format", "flac", "--out-dir", out.getFullPathName(), archive.getChildFile ("day1/deep").getFullPathName() });
    EXPECT_EQ (flac.exitCode, 0) << flac.output;
    EXPECT_TRUE (out.getChildFile ("b.flac").existsAsFile());
}

TEST_F (RenderCli, ThePlanRefusesClashesBeforeAnyWork)
{
    const auto noisy = noisyInput();
    noisy.copyFileTo (file ("take.wav"));
    noisy.copyFileTo (file ("Take.wav"));
    noisy.copyFileTo (file ("room.wav"));
    // An AIFF input beside the WAV input of the same name.
    ASSERT_TRUE (test::exitedCleanly (runTool ({ noisy.getFullPathName(), file ("take.aiff").getFullPathName(), "--amount", "0" })));
    file ("rec").createDirectory();
    noisy.copyFileTo (file ("rec/a.wav"));

    const struct
    {
        const char* what;
        juce::StringArray args;
        juce::String mentions;
    } cases[] = {
        { "an output that is another input", { "--out-dir", ".", "--format", "wav", "take.aiff", "take.wav" }, "'" + file ("take.wav").getFullPathName() + "' (the output of '" + file ("take.aiff").getFullPathName() + "') is '" },
        { "--save-profile over the noise file", { "--noise-file", "room.wav", "--save-profile", "room.wav", "--out-dir", "clean", "rec" }, "(--save-profile) is '" + file ("room.wav").getFullPathName() + "' (the noise file); refusing to overwrite it" },
        { "outputs that differ only in case", { "--noise", "0:1.4", "--out-dir", "clean", "--format", "flac", "take.wav", "Take.wav" }, "differ only in case" },
        { "an output folder that is the input folder", { "--noise", "0:1.4", "--out-dir", "rec", "rec" }, "refusing to overwrite it" },
    };

    juce::MemoryBlock before;
    file ("take.wav").loadFileAsData (before);
    const auto roomBefore = file ("room.wav").getSize();

    for (const auto& c : cases)
    {
        const auto run = runToolIn (folder, c.args);
        EXPECT_EQ (run.exitCode, 1) << c.what;
        EXPECT_TRUE (run.output.contains (c.mentions)) << c.what << ": " << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << c.what << ": one line, got " << run.output;
        EXPECT_FALSE (file ("clean").exists()) << c.what << ": nothing was done";
    }

    juce::MemoryBlock after;
    file ("take.wav").loadFileAsData (after);
    EXPECT_TRUE (before == after);
    EXPECT_EQ (file ("room.wav").getSize(), roomBefore);
}

TEST_F (RenderCli, FilesOfOneNameInTwoFoldersNeverMeetAcrossRuns)
{
    const auto noisy = noisyInput();
    for (const char* day : { "day1", "day2" })
    {
        file (day).createDirectory();
        noisy.copyFileTo (file (juce::String (day) + "/take1.wav"));
    }
    // Different audio in each, so that one output cannot stand for the other.
    ASSERT_TRUE (test::exitedCleanly (runTool ({ noisy.getFullPathName(), file ("day2/take1.wav").getFullPathName(), "--amount", "100", "--noise", "0:1.4" })));

    // One run per file, as the scale-out recipes do; the second must neither skip nor replace the first.
    for (const char* input : { "day1/take1.wav", "day2/take1.wav" })
    {
        const auto run = runToolIn (folder, { "--noise", "0:1.4", "--skip-existing", "--out-dir", "clean", input });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("1 file done, 0 skipped")) << run.output;
    }

    for (const char* day : { "day1", "day2" })
    {
        const auto alone = file (juce::String ("alone-") + day + ".wav");
        ASSERT_TRUE (test::exitedCleanly (runTool ({ file (juce::String (day) + "/take1.wav").getFullPathName(), alone.getFullPathName(), "--noise", "0:1.4" })));
        juce::MemoryBlock expected, got;
        alone.loadFileAsData (expected);
        file (juce::String ("clean/") + day + "/take1.wav").loadFileAsData (got);
        EXPECT_TRUE (expected == got) << day;
    }
}

TEST_F (RenderCli, OutputFoldersAboveAndInsideTheInputs)
{
    const auto noisy = noisyInput();
    file ("recordings/day1").createDirectory();
    noisy.copyFileTo (file ("recordings/a.wav"));
    noisy.copyFileTo (file ("recordings/day1/b.wav"));

    // Above: the folder's files keep their place under it.
    const auto above = runToolIn (folder, { "--noise", "0:1.4", "--out-dir", ".", "recordings" });
    EXPECT_EQ (above.exitCode, 0) << above.output;
    EXPECT_TRUE (above.output.contains ("2 files done")) << above.output;
    EXPECT_TRUE (file ("a.wav").existsAsFile() && file ("day1/b.wav").existsAsFile());

    // Inside: its files are outputs, not inputs, however often the run is repeated.
    for (int run = 0; run < 2; ++run)
    {
        const auto inside = runToolIn (folder, { "--noise", "0:1.4", "--out-dir", "recordings/clean", "recordings" });
        EXPECT_EQ (inside.exitCode, 0) << inside.output;
        EXPECT_TRUE (inside.output.contains ("2 files done, 0 skipped, 0 failed")) << inside.output;
    }
    EXPECT_FALSE (file ("recordings/clean/clean").exists());

    // Nothing to render is an error, not an empty success.
    file ("notes").createDirectory();
    file ("notes/readme.txt").replaceWithText ("no audio here");
    const auto none = runToolIn (folder, { "--noise", "0:1.4", "--out-dir", "clean", "notes" });
    EXPECT_EQ (none.exitCode, 1);
    EXPECT_EQ (none.output.trimEnd(), "vazezav-render: no audio files in '" + file ("notes").getFullPathName() + "'");
}

TEST_F (RenderCli, AFailingDiskOrACutShortFileFailsThatFileAndNeverPassesForTheEnd)
{
    // 20 s of 16-bit stereo: about 15 reads of the file layer's buffer.
    const auto input = file ("long.wav");
    writeWav (input, { test::whiteNoise (48000 * 20, 0.1f, 8), test::whiteNoise (48000 * 20, 0.1f, 9) }, 16);
    juce::MemoryBlock whole;
    input.loadFileAsData (whole);
    file ("cut.wav").replaceWithData (whole.getData(), 700000);
    file ("short-by-a-byte.wav").replaceWithData (whole.getData(), whole.getSize() - 1);
    ASSERT_TRUE (test::exitedCleanly (runTool ({ input.getFullPathName(), file ("long.au").getFullPathName(), "--amount", "0", "--quiet" })));
    juce::MemoryBlock au;
    file ("long.au").loadFileAsData (au);
    file ("cut.au").replaceWithData (au.getData(), 700000);
    // A FLAC's header gives its exact length: one cut just before a frame's
    // sync code, a third of the way in, decodes cleanly to less.
    ASSERT_TRUE (test::exitedCleanly (runTool ({ input.getFullPathName(), file ("long.flac").getFullPathName(), "--amount", "0", "--quiet" })));
    juce::MemoryBlock flac;
    file ("long.flac").loadFileAsData (flac);
    const auto* flacBytes = static_cast<const uint8_t*> (flac.getData());
    auto frameStart = flac.getSize() / 3;
    while (frameStart + 1 < flac.getSize() && ! (flacBytes[frameStart] == 0xff && flacBytes[frameStart + 1] == 0xf8))
        ++frameStart;
    file ("cut.flac").replaceWithData (flac.getData(), frameStart);
    file ("clean").createDirectory();
    file ("clean/long.wav").replaceWithText ("the previous output");

    const juce::String preload = "LD_PRELOAD=" VAZEZAV_FAILING_IO_PATH;
    const struct
    {
        const char* what;
        juce::StringArray environment;
        const char* inputName;
        const char* mentions;
    } cases[] = {
        { "the fifth read fails", { preload, "VAZEZAV_FAIL_READ=5" }, "long.wav", "long.wav' failed: Input/output error" },
        { "the first read of the header fails", { preload, "VAZEZAV_FAIL_READ=1" }, "long.wav", "long.wav' failed: Input/output error" },
        { "the third write fails", { preload, "VAZEZAV_FAIL_WRITE=3" }, "long.wav", "long.wav' failed: Input/output error" },
        { "the file was cut short", {}, "cut.wav", "cut.wav' ends after 3.65 s of its 20.00 s" },
        { "an AU file was cut short", {}, "cut.au", "cut.au' ends after 3.65 s of its 20.00 s" },
        { "a FLAC was cut at a frame's start", {}, "cut.flac", "of its 20.00 s (cut short?)" },
        { "a byte is missing", {}, "short-by-a-byte.wav", "short-by-a-byte.wav' ends 1 frame before the end its header gives" },
    };

    for (const auto& c : cases)
    {
        const auto run = runToolIn (folder, { "--noise", "0:1.4", "--out-dir", "clean", c.inputName }, c.environment);
        EXPECT_EQ (run.exitCode, 1) << c.what << ": " << run.output;
        EXPECT_TRUE (run.output.contains (c.mentions)) << c.what << ": " << run.output;
        EXPECT_TRUE (run.output.contains ("0 files done, 0 skipped, 1 failed")) << c.what << ": " << run.output;
        EXPECT_EQ (file ("clean/long.wav").loadFileAsString(), "the previous output") << c.what;
        EXPECT_FALSE (file ("clean/" + juce::String (c.inputName)).exists() && juce::String (c.inputName) != "long.wav") << c.what;
        EXPECT_EQ (file ("clean").findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0) << c.what;
    }

    // A folder that cannot be flushed after the rename fails the file too,
    // though the complete new file is in place by then.
    const auto unsynced = runToolIn (folder, { "--noise", "0:1.4", "--out-dir", "clean", "long.wav" }, { preload, "VAZEZAV_FAIL_FOLDER_SYNC=1" });
    EXPECT_EQ (unsynced.exitCode, 1) << unsynced.output;
    EXPECT_TRUE (unsynced.output.contains ("long.wav' is in place, but flushing its folder to disk failed: Input/output error")) << unsynced.output;
    EXPECT_TRUE (unsynced.output.contains ("0 files done, 0 skipped, 1 failed")) << unsynced.output;
}

TEST_F (RenderCli, ACompressedFileIsReadToItsRealEndAndTheToolSaysSo)
{
    // 2 s of MP3 with no frame-count header: libsndfile estimates the
    // length from the file's size, 360 frames too many.
    const juce::File mp3 (VAZEZAV_TEST_DATA "/no-length-header.mp3");
    const auto output = file ("out.wav");
    const auto run = runTool ({ mp3.getFullPathName(), output.getFullPathName(), "--noise", "0:1.1" });

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("note: no-length-header.mp3 holds 2.04 s of audio; its header gave 2.05 s")) << run.output;
    EXPECT_EQ (readWav (output).getNumSamples(), 97920);
}

TEST_F (RenderCli, AnInterruptedBatchKeepsFinishedOutputsAndLeavesNoPartialOne)
{
    const auto folderIn = file ("takes");
    folderIn.createDirectory();
    noisyInput().copyFileTo (folderIn.getChildFile ("a.wav"));
    // Long enough that the second file is still being written when the signal comes.
    writeWav (folderIn.getChildFile ("b.wav"), { test::whiteNoise (48000 * 240, 0.1f, 5), test::whiteNoise (48000 * 240, 0.1f, 6) }, 16);

    const auto out = file ("out");
    const auto errors = file ("errors.txt");
    const Background tool ({ "--noise", "0:1.4", "--jobs", "1", "--out-dir", out.getFullPathName(), folderIn.getFullPathName() }, errors);

    // Wait until the first output is in place and the second is under way.
    bool secondUnderWay = false;
    for (int i = 0; i < 20000 && ! secondUnderWay; ++i)
    {
        ::usleep (1000);
        secondUnderWay = out.getChildFile ("a.wav").existsAsFile()
                         && out.findChildFiles (juce::File::findFiles, false, ".b.wav.*.partial").size() == 1;
    }
    ASSERT_TRUE (secondUnderWay);
    ::kill (tool.pid, SIGINT);

    EXPECT_EQ (tool.wait(), 130) << errors.loadFileAsString();
    EXPECT_TRUE (errors.loadFileAsString().contains ("vazezav-render: interrupted; finished outputs kept, unfinished ones removed"))
        << errors.loadFileAsString();
    EXPECT_TRUE (out.getChildFile ("a.wav").existsAsFile());
    EXPECT_GT (out.getChildFile ("a.wav").getSize(), 48000 * 3 * 4);
    EXPECT_FALSE (out.getChildFile ("b.wav").exists());
    EXPECT_EQ (out.findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0) << "no partial output remains";
}

TEST_F (RenderCli, SignalsEndASingleRenderWithTheirExitStatus)
{
    const auto input = file ("long.wav");
    writeWav (input, { test::whiteNoise (48000 * 240, 0.1f, 7) }, 16);
    const auto output = file ("out.wav");
    output.replaceWithText ("the previous output");

    for (const int signal : { SIGINT, SIGTERM })
    {
        const Background tool ({ input.getFullPathName(), output.getFullPathName(), "--quiet" }, file ("errors.txt"));
        bool underWay = false;
        for (int i = 0; i < 20000 && ! underWay; ++i)
        {
            ::usleep (1000);
            underWay = folder.findChildFiles (juce::File::findFiles, false, ".out.wav.*.partial").size() == 1;
        }
        ASSERT_TRUE (underWay);
        ::kill (tool.pid, signal);

        EXPECT_EQ (tool.wait(), 128 + signal);
        EXPECT_EQ (output.loadFileAsString(), "the previous output") << "replaced only by a complete new one";
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0);
    }
}

TEST_F (RenderCli, ASignalWhileAProfilePipeWaitsForItsWriterIsAStop)
{
    const auto pipe = file ("profile-pipe.xml");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
    const auto errors = file ("errors.txt");
    const Background tool ({ noisyInput().getFullPathName(), file ("out.wav").getFullPathName(), "--profile", pipe.getFullPathName() }, errors);
    // Opening a pipe with no writer waits; the signal comes meanwhile.
    ::usleep (300 * 1000);
    ::kill (tool.pid, SIGTERM);

    EXPECT_EQ (tool.wait(), 128 + SIGTERM) << errors.loadFileAsString();
    EXPECT_EQ (errors.loadFileAsString().trimEnd(), "vazezav-render: interrupted; unfinished outputs removed");
    EXPECT_FALSE (file ("out.wav").exists());
}

TEST_F (RenderCli, AFullDiskGivesOneLineAndLeavesNothingHalfWritten)
{
    // A limit on the size of the files the program writes fails its writes
    // as a full disk does.
    const auto input = noisyInput();
    const auto output = file ("out.wav");
    output.replaceWithText ("the previous output");
    const auto errors = file ("errors.txt");

    const Background tool ({ input.getFullPathName(), output.getFullPathName(), "--noise", "0:1.4" }, errors, 100 * 1024);
    EXPECT_EQ (tool.wait(), 1);

    const auto message = errors.loadFileAsString().trimEnd();
    EXPECT_TRUE (message.startsWith ("vazezav-render: writing")) << message;
    EXPECT_TRUE (message.contains ("File too large")) << message;
    EXPECT_EQ (message.indexOfChar ('\n'), -1) << message;
    EXPECT_EQ (output.loadFileAsString(), "the previous output");
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0);
}

TEST_F (RenderCli, AnOutputThatCannotBeWrittenLeavesTheOtherOutputsOfTheRunAsTheyWere)
{
    // Half a second of 16-bit audio fits under the limit; its spectrogram does not.
    const auto input = file ("short.wav");
    writeWav (input, { test::whiteNoise (24000, 0.05f, 8) }, 16);
    const auto output = file ("out.wav");
    output.replaceWithText ("the previous output");
    const auto errors = file ("errors.txt");

    const Background tool ({ input.getFullPathName(), output.getFullPathName(), "--quiet", "--spectrogram", file ("out.png").getFullPathName() },
                           errors, 100 * 1024);
    EXPECT_EQ (tool.wait(), 1);

    EXPECT_TRUE (errors.loadFileAsString().contains ("writing '" + file ("out.png").getFullPathName() + "' failed: File too large"))
        << errors.loadFileAsString();
    EXPECT_EQ (output.loadFileAsString(), "the previous output");
    EXPECT_FALSE (file ("out.png").exists());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.partial").size(), 0);
}

TEST_F (RenderCli, HelpGroupsTheOptionsAndVersionPrintsTheVersion)
{
    const auto help = runTool ({ "--help" }, juce::ChildProcess::wantStdOut);
    EXPECT_EQ (help.exitCode, 0);
    for (const char* group : { "Noise profile (one of):", "Processing:", "Output:", "Many files:", ".flac", "--noise START:END|auto" })
        EXPECT_TRUE (help.output.contains (group)) << group;

    const auto version = runTool ({ "--version" }, juce::ChildProcess::wantStdOut);
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_TRUE (version.output.startsWith ("vazezav-render 0.1.0")) << version.output;
}

} // namespace

namespace
{

// One long file on several cores: the same bytes as on one, in the
// single-file form and in a batch with fewer files than jobs, and nothing
// left beside the output.
TEST_F (RenderCli, OneLongFileOnSeveralCoresGivesTheSameBytes)
{
    const int length = 48000 * 25;
    auto left = test::whiteNoise (length, 0.05f, 5);
    auto right = test::whiteNoise (length, 0.05f, 6);
    const auto tone = test::sine (length, 440.0 / 48000.0, 0.5f);
    for (int i = 72000; i < length; ++i)
        left[(size_t) i] += (i / 48000) % 3 == 0 ? tone[(size_t) i] : 0.0f;
    const auto input = file ("long.wav");
    writeWav (input, { left, right }, 24);

    const auto bytesOf = [] (const juce::File& f)
    {
        juce::MemoryBlock bytes;
        f.loadFileAsData (bytes);
        return bytes;
    };

    // The gate's render is cut into pieces on several cores; the smooth
    // rule's is not (its gains carry the whole file's history). Both give
    // the one-core bytes.
    for (const juce::String mode : { "gate", "smooth" })
    {
        SCOPED_TRACE (mode);
        const auto single = file ("one-core-" + mode + ".wav");
        ASSERT_TRUE (test::exitedCleanly (runTool ({ input.getFullPathName(), single.getFullPathName(), "--noise", "0:1.4", "--mode", mode,
                                                     "--jobs", "1", "--block", "700" })));
        const auto expected = bytesOf (single);
        ASSERT_GT (expected.getSize(), 48000u * 25u * 6u);

        for (const char* jobs : { "2", "3" })
        {
            const auto output = file ("cores-" + mode + jobs + ".wav");
            const auto run = runTool ({ input.getFullPathName(), output.getFullPathName(), "--noise", "0:1.4", "--mode", mode, "--jobs", jobs });
            ASSERT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (bytesOf (output) == expected) << jobs << " jobs";
        }

        const auto outDir = file ("batch-" + mode);
        const auto run = runTool ({ "--out-dir", outDir.getFullPathName(), "--noise", "0:1.4", "--mode", mode, "--jobs", "2", input.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto batchOutputs = outDir.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
        ASSERT_EQ (batchOutputs.size(), 1) << "nothing but the output in the output folder";
        EXPECT_TRUE (bytesOf (batchOutputs[0]) == expected);
    }

    const auto leftovers = folder.findChildFiles (juce::File::findFiles, false, ".*");
    EXPECT_TRUE (leftovers.isEmpty()) << leftovers[0].getFullPathName();
}

} // namespace

namespace
{

// Wrong audio never passes as success: each way of rendering refuses what
// any of them refuses, and says so in one line.
TEST_F (RenderCli, AProfileAtAnotherRateIsRefusedWhicheverWayTheFilesAreRendered)
{
    // Long enough to be cut into pieces on two cores.
    const int length = 48000 * 25;
    const auto takes = file ("takes");
    takes.createDirectory();
    for (const char* name : { "a.wav", "b.wav" })
        writeWav (takes.getChildFile (name), { test::whiteNoise (length, 0.05f, 8), test::whiteNoise (length, 0.05f, 9) }, 24);
    const auto take = takes.getChildFile ("a.wav").getFullPathName();
    const auto profile = file ("room44.xml");
    profile.replaceWithText (profileXml (44100.0));
    const auto noise = file ("room44.wav");
    writeWav (noise, { test::whiteNoise (88200, 0.05f, 10) }, 16, 44100.0);

    const auto out = file ("out.wav").getFullPathName();
    const auto outDir = file ("clean").getFullPathName();
    const struct
    {
        const char* what;
        juce::StringArray args;
    } cases[] = {
        { "profile, one core", { take, out, "--profile", profile.getFullPathName(), "--jobs", "1" } },
        { "profile, pieces on two cores", { take, out, "--profile", profile.getFullPathName(), "--jobs", "2" } },
        { "noise file, one core", { take, out, "--noise-file", noise.getFullPathName(), "--jobs", "1" } },
        { "noise file, pieces on three cores", { take, out, "--noise-file", noise.getFullPathName(), "--jobs", "3" } },
        { "profile, a batch", { "--out-dir", outDir, "--profile", profile.getFullPathName(), "--jobs", "2", takes.getFullPathName() } },
        { "noise file, a batch with pieces", { "--out-dir", outDir, "--noise-file", noise.getFullPathName(), "--jobs", "4", takes.getFullPathName() } },
    };

    for (const auto& c : cases)
    {
        const auto run = runTool (c.args);
        EXPECT_EQ (run.exitCode, 1) << c.what << ": " << run.output;
        EXPECT_TRUE (run.output.contains ("learned at 44100 Hz but the input is at 48000 Hz")) << c.what << ": " << run.output;
        EXPECT_FALSE (run.output.contains ("learned noise")) << c.what << ": " << run.output;
        EXPECT_FALSE (file ("out.wav").exists()) << c.what;
        if (c.args.contains ("--out-dir"))
        {
            EXPECT_TRUE (run.output.contains ("0 files done, 0 skipped, 2 failed")) << c.what << ": " << run.output;
            EXPECT_EQ (file ("clean").findChildFiles (juce::File::findFiles, true, "*").size(), 0) << c.what;
        }
        else
        {
            EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << c.what << ": one line, got " << run.output;
        }
    }
}

// The engine takes a NaN or infinite sample as silence; --noise auto must
// agree, or one bad sample makes it learn from the wanted sound.
TEST_F (RenderCli, NoiseAutoTakesNaNAndInfinityAsSilence)
{
    // A tone from 0 to 10 s and from 20 to 40 s, noise alone in between.
    const int rate = 48000, length = rate * 40;
    auto clean = test::whiteNoise (length, 0.02f, 12);
    const auto tone = test::sine (length, 440.0 / rate, 0.3f);
    for (int i = 0; i < length; ++i)
        if (i < 10 * rate || i >= 20 * rate)
            clean[(size_t) i] += tone[(size_t) i];

    const auto learnedFrom = [&] (const std::vector<float>& audio, const juce::String& name)
    {
        const auto input = file (name + ".wav");
        writeWav (input, { audio });
        const auto run = runTool ({ input.getFullPathName(), file (name + "-out.wav").getFullPathName(), "--noise", "auto", "--quiet" });
        EXPECT_EQ (run.exitCode, 0) << name << ": " << run.output;
        const auto from = run.output.fromFirstOccurrenceOf ("learned from ", false, false);
        return std::pair{ from.upToFirstOccurrenceOf (" to ", false, false).getDoubleValue(),
                          from.fromFirstOccurrenceOf (" to ", false, false).upToFirstOccurrenceOf (" s", false, false).getDoubleValue() };
    };

    const auto expected = learnedFrom (clean, "clean");
    EXPECT_GE (expected.first, 10.0);
    EXPECT_LE (expected.second, 20.0);

    const struct
    {
        const char* what;
        double at;
        float value;
    } cases[] = {
        { "nan-in-the-tone", 0.5, std::numeric_limits<float>::quiet_NaN() },
        { "inf-in-the-tone", 0.5, std::numeric_limits<float>::infinity() },
        { "minus-inf-in-the-tone", 0.5, -std::numeric_limits<float>::infinity() },
        { "nan-in-the-noise", 15.0, std::numeric_limits<float>::quiet_NaN() },
    };

    for (const auto& c : cases)
    {
        auto audio = clean;
        audio[(size_t) (c.at * rate)] = c.value;
        const auto found = learnedFrom (audio, c.what);
        EXPECT_GE (found.first, 10.0) << c.what;
        EXPECT_LE (found.second, 20.0) << c.what;
        if (c.at < 10.0)
            EXPECT_EQ (found, expected) << c.what << ": silence in the tone changes nothing";
    }
}

// Integer outputs are rounded to the nearest step, and those of 16 bits or
// fewer dithered: neither leaves an offset against the float render.
TEST_F (RenderCli, IntegerOutputsCarryNoOffsetAgainstTheFloatRender)
{
    const int length = 48000 * 4;
    const auto input = file ("in16.wav");
    writeWav (input, { test::whiteNoise (length, 0.3f, 21), test::sine (length, 0.01, 0.5f) }, 16);

    const auto render = [&] (const juce::String& name, const juce::StringArray& extra)
    {
        juce::StringArray args{ input.getFullPathName(), file (name).getFullPathName(), "--amount", "0", "--quiet" };
        args.addArray (extra);
        EXPECT_TRUE (test::exitedCleanly (runTool (args))) << name;
        return readWav (file (name));
    };

    const auto reference = render ("float.wav", { "--float" });
    const struct
    {
        const char* name;
        juce::StringArray extra;
        double peakBelow;
        std::optional<double> rms; // only dither makes it independent of the signal
    } cases[] = {
        { "rounded.wav", { "--no-dither" }, 0.5000001, std::nullopt },
        { "dithered.wav", {}, 1.5, 0.5 },
    };

    ASSERT_EQ (reference.getNumSamples(), length);
    for (const auto& c : cases)
    {
        const auto output = render (c.name, c.extra);
        ASSERT_EQ (output.getNumSamples(), length) << c.name;
        double sum = 0.0, sumOfSquares = 0.0, peak = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
            {
                const double error = ((double) output.getSample (ch, i) - reference.getSample (ch, i)) * 32768.0;
                sum += error;
                sumOfSquares += error * error;
                peak = std::max (peak, std::abs (error));
            }
        const double count = 2.0 * length;
        EXPECT_LT (std::abs (sum / count), 0.01) << c.name << ": mean error in steps";
        if (c.rms)
            EXPECT_NEAR (std::sqrt (sumOfSquares / count), *c.rms, 0.01) << c.name;
        EXPECT_LT (peak, c.peakBelow) << c.name;
    }
}

// A thread that cannot start ends the run with one line and leaves nothing
// behind; and a run starts no more threads than it has pieces or files.
TEST_F (RenderCli, AThreadThatCannotStartEndsTheRenderWithOneLineAndLeavesNothing)
{
    const auto longTake = file ("long.wav");
    writeWav (longTake, { test::whiteNoise (48000 * 25, 0.05f, 13), test::whiteNoise (48000 * 25, 0.05f, 14) }, 24);
    const auto takes = file ("takes");
    takes.createDirectory();
    noisyInput().copyFileTo (takes.getChildFile ("a.wav"));
    noisyInput().copyFileTo (takes.getChildFile ("b.wav"));
    const juce::String preload = "LD_PRELOAD=" VAZEZAV_FAILING_IO_PATH;

    const struct
    {
        const char* what;
        juce::StringArray args;
    } cases[] = {
        { "pieces of one file", { longTake.getFullPathName(), file ("out.wav").getFullPathName(), "--noise", "0:1.4", "--jobs", "2" } },
        { "a batch", { "--out-dir", file ("clean").getFullPathName(), "--noise", "0:1.4", "--jobs", "2", takes.getFullPathName() } },
    };

    for (const auto& c : cases)
    {
        const auto run = runToolIn (folder, c.args, { preload, "VAZEZAV_FAIL_THREAD=1" });
        EXPECT_EQ (run.exitCode, 1) << c.what << ": " << run.output;
        EXPECT_EQ (run.output.trimEnd(), "vazezav-render: cannot start a thread: Resource temporarily unavailable") << c.what;
        EXPECT_FALSE (file ("out.wav").exists()) << c.what;
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, ".*").size(), 0) << c.what << ": nothing left behind";
    }

    // 60 s make six pieces: five threads beside the main one, however many
    // jobs are allowed. The sixth thread would not start.
    const auto minute = file ("minute.wav");
    writeWav (minute, { test::whiteNoise (48000 * 60, 0.05f, 15) }, 24);
    const auto run = runToolIn (folder, { minute.getFullPathName(), file ("many.wav").getFullPathName(), "--jobs", "1024", "--quiet" },
                                { preload, "VAZEZAV_FAIL_THREAD=6" });
    EXPECT_EQ (run.exitCode, 0) << run.output;
}

} // namespace

namespace
{

/** A shell command line, run to its end; what it printed on standard error. */
test::Run runShell (const juce::String& commandLine)
{
    return test::runCommand ({ "/bin/bash", "-o", "pipefail", "-c", commandLine }, juce::ChildProcess::wantStdErr);
}

juce::String shellQuoted (const juce::File& file) { return "'" + file.getFullPathName() + "'"; }

/** Every sample of a file as libsndfile reads it, interleaved; for raw
    samples, as 24-bit stereo at 48 kHz.
*/
std::vector<float> samplesOf (const juce::File& file, bool raw = false)
{
    SF_INFO info{};
    if (raw)
    {
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE;
    }
    SNDFILE* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (handle == nullptr)
        return {};
    std::vector<float> samples;
    std::vector<float> chunk (4096 * (size_t) info.channels);
    for (sf_count_t got; (got = sf_readf_float (handle, chunk.data(), 4096)) > 0;)
        samples.insert (samples.end(), chunk.begin(), chunk.begin() + got * info.channels);
    sf_close (handle);
    return samples;
}

class Streams : public RenderCli
{
protected:
    /** 3 s of stereo 24-bit noise and a tone, and a profile learned from it. */
    void SetUp() override
    {
        RenderCli::SetUp();
        // Named here, once the folder exists: made with the fixture, they
        // would name files in / that every test running beside this one shares.
        input = file ("take.wav");
        profile = file ("room.xml");
        const int length = 48000 * 3;
        auto left = test::whiteNoise (length, 0.05f, 31);
        const auto tone = test::sine (length, 440.0 / 48000.0, 0.3f);
        for (int i = 72000; i < length; ++i)
            left[(size_t) i] += tone[(size_t) i];
        writeWav (input, { left, test::whiteNoise (length, 0.05f, 32) }, 24);
        ASSERT_TRUE (test::exitedCleanly (runTool ({ input.getFullPathName(), file ("learned.wav").getFullPathName(), "--noise", "0:1.4",
                                                     "--save-profile", profile.getFullPathName() })));
    }

    juce::File input, profile;

    juce::String tool() const { return juce::String ("'") + test::toolPath() + "'"; }

    std::vector<float> renderedAsAWholeFile (const std::vector<int16_t>& samples);
};

// A pipe gives the same samples as a file, for every type both can carry:
// out of the tool, into it, and both at once.
TEST_F (Streams, StandardInputAndOutputGiveTheSameSamplesAsFiles)
{
    for (const char* type : { "wav", "w64", "au", "flac", "raw" })
    {
        SCOPED_TRACE (type);
        const auto fromFile = file (juce::String ("file.") + type);
        ASSERT_TRUE (test::exitedCleanly (runTool ({ input.getFullPathName(), fromFile.getFullPathName(), "--profile", profile.getFullPathName() })));
        const auto expected = samplesOf (fromFile, juce::String (type) == "raw");
        ASSERT_EQ (expected.size(), 2u * 48000 * 3);

        // Out through standard output.
        const auto piped = file (juce::String ("piped.") + type);
        const auto out = runShell (tool() + " " + shellQuoted (input) + " - --profile " + shellQuoted (profile) + " --format " + type
                                   + " > " + shellQuoted (piped));
        EXPECT_EQ (out.exitCode, 0) << out.output;
        EXPECT_EQ (samplesOf (piped, juce::String (type) == "raw"), expected) << "standard output";

        // In through standard input (a raw stream has no header to say what it is).
        if (juce::String (type) != "raw")
        {
            const auto back = file (juce::String ("back-") + type + ".wav");
            const auto in = runShell ("cat " + shellQuoted (fromFile) + " | " + tool() + " - " + shellQuoted (back) + " --float --amount 0");
            EXPECT_EQ (in.exitCode, 0) << in.output;
            const auto direct = file (juce::String ("direct-") + type + ".wav");
            ASSERT_TRUE (test::exitedCleanly (runTool ({ fromFile.getFullPathName(), direct.getFullPathName(), "--float", "--amount", "0" })));
            EXPECT_EQ (samplesOf (back), samplesOf (direct)) << "standard input";
        }
    }

    // Both ends piped, the noise learned from a stretch of the stream's start.
    const auto both = file ("both.wav");
    const auto run = runShell ("cat " + shellQuoted (input) + " | " + tool() + " - - --noise 0:1.4 | cat > " + shellQuoted (both));
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (samplesOf (both), samplesOf (file ("learned.wav")));
}

// Writers to a pipe cannot go back to fill in sizes, so they leave them
// "unknown"; saved to disk, such a file is read to its real end.
TEST_F (Streams, AHeaderThatGivesNoLengthIsReadToItsEnd)
{
    juce::MemoryBlock original;
    input.loadFileAsData (original);
    const auto expected = samplesOf (file ("learned.wav"));

    const struct
    {
        const char* what;
        uint32_t riffSize;
        std::optional<uint32_t> dataSize;
    } cases[] = {
        { "all ones, as ffmpeg leaves them", 0xffffffffu, 0xffffffffu },
        { "zero", 0u, 0u },
        { "a true RIFF size and an unknown data size", 36u, 0xffffffffu },
    };

    for (const auto& c : cases)
    {
        juce::MemoryBlock bytes (original);
        auto* data = static_cast<char*> (bytes.getData());
        std::memcpy (data + 4, &c.riffSize, 4);
        const auto dataChunk = std::string (data, 200).find ("data");
        ASSERT_NE (dataChunk, std::string::npos);
        if (c.dataSize)
            std::memcpy (data + dataChunk + 4, &*c.dataSize, 4);
        const auto saved = file ("saved-from-a-pipe.wav");
        saved.replaceWithData (bytes.getData(), bytes.getSize());

        const auto output = file ("out.wav");
        const auto run = runTool ({ saved.getFullPathName(), output.getFullPathName(), "--noise", "0:1.4" });
        EXPECT_EQ (run.exitCode, 0) << c.what << ": " << run.output;
        EXPECT_TRUE (run.output.contains ("gives no length in its header (as writers to a pipe leave it); read to its end: 3.00 s"))
            << c.what << ": " << run.output;
        EXPECT_EQ (samplesOf (output), expected) << c.what;
    }
}

// A stream is read once: what needs it twice is refused in one line, and
// what it cannot give is said plainly.
TEST_F (Streams, StandardInputIsReadOnce)
{
    const auto in = "cat " + shellQuoted (input) + " | " + tool() + " - " + shellQuoted (file ("out.wav")) + " ";
    const struct
    {
        const char* options;
        const char* mentions;
    } refusals[] = {
        { "--noise auto", "standard input can be read only once" },
        { "--noise 10:61", "must end within its first 60 s" },
        { "--noise 2.5:3.6", "does not lie inside the input, which ended after 3.00 s" },
        { "--learn-at 2.9", "the input ended before the learning pass did" },
    };

    for (const auto& c : refusals)
    {
        const auto run = runShell (in + c.options);
        EXPECT_NE (run.exitCode, 0) << c.options;
        EXPECT_TRUE (run.output.contains (c.mentions)) << c.options << ": " << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << c.options << ": one line, got " << run.output;
        EXPECT_FALSE (file ("out.wav").exists()) << c.options;
    }

    // Containers that must be read back and forth cannot come as a stream.
    ASSERT_TRUE (test::exitedCleanly (runTool ({ input.getFullPathName(), file ("take.caf").getFullPathName(), "--amount", "0" })));
    const auto caf = runShell ("cat " + shellQuoted (file ("take.caf")) + " | " + tool() + " - " + shellQuoted (file ("out.wav")));
    EXPECT_EQ (caf.exitCode, 1);
    EXPECT_TRUE (caf.output.contains ("standard input is CAF, 24-bit; a stream can be WAV, RF64, W64, AU or FLAC")) << caf.output;

    // Learning while it plays needs no second reading.
    ASSERT_TRUE (test::exitedCleanly (runTool ({ input.getFullPathName(), file ("learn-at.wav").getFullPathName(), "--learn-at", "0.5" })));
    EXPECT_EQ (runShell (in + "--learn-at 0.5").exitCode, 0);
    EXPECT_EQ (samplesOf (file ("out.wav")), samplesOf (file ("learn-at.wav")));
}

// When the reader of standard output goes away, the tool stops at once
// with one line and a non-zero status.
TEST_F (Streams, AReaderThatGoesAwayStopsTheToolWithOneLine)
{
    const auto errors = file ("errors.txt");
    const auto run = runShell (tool() + " " + shellQuoted (input) + " - --profile " + shellQuoted (profile) + " 2> "
                               + shellQuoted (errors) + " | head -c 1000 > /dev/null; exit ${PIPESTATUS[0]}");
    EXPECT_EQ (run.exitCode, 1);
    const auto message = errors.loadFileAsString().trimEnd();
    EXPECT_EQ (message, "vazezav-render: the reader of standard output went away (broken pipe); stopped");
}

} // namespace

namespace
{

std::string littleEndian32 (uint32_t v)
{
    return std::string { (char) (v & 0xff), (char) ((v >> 8) & 0xff), (char) ((v >> 16) & 0xff), (char) (v >> 24) };
}

/** A 16-bit stereo WAV as bytes: its header (with these sizes, and any
    chunks before the samples) and its samples, then whatever follows them.
*/
std::string wavBytes (const std::vector<int16_t>& samples, uint32_t riffSize, uint32_t dataSize, const std::string& after = {},
                      const std::string& before = {})
{
    const auto le16 = [] (uint16_t v) { return std::string { (char) (v & 0xff), (char) (v >> 8) }; };
    std::string bytes = "RIFF" + littleEndian32 (riffSize) + "WAVEfmt " + littleEndian32 (16) + le16 (1) + le16 (2)
                        + littleEndian32 (48000) + littleEndian32 (48000 * 4) + le16 (4) + le16 (16) + before + "data"
                        + littleEndian32 (dataSize);
    bytes.append (reinterpret_cast<const char*> (samples.data()), samples.size() * sizeof (int16_t));
    return bytes + after;
}

/** A chunk of this id holding `size` bytes of text. */
std::string chunkOf (const char* id, size_t size)
{
    return std::string (id, 4) + littleEndian32 ((uint32_t) size) + std::string (size, 'x');
}

/** Random 16-bit stereo samples. */
std::vector<int16_t> randomSamples (int frames)
{
    std::vector<int16_t> samples ((size_t) frames * 2);
    juce::Random random (7);
    for (auto& s : samples)
        s = (int16_t) (random.nextInt (2000) - 1000);
    return samples;
}

/** The samples rendered (--float --amount 0) from a correct WAV of these samples. */
std::vector<float> Streams::renderedAsAWholeFile (const std::vector<int16_t>& samples)
{
    const auto bytes = (uint32_t) (samples.size() * 2);
    const auto reference = file ("whole.wav");
    reference.replaceWithData (wavBytes (samples, 36 + bytes, bytes).data(), 44 + bytes);
    const auto run = runTool ({ reference.getFullPathName(), file ("whole-out.wav").getFullPathName(), "--float", "--amount", "0" });
    EXPECT_TRUE (test::exitedCleanly (run));
    return samplesOf (file ("whole-out.wav"));
}

// A stream is read to the length its header gives: no shorter (a writer
// that died), and no further (what follows the samples is not audio). Only
// a length that says "unknown", or a stand-in of 2 GB or more (sox writes
// one to every pipe), lets the stream end where it ends.
TEST_F (Streams, AStreamIsReadToTheLengthItsHeaderGives)
{
    const int frames = 48000 * 2;
    const auto samples = randomSamples (frames);
    const auto bytes = (uint32_t) (samples.size() * 2);
    const std::string listChunk = std::string ("LIST\x10\0\0\0INFOINAM\x04\0\0\0abc\0", 24);

    // The samples rendered from a correct file, as many as the case says.
    const auto whole = renderedAsAWholeFile (samples);

    const struct
    {
        const char* what;
        std::string stream;
        int framesExpected; // -1: refused
        const char* mentions;
    } cases[] = {
        { "a chunk after the samples", wavBytes (samples, 36 + bytes + 24, bytes, listChunk), frames, "" },
        { "a header that gives half", wavBytes (samples, 36 + bytes / 2, bytes / 2), frames / 2, "" },
        { "cut short", wavBytes (samples, 36 + bytes, bytes).substr (0, 44 + bytes / 2), -1, "ends after 1.00 s of its 2.00 s" },
        { "cut inside a frame", wavBytes (samples, 0xffffffffu, 0xffffffffu).substr (0, 44 + bytes / 2 + 3), -1, "ends inside a sample frame" },
        { "a header and nothing else", wavBytes ({}, 0xffffffffu, 0xffffffffu), -1, "holds no audio" },
        { "a stand-in length, as sox writes", wavBytes (samples, 0x7ffff024u, 0x7ffff000u), frames, "its header gave" },
        { "unknown sizes, as ffmpeg writes", wavBytes (samples, 0xffffffffu, 0xffffffffu), frames, "gives no length in its header" },
    };

    for (const auto& c : cases)
    {
        const auto streamFile = file ("stream.bin");
        streamFile.replaceWithData (c.stream.data(), c.stream.size());
        const auto output = file ("out.wav");
        output.deleteFile();
        const auto run = runShell (tool() + " - " + shellQuoted (output) + " --float --amount 0 < <(cat " + shellQuoted (streamFile) + ")");

        EXPECT_TRUE (run.output.contains (c.mentions)) << c.what << ": " << run.output;
        if (c.framesExpected < 0)
        {
            EXPECT_EQ (run.exitCode, 1) << c.what << ": " << run.output;
            EXPECT_FALSE (output.exists()) << c.what;
            continue;
        }
        EXPECT_EQ (run.exitCode, 0) << c.what << ": " << run.output;
        const auto got = samplesOf (output);
        ASSERT_EQ (got.size(), (size_t) c.framesExpected * 2) << c.what;
        EXPECT_TRUE (std::equal (got.begin(), got.end() - 2 * fftSize, whole.begin())) << c.what << ": the same samples as the file";
    }
}

// Writers that cannot go back leave the RIFF size "unknown" (all ones, or
// zero) and may still give the data chunk its true size: that size holds,
// on disk and on standard input, and a chunk after the samples is not audio
// (it came out as a burst of noise, and the engine's look-ahead changed the
// last real frames too). The header gave the length, so no note says otherwise.
TEST_F (Streams, TheDataChunkGivesTheLengthWhateverTheRiffSizeSays)
{
    const auto samples = randomSamples (48000);
    const auto bytes = (uint32_t) (samples.size() * 2);
    const auto whole = renderedAsAWholeFile (samples);

    for (const uint32_t riffSize : { 0xffffffffu, 0u })
    {
        const auto bytesOfFile = wavBytes (samples, riffSize, bytes, chunkOf ("LIST", 4096));
        const auto saved = file ("riff-size-unknown.wav");
        saved.replaceWithData (bytesOfFile.data(), bytesOfFile.size());
        const auto output = file ("out.wav");
        for (const auto& command : { tool() + " " + shellQuoted (saved) + " " + shellQuoted (output) + " --float --amount 0",
                                     "cat " + shellQuoted (saved) + " | " + tool() + " - " + shellQuoted (output) + " --float --amount 0" })
        {
            SCOPED_TRACE (command + ", RIFF size " + juce::String::toHexString ((int) riffSize));
            output.deleteFile();
            const auto run = runShell (command);
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_FALSE (run.output.contains ("length")) << run.output;
            EXPECT_EQ (samplesOf (output), whole);
        }
    }
}

// The same bytes get the same verdict and the same samples from a file as
// from a pipe: where a size may not be where the samples end (0, or a
// stand-in), they end there only if a chunk starts there; a chunk after
// them that a file shows its reader and a stream does not (a second data
// chunk) changes nothing; one before them without its pad byte is refused
// alike (it was refused on a pipe as "more than 64 MB before its samples").
TEST_F (Streams, AFileAndAStreamOfTheSameBytesReadAlike)
{
    const int frames = 24000;
    const auto samples = randomSamples (frames);
    const auto bytes = (uint32_t) (samples.size() * 2);
    const auto list = chunkOf ("LIST", 26);

    const struct
    {
        const char* what;
        std::string content;
        int framesExpected; // -1: refused
    } cases[] = {
        { "a data size of 0, then a chunk", wavBytes ({}, 0, 0, list), -1 },
        { "a data size of 0, then samples", wavBytes (samples, 0, 0), frames },
        { "a data size of 0, then a chunk and a second data chunk", wavBytes ({}, 0, 0, list + "data" + littleEndian32 (bytes)
                                                                              + std::string (reinterpret_cast<const char*> (samples.data()), bytes)), -1 },
        { "a stand-in size, then fewer samples", wavBytes (samples, 0x7ffff024u, 0x7ffff000u), frames },
        { "an odd chunk before the samples without its pad byte", wavBytes (samples, 0, bytes, list, chunkOf ("JUNK", 3)), -1 },
        { "an odd chunk before the samples with its pad byte", wavBytes (samples, 0, bytes, list, chunkOf ("JUNK", 3) + '\0'), frames },
        { "cut short", wavBytes (samples, 0, bytes).substr (0, 44 + bytes / 2), -1 },
        { "a second data chunk after the samples", wavBytes (samples, 0, bytes, "data" + littleEndian32 (8) + std::string (8, 'x')), frames },
        { "a data chunk inside a LIST before the samples", wavBytes (samples, 0, bytes, {}, "LIST" + littleEndian32 (16) + "wavldata" + littleEndian32 (4) + "abcd"),
          frames },
        { "an AU whose samples would start inside its header", ".snd" + std::string ("\0\0\0\x08\xff\xff\xff\xff\0\0\0\x03\0\0\xbb\x80\0\0\0\x02", 20)
              + std::string (reinterpret_cast<const char*> (samples.data()), bytes), -1 },
        { "a little-endian AU of unknown size",
          "dns." + littleEndian32 (24) + littleEndian32 (0xffffffffu) + littleEndian32 (3) + littleEndian32 (48000) + littleEndian32 (2)
              + std::string (reinterpret_cast<const char*> (samples.data()), bytes),
          frames },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto saved = file (c.content[0] == 'd' ? "case.au" : "case.wav"), output = file ("out.wav");
        saved.replaceWithData (c.content.data(), c.content.size());
        std::vector<float> outputs[2];
        int exitCodes[2]{};
        int i = 0;
        for (const auto& command : { tool() + " " + shellQuoted (saved) + " " + shellQuoted (output) + " --float --amount 0",
                                     "cat " + shellQuoted (saved) + " | " + tool() + " - " + shellQuoted (output) + " --float --amount 0" })
        {
            output.deleteFile();
            const auto run = runShell (command);
            exitCodes[i] = run.exitCode;
            outputs[i++] = samplesOf (output);
            EXPECT_EQ (run.exitCode, c.framesExpected < 0 ? 1 : 0) << command << ": " << run.output;
        }
        EXPECT_EQ (exitCodes[0], exitCodes[1]);
        EXPECT_EQ (outputs[0], outputs[1]);
        if (c.framesExpected >= 0)
            EXPECT_EQ (outputs[0].size(), (size_t) c.framesExpected * 2);
    }
}

// Chunks before the samples (BWF's bext and iXML, JUNK padding, cover art)
// are skipped on standard input by reading them: up to what a stream may
// hold before its samples, and past that refused in one line that says so.
TEST_F (Streams, AStreamSkipsTheChunksBeforeItsSamplesByReadingThem)
{
    const auto samples = randomSamples (48000);
    const auto bytes = (uint32_t) (samples.size() * 2);
    const auto whole = renderedAsAWholeFile (samples);

    const auto output = file ("out.wav");
    const auto fromPipe = [&] (const std::string& before)
    {
        const auto bytesOfFile = wavBytes (samples, 0xffffffffu, bytes, {}, before);
        const auto saved = file ("chunk-before.wav");
        saved.replaceWithData (bytesOfFile.data(), bytesOfFile.size());
        output.deleteFile();
        return runShell ("cat " + shellQuoted (saved) + " | " + tool() + " - " + shellQuoted (output) + " --float --amount 0");
    };

    for (const auto& [id, size] : { std::pair { "JUNK", 1024 }, std::pair { "bext", 60 << 10 }, std::pair { "iXML", 4 << 20 } })
    {
        SCOPED_TRACE (id);
        const auto run = fromPipe (chunkOf (id, (size_t) size));
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (samplesOf (output), whole);
    }

    const auto tooLarge = fromPipe (chunkOf ("JUNK", 65 << 20));
    EXPECT_EQ (tooLarge.exitCode, 1);
    EXPECT_EQ (tooLarge.output.trimEnd(), "vazezav-render: standard input holds more than 64 MB before its samples, more than a stream can be "
                                          "read over (save it to a file first)");
    EXPECT_FALSE (output.exists());
}

// A FLAC written to a pipe gives no total length (the tool writes such
// FLACs, and so does ffmpeg). Saved to disk, it is read to its end, the
// note says so truly, and the spectrogram fits the frames rendered (it
// sized itself from libsndfile's "endless" count and never ended).
TEST_F (Streams, AFlacWithoutItsTotalIsReadToItsEnd)
{
    const auto flac = file ("no-total.flac");
    ASSERT_EQ (runShell (tool() + " " + shellQuoted (input) + " - --format flac --amount 0 > " + shellQuoted (flac)).exitCode, 0);
    ASSERT_TRUE (test::exitedCleanly (runTool ({ flac.getFullPathName(), file ("direct.wav").getFullPathName(), "--profile", profile.getFullPathName() })));
    const auto output = file ("out.wav"), picture = file ("pic.png");
    const auto run = runTool ({ flac.getFullPathName(), output.getFullPathName(), "--profile", profile.getFullPathName(),
                                "--spectrogram", picture.getFullPathName() });
    ASSERT_TRUE (test::exitedCleanly (run));
    EXPECT_TRUE (run.output.contains ("gives no length in its header (as writers to a pipe leave it); read to its end: 3.00 s")) << run.output;
    EXPECT_EQ (samplesOf (output).size(), 2u * 48000 * 3);
    EXPECT_EQ (samplesOf (output), samplesOf (file ("direct.wav")));
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (picture).isValid());

    // From a pipe too: the picture needs no length beforehand.
    picture.deleteFile();
    const auto piped = runShell ("cat " + shellQuoted (flac) + " | " + tool() + " - " + shellQuoted (output) + " --profile "
                                 + shellQuoted (profile) + " --spectrogram " + shellQuoted (picture));
    EXPECT_EQ (piped.exitCode, 0) << piped.output;
    EXPECT_EQ (samplesOf (output), samplesOf (file ("direct.wav")));
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (picture).isValid());
}

// What a stream's noise range may reach is what can be held of it: 60 s, or
// 2^24 frames where that is shorter, and the refusal names the real limit.
TEST_F (Streams, ANoiseRangeOnAStreamIsRefusedAtTheRealLimit)
{
    const auto fast = file ("384k.wav");
    writeWav (fast, { test::whiteNoise (38400, 0.05f, 3) }, 16, 384000.0);
    const auto run = runShell ("cat " + shellQuoted (fast) + " | " + tool() + " - " + shellQuoted (file ("out.wav")) + " --noise 0:45");
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.output.trimEnd(), "vazezav-render: standard input can be read only once: a noise range on it must end within its first "
                                     "43.69 s (16777216 frames at 384000 Hz), not at 45.00 s");
}

// A long file sent down standard output is rendered in pieces that wait in
// the system's temporary folder, as standard output has no folder of its
// own: a user who may not write into / gets the samples of the file render.
TEST_F (Streams, PiecesSentDownStandardOutputWaitInTheTemporaryFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs the tool as another user, which needs root";

    const auto longTake = file ("long.wav");
    writeWav (longTake, { test::whiteNoise (48000 * 50, 0.05f, 41), test::whiteNoise (48000 * 50, 0.05f, 42) }, 24);
    const auto fromFile = file ("file.wav");
    ASSERT_TRUE (test::exitedCleanly (runTool ({ longTake.getFullPathName(), fromFile.getFullPathName(), "--profile", profile.getFullPathName(),
                                                 "--jobs", "1" })));

    const auto piped = file ("piped.wav");
    const auto run = runShell ("chmod a+rx " + shellQuoted (folder) + " && chmod a+r " + shellQuoted (longTake) + " " + shellQuoted (profile)
                               + " && setpriv --reuid=65534 --regid=65534 --clear-groups " + tool() + " " + shellQuoted (longTake)
                               + " - --profile " + shellQuoted (profile) + " --jobs 2 > " + shellQuoted (piped));
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (samplesOf (piped), samplesOf (fromFile));
}

// What could take the place of a recording is refused before anything is
// read or written: the output being the file behind standard input, or
// standard output appending to the input; a closed stream; a terminal.
TEST_F (Streams, StandardStreamsAreCheckedLikeFiles)
{
    juce::MemoryBlock before;
    ASSERT_TRUE (input.loadFileAsData (before));
    const auto in = shellQuoted (input);
    const auto errors = shellQuoted (file ("errors.txt"));
    const struct
    {
        const char* what;
        juce::String command; // its messages go to errors.txt
        const char* mentions;
    } cases[] = {
        { "output is standard input's file", tool() + " - " + in + " --profile " + shellQuoted (profile) + " < " + in + " 2> " + errors,
          "refusing to overwrite it" },
        { "standard output appends to the input", tool() + " " + in + " - --profile " + shellQuoted (profile) + " >> " + in + " 2> " + errors,
          "refusing to overwrite it" },
        { "standard input closed", tool() + " - " + shellQuoted (file ("out.wav")) + " <&- 2> " + errors, "standard input is closed" },
        { "standard output closed", tool() + " " + in + " - --residual " + shellQuoted (file ("r.wav")) + " >&- 2> " + errors,
          "standard output is closed" },
        // (script gives the tool a terminal and writes what appears on it.)
        { "standard output a terminal", "script -qec \"" + tool() + " " + in + " - > /dev/tty\" /dev/null > " + errors,
          "standard output is a terminal" },
    };

    for (const auto& c : cases)
    {
        const auto run = runShell (c.command + "; test ${PIPESTATUS[0]} != 0");
        EXPECT_EQ (run.exitCode, 0) << c.what << ": refused";
        EXPECT_TRUE (file ("errors.txt").loadFileAsString().contains (c.mentions)) << c.what << ": " << file ("errors.txt").loadFileAsString();
        juce::MemoryBlock now;
        const bool read = input.loadFileAsData (now);
        EXPECT_TRUE (read && now == before) << c.what << ": the input is untouched (read " << (read ? "whole" : "short") << ", "
                                            << now.getSize() << " bytes of " << before.getSize() << "; folder: "
                                            << runShell ("ls -la --time-style=full-iso " + shellQuoted (folder) + " >&2").output << ")";
        EXPECT_FALSE (file ("out.wav").exists() || file ("r.wav").exists()) << c.what;
    }

    // A refused run sends nothing down standard output.
    const auto sent = file ("sent.bin");
    runShell ("cat " + in + " | " + tool() + " - - --noise 5:7 > " + shellQuoted (sent));
    EXPECT_EQ (sent.getSize(), 0);
}

// Ctrl-C stops a run that waits on a stalled pipe, at either end, at once.
TEST_F (Streams, ASignalStopsARunThatWaitsOnAPipe)
{
    const auto longTake = shellQuoted (file ("long.wav"));
    writeWav (file ("long.wav"), { test::whiteNoise (48000 * 60, 0.05f, 33), test::whiteNoise (48000 * 60, 0.05f, 34) }, 16);
    const auto withProfile = " --profile " + shellQuoted (profile);
    const struct
    {
        const char* what;
        juce::String start;
    } cases[] = {
        { "a writer that stalls", tool() + " - " + shellQuoted (file ("out.wav")) + withProfile + " < <(head -c 100000 " + longTake + "; sleep 5)" },
        { "a reader that stalls", tool() + " " + longTake + " -" + withProfile + " > >(sleep 5)" },
    };

    for (const auto& c : cases)
    {
        // The tool's own status, and how long it took to stop.
        const auto run = runShell (c.start + " 2>/dev/null & tool=$!; sleep 1; started=$(date +%s%N); kill -INT $tool; wait $tool; status=$?; "
                                              "echo \"status $status after $(( ($(date +%s%N) - started) / 1000000 )) ms\" >&2");
        EXPECT_TRUE (run.output.contains ("status 130")) << c.what << ": " << run.output;
        const auto milliseconds = run.output.fromFirstOccurrenceOf (" after ", false, false).getIntValue();
        EXPECT_LT (milliseconds, 2000) << c.what << ": it did not wait for the pipe";
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << c.what << ": nothing left";
    }
}

} // namespace

namespace
{

// Pipes and devices in a folder are no recordings: a batch passes over
// them instead of waiting for a writer that never comes; named on the
// command line of a batch, one fails alone.
// Every file argument names the file the kernel opens: with top/work/link
// pointing at top/other, "link/../x" in top/work is top/x, not top/work/x
// as dropping "link/.." as text would have it. Each file the tool should
// read lies in top, with a decoy that is not audio in top/work; each file
// it writes must land in top and nowhere in top/work.
TEST_F (RenderCli, EveryFileArgumentNamesWhatTheKernelOpens)
{
    const auto top = file ("top"), work = top.getChildFile ("work");
    ASSERT_TRUE (work.createDirectory().wasOk() && top.getChildFile ("other").createDirectory().wasOk());
    ASSERT_EQ (::symlink ("../other", work.getChildFile ("link").getFullPathName().toRawUTF8()), 0);

    const auto noisy = noisyInput();
    for (const auto* name : { "in.wav", "noise.wav" })
        ASSERT_TRUE (noisy.copyFileTo (top.getChildFile (name)));
    ASSERT_TRUE (noisy.copyFileTo (work.getChildFile ("here.wav")));
    ASSERT_TRUE (test::exitedCleanly (runTool ({ noisy.getFullPathName(), file ("learned.wav").getFullPathName(), "--noise", "0:1.4",
                                                 "--save-profile", top.getChildFile ("room.xml").getFullPathName() })));
    for (const auto* decoy : { "in.wav", "noise.wav", "room.xml" })
        ASSERT_TRUE (work.getChildFile (decoy).replaceWithText ("not the file the kernel opens"));

    struct Case
    {
        juce::StringArray arguments;
        const char* written; // in top, or nullptr where the case reads
    };
    const std::vector<Case> cases{
        { { "link/../in.wav", "out.wav", "--noise", "0:1.4" }, nullptr },
        { { "--noise", "0:1.4", "--out-dir", "outs", "link/../in.wav" }, nullptr },
        { { "here.wav", "out.wav", "--profile", "link/../room.xml" }, nullptr },
        { { "here.wav", "out.wav", "--noise-file", "link/../noise.wav" }, nullptr },
        { { "here.wav", "link/../keep.wav", "--noise", "0:1.4" }, "keep.wav" },
        { { "--noise", "0:1.4", "--out-dir", "link/../outs", "here.wav" }, "outs/here.wav" },
        { { "here.wav", "out.wav", "--noise", "0:1.4", "--save-profile", "link/../saved.xml" }, "saved.xml" },
        { { "here.wav", "out.wav", "--noise", "0:1.4", "--residual", "link/../residual.wav" }, "residual.wav" },
        { { "here.wav", "out.wav", "--noise", "0:1.4", "--spectrogram", "link/../picture.png" }, "picture.png" },
    };

    for (const auto& c : cases)
    {
        const auto run = runToolIn (work, c.arguments);
        EXPECT_EQ (run.exitCode, 0) << c.arguments.joinIntoString (" ") << ": " << run.output;
        if (c.written != nullptr)
        {
            EXPECT_TRUE (top.getChildFile (c.written).existsAsFile()) << c.written;
            EXPECT_FALSE (work.getChildFile (c.written).exists()) << c.written;
        }
    }

    // Where the kernel would refuse the name, the tool refuses it in one
    // line and writes nothing, rather than dropping a `..` or a '/' as text.
    ASSERT_EQ (::symlink ("loop", work.getChildFile ("loop").getFullPathName().toRawUTF8()), 0);
    const auto keep = work.getChildFile ("keep.wav");
    ASSERT_TRUE (keep.replaceWithText ("not to be replaced"));
    for (const auto& arguments : { juce::StringArray { "here.wav", "missing/../keep.wav", "--noise", "0:1.4" },
                                   juce::StringArray { "here.wav", "loop/../keep.wav", "--noise", "0:1.4" },
                                   juce::StringArray { "here.wav/", "keep.wav", "--noise", "0:1.4" },
                                   juce::StringArray { "here.wav", "keep.wav/", "--noise", "0:1.4" } })
    {
        const auto run = runToolIn (work, arguments);
        EXPECT_EQ (run.exitCode, 1) << arguments.joinIntoString (" ") << ": " << run.output;
        EXPECT_TRUE (run.output.contains ("cannot use the file")) << run.output;
        EXPECT_EQ (keep.loadFileAsString(), "not to be replaced") << arguments.joinIntoString (" ");
    }

    // From a current folder that is gone, a relative name names nothing.
    const auto gone = file ("gone");
    const auto fromGone = test::runCommand ({ "/bin/bash", "-c", "mkdir '" + gone.getFullPathName() + "' && cd '" + gone.getFullPathName() + "' && rmdir '"
                                              + gone.getFullPathName() + "' && exec '" + test::toolPath() + "' '" + noisy.getFullPathName()
                                              + "' vazezav-test-out-of-a-gone-folder.wav --noise 0:1.4" },
                                            juce::ChildProcess::wantStdErr);
    EXPECT_EQ (fromGone.exitCode, 1) << fromGone.output;
    EXPECT_FALSE (juce::File ("/vazezav-test-out-of-a-gone-folder.wav").exists());
    juce::File ("/vazezav-test-out-of-a-gone-folder.wav").deleteFile();
}

TEST_F (RenderCli, ABatchPassesOverPipesInItsFolders)
{
    const auto takes = file ("takes");
    takes.createDirectory();
    noisyInput().copyFileTo (takes.getChildFile ("a.wav"));
    ASSERT_EQ (::mkfifo (takes.getChildFile ("b.wav").getFullPathName().toRawUTF8(), 0644), 0);

    const auto folderRun = runToolIn (folder, { "--noise", "0:1.4", "--out-dir", "clean", "takes" });
    EXPECT_EQ (folderRun.exitCode, 0) << folderRun.output;
    EXPECT_TRUE (folderRun.output.contains ("1 file done, 0 skipped, 0 failed")) << folderRun.output;

    const auto namedRun = runToolIn (folder, { "--noise", "0:1.4", "--out-dir", "named", "takes/a.wav", "takes/b.wav" });
    EXPECT_EQ (namedRun.exitCode, 1) << namedRun.output;
    EXPECT_TRUE (namedRun.output.contains ("b.wav' is not a regular file (a pipe or a device)")) << namedRun.output;
    EXPECT_TRUE (namedRun.output.contains ("1 file done, 0 skipped, 1 failed")) << namedRun.output;
}

} // namespace
