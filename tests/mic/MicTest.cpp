// vazezav-mic's parts without PipeWire running: the audio thread's work
// under the real-time rules, the profile files, the settings and the
// quiet level.

#include "common/ProfileText.h"
#include "offline/AtomicOutput.h"
#include "offline/EngineRecipe.h"
#include "test_utils/AllocationCounter.h"
#include "tools/mic/LearnPass.h"
#include "tools/mic/MicError.h"
#include "tools/mic/MicSettings.h"
#include "tools/mic/ProfileStore.h"
#include "tools/mic/StreamBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace qen;
using namespace qen::mic;

constexpr double rate = 48000.0;

// Gaussian noise whose standard deviation is the RMS, since the mean is zero; a fixed seed feeds
// every run the same samples, which the bit-exact comparisons below rely on.
std::vector<float> noise (size_t n, float rms, uint32_t seed)
{
    std::mt19937 generator (seed);
    std::normal_distribution<float> normal (0.0f, rms);
    std::vector<float> samples (n);
    for (auto& s : samples)
        s = normal (generator);
    return samples;
}

// Every bin of the profile gets the same magnitude.
NoiseProfile flatProfile (double profileRate, float magnitude)
{
    NoiseProfile profile;
    profile.sampleRate = profileRate;
    profile.magnitudes.fill (magnitude);
    return profile;
}

/** A PipeWire buffer as a stream hands it over: planar channels with chunks. */
struct FakeBuffer
{
    // samples owns each channel's memory; each data points into it and at its own chunk, so none
    // of these vectors may be resized after construction.
    std::vector<std::vector<float>> samples;
    std::vector<spa_chunk> chunks;
    std::vector<spa_data> datas;
    spa_buffer buffer{};

    FakeBuffer (int channels, int capacity)
        : samples ((size_t) channels, std::vector<float> ((size_t) capacity)), chunks ((size_t) channels), datas ((size_t) channels)
    {
        for (size_t ch = 0; ch < datas.size(); ++ch)
        {
            datas[ch].data = samples[ch].data();
            datas[ch].maxsize = (uint32_t) (capacity * sizeof (float));
            datas[ch].chunk = &chunks[ch];
        }
        buffer.n_datas = (uint32_t) channels;
        buffer.datas = datas.data();
    }

    // Copies the same n mono samples into every channel and marks each chunk as n whole floats
    // from offset 0.
    void fill (const float* from, int n)
    {
        for (size_t ch = 0; ch < samples.size(); ++ch)
        {
            std::copy (from, from + n, samples[ch].begin());
            chunks[ch] = spa_chunk{ .offset = 0, .size = (uint32_t) (n * sizeof (float)), .stride = sizeof (float), .flags = 0 };
        }
    }
};

// One case of the real-time tests: channels, frames per cycle, whether the control thread meddles
// between cycles, and the gain mode set up front.
struct Scenario
{
    int channels;
    int quantum;
    bool changes; // settings (the mode among them), profiles, bypass and a new format while it runs
    GainMode mode = GainMode::gate;
};

/** Everything the audio thread does for one source over two seconds of
    cycles, and the learning pass's stream beside it.
*/
void runCycles (const Scenario& scenario, MicEngine& engine, LearnPass& pass, FakeBuffer& in, FakeBuffer& out,
                const std::vector<float>& input, const NoiseProfile& profile)
{
    // Only whole quanta run: 96000 samples give a 333-frame quantum 288 cycles and leave 96
    // samples unfed, and a 2048-frame quantum cycles 0 to 45, so the format change at cycle 50
    // comes only with the shorter quanta.
    for (int done = 0, cycle = 0; done + scenario.quantum <= (int) input.size(); done += scenario.quantum, ++cycle)
    {
        if (scenario.changes)
        {
            // From the control thread, between cycles.
            const auto mode = (cycle / 30) % 2 == 0 ? GainMode::gate : GainMode::smooth;
            // The amount steps through 0 to 100, the mode flips every 30 cycles and bypass every
            // 20, so each changes many times and sometimes together with another.
            engine.setSettings ({ (float) (cycle % 101), 40.0f, mode }, (cycle / 20) % 2 == 0);
            // Every seventh cycle, starting at cycle 3, hands over the second profile.
            if (cycle % 7 == 3)
                engine.setProfile (profile);
            if (cycle == 50)
                engine.configure (rate, scenario.channels);
        }
        in.fill (input.data() + done, scenario.quantum);
        joinCycle (engine, &in.buffer, out.buffer, scenario.quantum);
        // The learning pass is fed exactly the samples the engine captured in that cycle.
        pass.add (input.data() + done, scenario.quantum);
    }
    joinCycle (engine, nullptr, out.buffer, scenario.quantum); // a cycle with no capture buffer
}

