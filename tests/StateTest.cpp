/*
 * Tests how VazezavProcessor saves and restores its state, through the JUCE binary XML wrapper and
 * through hand-built byte streams. The parameter tests check that each PARAM entry present is
 * read, clamped or skipped on its own, that a state without a mode loads as the gate, and that
 * unreadable data, malformed UTF-8 and some markup leave the instance unchanged. The profile tests
 * learn a noise profile from white noise, save it as a NOISE_PROFILE child of the parameter tree,
 * and check that it is restored bit for bit, refused whole when any part is unusable, and kept
 * when a state has none. A listener checks that profile changes reach the host as non-parameter
 * state changes on the message thread. A stored state file and a shared table of profile texts tie
 * the plug-in and the render tool to the same bytes and verdicts.
 */
#include "common/SavedState.h"
#include "test_utils/Gui.h"
#include "test_utils/Signals.h"
#include "tools/render/ProfileFile.h"
#include "tools/render/RenderError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Raw parameter values as the tree holds them, in parameter units rather than 0 to 1 (a default
// amount of 70, clamped at 100).
struct Settings
{
    float amount, sensitivity, bypass, mode;
};

// Each value is loaded once from its atomic, so the four form one snapshot for the comparisons
// that follow.
Settings settingsOf (VazezavProcessor& processor)
{
    return { processor.apvts.getRawParameterValue ("amount")->load(),
             processor.apvts.getRawParameterValue ("sensitivity")->load(),
             processor.apvts.getRawParameterValue ("bypass")->load(),
             processor.apvts.getRawParameterValue ("mode")->load() };
}

void expectSettings (VazezavProcessor& processor, Settings expected)
{
    const auto actual = settingsOf (processor);
    // The continuous parameters get a 1e-4 tolerance; bypass and mode only hold whole values here,
    // so they must match exactly.
    EXPECT_NEAR (actual.amount, expected.amount, 1e-4f);
    EXPECT_NEAR (actual.sensitivity, expected.sensitivity, 1e-4f);
    EXPECT_EQ (actual.bypass, expected.bypass);
    EXPECT_EQ (actual.mode, expected.mode);
}

// The text must parse, since the parsed element is dereferenced without a check; the result is
// wrapped as copyXmlToBinary writes a state.
juce::MemoryBlock stateWith (const char* xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (juce::String (xml)), block);
    return block;
}

// Every parameter starts away from its default, so a restore that skips an entry shows up as an
// edited value.
class SavedState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        edited.setParameterValue ("amount", 12.3f);
        edited.setParameterValue ("sensitivity", 87.6f);
        edited.setParameterValue ("bypass", 1.0f);
        edited.setParameterValue ("mode", 1.0f);
    }

    VazezavProcessor edited;
    const Settings editedSettings{ 12.3f, 87.6f, 1.0f, 1.0f };
    // A fresh processor's values, as the test that restores a fresh instance's state confirms.
    const Settings defaults{ 70.0f, 40.0f, 0.0f, 0.0f };
};

TEST_F (SavedState, RoundTripRestoresAllFourParameters)
{
    juce::MemoryBlock saved;
    edited.getStateInformation (saved);
    // An empty block would make the restore below a no-op and let the test pass without reading
    // anything.
    ASSERT_GT (saved.getSize(), 0u);

    VazezavProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    expectSettings (reopened, editedSettings);
}

TEST_F (SavedState, StateOfAFreshInstanceRestoresTheDefaults)
{
    juce::MemoryBlock saved;
    // A fresh instance's state carries every entry, so restoring it must overwrite all four edited
    // values, not only some.
    VazezavProcessor().getStateInformation (saved);

    edited.setStateInformation (saved.getData(), (int) saved.getSize());
    expectSettings (edited, defaults);
}

