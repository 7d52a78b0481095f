/*
 * Implements the plug-in's audio processor. It declares the four parameters, connects host calls
 * to the noise-reduction engine, and saves or restores the parameter tree together with the noise
 * profile. The constructor caches raw atomic pointers into the value tree state, so the audio
 * thread reads parameters without string lookups. A restored profile goes from the message thread
 * into pendingProfile, and the audio thread takes it at prepareToPlay or at the start of the next
 * block. The restore count and the engine's change count together feed the state change reporter.
 * processBlock and processBlockBypassed both go through processAudio, so the engine keeps running
 * while bypassed and the analyzer tap always sees the output.
 */
#include "plugin/PluginProcessor.h"

#include "common/ParameterRanges.h"
#include "common/ProfileReader.h"
#include "common/SavedState.h"
#include "plugin/PluginEditor.h"

#include <algorithm>

namespace
{
// Shows the value as a whole percentage. The cast truncates, so 70.9 is displayed as "70%". The
// length limit the host passes is ignored.
juce::String percentText (float value, int /*maximumStringLength*/)
{
    return juce::String (static_cast<int32_t> (value)) + "%";
}

} // namespace

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout Params::createLayout()
{
    // Both float parameters share this one formatter through the lambda.
    const auto percent = [] (float value, int maximumStringLength)
    { return percentText (value, maximumStringLength); };
    const auto percentRange = qen::percentRange();

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    // Amount defaults to 70 and sensitivity to 40, both on the shared percent range. These ids
    // carry version hint 1, while mode carries 2.
    parameters.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ amountId, 1 }, "Amount", percentRange, 70.0f,
                                                                       juce::AudioParameterFloatAttributes().withStringFromValueFunction (percent)));
    parameters.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ sensitivityId, 1 }, "Sensitivity", percentRange, 40.0f,
                                                                       juce::AudioParameterFloatAttributes().withStringFromValueFunction (percent)));
    parameters.push_back (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{ bypassId, 1 }, "Bypass", false));
    // The choice index follows the string order: 0 is Gate and 1 is Smooth. The default is the
    // integer value of qen::defaultGainMode. processAudio treats any stored value of 0.5 or more
    // as smooth.
    parameters.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{ modeId, 2 }, "Mode",
                                                                        juce::StringArray{ "Gate", "Smooth" }, (int) qen::defaultGainMode));

    return { parameters.begin(), parameters.end() };
}

//==============================================================================
VazezavProcessor::VazezavProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "PARAMETERS", Params::createLayout())
    , stateChangeReporter (*this, [this]
                           { return engine.profileChanges() + restoreCount.load(); })
{
    // Cached once, these pointers stay valid as long as apvts does, so processAudio only loads
    // atomics.
    amountParam = apvts.getRawParameterValue (Params::amountId);
    sensitivityParam = apvts.getRawParameterValue (Params::sensitivityId);
    bypassParam = apvts.getRawParameterValue (Params::bypassId);
    modeParam = apvts.getRawParameterValue (Params::modeId);
    // Kept so that getBypassParameter can give hosts the same parameter that processAudio checks.
    bypassParameter = apvts.getParameter (Params::bypassId);
}

VazezavProcessor::~VazezavProcessor() = default;

const juce::String VazezavProcessor::getName() const { return "QEN VAZEZAV"; }

double VazezavProcessor::getTailLengthSeconds() const { return 0.0; }
bool VazezavProcessor::acceptsMidi() const { return false; }
bool VazezavProcessor::producesMidi() const { return false; }
bool VazezavProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VazezavProcessor::createEditor() { return new VazezavEditor (*this); }
bool VazezavProcessor::hasEditor() const { return true; }

juce::AudioProcessorParameter* VazezavProcessor::getBypassParameter() const { return bypassParameter; }

int VazezavProcessor::getNumPrograms() { return 1; }
int VazezavProcessor::getCurrentProgram() { return 0; }
void VazezavProcessor::setCurrentProgram (int) {}
const juce::String VazezavProcessor::getProgramName (int) { return "Default"; }
void VazezavProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void VazezavProcessor::requestLearning() noexcept
{
    // Sizes the pass from the rate prepareToPlay last stored, or 48000 if nothing has been
    // prepared yet. A relaxed load is enough because only the value itself matters.
    engine.requestLearning (qen::NoiseReducer::learningFramesFor (sampleRate.load (std::memory_order_relaxed)));
}

