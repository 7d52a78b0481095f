// Loads the built VST3 and LV2 bundles through JUCE's own plug-in hosting,
// the way a DAW does, and checks what a user of each format meets: identity,
// parameters, layouts, latency, the audio itself, the saved state with its
// learned profile, a host's re-preparation before an export, the host's
// bypass, and the editor.

#include "test_utils/Gui.h"
#include "test_utils/Signals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace
{
using Channels = std::vector<std::vector<float>>;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

struct Format
{
    const char* name;
    const char* bundle;
};

std::unique_ptr<juce::AudioPluginFormat> makeFormat (const juce::String& name)
{
    if (name == "VST3")
        return std::make_unique<juce::VST3PluginFormat>();
    return std::make_unique<juce::LV2PluginFormat>();
}

/** Plays the channels through any processor in blocks, as a host does. */
Channels play (juce::AudioProcessor& processor, const Channels& input)
{
    return test::process (processor, input, blockSize);
}

/** What a host saves for an instance, with the plug-in's own part replaced
    by another state, as if the project had been saved after the plug-in had
    learned. Both formats keep the plug-in's state as JUCE's base64 text: VST3
    in the IComponent element, followed by the wrapper's private data, LV2 as
    a state string.
*/
juce::MemoryBlock hostStateWith (juce::AudioPluginInstance& instance, bool isVst3, const juce::MemoryBlock& pluginState)
{
    juce::MemoryBlock hostState, fresh;
    instance.getStateInformation (hostState);
    VazezavProcessor().getStateInformation (fresh);

    if (isVst3)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            return {};

        juce::MemoryBlock inner;
        inner.fromBase64Encoding (component->getAllSubText());
        if (inner.getSize() < fresh.getSize() || std::memcmp (inner.getData(), fresh.getData(), fresh.getSize()) != 0)
            return {};

        auto replaced = pluginState;
        replaced.append (static_cast<const char*> (inner.getData()) + fresh.getSize(), inner.getSize() - fresh.getSize());
        component->deleteAllTextElements();
        component->addTextElement (replaced.toBase64Encoding());

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    const auto text = hostState.toString();
    const auto freshText = fresh.toBase64Encoding();
    if (! text.contains (freshText))
        return {};

    const auto replaced = text.replace (freshText, pluginState.toBase64Encoding());
    return { replaced.toRawUTF8(), replaced.getNumBytesAsUTF8() + 1 };
}

/** The state of a processor driven directly that has learned the recording's
    noise from its first second, the profile that the hosted instances get.
*/
juce::MemoryBlock learnedState()
{
    auto direct = test::makePrepared (rate, 2, blockSize);
    direct->setParameterValue ("amount", 90.0f);
    direct->requestLearning();
    const auto noiseOnly = test::hissHumAndTones (60000);
    test::process (*direct, noiseOnly, blockSize);
    EXPECT_FALSE (direct->learning.load());

    juce::MemoryBlock state;
    direct->getStateInformation (state);
    return state;
}

class HostedPlugin : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        format = makeFormat (GetParam().name);
        ASSERT_TRUE (juce::File (GetParam().bundle).exists()) << GetParam().bundle;

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, GetParam().bundle);
        ASSERT_EQ (found.size(), 1) << "one plug-in in " << GetParam().bundle;
        description = *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (double sampleRate = rate)
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription (description, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static void prepareStereo (juce::AudioPluginInstance& instance, double sampleRate = rate)
    {
        instance.setPlayConfigDetails (2, 2, sampleRate, blockSize);
        instance.prepareToPlay (sampleRate, blockSize);
    }

    static juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (100) == name)
                return parameter;
        return nullptr;
    }

    bool isVst3() const { return juce::String (GetParam().name) == "VST3"; }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;
};

TEST_P (HostedPlugin, IsNamedAndIdentified)
{
    EXPECT_EQ (description.name, "QEN VAZEZAV");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.pluginFormatName, GetParam().name);

    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "QEN VAZEZAV");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
}