// Projects saved before the mode existed were made with the gate: they load
// as the gate, also into an instance set to smooth, and keep their other values.
TEST_F (SavedState, AStateWithoutAModeLoadsAsTheGate)
{
    const auto old = stateWith (R"(<PARAMETERS><PARAM id="amount" value="55.5"/><PARAM id="sensitivity" value="20"/>)"
                                R"(<PARAM id="bypass" value="0"/></PARAMETERS>)");
    edited.setStateInformation (old.getData(), (int) old.getSize());
    // Mode reads 0 even though the instance had mode 1: a missing mode entry sets the gate rather
    // than leaving the old value.
    expectSettings (edited, { 55.5f, 20.0f, 0.0f, 0.0f });

    const auto withMode = stateWith (R"(<PARAMETERS><PARAM id="mode" value="1"/></PARAMETERS>)");
    edited.setStateInformation (withMode.getData(), (int) withMode.getSize());
    // Only mode changes here; amount, sensitivity and bypass keep what the previous load gave, so
    // the other missing entries are left alone.
    expectSettings (edited, { 55.5f, 20.0f, 0.0f, 1.0f });
}

TEST_F (SavedState, UnusableDataChangesNothing)
{
    juce::MemoryBlock saved;
    edited.getStateInformation (saved);

    // The fixed seed makes the 999 garbage bytes the same on every run.
    juce::Random random (1234);
    juce::MemoryBlock garbage (999);
    random.fillBitsRandomly (garbage.getData(), garbage.getSize());

    const auto otherTag = stateWith (R"(<OTHER><PARAM id="amount" value="1"/></OTHER>)");

    // Half a valid state, its first 8 bytes only, and a well-formed wrapper whose root is not
    // PARAMETERS.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "garbage", garbage },
        { "truncated", juce::MemoryBlock (saved.getData(), saved.getSize() / 2) },
        { "header only", juce::MemoryBlock (saved.getData(), 8) },
        { "other root tag", otherTag },
    };

    for (const auto& [name, data] : cases)
    {
        VazezavProcessor processor;
        processor.setParameterValue ("amount", 55.5f);
        processor.setStateInformation (data.getData(), (int) data.getSize());
        // Amount keeps the 55.5 set just before and the rest stay at the defaults, so none of
        // these inputs touched the instance.
        expectSettings (processor, { 55.5f, 40.0f, 0.0f, 0.0f });
        SCOPED_TRACE (name);
    }

    VazezavProcessor processor;
    // A null pointer with size 0, then a real buffer with size 0; both must leave the defaults.
    processor.setStateInformation (nullptr, 0);
    processor.setStateInformation (garbage.getData(), 0);
    expectSettings (processor, defaults);
}

/** A state in the form the framework's wrappers store one, around any bytes. */
juce::MemoryBlock stateOfBytes (const std::string& text)
{
    // Builds the wrapper by hand: a 32-bit header word, the text length, the raw bytes and a
    // closing zero byte, so the text can hold bytes that a juce::String would not keep as given.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    // The length counts the text bytes only, not the zero byte written after them.
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return block;
}