void VazezavProcessor::withdrawLearningRequest() noexcept
{
    // Only clears the request flag. A pass the audio thread has already started keeps running.
    engine.learnRequested.store (false);
}

bool VazezavProcessor::prepareWithChannels (int channelCount, double newSampleRate, int samplesPerBlock)
{
    // Counts other than 1 map to stereo here, but the check below refuses anything but 1 or 2
    // before any layout is applied.
    const auto set = channelCount == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if ((channelCount != 1 && channelCount != 2) || ! setBusesLayout (layout))
        return false;

    // Sets the base class's rate and block size first, as a host would, so its getters agree with
    // what the engine was prepared with.
    setRateAndBufferSizeDetails (newSampleRate, samplesPerBlock);
    prepareToPlay (newSampleRate, samplesPerBlock);
    return true;
}

void VazezavProcessor::setParameterValue (const juce::String& id, float realValue)
{
    // An unknown id does nothing. The real value is normalised through the parameter's own range
    // before the host is told.
    if (auto* parameter = apvts.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
}

//==============================================================================
void VazezavProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto xml = apvts.copyState().createXml();
    // If the tree cannot become XML, nothing is written and destData is left untouched.
    if (xml == nullptr)
        return;

    // The profile goes in as an extra child of the parameter XML, and only when one exists: in
    // use, set aside or still waiting to be taken.
    if (const auto profile = currentNoiseProfile())
        xml->addChildElement (qen::state::profileToXml (*profile).release());

    copyXmlToBinary (*xml, destData);
}

void VazezavProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Empty, truncated or foreign data, or text that is not valid UTF-8,
    // gives no XML and changes nothing.
    const auto xml = qen::state::xmlFromState (data, sizeInBytes);

    // A root tag that differs from the tree's type, such as another plug-in's state, is ignored
    // entirely.
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return;

    // Start from the current values and take over only well-formed entries
    // for our own parameters: anything else leaves that parameter as it is.
    auto restored = apvts.copyState();
    bool changed = false;

    // Projects saved before the smooth rule existed were made with the gate,
    // and must sound as they did whatever mode this instance was in.
    if (xml->getChildByAttribute ("id", Params::modeId) == nullptr)
    {
        restored.getChildWithProperty ("id", Params::modeId).setProperty ("value", (float) qen::defaultGainMode, nullptr);
        // Marks the tree as changed so that replaceState runs even if no PARAM entry turns out to
        // be usable.
        changed = true;
    }

    for (const auto* entry : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = entry->getStringAttribute ("id");
        auto target = restored.getChildWithProperty ("id", id);
        const auto* parameter = apvts.getParameter (id);
        // An entry is skipped when this parse yields no value, when its id names no parameter, or
        // when the tree has no child with that id.
        const auto value = qen::state::parseFiniteDecimal (entry->getStringAttribute ("value"));

        if (target.isValid() && parameter != nullptr && value)
        {
            const auto& range = parameter->getNormalisableRange();
            // The value is clamped to the parameter's range. For example, on a range of 0 to 100,
            // a saved 150 is stored as 100.
            target.setProperty ("value", (float) juce::jlimit ((double) range.start, (double) range.end, *value), nullptr);
            changed = true;
        }
    }

    // The tree is replaced only when something was taken over, so a state with nothing usable
    // leaves the tree as it was.
    if (changed)
        apvts.replaceState (restored);

    // States saved before profiles were kept, or with an unusable profile,
    // leave the profile in use alone. The profile is read as every other
    // program reads one.
    if (const auto reading = qen::state::readProfileData (data, (size_t) sizeInBytes); reading.verdict == qen::state::ProfileReading::Verdict::read)
        restoreNoiseProfile (reading.profile);
}

void VazezavProcessor::restoreNoiseProfile (const qen::NoiseProfile& profile)
{
    // Posting overwrites any profile not yet taken. Counting the restore makes the reporter tell
    // the host that state outside the parameters changed.
    pendingProfile.post (profile);
    restoreCount.fetch_add (1);
}