TEST_P (HostedPlugin, ListsTheFourParameters)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    auto* amount = parameterNamed (*instance, "Amount");
    auto* sensitivity = parameterNamed (*instance, "Sensitivity");
    auto* bypass = parameterNamed (*instance, "Bypass");
    auto* mode = parameterNamed (*instance, "Mode");
    ASSERT_NE (amount, nullptr);
    ASSERT_NE (sensitivity, nullptr);
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->getDefaultValue(), 0.0f) << "the gate";

    EXPECT_NEAR (amount->getDefaultValue(), 0.7f, 1e-6f);
    EXPECT_NEAR (sensitivity->getDefaultValue(), 0.4f, 1e-6f);
    EXPECT_NEAR (amount->getValue(), 0.7f, 1e-6f);

    if (isVst3())
    {
        // VST3 asks the plug-in for its texts, so they are the plug-in's own.
        ASSERT_EQ (instance->getParameters().size(), 4);
        ASSERT_NE (bypass, nullptr);
        EXPECT_EQ (instance->getBypassParameter(), bypass) << "the host's bypass switch is the plug-in's";
        EXPECT_EQ (bypass->getDefaultValue(), 0.0f);
        const std::tuple<juce::AudioProcessorParameter*, float, const char*> texts[] = {
            { amount, 0.0f, "0%" },
            { amount, 0.7f, "70%" },
            { amount, 0.999f, "99%" },
            { amount, 1.0f, "100%" },
            { sensitivity, 0.4f, "40%" },
            { bypass, 0.0f, "Off" },
            { bypass, 1.0f, "On" },
            { mode, 0.0f, "Gate" },
            { mode, 1.0f, "Smooth" },
        };
        for (const auto& [parameter, value, text] : texts)
            EXPECT_EQ (parameter->getText (value, 100), text) << parameter->getName (100) << " at " << value;
        EXPECT_NEAR (sensitivity->getValueForText ("25%"), 0.25f, 1e-6f);
    }
    else
    {
        // LV2 describes each parameter's real range and default in the
        // bundle's text; hosts format the number themselves. The host's
        // bypass is the plug-in's "enabled" port, apart from the plug-in's
        // own bypass, which keeps its value when the host switches.
        ASSERT_NE (instance->getBypassParameter(), nullptr);
        for (auto* parameter : { amount, sensitivity })
        {
            EXPECT_EQ (parameter->getText (0.0f, 100).getFloatValue(), 0.0f);
            EXPECT_EQ (parameter->getText (1.0f, 100).getFloatValue(), 100.0f);
            EXPECT_NEAR (parameter->getText (parameter->getDefaultValue(), 100).getFloatValue(),
                         parameter == amount ? 70.0f : 40.0f, 1e-4f);
        }
    }
}

TEST_P (HostedPlugin, AcceptsStereoAndRefusesOtherLayouts)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);

    const auto layoutOf = [] (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    };

    using Set = juce::AudioChannelSet;
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layoutOf (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutOf (Set::create5point1(), Set::create5point1())));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutOf (Set::mono(), Set::stereo())));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layoutOf (Set::stereo(), Set::mono())));

    // VST3 hosts negotiate the layout with the plug-in; an LV2 plug-in has
    // one fixed set of ports, and JUCE's LV2 wrapper exports the default
    // (stereo) one.
    EXPECT_EQ (instance->checkBusesLayoutSupported (layoutOf (Set::mono(), Set::mono())), isVst3());
}

TEST_P (HostedPlugin, ReportsTheLatencyAndSoundsLikeTheProcessorItself)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);
    prepareStereo (*instance);

    const auto input = test::hissHumAndTones();
    auto direct = test::makePrepared (rate, 2, blockSize);
    const auto expected = play (*direct, input);
    EXPECT_EQ (play (*instance, input), expected);

    // An LV2 host reads the latency port once the plug-in has run.
    EXPECT_EQ (instance->getLatencySamples(), 1024);

    if (isVst3())
    {
        // Mono tracks, where the format allows them.
        auto mono = instantiate();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        ASSERT_TRUE (mono->setBusesLayout (layout));
        mono->prepareToPlay (rate, blockSize);
        EXPECT_EQ (mono->getLatencySamples(), 1024);
    }
}

