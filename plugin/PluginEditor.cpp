/*
 * Draws the plug-in's window: an analyzer fed from the processor's tap, two knobs, a learn button,
 * toggle buttons for bypass and mode, and a status line. The knobs and toggles are bound to
 * parameters in the processor's apvts. The learn button calls the processor directly. A timer
 * repaints the window at a fixed interval, and each paint reads the processor's learning flag,
 * profile status and sample rate to choose the status text and colour. resized works out
 * statusArea, which paint then uses.
 */
#include "plugin/PluginEditor.h"

#include "ui/Theme.h"

#include <cmath>

VazezavEditor::VazezavEditor (VazezavProcessor& p)
    : AudioProcessorEditor (p)
    , vazezavProcessor (p)
    , analyzer (p.analyzerTap)
{
    // This is cleared again in the destructor so that no component still points at lookAndFeel
    // when that member is destroyed.
    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (analyzer);

    amountKnob = std::make_unique<qen::ui::LabeledKnob> (p.apvts, Params::amountId, "AMOUNT");
    sensitivityKnob = std::make_unique<qen::ui::LabeledKnob> (p.apvts, Params::sensitivityId, "SENS");
    addAndMakeVisible (*amountKnob);
    addAndMakeVisible (*sensitivityKnob);

    learnButton.onClick = [this]
    { vazezavProcessor.requestLearning(); };
    addAndMakeVisible (learnButton);

    bypassButton.setClickingTogglesState (true);
    addAndMakeVisible (bypassButton);
    // The attachment keeps the button and the bypass parameter in step in both directions.
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (p.apvts, Params::bypassId, bypassButton);

    // The mode parameter has two choices, so the attachment's on and off are smooth and gate.
    smoothButton.setClickingTogglesState (true);
    addAndMakeVisible (smoothButton);
    smoothAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (p.apvts, Params::modeId, smoothButton);

    startTimer (repaintIntervalMs);
    setSize (editorWidth, editorHeight);
}

VazezavEditor::~VazezavEditor()
{
    // The timer is stopped first so that no repaint can run while the editor is being torn down.
    stopTimer();
    setLookAndFeel (nullptr);
}

void VazezavEditor::timerCallback()
{
    repaint();
}

juce::String VazezavEditor::rateText (double sampleRate)
{
    // Prints two decimals and then trims them. 44100 becomes "44.10", then "44.1 kHz". 48000
    // becomes "48.00", then "48.", then "48 kHz".
    return juce::String (sampleRate / 1000.0, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " kHz";
}

VazezavEditor::Status VazezavEditor::statusFor (bool learning, const qen::ProfileStatus& profile, double currentSampleRate)
{
    const auto& theme = qen::ui::mutableTheme();

    // A running pass takes precedence over whatever profile is currently held.
    if (learning)
        return { juce::String (juce::CharPointer_UTF8 ("LEARNING NOISE PROFILE\xe2\x80\xa6")), theme.accentBright };

    switch (profile.kind)
    {
        case qen::ProfileStatus::Kind::inUse:
        {
            const auto level = profile.profile.levelDbfs();
            // A level that is not finite is shown as "silence". A finite level is rounded, so
            // -62.4 is shown as -62, and its hyphen is replaced by the UTF-8 character given.
            const auto levelText = std::isfinite (level)
                                       ? juce::String (juce::roundToInt (level)).replace ("-", juce::CharPointer_UTF8 ("\xe2\x88\x92")) + " dBFS"
                                       : juce::String ("silence");
            return { juce::String (juce::CharPointer_UTF8 ("Noise profile learned \xc2\xb7 ")) + levelText, theme.textDim };
        }

        // Shown when the profile's sample rate differs from the current one, naming both rates.
        case qen::ProfileStatus::Kind::setAside:
            return { "Profile learned at " + rateText (profile.profile.sampleRate) + " does not fit "
                         + rateText (currentSampleRate) + ": learn the noise again",
                     theme.red };

        // With no usable profile, control falls through to the prompt to learn one.
        case qen::ProfileStatus::Kind::placeholder:
            break;
    }

    return { "Play a noise-only section, then press LEARN NOISE", theme.textFaint };
}

void VazezavEditor::paint (juce::Graphics& g)
{
    const auto& theme = qen::ui::mutableTheme();
    using R = juce::Rectangle<float>;

    g.fillAll (theme.background);

    g.setColour (theme.accent);
    g.setFont (qen::ui::monoFont (theme.smallSize + 1.0f));
    g.drawText ("QEN", R (20, 16, 60, 14), juce::Justification::left, true);

    g.setColour (theme.text);
    g.setFont (qen::ui::sansFont (theme.titleSize, true));
    g.drawText ("VAZEZAV", R (20, 28, 360, 30), juce::Justification::left, true);

    g.setColour (theme.textFaint);
    g.setFont (qen::ui::sansFont (theme.smallSize + 1.0f, false));
    g.drawText ("Spectral noise reduction", R (20, 58, 360, 16), juce::Justification::left, true);

    g.setColour (theme.panel);
    g.fillRoundedRectangle (statusArea.toFloat(), theme.cornerRadius);

    // The status is worked out afresh on every paint, so the timer's repaints are enough to keep
    // it current.
    const auto status = statusFor (vazezavProcessor.learning.load(), vazezavProcessor.profileStatus(),
                                   vazezavProcessor.sampleRate.load (std::memory_order_relaxed));
    g.setColour (status.colour);
    g.setFont (qen::ui::monoFont (theme.bodySize));
    // The text is inset 12 pixels on the left and the width is reduced by 24. The width is clamped
    // at zero so that a narrow area never gives a negative rectangle.
    const auto text = statusArea.toFloat().withTrimmedLeft (12.0f).withWidth (juce::jmax (0.0f, (float) statusArea.getWidth() - 24.0f));
    g.drawText (status.text, text, juce::Justification::centredLeft, true);
}

void VazezavEditor::resized()
{
    auto area = getLocalBounds().reduced (18);

    // The 220 pixels taken from the left keep the painted title clear. The two toggles are taken
    // from the right, bypass at the far right and smooth to its left.
    auto header = area.removeFromTop (56);
    area.removeFromTop (6);
    header.removeFromLeft (220);
    bypassButton.setBounds (header.removeFromRight (92).reduced (4, 12));
    smoothButton.setBounds (header.removeFromRight (92).reduced (4, 12));

    analyzer.setBounds (area.removeFromTop (210));
    area.removeFromTop (10);

    // The status strip is taken from the bottom before the controls row, so the controls get
    // whatever height is left between it and the analyzer.
    statusArea = area.removeFromBottom (40);
    area.removeFromBottom (10);

    learnButton.setBounds (area.removeFromLeft (170).reduced (8, 22));

    const int half = area.getWidth() / 2;
    amountKnob->setBounds (area.removeFromLeft (half).reduced (10));
    // Both knobs get the same width. When the width left is odd, one leftover pixel stays unused
    // on the right.
    sensitivityKnob->setBounds (area.removeFromLeft (half).reduced (10));
}
