#pragma once

#include "dsp/AnalyzerTap.h"
#include "dsp/EngineSizes.h"
#include "dsp/NoiseReducer.h"
#include "dsp/ProfileHandoff.h"
#include "plugin/StateChangeReporter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

/** The plug-in's four automatable parameters. */
struct Params
{
    static constexpr const char* amountId = "amount";
    static constexpr const char* sensitivityId = "sensitivity";
    static constexpr const char* bypassId = "bypass";
    /** The gain rule: choice 0 is the gate, 1 the smooth rule. */
    static constexpr const char* modeId = "mode";

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
};

class VazezavProcessor : public juce::AudioProcessor
{
public:
    VazezavProcessor();
    ~VazezavProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;

    /** The bypass parameter, so that hosts' own bypass switches drive it. */
    juce::AudioProcessorParameter* getBypassParameter() const override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The magnitudes the engine applies now, one per bin, for read-only
        use by whoever prepares and drives the processor (never while it
        processes on another thread).
    */
    std::span<const float, numBins> getNoiseProfile() const noexcept { return std::span<const float, numBins> (engine.appliedProfile(), numBins); }

    /** Starts a learning pass of one second at the current rate. The LEARN
        NOISE button starts a pass this way.
    */
    void requestLearning() noexcept;

    /** Any thread: withdraws a pass requested but not yet started; a pass
        already running goes on.
    */
    void withdrawLearningRequest() noexcept;

    /** Sets the mono (1) or stereo (2) layout and prepares, as a host does
        before it plays. Returns false for a layout the plug-in refuses.
    */
    bool prepareWithChannels (int channelCount, double newSampleRate, int samplesPerBlock);

    /** Sets a parameter from its real value, telling the host. */
    void setParameterValue (const juce::String& id, float realValue);

    /** Message thread: puts a saved profile in place, as restoring a state
        does. The engine takes it at its next block, or when it is prepared
        if it has not been yet. A profile learned at another rate than the
        engine runs at is kept but not applied until that rate comes back.
    */
    void restoreNoiseProfile (const qen::NoiseProfile&);

    /** Message thread: the profile that a saved state holds (learned or
        restored, applied or set aside), or nothing while there is none.
    */
    std::optional<qen::NoiseProfile> currentNoiseProfile() const;

    /** Message thread: what the status line shows about the profile. */
    qen::ProfileStatus profileStatus() const;

    /** Any thread: how many saved profiles have been restored so far. */
    uint32_t profileRestores() const noexcept { return restoreCount.load(); }

    //==============================================================================
    // Shared with the editor side.
    juce::AudioProcessorValueTreeState apvts;

private:
    std::atomic<float>* amountParam = nullptr;
    std::atomic<float>* sensitivityParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;
    std::atomic<float>* modeParam = nullptr;
    juce::AudioProcessorParameter* bypassParameter = nullptr;

    /** The noise reducer itself; the learning flags below are its own. */
    qen::NoiseReducer engine;

public:
    /** Written by prepareToPlay, read by the learn button to size a pass. */
    std::atomic<double> sampleRate{ 48000.0 };
    /** True while a learning pass runs; written by the audio thread only. */
    std::atomic<bool>& learning = engine.learning;
    /** Raised by the editor; taken by the audio thread at channel 0's next frame. */
    std::atomic<bool>& learnRequested = engine.learnRequested;
    /** Frames one pass averages; written by the editor just before it raises learnRequested. */
    std::atomic<int32_t>& learnTargetFrames = engine.learnTargetFrames;

    AnalyzerTap analyzerTap;

private:
    qen::PendingProfile pendingProfile;
    /** Restores so far, so that the host hears of each one. */
    std::atomic<uint32_t> restoreCount{ 0 };
    /** Last: it calls back into the members above until it is destroyed. */
    StateChangeReporter stateChangeReporter;

    void processAudio (juce::AudioBuffer<float>& buffer, bool bypassedByHost) noexcept;
    void takeRestoredProfile() noexcept;
    void writeAnalyzerTap (const juce::AudioBuffer<float>& buffer) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VazezavProcessor)
};