TEST_P (HostedPlugin, TheLearnedProfileTravelsWithTheStateAndSurvivesAnExport)
{
    const auto state = learnedState();
    const auto input = test::hissHumAndTones();

    // What the plug-in puts out with that profile, driven directly.
    auto direct = test::makePrepared (rate, 2, blockSize);
    direct->setStateInformation (state.getData(), (int) state.getSize());
    const auto denoised = play (*direct, input);
    auto unlearned = test::makePrepared (rate, 2, blockSize);
    ASSERT_NE (play (*unlearned, input), denoised) << "the profile makes a difference";

    // First hosted instance: a project that was saved with the profile.
    auto first = instantiate();
    ASSERT_NE (first, nullptr);
    const auto project = hostStateWith (*first, isVst3(), state);
    ASSERT_GT (project.getSize(), 0u) << "the plug-in's state sits where it is expected in the host's";
    first->setStateInformation (project.getData(), (int) project.getSize());
    prepareStereo (*first);
    EXPECT_EQ (play (*first, input), denoised);

    // The host saves the project and opens it in a second instance.
    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    auto second = instantiate();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    prepareStereo (*second);
    EXPECT_EQ (play (*second, input), denoised);

    // Before an export the host deactivates and re-prepares at the same rate.
    second->releaseResources();
    prepareStereo (*second);
    EXPECT_EQ (play (*second, input), denoised);
}

TEST_P (HostedPlugin, AProjectOpenedAtAnotherRateKeepsItsProfileForTheRateItFits)
{
    const auto state = learnedState();
    const auto input = test::hissHumAndTones();
    auto direct = test::makePrepared (rate, 2, blockSize);
    direct->setStateInformation (state.getData(), (int) state.getSize());
    const auto denoised = play (*direct, input);

    // The project, opened once in a session at 44.1 kHz and saved there...
    auto first = instantiate (44100.0);
    ASSERT_NE (first, nullptr);
    const auto project = hostStateWith (*first, isVst3(), state);
    ASSERT_GT (project.getSize(), 0u);
    first->setStateInformation (project.getData(), (int) project.getSize());
    prepareStereo (*first, 44100.0);
    play (*first, test::hissHumAndTones (20000));
    juce::MemoryBlock savedAt44k;
    first->getStateInformation (savedAt44k);

    // ...still denoises bit for bit as it did when it is opened at 48 kHz again.
    auto second = instantiate (rate);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (savedAt44k.getData(), (int) savedAt44k.getSize());
    prepareStereo (*second);
    EXPECT_EQ (play (*second, input), denoised);
}

/** Counts the reports that would make a host mark its project as modified. */
struct ProjectModifiedListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++reports;
    }

    std::atomic<int> reports{ 0 };
};