// The framework's strings read and write past their ends on malformed UTF-8
// (the fuzz target found a heap overflow there), so a state whose text is
// not UTF-8 is refused whole; well-formed text of any script is read.
TEST_F (SavedState, TextThatIsNotUtf8IsRefusedAndAnyUtf8IsRead)
{
    const struct
    {
        const char* what;
        std::string bytes;
        bool wellFormed;
    } cases[] = {
        { "two bytes", "\xC3\xA9", true },
        { "three bytes", "\xE2\x82\xAC", true },
        { "four bytes", "\xF0\x9F\x98\x80", true },
        { "lead bytes without continuations", "\xF0\xF0\xF0\xF0", false },
        { "overlong zero", "\xC0\x80", false },
        { "overlong slash", "\xE0\x80\xAF", false },
        { "surrogate", "\xED\xA0\x80", false },
        { "past U+10FFFF", "\xF4\x90\x80\x80", false },
        { "stray continuation", "\x80", false },
        { "cut short", "\xE2\x82", false },
        { "never in UTF-8", "\xFF", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The validator alone first, then the same bytes inside an attribute of an otherwise good
        // state.
        EXPECT_EQ (qen::state::isValidUtf8 (c.bytes), c.wellFormed);

        const auto state = stateOfBytes ("<PARAMETERS note=\"" + c.bytes + "\"><PARAM id=\"amount\" value=\"33\"/></PARAMETERS>");
        VazezavProcessor processor;
        processor.setStateInformation (state.getData(), (int) state.getSize());
        // A refused state leaves amount at its default 70; an accepted one sets it to 33, though
        // the bad bytes sit only in an unrelated attribute.
        EXPECT_NEAR (settingsOf (processor).amount, c.wellFormed ? 33.0f : 70.0f, 1e-4f);
    }
}

// Markup the plug-in never writes, which the framework's XML reader
// mishandles: it loops forever on a processing instruction inside an element
// (the fuzz target found this), and expands entities from a document type
// declaration without a limit. A declaration before the root element,
// comments and CDATA are read as before.
TEST_F (SavedState, MarkupThePluginNeverWritesIsRefused)
{
    const struct
    {
        const char* what;
        const char* text;
        bool read;
    } cases[] = {
        { "declaration, comment and CDATA", R"(<?xml version="1.0" encoding="UTF-8"?><!-- a note --><PARAMETERS><PARAM id="amount" value="33"/><![CDATA[x]]></PARAMETERS>)", true },
        { "processing instruction before a text", R"(<PARAMETERS><?pi?>text<PARAM id="amount" value="33"/></PARAMETERS>)", false },
        { "processing instruction after the root", R"(<PARAMETERS><PARAM id="amount" value="33"/></PARAMETERS><?pi?>)", false },
        { "document type with an entity", R"(<!DOCTYPE PARAMETERS [<!ENTITY a "33">]><PARAMETERS><PARAM id="amount" value="&a;"/></PARAMETERS>)", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto state = stateOfBytes (c.text);
        VazezavProcessor processor;
        processor.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_NEAR (settingsOf (processor).amount, c.read ? 33.0f : 70.0f, 1e-4f);
        // The processor and xmlFromText must agree case by case: a null element is exactly a
        // refused text.
        EXPECT_EQ (qen::state::xmlFromText (c.text) != nullptr, c.read);
    }
}

// Editors on some systems start a saved text with a UTF-8 byte-order mark;
// XML readers take it, and so does the plug-in, in a state or a profile.
TEST_F (SavedState, AByteOrderMarkFirstIsRead)
{
    for (const auto* text : { "\xef\xbb\xbf<PARAMETERS><PARAM id=\"amount\" value=\"33\"/></PARAMETERS>",
                              "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMETERS><PARAM id=\"amount\" value=\"33\"/></PARAMETERS>" })
    {
        // Skips the three mark bytes so the trace shows readable text.
        SCOPED_TRACE (text + 3);
        const auto state = stateOfBytes (text);
        VazezavProcessor processor;
        processor.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_NEAR (settingsOf (processor).amount, 33.0f, 1e-4f);
        EXPECT_NE (qen::state::xmlFromText (text), nullptr);
    }
}

TEST_F (SavedState, BadEntriesAreSkippedAndGoodOnesRestored)
{
    const auto mixed = stateWith (R"(<PARAMETERS>
        <PARAM id="amount" value="nan"/>
        <PARAM id="sensitivity" value="25"/>
        <PARAM id="bypass"/>
        <PARAM id="unknown" value="3"/>
    </PARAMETERS>)");

    // Without a mode entry the state is one from before the mode: the gate.
    edited.setStateInformation (mixed.getData(), (int) mixed.getSize());
    // Amount keeps 12.3 because nan is skipped, bypass keeps 1.0 because its entry has no value,
    // the unknown id is ignored, and mode falls to 0 because no mode entry exists.
    expectSettings (edited, { 12.3f, 25.0f, 1.0f, 0.0f });

    const auto outOfRange = stateWith (R"(<PARAMETERS><PARAM id="amount" value="1e9"/><PARAM id="mode" value="7"/></PARAMETERS>)");
    edited.setStateInformation (outOfRange.getData(), (int) outOfRange.getSize());
    // Amount 1e9 is clamped to its top of 100 and mode 7 to 1; sensitivity and bypass keep 25 and
    // 1.0 from the previous load.
    expectSettings (edited, { 100.0f, 25.0f, 1.0f, 1.0f });
}

TEST (SavedValueText, OnlyOneWholeFiniteDecimalNumberIsANumber)
{
    // One optional sign, digits on at least one side of the point, an exponent only with digits,
    // and surrounding whitespace allowed; hex, inf, nan, a second number and a value that
    // overflows to infinity (1e999) all give nullopt.
    const std::pair<const char*, std::optional<double>> cases[] = {
        { "25", 25.0 },
        { "-0.5", -0.5 },
        { "+7", 7.0 },
        { ".5", 0.5 },
        { "5.", 5.0 },
        { "2.5e1", 25.0 },
        { "1E-3", 0.001 },
        { " 12 ", 12.0 },
        { "0", 0.0 },
        { "", std::nullopt },
        { ".", std::nullopt },
        { "-", std::nullopt },
        { "+", std::nullopt },
        { "e", std::nullopt },
        { "1e", std::nullopt },
        { "1-2", std::nullopt },
        { "--1", std::nullopt },
        { "+-1", std::nullopt },
        { "1.2.3", std::nullopt },
        { "0x10", std::nullopt },
        { "inf", std::nullopt },
        { "nan", std::nullopt },
        { "1e999", std::nullopt },
        { "12abc", std::nullopt },
        { "1 2", std::nullopt },
        { "\t12\r\n", 12.0 },
        { "1\xC0\x80", std::nullopt }, // malformed UTF-8 is read byte by byte, never past its end
        { "\xF0\xF0\xF0\xF0", std::nullopt },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (qen::state::parseFiniteDecimal (text), expected) << '"' << text << '"';
}

TEST_F (SavedState, ValuesThatAreNotOneNumberAreIgnored)
{
    for (const char* text : { ".", "-", "e", "1-2", "" })
    {
        // The bad value goes only into amount, while sensitivity in the same state is good.
        const auto state = stateWith ((juce::String (R"(<PARAMETERS><PARAM id="amount" value=")") + text
                                       + R"("/><PARAM id="sensitivity" value="33"/></PARAMETERS>)")
                                          .toRawUTF8());
        VazezavProcessor processor;
        processor.setParameterValue ("amount", 55.5f);
        processor.setStateInformation (state.getData(), (int) state.getSize());
        // Sensitivity is read as 33 while amount keeps 55.5, so a bad entry does not refuse the
        // rest of the state.
        expectSettings (processor, { 55.5f, 33.0f, 0.0f, 0.0f });
        SCOPED_TRACE (text);
    }
}

//==============================================================================
float amountOf (VazezavProcessor& processor) { return processor.apvts.getRawParameterValue ("amount")->load(); }

// Copied into a vector so EXPECT_EQ compares and prints every bin.
std::vector<float> profileOf (const VazezavProcessor& processor)
{
    const auto profile = processor.getNoiseProfile();
    return { profile.begin(), profile.end() };
}

// Amount is set before learning so a later restore can be told apart from the defaults; a little
// over one second of seeded noise in 512-sample blocks is enough for learning to finish, as the
// first profile test asserts.
std::unique_ptr<VazezavProcessor> learnedAt (double rate)
{
    auto processor = test::makePrepared (rate);
    processor->setParameterValue ("amount", 12.3f);
    processor->requestLearning();
    const auto noise = test::whiteNoise ((int) rate + 20000, 0.5f, 7);
    test::process (*processor, { noise, noise }, 512);
    return processor;
}

juce::MemoryBlock stateOf (VazezavProcessor& processor)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    return saved;
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& state)
{
    // Null when the block is not a binary XML state.
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
}

TEST (SavedProfile, LearnedProfileTravelsWithTheStateBitForBit)
{
    const auto learned = learnedAt (48000.0);
    ASSERT_FALSE (learned->learning.load());
    const auto saved = stateOf (*learned);

    // Readable and stable: a child of the parameter tree with the rate and
    // one number per bin.
    const auto xml = xmlOf (saved);
    ASSERT_NE (xml, nullptr);
    const auto* element = xml->getChildByName ("NOISE_PROFILE");
    ASSERT_NE (element, nullptr);
    // The rate is written without a fractional part.
    EXPECT_EQ (element->getStringAttribute ("sampleRate"), "48000");
    auto numbers = juce::StringArray::fromTokens (element->getStringAttribute ("magnitudes"), " ", "");
    ASSERT_EQ (numbers.size(), numBins);
    for (int b = 0; b < numBins; ++b)
        ASSERT_EQ (numbers[b].getFloatValue(), learned->getNoiseProfile()[(size_t) b]) << b;

    // Restored before the first preparation, as hosts often do it, and after.
    for (const bool restoreFirst : { true, false })
    {
        auto reopened = std::make_unique<VazezavProcessor>();
        if (restoreFirst)
            reopened->setStateInformation (saved.getData(), (int) saved.getSize());
        // Two-channel preparation at the rate the profile was learned at.
        reopened->prepareWithChannels (2, 48000.0, 512);
        if (! restoreFirst)
            reopened->setStateInformation (saved.getData(), (int) saved.getSize());

        EXPECT_NEAR (amountOf (*reopened), 12.3f, 1e-4f);
        // The profile is available right after the restore, before any block is processed.
        ASSERT_TRUE (reopened->currentNoiseProfile().has_value()) << "a save before any audio keeps the profile";
        // One sample of silence on each channel is processed before the processor's profile is
        // compared with the learned one.
        test::process (*reopened, { test::silence (1), test::silence (1) }, 1);
        EXPECT_EQ (profileOf (*reopened), profileOf (*learned)) << restoreFirst;
    }
}

TEST (SavedProfile, AFreshInstanceSavesNoProfile)
{
    auto fresh = test::makePrepared();
    const auto xml = xmlOf (stateOf (*fresh));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByName ("NOISE_PROFILE"), nullptr);
}

TEST (SavedProfile, UnusableProfilesAreIgnoredAndTheParametersStillRestored)
{
    const auto learned = learnedAt (48000.0);
    const auto good = xmlOf (stateOf (*learned));
    const auto goodMagnitudes = good->getChildByName ("NOISE_PROFILE")->getStringAttribute ("magnitudes");
    auto numbers = juce::StringArray::fromTokens (goodMagnitudes, " ", "");

    // Copies the learned tokens and swaps a single one, leaving every other bin valid.
    const auto replaced = [&] (int bin, const char* text)
    {
        auto copy = numbers;
        copy.set (bin, text);
        return copy.joinIntoString (" ");
    };

    const struct
    {
        const char* what;
        juce::String rate;
        juce::String magnitudes;
    } cases[] = {
        { "512 values", "48000", juce::StringArray (numbers.begin(), numbers.size() - 1).joinIntoString (" ") },
        { "514 values", "48000", goodMagnitudes + " 1" },
        { "no values", "48000", "" },
        { "a negative value", "48000", replaced (40, "-0.5") },
        { "nan", "48000", replaced (0, "nan") },
        { "infinity", "48000", replaced (512, "inf") },
        { "not a number", "48000", replaced (100, "1-2") },
        { "too large for a float", "48000", replaced (100, "1e39") },
        { "rate 0", "0", goodMagnitudes },
        { "negative rate", "-48000", goodMagnitudes },
        { "rate not a number", "fast", goodMagnitudes },
        { "no rate", {}, goodMagnitudes },
    };

    for (const auto& c : cases)
    {
        auto xml = std::make_unique<juce::XmlElement> (*good);
        auto* element = xml->getChildByName ("NOISE_PROFILE");
        element->setAttribute ("magnitudes", c.magnitudes);
        if (c.rate.isEmpty())
            element->removeAttribute ("sampleRate");
        else
            element->setAttribute ("sampleRate", c.rate);

        juce::MemoryBlock state;
        // Only the NOISE_PROFILE child is altered; the parameter entries are the learned state's
        // own.
        juce::AudioProcessor::copyXmlToBinary (*xml, state);

        auto processor = test::makePrepared();
        processor->setStateInformation (state.getData(), (int) state.getSize());
        test::process (*processor, { test::silence (512), test::silence (512) }, 512);

        // Amount 12.3 from the state is still restored, so a bad profile refuses the profile
        // alone.
        EXPECT_NEAR (amountOf (*processor), 12.3f, 1e-4f) << c.what;
        EXPECT_FALSE (processor->currentNoiseProfile().has_value()) << c.what;
        // Every bin stays at 0.0001, the level this prepared processor holds when it has no
        // profile.
        for (float bin : profileOf (*processor))
            ASSERT_EQ (bin, 0.0001f) << c.what;
    }
}

TEST (SavedProfile, AStateWithoutAProfileLeavesTheLearnedOneInPlace)
{
    auto processor = learnedAt (48000.0);
    const auto before = profileOf (*processor);

    const auto old = stateWith (R"(<PARAMETERS><PARAM id="amount" value="40"/></PARAMETERS>)");
    processor->setStateInformation (old.getData(), (int) old.getSize());
    test::process (*processor, { test::silence (512), test::silence (512) }, 512);

    EXPECT_NEAR (amountOf (*processor), 40.0f, 1e-4f);
    // Amount changes to 40, but the learned profile is unchanged because the state has no
    // NOISE_PROFILE child.
    EXPECT_EQ (profileOf (*processor), before);
}

// The Python module's tests read tests/data/plugin-state.bin as a state the
// plug-in wrote: this holds that file to what the plug-in writes today.
// VAZEZAV_UPDATE_TEST_DATA=1 writes it afresh after a deliberate change.
TEST (SavedProfile, TheStateKeptForThePythonTestsIsWhatThePluginWrites)
{
    // The same formula in the Python tests: one float product per bin.
    qen::NoiseProfile profile;
    profile.sampleRate = 48000.0;
    for (int b = 0; b < numBins; ++b)
        profile.magnitudes[(size_t) b] = (float) (b * 7919 % 1000 + 1) * 1.2345678e-5f;

    juce::XmlElement given ("PARAMETERS");
    // The profile element is released to the tree, which owns it from here on.
    given.addChildElement (qen::state::profileToXml (profile).release());
    juce::MemoryBlock restored;
    juce::AudioProcessor::copyXmlToBinary (given, restored);

    auto processor = test::makePrepared (48000.0);
    processor->setParameterValue ("amount", 12.3f);
    // The state holds only the profile, so amount stays 12.3 and the saved state then carries that
    // value too.
    processor->setStateInformation (restored.getData(), (int) restored.getSize());
    test::process (*processor, { test::silence (1), test::silence (1) }, 1);
    ASSERT_EQ (profileOf (*processor), std::vector<float> (profile.magnitudes.begin(), profile.magnitudes.end()));
    const auto written = stateOf (*processor);

    const juce::File kept (VAZEZAV_TEST_DATA "/plugin-state.bin");
    // With the variable set to 1 the file is overwritten first, so the comparison below then
    // passes by construction.
    if (juce::SystemStats::getEnvironmentVariable ("VAZEZAV_UPDATE_TEST_DATA", {}) == "1")
        ASSERT_TRUE (kept.replaceWithData (written.getData(), written.getSize()));

    juce::MemoryBlock keptState;
    ASSERT_TRUE (kept.loadFileAsData (keptState)) << kept.getFullPathName();
    // Compares whole blocks byte for byte, so any change in layout or number formatting fails
    // here.
    EXPECT_TRUE (keptState == written) << "the plug-in now writes another state; if that is meant, run this test with "
                                          "VAZEZAV_UPDATE_TEST_DATA=1 and commit "
                                       << kept.getFullPathName();
}

} // namespace

