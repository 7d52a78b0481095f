/*
 * Tests the editor against a processor that the fixture never prepares. It covers the editor's
 * fixed size, component bounds and stacking order, its behaviour at tiny sizes, the learn button's
 * request, the status line's text and colour, the buttons and knobs bound to parameters, and a
 * rendered picture. Clicks and parameter changes reach the UI as messages, so the tests pump the
 * message loop before they check. Pixel checks render the editor and count colours, within a
 * tolerance, in fixed regions.
 */
#include "plugin/PluginEditor.h"
#include "test_utils/Gui.h"
#include "test_utils/Signals.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace
{

class Editor : public ::testing::Test
{
protected:
    VazezavProcessor processor;
    // createEditor returns the base editor type; the cast relies on it building a VazezavEditor.
    std::unique_ptr<VazezavEditor> editor{ static_cast<VazezavEditor*> (processor.createEditor()) };

    // Drops the editor in TearDown, before the processor it refers to is destroyed.
    void TearDown() override { editor.reset(); }

    /** Clicks a button the way a user does: the click arrives as a message. */
    static void click (juce::Button& button)
    {
        button.triggerClick();
        test::pumpMessages();
    }
};

TEST_F (Editor, IsAFixedSizeWindow)
{
    EXPECT_EQ (editor->getWidth(), 720);
    EXPECT_EQ (editor->getHeight(), 460);
    EXPECT_FALSE (editor->isResizable());
}

TEST_F (Editor, ComponentBoundsAtTheFixedSize)
{
    using R = juce::Rectangle<int>;
    // The buttons sit at the right: 614 + 84 = 698 leaves 22 pixels at the right edge, and SMOOTH
    // ends at 606, 8 pixels left of BYPASS.
    EXPECT_EQ (editor->getBypassButton().getBounds(), R (614, 30, 84, 32));
    EXPECT_EQ (editor->getSmoothButton().getBounds(), R (522, 30, 84, 32));
    // The analyzer and the status area span 18 to 702, an 18-pixel margin on each side of the
    // 720-wide window.
    EXPECT_EQ (editor->getAnalyzer().getBounds(), R (18, 80, 684, 210));
    EXPECT_EQ (editor->getLearnButton().getBounds(), R (26, 322, 154, 48));
    // The knobs end at 435 and start again at 455, 20 pixels apart, and the second knob ends at
    // 692.
    EXPECT_EQ (editor->getAmountKnob().getBounds(), R (198, 310, 237, 72));
    EXPECT_EQ (editor->getSensitivityKnob().getBounds(), R (455, 310, 237, 72));
    EXPECT_EQ (editor->getStatusArea(), R (18, 402, 684, 40));

    // Children bottom to top, none overlapping.
    const juce::Component* order[] = { &editor->getAnalyzer(), &editor->getAmountKnob(), &editor->getSensitivityKnob(),
                                       &editor->getLearnButton(), &editor->getBypassButton(), &editor->getSmoothButton() };
    for (int i = 0; i < (int) std::size (order); ++i)
    {
        // Child index is stacking order, so index 0 is drawn first.
        EXPECT_EQ (editor->getChildComponent (i), order[i]) << i;
        for (int j = 0; j < i; ++j)
            EXPECT_FALSE (order[i]->getBounds().intersects (order[j]->getBounds())) << i << " and " << j;
    }
}

TEST_F (Editor, SmallSizesNeverGoNegative)
{
    // Down to 0x0, each child and the status area keep a non-negative size, and the editor still
    // renders.
    for (auto [w, h] : { std::pair{ 300, 200 }, std::pair{ 100, 80 }, std::pair{ 10, 10 }, std::pair{ 0, 0 } })
    {
        editor->setSize (w, h);
        for (auto* child : editor->getChildren())
        {
            EXPECT_GE (child->getWidth(), 0) << w << "x" << h;
            EXPECT_GE (child->getHeight(), 0) << w << "x" << h;
        }
        EXPECT_GE (editor->getStatusArea().getWidth(), 0);
        EXPECT_GE (editor->getStatusArea().getHeight(), 0);
        test::render (*editor);
    }
}

TEST_F (Editor, LearnClickRequestsAOneSecondPass)
{
    EXPECT_EQ (editor->getLearnButton().getButtonText(), "LEARN NOISE");
    EXPECT_EQ (editor->getBypassButton().getButtonText(), "BYPASS");

    // Before any prepareToPlay the rate is 48 kHz.
    click (editor->getLearnButton());
    // One second of hops: 48000 / 256 = 187.5, truncated to 187.
    EXPECT_EQ (processor.learnTargetFrames.load(), 187);
    EXPECT_TRUE (processor.learnRequested.load());

    // Same rule: 44100 / 256 = 172.3 gives 172, 96000 gives 375 and 192000 gives 750.
    const std::pair<double, int> rates[] = { { 44100.0, 172 }, { 96000.0, 375 }, { 192000.0, 750 } };
    for (const auto& [rate, frames] : rates)
    {
        processor.prepareToPlay (rate, 512);
        // Cleared so that each click must set the request again.
        processor.learnRequested.store (false);
        click (editor->getLearnButton());
        EXPECT_EQ (processor.learnTargetFrames.load(), frames) << rate;
        EXPECT_TRUE (processor.learnRequested.load());
    }

    EXPECT_TRUE (editor->getLearnButton().isEnabled());
    EXPECT_EQ (editor->getLearnButton().getButtonText(), "LEARN NOISE");
}

TEST_F (Editor, StatusLineTellsWhatTheProfileIs)
{
    const auto& theme = qen::ui::mutableTheme();
    using Kind = qen::ProfileStatus::Kind;

    qen::ProfileStatus placeholder;
    qen::ProfileStatus inUse{ Kind::inUse, {} };
    inUse.profile.sampleRate = 48000.0;
    inUse.profile.magnitudes.fill (1.0f);
    qen::ProfileStatus silent{ Kind::inUse, {} };
    qen::ProfileStatus setAside{ Kind::setAside, {} };
    setAside.profile.sampleRate = 48000.0;

    const auto utf8 = [] (const char* text)
    { return juce::String (juce::CharPointer_UTF8 (text)); };
    // The expected level text is the rounded dBFS value, with its hyphen replaced by the UTF-8
    // character the editor prints.
    const juce::String level = juce::String (juce::roundToInt (inUse.profile.levelDbfs())).replace ("-", utf8 ("\xe2\x88\x92"));

    // Learning wins over any profile. An in-use profile whose bins are all zero reads as silence,
    // and a set-aside profile is shown in red with both the learned rate and the current rate.
    const struct
    {
        bool learning;
        qen::ProfileStatus status;
        double rate;
        juce::String text;
        juce::Colour colour;
    } cases[] = {
        { false, placeholder, 48000.0, "Play a noise-only section, then press LEARN NOISE", theme.textFaint },
        { true, placeholder, 48000.0, utf8 ("LEARNING NOISE PROFILE\xe2\x80\xa6"), theme.accentBright },
        { true, inUse, 48000.0, utf8 ("LEARNING NOISE PROFILE\xe2\x80\xa6"), theme.accentBright },
        { false, inUse, 48000.0, utf8 ("Noise profile learned \xc2\xb7 ") + level + " dBFS", theme.textDim },
        { false, silent, 48000.0, utf8 ("Noise profile learned \xc2\xb7 silence"), theme.textDim },
        { false, setAside, 44100.0, "Profile learned at 48 kHz does not fit 44.1 kHz: learn the noise again", theme.red },
    };

    for (const auto& c : cases)
    {
        // Called as a static function, with no editor instance involved.
        const auto status = VazezavEditor::statusFor (c.learning, c.status, c.rate);
        EXPECT_EQ (status.text, c.text);
        EXPECT_EQ (status.colour, c.colour) << c.text;
    }

    // Every bin at mean magnitude 1: (4/pi) 1024 / (1024 x the window's energy, 383.6) is -24.8 dBFS.
    EXPECT_EQ (level, utf8 ("\xe2\x88\x92") + "25");

    // Rates print in kHz with trailing zeros dropped: 22050 gives 22.05 and 48000 gives 48.
    const std::pair<double, const char*> rates[] = { { 44100.0, "44.1 kHz" }, { 48000.0, "48 kHz" }, { 88200.0, "88.2 kHz" }, { 22050.0, "22.05 kHz" }, { 192000.0, "192 kHz" } };
    for (const auto& [rate, text] : rates)
        EXPECT_EQ (VazezavEditor::rateText (rate), text);
}

TEST_F (Editor, StatusLineFollowsTheProcessor)
{
    const auto& theme = qen::ui::mutableTheme();
    // Counts pixels within 4 of the colour in rows 402 to 441, the status area, and in columns 30
    // to 299, where the text starts.
    const auto pixelsOf = [&] (juce::Colour colour)
    {
        const auto image = test::render (*editor);
        int count = 0;
        for (int y = 402; y < 442; ++y)
            for (int x = 30; x < 300; ++x)
                count += test::sameColour (image.getPixelAt (x, y), colour, 4) ? 1 : 0;
        return count;
    };

    EXPECT_GT (pixelsOf (theme.textFaint), 20) << "the hint";
    EXPECT_EQ (pixelsOf (theme.accentBright), 0);

    // The learning flag alone switches the line from the faint hint to the bright accent.
    processor.learning.store (true);
    EXPECT_EQ (pixelsOf (theme.textFaint), 0);
    EXPECT_GT (pixelsOf (theme.accentBright), 20) << "learning";
    processor.learning.store (false);

    processor.prepareWithChannels (2, 48000.0, 512);
    processor.requestLearning();
    const auto noise = test::whiteNoise (60000, 0.3f, 11);
    // 60000 samples cover the 187 hops of a pass (187 x 256 = 47872 samples) with room to spare.
    test::process (processor, { noise, noise }, 512);
    EXPECT_GT (pixelsOf (theme.textDim), 20) << "a profile in place";

    // A new rate sets the learned profile aside, so the line turns red.
    processor.prepareToPlay (96000.0, 512);
    EXPECT_GT (pixelsOf (theme.red), 20) << "dropped at the rate change";
}

TEST_F (Editor, BypassAndSmoothButtonsAndTheirParametersMoveTogether)
{
    // BYPASS lit is bypass on; SMOOTH lit is the smooth rule, dark the gate.
    const std::pair<juce::TextButton*, const char*> buttons[] = { { &editor->getBypassButton(), "bypass" },
                                                                   { &editor->getSmoothButton(), "mode" } };
    for (const auto& [button, id] : buttons)
    {
        SCOPED_TRACE (id);
        // The raw parameter value, read directly to see what each click wrote.
        auto* raw = processor.apvts.getRawParameterValue (id);
        EXPECT_TRUE (button->getClickingTogglesState());
        EXPECT_FALSE (button->getToggleState());

        click (*button);
        EXPECT_TRUE (button->getToggleState());
        EXPECT_EQ (raw->load(), 1.0f);

        click (*button);
        EXPECT_EQ (raw->load(), 0.0f);

        // Set from outside the editor; the button follows only once the message is pumped.
        processor.setParameterValue (id, 1.0f);
        test::pumpMessages();
        EXPECT_TRUE (button->getToggleState()) << "automation moves the button";
    }
    EXPECT_EQ (editor->getSmoothButton().getButtonText(), "SMOOTH");
}

TEST_F (Editor, KnobsAreBoundToTheirParameters)
{
    EXPECT_EQ (editor->getAmountKnob().label.getText(), "AMOUNT");
    EXPECT_EQ (editor->getSensitivityKnob().label.getText(), "SENS");

    // A synchronous notification writes the parameter at once; the other direction, below, needs a
    // message pump.
    editor->getSensitivityKnob().slider.setValue (12.0, juce::sendNotificationSync);
    EXPECT_NEAR (processor.apvts.getRawParameterValue ("sensitivity")->load(), 12.0f, 1e-4f);

    processor.setParameterValue ("amount", 33.0f);
    test::pumpMessages();
    EXPECT_EQ (editor->getAmountKnob().slider.getValue(), 33.0);
}

TEST_F (Editor, ClosingAndReopeningKeepsTheProcessorRunning)
{
    processor.requestLearning();
    editor.reset();
    // The pending request lives in the processor, so it survives the editor being destroyed and
    // rebuilt.
    editor.reset (static_cast<VazezavEditor*> (processor.createEditor()));
    EXPECT_TRUE (processor.learnRequested.load());
    EXPECT_EQ (editor->getWidth(), 720);
}

TEST_F (Editor, PictureWithASteadyToneWhileLearning)
{
    // A steady tone with some noise in the tap, as if the plug-in were playing.
    auto prepared = test::makePrepared();
    editor.reset();
    // Shows a prepared processor instead of the fixture's, which is never prepared.
    editor.reset (static_cast<VazezavEditor*> (prepared->createEditor()));

    const auto tone = test::sine (48000, 1000.0 / 48000.0, 0.4f);
    const auto hiss = test::whiteNoise (48000, 0.02f, 5);
    std::vector<float> mix (tone.size());
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] = tone[i] + hiss[i];

    prepared->requestLearning();
    test::process (*prepared, { mix, mix }, 512);
    // Forced on after processing, so the picture shows the learning state.
    prepared->learning.store (true);

    // Calls analyse directly, 40 times, so the spectrum is computed from the tap before rendering.
    for (int i = 0; i < 40; ++i)
        editor->getAnalyzer().analyse();

    const auto image = test::render (*editor);
    const auto file = test::writePng (image, "editor.png");
    std::cout << "editor picture: " << file.getFullPathName() << std::endl;

    const auto& theme = qen::ui::mutableTheme();
    // The corner pixel must match the background exactly; the QEN mark is searched for with a
    // looser tolerance of 16.
    EXPECT_TRUE (test::sameColour (image.getPixelAt (5, 5), theme.background, 0));
    int brandPixels = 0;
    for (int y = 16; y < 30; ++y)
        for (int x = 20; x < 80; ++x)
            brandPixels += test::sameColour (image.getPixelAt (x, y), theme.accent, 16) ? 1 : 0;
    EXPECT_GT (brandPixels, 10) << "the QEN mark in accent";
    EXPECT_TRUE (test::sameColour (image.getPixelAt (400, 420), theme.panel, 0)) << "status card";

    // Reset here because the editor refers to prepared, a local that is destroyed at the end of
    // this function, before the fixture's TearDown runs.
    editor.reset();
}

} // namespace