class AudioThreadIsRealtimeSafe : public ::testing::TestWithParam<Scenario>
{
protected:
    void SetUp() override
    {
        scenario = GetParam();
        engine = std::make_unique<MicEngine>();
        pass = std::make_unique<LearnPass> (rate);
        in = std::make_unique<FakeBuffer> (scenario.channels, 4096);
        out = std::make_unique<FakeBuffer> (scenario.channels, 4096);
        engine->configure (rate, scenario.channels);
        engine->setProfile (flatProfile (rate, 0.5f));
        engine->setSettings ({ 70.0f, 40.0f, scenario.mode }, false);
    }

    Scenario scenario{};
    std::unique_ptr<MicEngine> engine;
    std::unique_ptr<LearnPass> pass;
    std::unique_ptr<FakeBuffer> in, out;
    // 2 × 48000 = 96000 samples at RMS 0.1, seed 5.
    std::vector<float> input = noise (2 * (size_t) rate, 0.1f, 5);
    NoiseProfile profile = flatProfile (rate, 0.25f);
};

TEST_P (AudioThreadIsRealtimeSafe, NoAllocationNoLock)
{
    if (! test::RealtimeWatch::isAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    // The watch spans all of runCycles, so the settings, profile and format changes made between
    // cycles must be free of allocations and locks too, not only the cycles themselves.
    test::RealtimeWatch watch;
    runCycles (scenario, *engine, *pass, *in, *out, input, profile);
    EXPECT_EQ (watch.allocations(), 0);
    EXPECT_EQ (watch.locks(), 0);
    EXPECT_TRUE (pass->done()) << "two seconds hold a whole pass";
    EXPECT_GT (engine->blocksProcessed(), 0u);
}

/** Runs `work` in a child process that the kernel kills (SIGSYS) at its
    first system call other than the final exit: "" if it made none, else
    what happened. Skips where seccomp filters are unavailable.
*/
template <typename Work>
std::optional<std::string> withoutSystemCalls (Work&& work)
{
    // The child gets a copy of the parent's memory, so nothing the work does there reaches the
    // parent.
    const pid_t child = ::fork();
    if (child < 0)
        return "fork failed";
    if (child == 0)
    {
        // Loads the call's number and allows exit_group only; any other call kills the whole
        // process, so the explicit exit_group below is the child's one way to leave with a status.
        sock_filter onlyExit[] = {
            BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
            BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 0, 1),
            BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        };
        sock_fprog program{ (unsigned short) std::size (onlyExit), onlyExit };
        // No-new-privileges must be set before an unprivileged process may install a filter; if
        // either step fails the child exits with 3, which the parent reads as filters being
        // unavailable.
        if (::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit (3);
        ::syscall (SYS_exit_group, work() ? 0 : 4);
    }

    int status = 0;
    if (::waitpid (child, &status, 0) != child)
        return "waitpid failed";
    // Exit 3 means the filter could not be installed, so there is no answer to give.
    if (WIFEXITED (status) && WEXITSTATUS (status) == 3)
        return std::nullopt;
    // Exit 0 means the work made no system call and returned true.
    if (WIFEXITED (status) && WEXITSTATUS (status) == 0)
        return "";
    // Anything else is described: a kill by SIGSYS points to a system call, and exit 4 means the
    // work returned false.
    return WIFSIGNALED (status) ? "killed by signal " + std::to_string (WTERMSIG (status)) + (WTERMSIG (status) == SIGSYS ? " (a system call)" : "")
                                : "exit " + std::to_string (WEXITSTATUS (status));
}

// Checks the harness itself: doing nothing passes, and a single getppid gets the child killed.
TEST (WithoutSystemCalls, SeesASystemCall)
{
    const auto quiet = withoutSystemCalls ([] { return true; });
    if (! quiet)
        GTEST_SKIP() << "seccomp filters are not available here";
    EXPECT_EQ (*quiet, "");
    EXPECT_EQ (withoutSystemCalls ([] { return ::getppid() > 0; }), "killed by signal 31 (a system call)");
}

TEST_P (AudioThreadIsRealtimeSafe, NoSystemCall)
{
    runCycles (scenario, *engine, *pass, *in, *out, input, profile); // resolves every symbol first
    // Configured again in the parent, so the watched run starts from a freshly configured engine
    // as the first run did.
    engine->configure (rate, scenario.channels);
    // The first pass is already done; a fresh one lets the child report whether a whole pass
    // completed under the filter.
    LearnPass freshPass (rate);

    // Returning freshPass.done() makes a child that made no system call but did not finish its
    // pass exit with 4.
    const auto happened = withoutSystemCalls ([&]
    {
        runCycles (scenario, *engine, freshPass, *in, *out, input, profile);
        return freshPass.done();
    });
    if (! happened)
        GTEST_SKIP() << "seccomp filters are not available here";
    EXPECT_EQ (*happened, "");
}

// Names come from the fields: {1, 64, true} becomes Mono64WithChanges and {2, 333, false, smooth}
// Stereo333Smooth.
INSTANTIATE_TEST_SUITE_P (Quanta, AudioThreadIsRealtimeSafe,
                          ::testing::Values (Scenario{ 1, 1024, false }, Scenario{ 1, 64, true }, Scenario{ 2, 256, true }, Scenario{ 2, 333, false },
                                             Scenario{ 1, 2048, true }, Scenario{ 1, 1024, false, GainMode::smooth },
                                             Scenario{ 2, 333, false, GainMode::smooth }),
                          [] (const ::testing::TestParamInfo<Scenario>& info)
                          {
                              const auto& s = info.param;
                              return std::string (s.channels == 1 ? "Mono" : "Stereo") + std::to_string (s.quantum) + (s.changes ? "WithChanges" : "")
                                     + (s.mode == GainMode::smooth ? "Smooth" : "");
                          });

//==============================================================================
TEST (JoinCycle, OutputIsTheEngineOnTheInputLateByItsLatency)
{
    MicEngine engine;
    engine.configure (rate, 1);
    engine.setSettings ({ 80.0f, 40.0f }, true); // bypassed: the input, late by the engine's delay
    FakeBuffer in (1, 512), out (1, 512);
    const auto input = noise (8192, 0.1f, 9);
    std::vector<float> output;
    // 8192 samples make 16 cycles of 512; each must report a full 512-frame output chunk.
    for (size_t done = 0; done < input.size(); done += 512)
    {
        in.fill (input.data() + done, 512);
        joinCycle (engine, &in.buffer, out.buffer, 512);
        ASSERT_EQ (out.chunks[0].size, 512 * sizeof (float));
        output.insert (output.end(), out.samples[0].begin(), out.samples[0].end());
    }
    // The first 1024 outputs come from before the input began and are not checked; from there on
    // output i equals input i − 1024 exactly.
    for (size_t i = MicEngine::latencySamples; i < output.size(); ++i)
        ASSERT_EQ (output[i], input[i - MicEngine::latencySamples]) << i;
    EXPECT_EQ (MicEngine::latencySamples, 1024);
}

/** The mic engine and the tool's engine, made from the same settings, fed
    the same noise in 512-sample blocks; `change` is made to both before the
    block at `changeAt`. Returns both outputs.
*/
std::pair<std::vector<float>, std::vector<float>> micAndTool (const offline::EngineSettings& settings, size_t changeAt = 0,
                                                              const offline::EngineSettings& change = {})
{
    // Both engines take the same flat profile; the reference processes a copy of the input in
    // place, so expected ends up holding its output.
    const auto profile = flatProfile (rate, 0.02f);
    auto reference = offline::EngineRecipe (rate, 1, settings, profile).makeEngine();

    MicEngine engine;
    engine.configure (rate, 1);
    engine.setSettings (settings, false);
    engine.setProfile (profile);

    const auto input = noise (16384, 0.05f, 21);
    std::vector<float> expected = input, output (input.size());
    for (size_t done = 0; done < input.size(); done += 512)
    {
        // changeAt 0 means no change, so no change can come at the first block; a change at 8192
        // falls at block 16 of 32.
        if (changeAt != 0 && done == changeAt)
        {
            change.applyTo (*reference);
            engine.setSettings (change, false);
        }
        float* referenceBlock[] = { expected.data() + done };
        reference->process (referenceBlock, 1, 512, false);
        const float* in[] = { input.data() + done };
        float* out[] = { output.data() + done };
        engine.process (in, 1, out, 1, 512);
    }
    return { output, expected };
}

TEST (MicEngineSettings, GiveTheSamplesTheToolAndThePluginGiveForTheSameSettings)
{
    // Settings off the parameters' 0.1 step reach the engine as a host's
    // round trip leaves them, as in every other way of rendering.
    for (const auto mode : { GainMode::gate, GainMode::smooth })
    {
        const auto [output, expected] = micAndTool ({ 80.06f, 33.33f, mode });
        EXPECT_EQ (output, expected) << gainModeName (mode);
    }
    // The two modes must give different samples, or the equal outputs above would not show that
    // the mode reached the engine.
    EXPECT_NE (micAndTool ({ 80.06f, 33.33f, GainMode::smooth }).first, micAndTool ({ 80.06f, 33.33f, GainMode::gate }).first)
        << "the mode reached the engine";
}

TEST (MicEngineSettings, AModeChangedWhileItRunsTakesEffectAtTheNextBlockAndKeepsTheOtherSettings)
{
    for (const auto [from, to] : { std::pair (GainMode::gate, GainMode::smooth), std::pair (GainMode::smooth, GainMode::gate) })
    {
        const auto [output, expected] = micAndTool ({ 80.06f, 33.33f, from }, 8192, { 80.06f, 33.33f, to });
        EXPECT_EQ (output, expected) << gainModeName (from) << " to " << gainModeName (to);
        // The run without a change must match the changed run for the first 8192 samples and
        // differ after them, placing the change exactly at its block.
        const auto unchanged = micAndTool ({ 80.06f, 33.33f, from }).first;
        EXPECT_TRUE (std::equal (output.begin(), output.begin() + 8192, unchanged.begin()));
        EXPECT_FALSE (std::equal (output.begin() + 8192, output.end(), unchanged.begin() + 8192));
    }
}

// What the end-to-end test's comparison with the tool stands on: a take
// starts after long silence, and the tool's render after a little.
TEST (MicEngineSettings, AfterLongSilenceGiveTheSamplesOfAFreshEngine)
{
    // The mic gets 300 blocks, 153600 silent samples, and the tool 2 × 1024 = 2048; after their
    // silence both must give the same samples for the same sound.
    constexpr size_t micSilence = 300 * 512, toolSilence = 2 * MicEngine::latencySamples;
    const auto profile = flatProfile (rate, 0.02f);
    const auto sound = noise (16384, 0.05f, 22);
    for (const auto mode : { GainMode::gate, GainMode::smooth })
    {
        const offline::EngineSettings settings{ 80.0f, 40.0f, mode };
        auto reference = offline::EngineRecipe (rate, 1, settings, profile).makeEngine();
        std::vector<float> expected (toolSilence);
        expected.insert (expected.end(), sound.begin(), sound.end());
        float* whole[] = { expected.data() };
        // The tool renders its 2048 + 16384 = 18432 samples in a single call.
        reference->process (whole, 1, (int) expected.size(), false);

        MicEngine engine;
        engine.configure (rate, 1);
        engine.setSettings (settings, false);
        engine.setProfile (profile);
        // 153600 + 16384 = 169984 samples, exactly 332 blocks of 512.
        std::vector<float> input (micSilence), output (micSilence + sound.size());
        input.insert (input.end(), sound.begin(), sound.end());
        for (size_t done = 0; done < input.size(); done += 512)
        {
            const float* in[] = { input.data() + done };
            float* out[] = { output.data() + done };
            engine.process (in, 1, out, 1, 512);
        }
        EXPECT_TRUE (std::equal (output.begin() + micSilence, output.end(), expected.begin() + toolSilence)) << gainModeName (mode);
    }
}

TEST (JoinCycle, AChunkLargerThanItsBufferIsClamped)
{
    MicEngine engine;
    engine.configure (rate, 1);
    FakeBuffer in (1, 256), out (1, 128);
    // The chunk claims 100000 bytes from offset 64 in a 1024-byte buffer, and the cycle below asks
    // for 256 frames into an output of 128; the output chunk must stay within the output's 512
    // bytes.
    in.chunks[0] = spa_chunk{ .offset = 64, .size = 100000, .stride = sizeof (float), .flags = 0 }; // past the memory
    joinCycle (engine, &in.buffer, out.buffer, 256);
    EXPECT_LE (out.chunks[0].size, 128 * sizeof (float));
}

//==============================================================================
class TempFolder : public ::testing::Test
{
protected:
    std::string folder = [] {
        // mkdtemp swaps the X's for a unique name and creates the folder, readable only by its
        // owner.
        char name[] = "/tmp/vazezav-mic-unit.XXXXXX";
        return std::string (::mkdtemp (name));
    }();
    // Removes the folder with whatever a test left in it.
    ~TempFolder() override { std::system (("rm -rf '" + folder + "'").c_str()); }

    // Returns the full path, so a case can write and load in one expression.
    std::string write (const std::string& name, const std::string& bytes)
    {
        std::ofstream (folder + "/" + name, std::ios::binary) << bytes;
        return folder + "/" + name;
    }
};

using ProfileFiles = TempFolder;

TEST_F (ProfileFiles, WrittenProfileReadsBackBitForBit)
{
    auto profile = flatProfile (44100.0, 0.0f);
    // Each value sits one float step above 0.001 × b, so it has no short decimal form and only
    // text that keeps every bit reads back equal; bin 0 becomes the smallest positive float.
    for (int b = 0; b < numBins; ++b)
        profile.magnitudes[(size_t) b] = std::nextafter (1e-3f * (float) b, 1.0f);
    const auto path = folder + "/p.xml";
    ProfileStore::save (path, profile);
    const auto back = ProfileStore::load (path);
    EXPECT_EQ (back.sampleRate, profile.sampleRate);
    EXPECT_EQ (back.magnitudes, profile.magnitudes);
}

TEST_F (ProfileFiles, ASaveNamedThroughALinkWritesWhereItPointsAndKeepsTheLink)
{
    ::mkdir ((folder + "/kept").c_str(), 0700);
    const auto target = write ("kept/room.xml", "old");
    ::chmod (target.c_str(), 0600);
    // link.xml points at an existing file with mode 0600; dangling.xml at a file that does not
    // exist yet.
    ASSERT_EQ (::symlink ("kept/room.xml", (folder + "/link.xml").c_str()), 0);
    ASSERT_EQ (::symlink ("kept/new.xml", (folder + "/dangling.xml").c_str()), 0);

    const auto profile = flatProfile (48000.0, 0.25f);
    ProfileStore::save (folder + "/link.xml", profile);
    ProfileStore::save (folder + "/dangling.xml", profile);

    struct stat link{}, written{};
    ASSERT_EQ (::lstat ((folder + "/link.xml").c_str(), &link), 0);
    EXPECT_TRUE (S_ISLNK (link.st_mode)) << "the link stays a link";
    ASSERT_EQ (::stat (target.c_str(), &written), 0);
    EXPECT_EQ (written.st_mode & 0777, 0600u) << "the replaced file keeps its permissions";
    EXPECT_EQ (ProfileStore::load (target).magnitudes, profile.magnitudes);
    EXPECT_EQ (ProfileStore::load (folder + "/kept/new.xml").magnitudes, profile.magnitudes) << "a dangling link is followed too";

    // A `..` after a linked folder leads where the kernel leads, beside the
    // folder the link points to; the file beside the link stays as it was.
    const auto decoy = write ("decoy.xml", "old");
    ::mkdir ((folder + "/kept/deep").c_str(), 0700);
    ASSERT_EQ (::symlink ("kept/deep", (folder + "/deep").c_str()), 0);
    ASSERT_EQ (::symlink ("deep/../decoy.xml", (folder + "/up.xml").c_str()), 0);
    ProfileStore::save (folder + "/up.xml", profile);
    EXPECT_EQ (ProfileStore::load (folder + "/kept/decoy.xml").magnitudes, profile.magnitudes);
    std::ifstream untouched (decoy);
    EXPECT_EQ (std::string (std::istreambuf_iterator<char> (untouched), {}), "old");

    // A name long enough that its temporary name would pass 255 bytes, and
    // a replaced file's set-user bit.
    const auto longName = folder + "/" + std::string (240, 'b') + ".xml";
    // 240 b's plus .xml is 244 bytes, under the 255-byte limit on a name.
    ProfileStore::save (longName, profile);
    EXPECT_EQ (ProfileStore::load (longName).magnitudes, profile.magnitudes);
    ::chmod (longName.c_str(), 04755);
    ProfileStore::save (longName, profile);
    ASSERT_EQ (::stat (longName.c_str(), &written), 0);
    EXPECT_EQ (written.st_mode & 07777, 04755u) << "the set-user bit stays";

    ASSERT_EQ (::symlink ("loop-b.xml", (folder + "/loop-a.xml").c_str()), 0);
    ASSERT_EQ (::symlink ("loop-a.xml", (folder + "/loop-b.xml").c_str()), 0);
    // Two links pointing at each other never reach a file; the save must fail and leave both links
    // in place.
    EXPECT_THROW (ProfileStore::save (folder + "/loop-a.xml", profile), MicError) << "a loop of links is refused";
    for (const auto* name : { "/loop-a.xml", "/loop-b.xml" })
    {
        ASSERT_EQ (::lstat ((folder + name).c_str(), &link), 0);
        EXPECT_TRUE (S_ISLNK (link.st_mode)) << name << " stays a link";
    }
}

TEST_F (ProfileFiles, ReadsThePluginsStateForms)
{
    const auto profile = flatProfile (48000.0, 0.125f);
    // The profile's element, cut from its file text, wrapped in the plug-in's state element.
    const auto element = ProfileStore::text (profile).substr (ProfileStore::text (profile).find ("<NOISE_PROFILE"));
    const auto state = "<?xml version=\"1.0\"?>\n<VAZEZAV_STATE>" + element + "</VAZEZAV_STATE>";
    EXPECT_EQ (ProfileStore::load (write ("state.xml", state)).magnitudes, profile.magnitudes);

    // The bytes a host keeps: a magic number, the text's length, the text, a zero.
    std::string binary = "VC2!";
    // The length counts the text plus its closing zero, written in the machine's own byte order.
    const auto length = (uint32_t) state.size() + 1;
    binary.append (reinterpret_cast<const char*> (&length), 4);
    binary += state + '\0';
    EXPECT_EQ (ProfileStore::load (write ("state.bin", binary)).sampleRate, 48000.0);
}

TEST_F (ProfileFiles, RefusesWhatIsNoProfile)
{
    const auto good = ProfileStore::text (flatProfile (48000.0, 0.5f));
    const struct
    {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        { "empty", "", "not an XML text: no text" },
        { "not xml", "hello", "not an XML text: no root element" },
        { "another element", "<OTHER sampleRate=\"48000\"/>", "expected a NOISE_PROFILE" },
        { "too few magnitudes", "<NOISE_PROFILE sampleRate=\"48000\" magnitudes=\"1 2\"/>", "unusable" },
        { "no rate", "<NOISE_PROFILE magnitudes=\"1\"/>", "unusable" },
        { "negative magnitude", std::string (good).replace (good.find ("magnitudes=\"") + 12, 0, "-"), "unusable" },
        { "document type", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + good, "not an XML text: a document type declaration" },
        { "bad UTF-8", "<NOISE_PROFILE sampleRate=\"\xff\"/>", "not an XML text: not UTF-8" },
        { "too large", std::string ((1 << 20) + 1, ' '), "too large" },
    };
    // Each case must throw a MicError whose message contains the given words; a load that returns
    // counts as a failure. The negative case puts a minus after the 12 characters of magnitudes=",
    // and the large case is one byte past 1 MiB.
    for (const auto& c : cases)
    {
        try
        {
            ProfileStore::load (write ("bad.xml", c.bytes));
            ADD_FAILURE() << c.name << ": read";
        }
        catch (const MicError& error)
        {
            EXPECT_NE (std::string (error.what()).find (c.says), std::string::npos) << c.name << ": " << error.what();
        }
    }
    EXPECT_THROW (ProfileStore::load (folder + "/missing.xml"), MicError);
    EXPECT_THROW (ProfileStore::load (folder), MicError) << "a folder";
}

TEST_F (ProfileFiles, AFailedSaveLeavesTheFileAsItWas)
{
    // A folder as target, and a path whose folder does not exist, both fail.
    EXPECT_THROW (ProfileStore::save (folder, flatProfile (48000.0, 0.5f)), MicError) << "a folder is never replaced";
    EXPECT_THROW (ProfileStore::save (folder + "/missing/p.xml", flatProfile (48000.0, 0.5f)), MicError);

    // A disk that fills up midway, as a file size limit makes it (root
    // writes into any folder, so permissions cannot stand in for it).
    const auto path = write ("kept.xml", "old");
    rlimit before{};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &before), 0);
    rlimit tiny = before;
    // 64 bytes makes any longer write fail; SIGXFSZ is ignored meanwhile so the write returns an
    // error instead of the signal ending the test process, and both are restored right after the
    // save.
    tiny.rlim_cur = 64;
    const auto oldHandler = ::signal (SIGXFSZ, SIG_IGN);
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &tiny), 0);
    EXPECT_THROW (ProfileStore::save (path, flatProfile (48000.0, 0.5f)), MicError);
    ::setrlimit (RLIMIT_FSIZE, &before);
    ::signal (SIGXFSZ, oldHandler);

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        left.push_back (entry.path().filename().string());
    // Only the original file may remain, still holding its old bytes.
    EXPECT_EQ (left, std::vector<std::string>{ "kept.xml" }) << "no temporary file is left behind";
    std::ifstream file (path);
    EXPECT_EQ (std::string (std::istreambuf_iterator<char> (file), {}), "old");
}