namespace
{

/** Counts what the processor reports to its host, as the format wrappers
    listen to it.
*/
struct HostListener : juce::AudioProcessorListener
{
    // Parameter changes are not counted; only non-parameter state changes count.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Every report must arrive on the message thread, even when the change came from the audio
        // processing call.
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        if (details.nonParameterStateChanged)
            ++stateChanges;
    }

    /** Reports that arrived while the message loop ran for a moment. */
    int reportsAfterMessages()
    {
        // Runs the message loop for four reporter intervals so that deferred reports can arrive
        // before counting.
        test::pumpMessagesFor (4 * StateChangeReporter::intervalMs);
        // Returns the count and resets it, so each call counts only what came since the previous
        // one.
        return std::exchange (stateChanges, 0);
    }

    int stateChanges = 0;
};

// Hosts mark a project as modified (and ask to save it) only when told; the
// report comes from the message thread whichever thread changed the profile.
TEST (SavedProfile, TheHostIsToldWhenTheProfileChanges)
{
    // The learned processor is temporary; only its saved state is kept.
    const auto saved = stateOf (*learnedAt (48000.0));

    auto processor = test::makePrepared();
    HostListener host;
    processor->addListener (&host);
    EXPECT_EQ (host.reportsAfterMessages(), 0) << "nothing changed yet";

    processor->requestLearning();
    const auto noise = test::whiteNoise (60000, 0.5f, 11);
    test::process (*processor, { noise, noise }, 512);
    ASSERT_FALSE (processor->learning.load());
    EXPECT_GE (host.reportsAfterMessages(), 1) << "after a learning pass";

    processor->prepareToPlay (48000.0, 256);
    // The same rate with a new block size keeps the profile, so nothing is reported.
    EXPECT_EQ (host.reportsAfterMessages(), 0) << "re-preparing at the same rate changes nothing";

    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_GE (host.reportsAfterMessages(), 1) << "after a restore";

    processor->prepareToPlay (44100.0, 512);
    // The profile was learned at 48 kHz, so preparing at 44.1 kHz sets it aside and that counts as
    // a change.
    EXPECT_GE (host.reportsAfterMessages(), 1) << "when the profile is set aside";
    processor->prepareToPlay (48000.0, 512);
    EXPECT_GE (host.reportsAfterMessages(), 1) << "when it is applied again";

    processor->removeListener (&host);
}

} // namespace

