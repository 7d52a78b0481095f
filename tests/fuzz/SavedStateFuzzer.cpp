// libFuzzer target for what the plug-in reads from outside: the saved state
// that a host hands to VazezavProcessor::setStateInformation (its PARAM
// entries and its NOISE_PROFILE element) and the profile file that
// vazezav-render --profile reads. Each input is tried three ways: as the
// state's bytes as a host stores them, as the XML text inside such a state,
// and as a profile file's text. Beside the sanitizers' findings, it stops on
// a restored state or profile that breaks the rules those readers promise.

#include "common/ProfileReader.h"
#include "common/SavedState.h"
#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "broken rule: %s\n", what);
        std::abort();
    }
}

/** A state's bytes as JUCE's wrappers store XML: a magic number, the text's length, the text. */
juce::MemoryBlock wrappedAsState (const uint8_t* text, size_t size)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) size);
    out.write (text, size);
    out.writeByte (0);
    return block;
}

/** A profile that was accepted keeps the rules profileFromXml promises, and
    its saved form reads back as the very same profile.
*/
void checkProfile (const qen::NoiseProfile& profile)
{
    require (std::isfinite (profile.sampleRate) && profile.sampleRate > 0.0, "a profile's rate is finite and positive");

    for (const float magnitude : profile.magnitudes)
        require (std::isfinite (magnitude) && magnitude >= 0.0f, "a profile's magnitudes are finite and not negative");

    const auto again = qen::state::profileFromXml (*qen::state::profileToXml (profile));
    require (again.has_value() && again->sampleRate == profile.sampleRate && again->magnitudes == profile.magnitudes,
             "a saved profile reads back bit for bit");
}

void restoreAndPlay (const void* data, size_t size)
{
    VazezavProcessor processor;
    processor.prepareWithChannels (2, 48000.0, 64);
    processor.setStateInformation (data, (int) size);

    for (const auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        require (std::isfinite (value) && value >= 0.0f && value <= 1.0f, "restored parameters stay in their range");
    }

    if (const auto profile = processor.currentNoiseProfile())
        checkProfile (*profile);

    // The audio thread takes the restored profile at its next block.
    juce::AudioBuffer<float> buffer (2, 64);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, 0.25f * std::sin (0.1f * (float) (i + 7 * ch)));

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            require (std::isfinite (buffer.getSample (ch, i)), "the audio after a restore is finite");
}

void readAsProfileFile (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);

    // As every program reads a profile file.
    if (const auto reading = qen::state::readProfileData (text.data(), text.size()); reading.verdict == qen::state::ProfileReading::Verdict::read)
        checkProfile (reading.profile);

    // Numbers come from attributes, and from the tool's command line as they are.
    if (const auto number = qen::state::parseFiniteDecimal (text.c_str()))
        require (std::isfinite (*number), "a parsed number is finite");
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The processor's parameters and timers expect a message manager; no
    // message loop runs, so no timer calls back. It is never shut down:
    // libFuzzer leaves through exit(), when the framework's own statics may
    // already be gone.
    juce::initialiseJuce_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // A profile is a few kilobytes; hosts' states and profile files larger
    // than this are not the plug-in's.
    if (size > (1 << 16))
        return -1;

    restoreAndPlay (data, size);

    const auto wrapped = wrappedAsState (data, size);
    restoreAndPlay (wrapped.getData(), wrapped.getSize());

    readAsProfileFile (data, size);
    return 0;
}