// A save clears its folder of what saves killed outright on this host left
// behind, as the render tool clears its output folders; a file whose process
// still runs, another host's, and names not of that form stay.
TEST_F (ProfileFiles, ASaveSweepsWhatKilledSavesLeftAndNothingElse)
{
    // A child that exits at once and is reaped leaves a PID that names no running process.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit (0);
    ::waitpid (ended, nullptr, 0);

    // "vazezav-HOST-PID"
    const auto tag = offline::AtomicOutput::temporaryTag();
    // vazezav- is 8 characters and the host runs to the last dash, so vazezav-box-1234 gives box,
    // and a host name with dashes stays whole.
    const auto host = tag.substr (8, tag.rfind ('-') - 8);
    const auto leftover = [] (const std::string& owner, pid_t pid) { return ".p.xml.vazezav-" + owner + "-" + std::to_string (pid) + "-0123456789abcdef.partial"; };
    // Only the first case is swept: the parent's PID belongs to a running process, the third names
    // another host, and the last two do not have the swept form.
    const struct
    {
        std::string name;
        bool stays;
    } cases[] = {
        { leftover (host, ended), false },
        { leftover (host, ::getppid()), true },
        { leftover ("another-host", ended), true },
        { ".p.xml.vazezav-mic-" + std::to_string (ended) + "-1234567890.partial", true }, // an earlier version's name
        { ".notes.partial", true },
    };
    for (const auto& c : cases)
        write (c.name, "half");

    // A save of another file in the folder is what triggers the sweep.
    ProfileStore::save (folder + "/p.xml", flatProfile (48000.0, 0.5f));

    for (const auto& c : cases)
        EXPECT_EQ (std::filesystem::exists (folder + "/" + c.name), c.stays) << c.name;
    EXPECT_EQ (ProfileStore::load (folder + "/p.xml").sampleRate, 48000.0);
}