namespace
{
/** One case of the table every reader of profiles runs. */
struct ProfileTextCase
{
    std::string what, text;
    // A rate means the text must load with that rate; nullopt means every reader refuses it.
    std::optional<double> rate; // nothing: refused
};

std::vector<ProfileTextCase> profileTextCases()
{
    // Joins the numbers 0 to count - 1, so bin b reads as b, which expectProfile checks bin by
    // bin.
    const auto magnitudes = [] (int count)
    {
        juce::StringArray values;
        for (int b = 0; b < count; ++b)
            values.add (juce::String (b));
        return values.joinIntoString (" ");
    };
    const auto table = juce::JSON::parse (juce::File (VAZEZAV_TEST_DATA "/profile-texts.json"));
    std::vector<ProfileTextCase> cases;
    for (const auto& c : *table["cases"].getArray())
    {
        // {M512} stands for one value fewer than numBins and {M} for exactly numBins values.
        const auto text = c["text"].toString().replace ("{M512}", magnitudes (numBins - 1)).replace ("{M}", magnitudes (numBins));
        cases.push_back ({ c["what"].toString().toStdString(), text.toStdString(),
                           c["rate"].isVoid() ? std::nullopt : std::optional<double> ((double) c["rate"]) });
    }
    return cases;
}

} // namespace

