/*
 * Fixes the processor's parameter list: order, IDs, names, defaults, ranges, text in both
 * directions, and raw values. It also checks that the offline value path yields the same values a
 * host-driven parameter would. `parameterTable` is the expected list, checked row by row against
 * `getParameters()`. The other tests read values back through `apvts` raw pointers after calls to
 * `setParameterValue` or `setValueNotifyingHost`.
 */
#include "offline/PercentSetting.h"
#include "test_utils/Signals.h"

#include <gtest/gtest.h>

namespace
{

// One expected parameter. `versionHint` defaults to 1, and only the mode row sets it to 2.
struct ParameterRow
{
    const char* id;
    const char* name;
    float defaultValue;
    float defaultNormalised;
    const char* defaultText;
    int versionHint = 1;
};

// Order matters: row i must be the parameter at index i.
constexpr ParameterRow parameterTable[] = {
    { "amount", "Amount", 70.0f, 0.7f, "70%" },
    { "sensitivity", "Sensitivity", 40.0f, 0.4f, "40%" },
    { "bypass", "Bypass", 0.0f, 0.0f, "Off" },
    { "mode", "Mode", 0.0f, 0.0f, "Gate", 2 },
};

TEST (Parameters, MatchTheTableInOrder)
{
    VazezavProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), std::size (parameterTable));

    for (int i = 0; i < (int) std::size (parameterTable); ++i)
    {
        const auto& row = parameterTable[i];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr) << row.id;

        EXPECT_EQ (parameter->getParameterIndex(), i);
        EXPECT_EQ (parameter->paramID, row.id);
        EXPECT_EQ (parameter->getVersionHint(), row.versionHint) << row.id;
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->getLabel(), "") << row.id;
        EXPECT_TRUE (parameter->isAutomatable()) << row.id;
        EXPECT_FALSE (parameter->isMetaParameter()) << row.id;
        EXPECT_FALSE (parameter->isOrientationInverted()) << row.id;
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter) << row.id;
        EXPECT_FLOAT_EQ (parameter->getDefaultValue(), row.defaultNormalised) << row.id;
        EXPECT_FLOAT_EQ (parameter->getValue(), row.defaultNormalised) << row.id;
        EXPECT_EQ (parameter->getCurrentValueAsText(), row.defaultText) << row.id;
        // The raw value is in the parameter's own units, for example 70 and not the normalised
        // 0.7.
        EXPECT_EQ (processor.apvts.getRawParameterValue (row.id)->load(), row.defaultValue) << row.id;
    }

    // Bypass is a boolean and mode is a choice, at indexes 2 and 3 in the table.
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameters[2]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (parameters[3]), nullptr);
}

TEST (Parameters, FloatRangesAreZeroToHundredInTenths)
{
    VazezavProcessor processor;

    for (const char* id : { "amount", "sensitivity" })
    {
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (processor.apvts.getParameter (id));
        ASSERT_NE (parameter, nullptr) << id;
        // Linear range 0 to 100 in steps of 0.1, so a value of 25 maps to 0.25.
        const auto& range = parameter->range;
        EXPECT_EQ (range.start, 0.0f) << id;
        EXPECT_EQ (range.end, 100.0f) << id;
        EXPECT_EQ (range.interval, 0.1f) << id;
        EXPECT_EQ (range.skew, 1.0f) << id;
        EXPECT_FALSE (range.symmetricSkew) << id;
        EXPECT_FLOAT_EQ (range.convertTo0to1 (25.0f), 0.25f) << id;
    }
}

TEST (Parameters, PercentTextTruncatesTowardZero)
{
    VazezavProcessor processor;
    auto* amount = processor.apvts.getParameter ("amount");

    const std::pair<float, const char*> cases[] = {
        { 70.0f, "70%" },
        { 69.9f, "69%" },
        { 99.9f, "99%" },
        { 100.0f, "100%" },
        { 0.0f, "0%" },
        { 0.9f, "0%" },
        { 0.05f, "0%" },
    };

    for (const auto& [value, text] : cases)
    {
        // Text truncates toward zero, so 69.9 reads as 69% and 0.9 as 0%.
        EXPECT_EQ (amount->getText (amount->convertTo0to1 (value), 100), text) << value;
        // A length limit of 2 still gives the full text, including "100%".
        EXPECT_EQ (amount->getText (amount->convertTo0to1 (value), 2), text) << "never shortened: " << value;
    }

    // 0.05 snaps to one of the neighbouring tenths.
    processor.setParameterValue ("amount", 0.05f);
    const float snapped = processor.apvts.getRawParameterValue ("amount")->load();
    // 0.05 falls midway between two tenths, so either neighbour is accepted.
    EXPECT_TRUE (snapped == 0.0f || std::abs (snapped - 0.1f) < 1e-6f) << snapped;
}