//==============================================================================
using Settings = TempFolder;

TEST_F (Settings, KeepEverythingTheUserSet)
{
    // Every digit a float needs to read back as itself, and none more.
    MicSettings settings;
    // 12.3499994 needs all its digits to come back as the same float, and the smallest positive
    // float tests the other extreme.
    settings.amount = 12.3499994f;
    settings.sensitivity = std::nextafter (0.0f, 1.0f);
    settings.mode = GainMode::smooth;
    settings.bypass = true;
    settings.input = "alsa_input.usb-mic";
    // The sub folder does not exist yet; the load below succeeds only if the save creates it.
    settings.save (folder + "/sub/mic.conf");
    const auto back = MicSettings::load (folder + "/sub/mic.conf");
    EXPECT_EQ (back.amount, settings.amount);
    EXPECT_EQ (back.sensitivity, settings.sensitivity);
    EXPECT_EQ (back.mode, GainMode::smooth);
    EXPECT_TRUE (back.bypass);
    EXPECT_EQ (back.input, "alsa_input.usb-mic");
    std::ifstream file (folder + "/sub/mic.conf");
    EXPECT_NE (std::string (std::istreambuf_iterator<char> (file), {}).find ("\nmode=smooth\n"), std::string::npos) << "the word every front end reads";

    settings.mode = GainMode::gate;
    settings.save (folder + "/sub/mic.conf");
    EXPECT_EQ (MicSettings::load (folder + "/sub/mic.conf").mode, GainMode::gate);

    // A missing file gives the defaults, with the gate as mode.
    EXPECT_EQ (MicSettings::load (folder + "/missing.conf").amount, MicSettings{}.amount);
    EXPECT_EQ (MicSettings::load (folder + "/missing.conf").mode, GainMode::gate);
}