// The plug-in and the render tool read the table of profile texts that the
// mic, the Python module and the web package read too, with the same
// verdicts and the same numbers. (The plug-in takes a state only, so it
// passes over the texts whose root is the profile itself.)
TEST (ProfileTexts, ThePluginAndTheToolGiveTheTablesVerdicts)
{
    const auto cases = profileTextCases();
    // Guards against a missing or empty table, which would otherwise let the loop pass without
    // checking anything.
    ASSERT_GT (cases.size(), 20u);
    juce::TemporaryFile holder;
    const auto file = holder.getFile();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto expectProfile = [&] (const std::optional<qen::NoiseProfile>& got, const char* reader)
        {
            // Accepted or refused must match the table before any numbers are compared.
            ASSERT_EQ (got.has_value(), c.rate.has_value()) << reader;
            if (! got)
                return;
            EXPECT_EQ (got->sampleRate, *c.rate) << reader;
            for (int b = 0; b < numBins; ++b)
                ASSERT_EQ (got->magnitudes[(size_t) b], (float) b) << reader << ", bin " << b;
        };

        ASSERT_TRUE (file.replaceWithData (c.text.data(), c.text.size()));
        std::optional<qen::NoiseProfile> fromTool;
        try
        {
            // The tool refuses a text by throwing RenderError, which is caught and leaves fromTool
            // empty, the same as a refusal.
            fromTool = qen::render::ProfileFile::load (file);
        }
        catch (const qen::render::RenderError&)
        {
        }
        expectProfile (fromTool, "the tool");

        // Only texts containing a parameter tree are wrapped as a state for the plug-in.
        if (c.text.find ("<PARAMETERS") != std::string::npos)
        {
            VazezavProcessor processor;
            const auto state = stateOfBytes (c.text);
            processor.setStateInformation (state.getData(), (int) state.getSize());
            expectProfile (processor.currentNoiseProfile(), "the plug-in");
        }
    }
}
