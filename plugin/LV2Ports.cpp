// What the LV2 build adds to the wrapper's control ports: units for the
// parameters' ports, and ports for hosts that cannot show the plug-in's
// window (PipeWire's filter-chain, GStreamer, the command-line hosts): one
// that starts a learning pass, and two that tell whether a pass is running
// and how loud the learned noise is. Compiled into the LV2 target only.

#include "plugin/MessageThreadTimer.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_plugin_client/LV2/juce_LV2PortExtension.h>

#include <algorithm>

namespace
{
using juce::lv2_client::LV2ExtraControlPort;

/** The noise level port's floor; it reads this while no profile is in place. */
constexpr float quietestLevelDbfs = -120.0f;

class VazezavLV2Ports final : public juce::lv2_client::LV2PortExtension
{
public:
    explicit VazezavLV2Ports (VazezavProcessor& p)
        : processor (p)
    {
    }

    juce::String getUnitForParameter (const juce::AudioProcessorParameter& parameter) const override
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter);
        const bool isPercent = ranged != nullptr
                               && (ranged->getParameterID() == Params::amountId || ranged->getParameterID() == Params::sensitivityId);
        return isPercent ? "pc" : "";
    }

    juce::String getPluginClass() const override { return "SpectralPlugin"; }

    // amount, sensitivity and bypass were published before the extra ports;
    // mode came later and takes the index after them, so no port moves.
    int getNumParametersBeforeExtraPorts() const override { return 3; }

    std::vector<LV2ExtraControlPort> getExtraControlPorts() const override
    {
        // A plain switch rather than a momentary trigger: hosts that run a
        // fresh instance for each render (Audacity) keep a switch's setting,
        // so the pass starts with the render.
        LV2ExtraControlPort learn{ "learn", "Learn noise" };
        learn.toggled = true;

        LV2ExtraControlPort learningNow{ "learning", "Learning" };
        learningNow.isOutput = true;
        learningNow.toggled = true;

        LV2ExtraControlPort level{ "noise_level", "Noise level" };
        level.isOutput = true;
        level.minimum = quietestLevelDbfs;
        level.maximum = 0.0f;
        level.defaultValue = quietestLevelDbfs;
        level.unit = "db";

        return { learn, learningNow, level };
    }

    void readInputs (const float* values) noexcept override
    {
        const bool learnOn = values[learnInput] >= 0.5f;
        const auto restores = processor.profileRestores();

        if (restores != restoresSeen)
        {
            // A profile restored since the last run wins. A pass requested
            // before it is withdrawn (a running one is dropped when the
            // profile is taken), and the switch counts as held as it stands:
            // hosts restore the port with the state, before the first run
            // or (Ardour) after a first run with the ports at their defaults.
            processor.withdrawLearningRequest();
        }
        else if (learnOn && ! learnWasOn)
        {
            // A pass starts where the port goes from 0 to 1, so a host that
            // holds it at 1 does not start one pass after another. It counts
            // as 0 before the first run: hosts that render with a fresh
            // instance (Audacity) hold it on from the start.
            processor.requestLearning();
        }

        learnWasOn = learnOn;
        restoresSeen = restores;
    }

    void writeOutputs (float* values) noexcept override
    {
        values[learningOutput] = processor.learning.load() ? 1.0f : 0.0f;
        values[levelOutput] = noiseLevel.load (std::memory_order_relaxed);
    }

private:
    enum Inputs
    {
        learnInput
    };

    enum Outputs
    {
        learningOutput,
        levelOutput
    };

    void updateNoiseLevel()
    {
        const auto status = processor.profileStatus();
        const auto level = status.kind == qen::ProfileStatus::Kind::inUse ? status.profile.levelDbfs() : (double) quietestLevelDbfs;
        noiseLevel.store ((float) std::clamp (level, (double) quietestLevelDbfs, 0.0), std::memory_order_relaxed);
    }

    VazezavProcessor& processor;

    // The learn port and the restores, as the audio thread last saw them.
    bool learnWasOn = false;
    uint32_t restoresSeen = 0;

    std::atomic<float> noiseLevel{ quietestLevelDbfs };

    /** Last, as it calls back into the members above. The profile's status is
        the message thread's to read; the audio thread only passes the latest
        level on.
    */
    MessageThreadTimer levelTimer{ 100, [this]
                                   { updateNoiseLevel(); } };
};

} // namespace

std::unique_ptr<juce::lv2_client::LV2PortExtension> juce::lv2_client::createLV2PortExtension (juce::AudioProcessor& processor)
{
    if (auto* vazezav = dynamic_cast<VazezavProcessor*> (&processor))
        return std::make_unique<VazezavLV2Ports> (*vazezav);

    return nullptr;
}
