#include "tools/render/ProfileFile.h"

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

    // Read as a state is read: only well-formed UTF-8 and plain elements
    // (markup the framework's reader could loop on is refused). The profile
    // is the root, as --save-profile writes it, or the root's child, as it
    // sits in a plug-in's saved state (XML text, or the bytes a host keeps).
    auto xml = state::xmlFromState (bytes.getData(), (int) bytes.getSize());
    if (xml == nullptr)
        xml = state::xmlFromText (std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize()));
    const auto* element = xml == nullptr ? nullptr : xml->hasTagName (state::profileTag) ? xml.get() : xml->getChildByName (state::profileTag);
    if (element == nullptr)
        throw RenderError (quoted (file) + " is not a noise profile (expected a " + state::profileTag + " element)");

    const auto profile = state::profileFromXml (*element);
    if (! profile)
        throw RenderError (quoted (file) + " holds an unusable noise profile (it needs a positive sampleRate and "
                           + std::to_string (numBins) + " magnitudes of 0 or more)");

    return *profile;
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
