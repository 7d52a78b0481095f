#include "tools/render/ProfileFile.h"

#include "common/ProfileReader.h"
#include "common/SavedState.h"
#include "offline/AtomicOutput.h"
#include "tools/render/Interruption.h"
#include "tools/render/RenderError.h"
#include "tools/render/files/FilePath.h"

#include <string_view>

namespace qen::render
{

NoiseProfile ProfileFile::load (const juce::File& file)
{
    if (! file.existsAsFile())
        throw RenderError ("cannot open the profile " + quoted (file) + ": no such file");

    // A profile is a few kilobytes; anything much larger is not one. Read
    // no more than that, whatever the file says its size is (a device or a
    // pipe says nothing).
    constexpr int mostBytes = 1 << 20;
    // Opening a pipe waits for its writer, and a read waits for its bytes:
    // a stop asked for meanwhile ends either, and is a stop, not a bad file.
    juce::FileInputStream stream (file);
    Interruption::check();
    if (! stream.openedOk())
        throw RenderError ("cannot open the profile " + quoted (file) + ": " + stream.getStatus().getErrorMessage().toStdString());
    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock (bytes, mostBytes + 1);
    Interruption::check();
    if (bytes.getSize() > (size_t) mostBytes)
        throw RenderError (quoted (file) + " is not a noise profile (too large)");

    // The profile is the root, as --save-profile writes it, or the root's
    // child, as it sits in a plug-in's saved state (XML text, or the bytes a
    // host keeps).
    const auto reading = state::readProfileData (bytes.getData(), bytes.getSize());
    if (reading.verdict != state::ProfileReading::Verdict::read)
        throw RenderError (quoted (file) + " " + state::whyNotAProfile (reading));
    return reading.profile;
}

void ProfileFile::write (offline::AtomicOutput& output, const NoiseProfile& profile)
{
    const auto text = state::profileToXml (profile)->toString();
    output.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void ProfileFile::save (const juce::File& file, const NoiseProfile& profile)
{
    offline::AtomicOutput output (pathOf (file));
    write (output, profile);
    output.commit();
}

} // namespace qen::render
