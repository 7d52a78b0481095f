/*
 * Reads and writes a learned noise profile as a small XML document. Loading reads at most 1 MiB
 * and turns any reader verdict other than "read" into a MicError that names the file. Saving
 * builds one element carrying the rate and magnitudes attributes, with CRLF line endings, and
 * replaces the file atomically.
 */
#include "tools/mic/ProfileStore.h"

#include "common/ProfileReader.h"
#include "common/ProfileText.h"
#include "tools/mic/SmallFiles.h"
#include "tools/mic/MicError.h"

namespace qen::mic
{
namespace
{
    /** A profile file is a few kilobytes; anything much larger is not one. */
    constexpr size_t mostBytes = 1 << 20;
} // namespace

NoiseProfile ProfileStore::load (const std::string& path)
{
    return parse (readSmallFile (path, mostBytes, "noise profile"), path);
}

NoiseProfile ProfileStore::parse (std::string_view bytes, const std::string& path)
{
    const auto reading = state::readProfileData (bytes.data(), bytes.size());
    // Any verdict other than read is reported with the quoted path followed by the reader's own
    // explanation.
    if (reading.verdict != state::ProfileReading::Verdict::read)
        throw MicError (quoted (path) + " " + state::whyNotAProfile (reading));
    return reading.profile;
}

std::string ProfileStore::text (const NoiseProfile& profile)
{
    // The element uses the same tag and attribute names that readProfileData looks for, so a saved
    // file loads back.
    return std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<") + state::profileTag + " " + state::rateAttribute + "=\""
           + state::rateText (profile) + "\" " + state::magnitudesAttribute + "=\"" + state::magnitudesText (profile) + "\"/>\r\n";
}

void ProfileStore::save (const std::string& path, const NoiseProfile& profile)
{
    writeFileAtomically (path, text (profile));
}

} // namespace qen::mic
