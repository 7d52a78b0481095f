// The built LV2 bundle loaded through lilv, as GStreamer, ffmpeg, Audacity,
// PipeWire's filter-chain and the lilv tools load it: with only the features
// those hosts offer, atom ports left unconnected, and the parameters set on
// plain control ports. The audio is compared with the processor driven
// directly.

#include "lv2/LilvHost.h"
#include "test_utils/Signals.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace
{
using Channels = std::vector<std::vector<float>>;
using lv2test::BlockLengthOption;

constexpr double rate = 48000.0;
constexpr int latency = 1024;
const char* const pluginUri = "urn:qen:vazezav";

Channels delayedByLatency (const Channels& input)
{
    Channels out (input.size(), std::vector<float> (input.front().size(), 0.0f));
    for (size_t ch = 0; ch < input.size(); ++ch)
        std::copy (input[ch].begin(), input[ch].end() - latency, out[ch].begin() + latency);
    return out;
}

/** What JUCE's LV2 wrapper keeps as the plug-in's state string. */
std::string stateString (VazezavProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block.toBase64Encoding().toStdString();
}

class Lv2Bundle : public ::testing::Test
{
protected:
    lv2test::Bundle bundle{ VAZEZAV_LV2_BUNDLE, pluginUri };

    std::string valueOf (const LilvPort* port, const char* predicate) const
    {
        LilvNode* property = lilv_new_uri (bundle.world(), predicate);
        LilvNodes* values = lilv_port_get_value (bundle.plugin(), port, property);
        const std::string text = values != nullptr && lilv_nodes_size (values) > 0
                                     ? lilv_node_as_string (lilv_nodes_get_first (values))
                                     : "";
        lilv_nodes_free (values);
        lilv_node_free (property);
        return text;
    }
};

TEST_F (Lv2Bundle, RequiresNoFeatureAndDescribesItsControlPorts)
{
    const auto* plugin = bundle.plugin();
    ASSERT_NE (plugin, nullptr);

    const auto uris = [] (LilvNodes* nodes)
    {
        std::vector<std::string> result;
        LILV_FOREACH (nodes, i, nodes)
        result.emplace_back (lilv_node_as_uri (lilv_nodes_get (nodes, i)));
        lilv_nodes_free (nodes);
        std::sort (result.begin(), result.end());
        return result;
    };
    EXPECT_EQ (uris (lilv_plugin_get_required_features (plugin)), std::vector<std::string>{});
    const auto optional = uris (lilv_plugin_get_optional_features (plugin));
    for (const char* feature : { LV2_URID__map, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength })
        EXPECT_NE (std::find (optional.begin(), optional.end(), feature), optional.end()) << feature;

    // The author as lv2info shows it, with no e-mail made up from an empty one.
    LilvNode* author = lilv_plugin_get_author_name (plugin);
    ASSERT_NE (author, nullptr);
    EXPECT_STREQ (lilv_node_as_string (author), "Qen Audio");
    lilv_node_free (author);
    EXPECT_EQ (lilv_plugin_get_author_email (plugin), nullptr);

    struct ControlPort
    {
        const char* symbol;
        uint32_t index;
        bool isInput;
        float minimum, maximum, defaultValue;
        const char* unit;
    };
    // Indices are what hosts keep in their projects and automation: a port
    // added later goes at the end.
    const ControlPort expected[] = {
        { "amount", 9, true, 0.0f, 100.0f, 70.0f, LV2_UNITS__pc },
        { "sensitivity", 10, true, 0.0f, 100.0f, 40.0f, LV2_UNITS__pc },
        { "bypass", 11, true, 0.0f, 1.0f, 0.0f, "" },
        { "learn", 12, true, 0.0f, 1.0f, 0.0f, "" },
        { "learning", 13, false, 0.0f, 1.0f, 0.0f, "" },
        { "noise_level", 14, false, -120.0f, 0.0f, -120.0f, LV2_UNITS__db },
        { "mode", 15, true, 0.0f, 1.0f, 0.0f, "" },
    };
    EXPECT_EQ (lilv_plugin_get_num_ports (plugin), 16u);

    LilvNode* inputClass = lilv_new_uri (bundle.world(), LV2_CORE__InputPort);
    LilvNode* controlClass = lilv_new_uri (bundle.world(), LV2_CORE__ControlPort);
    for (const auto& port : expected)
    {
        SCOPED_TRACE (port.symbol);
        LilvNode* symbol = lilv_new_string (bundle.world(), port.symbol);
        const LilvPort* found = lilv_plugin_get_port_by_symbol (plugin, symbol);
        lilv_node_free (symbol);
        ASSERT_NE (found, nullptr);

        EXPECT_EQ (lilv_port_get_index (plugin, found), port.index);
        EXPECT_TRUE (lilv_port_is_a (plugin, found, controlClass));
        EXPECT_EQ (lilv_port_is_a (plugin, found, inputClass), port.isInput);

        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range (plugin, found, &def, &min, &max);
        ASSERT_TRUE (def != nullptr && min != nullptr && max != nullptr);
        EXPECT_EQ (lilv_node_as_float (min), port.minimum);
        EXPECT_EQ (lilv_node_as_float (max), port.maximum);
        EXPECT_EQ (lilv_node_as_float (def), port.defaultValue);
        lilv_node_free (def);
        lilv_node_free (min);
        lilv_node_free (max);

        EXPECT_EQ (valueOf (found, LV2_UNITS__unit), port.unit);
    }
    lilv_node_free (inputClass);
    lilv_node_free (controlClass);
}

//==============================================================================
struct HostCase
{
    const char* name;
    BlockLengthOption option;
    int32_t maxBlockLength; // what the host announces, if it does
    int hostBlock;          // what it then sends
    std::vector<std::string> unconnectedControls;
};

void PrintTo (const HostCase& host, std::ostream* os) { *os << host.name; }

class Lv2Hosts : public ::testing::TestWithParam<HostCase>
{
protected:
    lv2test::Bundle bundle{ VAZEZAV_LV2_BUNDLE, pluginUri };
};

TEST_P (Lv2Hosts, InstantiateAndSoundLikeTheProcessorWithTheirControlPortsSet)
{
    const auto& host = GetParam();
    lv2test::Instance instance (bundle, rate, host.option, host.maxBlockLength, host.unconnectedControls);
    ASSERT_TRUE (instance.isValid());

    const auto input = test::hissHumAndTones();
    instance.control ("amount") = 90.0f;
    instance.control ("sensitivity") = 60.0f;
    instance.control ("learn") = 1.0f;
    const auto hosted = instance.play (input, host.hostBlock);

    auto direct = test::makePrepared (rate, 2, 512);
    direct->setParameterValue ("amount", 90.0f);
    direct->setParameterValue ("sensitivity", 60.0f);
    direct->requestLearning();
    const auto expected = test::process (*direct, input, 512);

    EXPECT_EQ (hosted, expected);
    auto untouched = test::makePrepared (rate, 2, 512);
    EXPECT_NE (test::process (*untouched, input, 512), expected) << "the settings and the profile make a difference";
}

INSTANTIATE_TEST_SUITE_P (
    BlockLengths, Lv2Hosts,
    ::testing::Values (HostCase{ "NoFeaturesAtAll", BlockLengthOption::noFeaturesAtAll, 0, 512, {} },
                       HostCase{ "NoOptionsFeature", BlockLengthOption::noOptionsFeature, 0, 512, {} },
                       HostCase{ "EmptyOptions", BlockLengthOption::emptyOptions, 0, 512, {} },
                       HostCase{ "FourByteInt", BlockLengthOption::int32, 512, 512, {} },
                       HostCase{ "EightByteInt", BlockLengthOption::int64AsInt, 512, 512, {} },
                       HostCase{ "EightByteLong", BlockLengthOption::int64AsLong, 512, 512, {} },
                       HostCase{ "BlocksLongerThanAnnounced", BlockLengthOption::int32, 64, 1000, {} },
                       HostCase{ "BlocksLongerThanTheDefault", BlockLengthOption::noOptionsFeature, 0, 20000, {} },
                       HostCase{ "SingleSamples", BlockLengthOption::noOptionsFeature, 0, 1, {} },
                       HostCase{ "OptionalControlsUnconnected", BlockLengthOption::noOptionsFeature, 0, 512, { "latency", "freeWheeling", "enabled", "learning", "noise_level" } }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
TEST_F (Lv2Bundle, TheLearnPortStartsAPassOnItsRisingEdgeAndTheOutputsFollowIt)
{
    lv2test::Instance instance (bundle, rate, BlockLengthOption::noOptionsFeature);
    ASSERT_TRUE (instance.isValid());
    EXPECT_EQ (instance.control ("noise_level"), -120.0f);

    constexpr int block = 512;
    // Long enough for the second pass to end inside the noise: quiet blocks
    // played while the level port is polled must not reach a pass.
    const Channels noise{ test::whiteNoise ((int) rate * 5, 0.05f, 11), test::whiteNoise ((int) rate * 5, 0.05f, 12) };
    const int raisedAt = 4 * block, loweredAt = 280 * block, raisedAgainAt = loweredAt + 4 * block;

    // The learning port as read before each block, that is after the one before.
    std::vector<std::pair<int, float>> learning;
    instance.play (noise, block, [&] (int start)
                   {
        learning.emplace_back (start, instance.control ("learning"));
        instance.control ("learn") = (start >= raisedAt && start < loweredAt) || start >= raisedAgainAt ? 1.0f : 0.0f; });

    const auto learningAt = [&] (int sample)
    {
        const auto after = std::find_if (learning.begin(), learning.end(), [&] (const auto& entry)
                                         { return entry.first > sample; });
        return after != learning.end() ? after->second : -1.0f;
    };
    EXPECT_EQ (learningAt (raisedAt - block), 0.0f) << "nothing runs before the port is raised";
    EXPECT_EQ (learningAt (raisedAt), 1.0f) << "a pass runs once it is raised";
    EXPECT_EQ (learningAt (raisedAt + (int) rate / 2), 1.0f) << "a pass takes a second";
    EXPECT_EQ (learningAt (raisedAt + (int) rate + 4 * block), 0.0f) << "and then ends";
    EXPECT_EQ (learningAt (loweredAt - block), 0.0f) << "holding the port at 1 starts no second pass";
    EXPECT_EQ (learningAt (raisedAgainAt), 1.0f) << "raising it again does";

    // The level of the learned noise, as the plug-in's own status line gives it.
    auto direct = test::makePrepared (rate, 2, block);
    test::process (*direct, noise, block, [&] (juce::AudioProcessor&, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int start)
                   {
        if (start == raisedAt || start == raisedAgainAt)
            direct->requestLearning();
        direct->processBlock (buffer, midi); });
    const auto expectedLevel = direct->profileStatus().profile.levelDbfs();
    ASSERT_GT (expectedLevel, -60.0);

    // The port follows the last pass within a fraction of a second of wall
    // time (it may show the first pass's level for a while).
    const Channels quiet{ test::silence (block), test::silence (block) };
    for (int tries = 0; tries < 100 && std::abs (instance.control ("noise_level") - expectedLevel) > 0.01; ++tries)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        instance.play (quiet, block);
    }
    EXPECT_NEAR (instance.control ("noise_level"), expectedLevel, 0.01);
}

//==============================================================================
Channels slice (const Channels& channels, size_t from, size_t to)
{
    Channels part;
    for (const auto& channel : channels)
        part.emplace_back (channel.begin() + (std::ptrdiff_t) from, channel.begin() + (std::ptrdiff_t) to);
    return part;
}

Channels joined (const Channels& first, const Channels& second)
{
    auto whole = first;
    for (size_t ch = 0; ch < whole.size(); ++ch)
        whole[ch].insert (whole[ch].end(), second[ch].begin(), second[ch].end());
    return whole;
}

/** A session's state: a profile learned from quiet hiss, and AMOUNT at 90. */
std::string sessionState()
{
    auto learned = test::makePrepared (rate, 2, 512);
    learned->setParameterValue ("amount", 90.0f);
    learned->requestLearning();
    const auto hiss = test::whiteNoise ((int) rate * 2, 0.01f, 31);
    test::process (*learned, { hiss, hiss }, 512);
    return stateString (*learned);
}

/** Hands a base64 state string to the processor, as the LV2 wrapper does. */
void restoreInto (VazezavProcessor& processor, const std::string& state)
{
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (state));
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

struct ReopenCase
{
    const char* name;
    int samplesBeforeRestore; // played before the host restores the state
    int firstBlock;
    float learnBeforeRestore; // the switch as the host has it then; on after the restore
    bool passEndsBeforeRestore;
};

void PrintTo (const ReopenCase& reopen, std::ostream* os) { *os << reopen.name; }

class Lv2Reopen : public ::testing::TestWithParam<ReopenCase>
{
protected:
    lv2test::Bundle bundle{ VAZEZAV_LV2_BUNDLE, pluginUri };
};

// A session saved with the learn switch on: the host restores the state (the
// profile) and the port (still on). Whenever the restore comes, the restored
// profile stays in use; the switch being on already is no press. Ardour 7.3
// runs a new instance once with its ports at their defaults, then restores
// the state and sets the ports.
TEST_P (Lv2Reopen, ARestoredProfileWinsOverALearnSwitchAlreadyOn)
{
    const auto& reopen = GetParam();
    const auto state = sessionState();
    const auto input = test::hissHumAndTones (3 * (int) rate);
    const auto before = slice (input, 0, (size_t) reopen.samplesBeforeRestore);
    const auto after = slice (input, (size_t) reopen.samplesBeforeRestore, input.front().size());

    lv2test::Instance instance (bundle, rate, BlockLengthOption::int32);
    ASSERT_TRUE (instance.isValid());
    instance.control ("learn") = reopen.learnBeforeRestore;
    Channels hosted;
    if (reopen.samplesBeforeRestore > 0)
        hosted = instance.play (before, reopen.firstBlock);
    ASSERT_TRUE (instance.restoreState (state));
    instance.control ("learn") = 1.0f;
    float learningAfterRestore = 0.0f;
    hosted = joined (hosted, instance.play (after, 512, [&] (int)
                                            { learningAfterRestore = std::max (learningAfterRestore, instance.control ("learning")); }));

    auto direct = test::makePrepared (rate, 2, 512);
    if (reopen.passEndsBeforeRestore)
        direct->requestLearning();
    Channels expected;
    if (reopen.samplesBeforeRestore > 0)
        expected = test::process (*direct, before, reopen.firstBlock);
    restoreInto (*direct, state);
    expected = joined (expected, test::process (*direct, after, 512));

    EXPECT_EQ (hosted, expected);
    EXPECT_EQ (instance.control ("learning"), 0.0f);
    if (reopen.samplesBeforeRestore == 0 || reopen.learnBeforeRestore == 0.0f)
        EXPECT_EQ (learningAfterRestore, 0.0f) << "no pass ran";
}

INSTANTIATE_TEST_SUITE_P (
    HostCallOrders, Lv2Reopen,
    ::testing::Values (ReopenCase{ "RestoredBeforeTheFirstRun", 0, 512, 1.0f, false },
                       ReopenCase{ "RestoredAfterAFirstRunWithThePortsAtTheirDefaults", 512, 512, 0.0f, false },
                       ReopenCase{ "RestoredAfterAFirstRunShorterThanAHop", 64, 64, 1.0f, false },
                       ReopenCase{ "RestoredWhileThePassRuns", 4 * 512, 512, 1.0f, false },
                       ReopenCase{ "RestoredAfterThePassEnded", 70 * 1024, 512, 1.0f, true }),
    [] (const auto& info)
    { return std::string (info.param.name); });

TEST_F (Lv2Bundle, AfterARestoreTheLearnSwitchStartsAPassWhenItGoesFrom0To1)
{
    const auto state = sessionState();
    const auto input = test::hissHumAndTones (3 * (int) rate);
    constexpr int block = 512;
    const int loweredAt = 20 * block, raisedAt = 40 * block;

    lv2test::Instance instance (bundle, rate, BlockLengthOption::int32);
    ASSERT_TRUE (instance.isValid());
    ASSERT_TRUE (instance.restoreState (state));
    const auto hosted = instance.play (input, block, [&] (int start)
                                       { instance.control ("learn") = start < loweredAt || start >= raisedAt ? 1.0f : 0.0f; });

    auto direct = test::makePrepared (rate, 2, block);
    restoreInto (*direct, state);
    const auto expected = test::process (*direct, input, block, [&] (juce::AudioProcessor&, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int start)
                                         {
        if (start == raisedAt)
            direct->requestLearning();
        direct->processBlock (buffer, midi); });

    EXPECT_EQ (hosted, expected);
}

// Without a restored profile the switch's first value is a press, as in
// hosts that render with a fresh instance and no saved state (Audacity),
// also when the state they restore holds no profile.
TEST_F (Lv2Bundle, AnInstanceWithoutARestoredProfileLearnsFromASwitchOnFromTheStart)
{
    auto fresh = test::makePrepared (rate, 2, 512);
    fresh->setParameterValue ("sensitivity", 60.0f);
    const auto stateWithoutProfile = stateString (*fresh);
    const auto input = test::hissHumAndTones (3 * (int) rate);

    lv2test::Instance instance (bundle, rate, BlockLengthOption::int32);
    ASSERT_TRUE (instance.isValid());
    ASSERT_TRUE (instance.restoreState (stateWithoutProfile));
    instance.control ("learn") = 1.0f;
    const auto hosted = instance.play (input, 512);

    auto direct = test::makePrepared (rate, 2, 512);
    restoreInto (*direct, stateWithoutProfile);
    direct->requestLearning();
    const auto expected = test::process (*direct, input, 512);

    EXPECT_EQ (hosted, expected);
    auto unlearned = test::makePrepared (rate, 2, 512);
    restoreInto (*unlearned, stateWithoutProfile);
    EXPECT_NE (test::process (*unlearned, input, 512), expected) << "the pass makes a difference";
}

// The atom output carries what hosts need beside the ports: the notice that
// the plug-in's state changed, so that they mark the session as modified. A
// parameter changed inside the plug-in (here by a restored state) is no
// patch:Set there: hosts know the parameters only as ports, and warn about
// patch messages for properties the plug-in does not declare.
TEST_F (Lv2Bundle, TheOutputPortCarriesTheStateChangedNoticeButNoParameterMessages)
{
    lv2test::Instance instance (bundle, rate, BlockLengthOption::int32);
    ASSERT_TRUE (instance.isValid());
    instance.connectAtomPorts();
    const Channels quiet{ test::silence (512), test::silence (512) };
    instance.play (quiet, 512);
    ASSERT_TRUE (instance.restoreState (sessionState()));

    std::vector<lv2test::Instance::Message> messages;
    const auto noticed = [&]
    {
        return std::any_of (messages.begin(), messages.end(), [] (const auto& message)
                            { return message.type == LV2_STATE__StateChanged; });
    };
    for (int tries = 0; tries < 100 && ! noticed(); ++tries)
    {
        instance.play (quiet, 512);
        const auto written = instance.takeMessages();
        messages.insert (messages.end(), written.begin(), written.end());
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    EXPECT_TRUE (noticed());
    for (const auto& message : messages)
        EXPECT_NE (message.type, LV2_PATCH__Set) << message.property;
}

//==============================================================================
struct BypassCase
{
    const char* name;
    float bypassPort, enabledPort;
};

void PrintTo (const BypassCase& bypass, std::ostream* os) { *os << bypass.name; }

class Lv2Bypass : public ::testing::TestWithParam<BypassCase>
{
protected:
    lv2test::Bundle bundle{ VAZEZAV_LV2_BUNDLE, pluginUri };
};

TEST_P (Lv2Bypass, GivesTheInput1024SamplesLate)
{
    lv2test::Instance instance (bundle, rate, BlockLengthOption::int32);
    ASSERT_TRUE (instance.isValid());
    instance.control ("bypass") = GetParam().bypassPort;
    instance.control ("enabled") = GetParam().enabledPort;

    const auto input = test::hissHumAndTones (20000);
    EXPECT_EQ (instance.play (input, 512), delayedByLatency (input));
    EXPECT_EQ (instance.control ("latency"), (float) latency);
}

INSTANTIATE_TEST_SUITE_P (Switches, Lv2Bypass,
                          ::testing::Values (BypassCase{ "BypassPort", 1.0f, 1.0f }, BypassCase{ "HostsEnableSwitch", 0.0f, 0.0f }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
TEST_F (Lv2Bundle, ASavedStateKeepsItsSettingsWhileThePortsStayAtTheirDefaults)
{
    // A state saved before the parameters had ports: settings and a learned
    // profile, in the form JUCE's wrapper has always stored.
    const auto input = test::hissHumAndTones();
    auto learned = test::makePrepared (rate, 2, 512);
    learned->setParameterValue ("amount", 95.0f);
    learned->requestLearning();
    test::process (*learned, input, 512);
    ASSERT_FALSE (learned->learning.load());

    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "active");
        learned->setParameterValue ("bypass", bypassed ? 1.0f : 0.0f);
        const auto state = stateString (*learned);

        auto direct = test::makePrepared (rate, 2, 512);
        juce::MemoryBlock block;
        ASSERT_TRUE (block.fromBase64Encoding (state));
        direct->setStateInformation (block.getData(), (int) block.getSize());
        const auto expected = test::process (*direct, input, 512);

        lv2test::Instance instance (bundle, rate, BlockLengthOption::int32);
        ASSERT_TRUE (instance.isValid());
        ASSERT_TRUE (instance.restoreState (state));
        const auto hosted = instance.play (input, 512);

        EXPECT_EQ (hosted, expected);
        if (bypassed)
            EXPECT_EQ (hosted, delayedByLatency (input)) << "the state's bypass holds with the host's switch on";
    }
}

} // namespace