std::optional<qen::NoiseProfile> VazezavProcessor::currentNoiseProfile() const
{
    return profileStatus().keptProfile();
}

qen::ProfileStatus VazezavProcessor::profileStatus() const
{
    // A restored profile that the engine has not taken yet is the newest word.
    if (const auto waiting = pendingProfile.waiting())
    {
        // Judges a waiting profile against the current rate. For example, a profile learned at
        // 44100 that is waiting while the processor runs at 48000 reports as set aside.
        const auto fits = waiting->fitsRate (sampleRate.load (std::memory_order_relaxed));
        return { fits ? qen::ProfileStatus::Kind::inUse : qen::ProfileStatus::Kind::setAside, *waiting };
    }

    // With nothing waiting, the engine's own view is reported.
    return engine.profileStatus();
}

//==============================================================================
bool VazezavProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();

    // Only mono or stereo output is accepted.
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    // The input must match the output, so mono in with stereo out is refused.
    return layouts.getMainInputChannelSet() == out;
}

//==============================================================================
void VazezavProcessor::prepareToPlay (double newSampleRate, int /*maximumExpectedSamplesPerBlock*/)
{
    sampleRate.store (newSampleRate, std::memory_order_relaxed);
    // The analyzer tap keeps its own copy of the rate, separate from the one used to size learning
    // passes.
    analyzerTap.sampleRate.store (newSampleRate, std::memory_order_relaxed);

    // The engine starts in whatever bypass state the parameter holds at preparation.
    engine.prepare (newSampleRate, getTotalNumOutputChannels(), bypassParam->load() >= 0.5f);

    // A restored profile that arrived before the first preparation is taken now.
    takeRestoredProfile();

    // The host compensates fftSize samples of delay. Bypassed output carries the same delay, so
    // this value holds in both states.
    setLatencySamples (fftSize);
}

void VazezavProcessor::releaseResources() {}

void VazezavProcessor::takeRestoredProfile() noexcept
{
    // Does nothing when no profile is ready. While the engine copies from the slot, the writer is
    // held off.
    pendingProfile.take ([this] (const qen::NoiseProfile& restored)
                         { engine.setProfile (restored); });
}

//==============================================================================
void VazezavProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& /*midiMessages*/)
{
    processAudio (buffer, false);
}

void VazezavProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& /*midiMessages*/)
{
    processAudio (buffer, true);
}

void VazezavProcessor::processAudio (juce::AudioBuffer<float>& buffer, bool bypassedByHost) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int totalIn = getTotalNumInputChannels();
    // Capped at the buffer's channel count, so no pointer past what the buffer holds is ever
    // touched.
    const int totalOut = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());

    // Output channels with no matching input are cleared, so leftover buffer contents never reach
    // the engine.
    for (int ch = totalIn; ch < totalOut; ++ch)
        buffer.clear (ch, 0, numSamples);

    // Taking the profile before the parameters are set and the block is processed means a restore
    // already affects this block.
    takeRestoredProfile();

    // The engine runs while bypassed too: the dry signal comes out of its
    // input ring with the same latency, and switching back is seamless.
    engine.setParameters (amountParam->load(), sensitivityParam->load());
    // The mode is stored as choice index 0 or 1. The 0.5 threshold maps index 1 to smooth.
    engine.setMode (modeParam->load() >= 0.5f ? qen::GainMode::smooth : qen::GainMode::gate);

    // Either the host's own bypass or the bypass parameter bypasses the engine.
    const bool bypassed = bypassedByHost || bypassParam->load() >= 0.5f;
    engine.process (buffer.getArrayOfWritePointers(), totalOut, numSamples, bypassed);

    // The tap is written after processing, so the analyzer shows the output.
    writeAnalyzerTap (buffer);
}

void VazezavProcessor::writeAnalyzerTap (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() == 0)
        return;

    const float* left = buffer.getReadPointer (0);
    // With a single output channel, the left pointer is passed for both sides, so push always
    // receives two readable pointers.
    const float* right = (getTotalNumOutputChannels() >= 2 && buffer.getNumChannels() >= 2) ? buffer.getReadPointer (1) : left;

    analyzerTap.push (left, right, buffer.getNumSamples());
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VazezavProcessor();
}