TEST_P (HostedPlugin, TheHostIsToldWhenALearnOrARestoreChangesTheState)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);
    const auto project = hostStateWith (*instance, isVst3(), learnedState());
    ASSERT_GT (project.getSize(), 0u);
    prepareStereo (*instance);
    ProjectModifiedListener host;
    instance->addListener (&host);

    // Plays a little and lets the message loop run, as a session does.
    const auto run = [&] (const Channels& audio)
    {
        play (*instance, audio);
        test::pumpMessagesFor (300);
        play (*instance, test::hissHumAndTones (blockSize));
        test::pumpMessagesFor (100);
        return host.reports.exchange (0);
    };

    EXPECT_EQ (run (test::hissHumAndTones (4096)), 0) << "playing alone changes nothing";

    instance->setStateInformation (project.getData(), (int) project.getSize());
    EXPECT_GE (run (test::hissHumAndTones (4096)), 1) << "after a restore";

    // A learning pass, started as a user of each format starts it, then a
    // second of noise.
    if (isVst3())
    {
        // A click on LEARN NOISE in the plug-in's own window. The window
        // belongs to the plug-in's own copy of the framework, so the click
        // comes from the display server, as a user's would.
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        juce::DocumentWindow window ("host", juce::Colours::black, 0);
        window.setTitleBarHeight (0);
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (0, 0);
        window.setVisible (true);
        test::pumpMessagesFor (500);

        // The button sits at (26, 322, 154, 48) in the editor.
        const auto centre = editor->getScreenPosition() + juce::Point<int> (26 + 77, 322 + 24);
        const auto click = "xdotool mousemove " + juce::String (centre.x) + " " + juce::String (centre.y) + " click 1";
        ASSERT_EQ (std::system (click.toRawUTF8()), 0) << click;
        test::pumpMessagesFor (300);

        EXPECT_GE (run (test::hissHumAndTones (72000)), 1) << "after a learning pass";
        window.clearContentComponent();
    }
    else
    {
        // Hosts without the plug-in's window raise the learn port.
        auto* learn = parameterNamed (*instance, "Learn noise");
        if (learn == nullptr)
            GTEST_SKIP() << "no learn port in this LV2 bundle";
        learn->setValueNotifyingHost (1.0f);
        EXPECT_GE (run (test::hissHumAndTones (72000)), 1) << "after a learning pass";
    }

    instance->removeListener (&host);
}

TEST_P (HostedPlugin, EachBypassKeepsTheOutputAligned)
{
    // VST3 hosts switch the plug-in's own bypass. LV2 hosts have their enable
    // switch beside it, and the plug-in's own (its window's button, its
    // automation) must hold against that switch left on.
    const auto bypassSwitches = [this] (juce::AudioPluginInstance& instance)
    {
        std::vector<juce::AudioProcessorParameter*> switches{ instance.getBypassParameter() };
        if (! isVst3())
            for (auto* parameter : instance.getParameters())
                if (parameter->getName (100) == "Bypass" && parameter != instance.getBypassParameter())
                    switches.push_back (parameter);
        return switches;
    };

    const auto count = bypassSwitches (*instantiate()).size();
    EXPECT_EQ (count, isVst3() ? 1u : 2u);

    for (size_t which = 0; which < count; ++which)
    {
        SCOPED_TRACE (which == 0 ? "the host's bypass" : "the plug-in's own bypass");
        auto instance = instantiate();
        ASSERT_NE (instance, nullptr);
        prepareStereo (*instance);

        auto* bypass = bypassSwitches (*instance)[which];
        ASSERT_NE (bypass, nullptr);
        bypass->setValueNotifyingHost (1.0f);

        const auto input = test::hissHumAndTones (20000);
        const auto out = play (*instance, input);
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t t = 0; t < input[ch].size(); ++t)
                ASSERT_EQ (out[ch][t], t < 1024 ? 0.0f : input[ch][t - 1024]) << "channel " << ch << ", sample " << t;
        EXPECT_EQ (instance->getLatencySamples(), 1024);
    }
}

TEST_P (HostedPlugin, TheEditorOpensAndCloses)
{
    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);
    prepareStereo (*instance);
    ASSERT_TRUE (instance->hasEditor());

    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        juce::DocumentWindow window ("host", juce::Colours::black, 0);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);
        test::pumpMessagesFor (300);

        EXPECT_EQ (editor->getWidth(), 720);
        EXPECT_EQ (editor->getHeight(), 460);

        window.clearContentComponent();
        editor.reset();
        test::pumpMessagesFor (50);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin,
                          ::testing::Values (Format{ "VST3", VAZEZAV_VST3_BUNDLE }, Format{ "LV2", VAZEZAV_LV2_BUNDLE }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

} // namespace