TEST_F (Settings, AFileFromBeforeTheModeLoadsWithTheGate)
{
    // A file without a mode line.
    const auto back = MicSettings::load (write ("old.conf", "# vazezav-mic settings, written by the service\namount=80\nsensitivity=40\nbypass=off\ninput=\n"));
    EXPECT_EQ (back.amount, 80.0f);
    EXPECT_EQ (back.mode, GainMode::gate);
}

TEST_F (Settings, ABadFileIsAnError)
{
    // Each text breaks one rule: an amount above 100, an unknown bypass word, an unknown key, a
    // line without '=', an unknown mode, the right mode in the wrong case, an empty mode and a
    // trailing space, so the mode word must match exactly.
    for (const auto* text : { "amount=101\n", "bypass=maybe\n", "colour=red\n", "amount\n", "mode=soft\n", "mode=Smooth\n", "mode=\n", "mode=smooth \n" })
        EXPECT_THROW (MicSettings::load (write ("bad.conf", text)), MicError) << text;
    EXPECT_EQ (MicSettings::whyNotAMode ("soft"), "mode takes 'gate' or 'smooth', not 'soft'");
}

TEST (Percent, TakesZeroToHundredOnly)
{
    const struct
    {
        const char* text;
        std::optional<float> value;
    } cases[] = { { "0", 0.0f }, { "100", 100.0f }, { "37.5", 37.5f }, { " 80 ", 80.0f }, { "100.01", std::nullopt }, { "-1", std::nullopt },
                  { "nan", std::nullopt }, { "inf", std::nullopt }, { "", std::nullopt }, { "80%", std::nullopt } };
    for (const auto& c : cases)
        EXPECT_EQ (MicSettings::percent (c.text), c.value) << c.text;
}

//==============================================================================
TEST (QuietLevel, FollowsTheNoiseUnderBurstsAndIgnoresSilence)
{
    QuietLevel level;
    level.prepare (rate);
    // Before any samples there is no level to give.
    EXPECT_FALSE (level.dbfs().has_value());

    // 20 × log10(0.01) = −40 dBFS. Every 24000 samples, half a second, the first 6000 are made 30
    // times louder, about +29.5 dB.
    auto samples = noise (3 * (size_t) rate, 0.01f, 3); // -40 dBFS
    for (size_t i = 0; i < samples.size(); i += 24000)
        for (size_t k = i; k < std::min (samples.size(), i + 6000); ++k)
            samples[k] *= 30.0f; // loud bursts
    // A second of digital silence comes first; the level must still land within 1 dB of −40, so
    // neither the silence nor the bursts may pull it away from the noise floor.
    std::vector<float> silence ((size_t) rate, 0.0f);
    level.add (silence.data(), (int) silence.size());
    level.add (samples.data(), (int) samples.size());
    ASSERT_TRUE (level.dbfs().has_value());
    EXPECT_NEAR (*level.dbfs(), -40.0, 1.0);
}

} // namespace