TEST (Parameters, TextToValueTakesTheLeadingNumberThenLimitsAndSnaps)
{
    VazezavProcessor processor;
    auto* sensitivity = processor.apvts.getParameter ("sensitivity");
    auto* raw = processor.apvts.getRawParameterValue ("sensitivity");

    // Each case shows the leading number being read, then limited to 0–100 and snapped to tenths:
    // "x" → 0, "-5" → 0, "250" → 100, "33.33" → 33.3.
    const std::pair<const char*, float> cases[] = {
        { "25%", 25.0f },
        { "45", 45.0f },
        { "250", 100.0f },
        { "x", 0.0f },
        { "-5", 0.0f },
        { "33.33", 33.3f },
    };

    for (const auto& [text, expected] : cases)
    {
        sensitivity->setValueNotifyingHost (sensitivity->getValueForText (text));
        EXPECT_NEAR (raw->load(), expected, 1e-4f) << text;
    }
}

TEST (Parameters, BoolTextsAndRawValues)
{
    VazezavProcessor processor;
    auto* bypass = processor.apvts.getParameter ("bypass");

    EXPECT_EQ (bypass->getText (0.0f, 10), "Off");
    EXPECT_EQ (bypass->getText (1.0f, 10), "On");

    processor.setParameterValue ("bypass", 1.0f);
    EXPECT_EQ (processor.apvts.getRawParameterValue ("bypass")->load(), 1.0f);
}

TEST (Parameters, ModeTextsAndRawValues)
{
    VazezavProcessor processor;
    auto* mode = processor.apvts.getParameter ("mode");

    EXPECT_EQ (mode->getText (0.0f, 10), "Gate");
    EXPECT_EQ (mode->getText (1.0f, 10), "Smooth");
    // Normalised 1.0 is the second choice, "Smooth".
    EXPECT_EQ (mode->getValueForText ("Smooth"), 1.0f);

    // The raw value is the choice's index, which the engine reads as its gain rule.
    processor.setParameterValue ("mode", 1.0f);
    // The raw value is index 1, which the engine reads as `GainMode::smooth`.
    EXPECT_EQ (processor.apvts.getRawParameterValue ("mode")->load(), (float) qen::GainMode::smooth);
}

TEST (Parameters, RawValuePointersSeeChangesAtOnceAndUnknownIdsAreNull)
{
    VazezavProcessor processor;
    auto* amount = processor.apvts.getRawParameterValue ("amount");

    processor.setParameterValue ("amount", 12.3f);
    EXPECT_NEAR (amount->load(), 12.3f, 1e-5f);

    // Unknown IDs give null, and the lookup is case-sensitive, so "Amount" is not found.
    EXPECT_EQ (processor.apvts.getRawParameterValue ("gain"), nullptr);
    EXPECT_EQ (processor.apvts.getRawParameterValue ("Amount"), nullptr);
}

} // namespace

namespace
{

// Renders away from a host hand the engine what the parameter would: the
// value clamped, snapped to tenths and passed through its normalised form.
// Any difference would change the audio of the same setting. Every step,
// values between steps and out of range, for both percent parameters.
TEST (Parameters, ValuesAsHostedMatchWhatTheProcessorReads)
{
    VazezavProcessor processor;
    // Edge cases: values between steps, midpoints, −0, a tiny positive value, and values below and
    // above the range.
    std::vector<float> values{ 0.04f, 0.05f, 12.3f, 33.333f, 66.66f, 73.35f, 93.37f, 99.95f, -3.0f, -0.0f, 250.0f, 1.0e-30f };
    // Every tenth from 0 to 100, which is 1001 values.
    for (int step = 0; step <= 1000; ++step)
        values.push_back ((float) step / 10.0f);
    // Fixed seed, so the 20000 random values are the same on every run.
    juce::Random random (20261213);
    for (int i = 0; i < 20000; ++i)
        values.push_back (random.nextFloat() * 100.0f);

    for (const auto* id : { "amount", "sensitivity" })
    {
        const auto* raw = processor.apvts.getRawParameterValue (id);
        for (const float value : values)
        {
            processor.setParameterValue (id, value);
            // Exact equality on each value. The offline path must give the same float that the
            // processor reads through its raw pointer.
            ASSERT_EQ (qen::offline::percentAsHosted (value), raw->load()) << id << " " << value;
        }
    }
}

} // namespace
