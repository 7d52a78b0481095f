#include "tools/mic/ProfileStore.h"

#include "common/ProfileText.h"
#include "tools/mic/SmallFiles.h"
#include "tools/mic/MicError.h"

#include <expat.h>

#include <cstring>
#include <memory>
#include <optional>

namespace qen::mic
{
namespace
{
    /** A profile file is a few kilobytes; anything much larger is not one. */
    constexpr size_t mostBytes = 1 << 20;

    /** What the parse saw of the elements that may hold the profile. */
    struct Found
    {
        int depth = 0;
        bool seen = false;
        std::optional<std::string> rate, magnitudes;
    };

    void startElement (void* data, const XML_Char* name, const XML_Char** attributes)
    {
        auto& found = *static_cast<Found*> (data);
        ++found.depth;

        // The root, or the root's first such child.
        if (found.seen || found.depth > 2 || std::strcmp (name, state::profileTag) != 0)
            return;

        found.seen = true;
        for (auto* a = attributes; *a != nullptr; a += 2)
        {
            if (std::strcmp (a[0], state::rateAttribute) == 0)
                found.rate = a[1];
            else if (std::strcmp (a[0], state::magnitudesAttribute) == 0)
                found.magnitudes = a[1];
        }
    }

    void endElement (void* data, const XML_Char*) { --static_cast<Found*> (data)->depth; }

    struct ParserDeleter
    {
        void operator() (XML_Parser parser) const { XML_ParserFree (parser); }
    };
} // namespace

NoiseProfile ProfileStore::load (const std::string& path)
{
    return parse (readSmallFile (path, mostBytes, "noise profile"), path);
}

NoiseProfile ProfileStore::parse (std::string_view bytes, const std::string& path)
{
    const auto notAProfile = [&] (const std::string& why) { return MicError (quoted (path) + " is not a noise profile (" + why + ")"); };

    if (const auto inState = state::textFromState (bytes.data(), bytes.size()))
        bytes = *inState;
    else if (const auto zero = bytes.find ('\0'); zero != std::string_view::npos)
        bytes = bytes.substr (0, zero);

    // Only the markup the plug-in writes: no document type (no entities to
    // expand), no processing instruction inside the root.
    if (bytes.empty() || ! state::isValidUtf8 (bytes) || ! state::hasOnlyPlainMarkup (bytes))
        throw notAProfile ("not a plain XML text");

    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));
    if (parser == nullptr)
        throw std::bad_alloc();

    Found found;
    XML_SetUserData (parser.get(), &found);
    XML_SetElementHandler (parser.get(), startElement, endElement);
    if (XML_Parse (parser.get(), bytes.data(), (int) bytes.size(), XML_TRUE) != XML_STATUS_OK)
        throw notAProfile (std::string ("XML error: ") + XML_ErrorString (XML_GetErrorCode (parser.get())));

    if (! found.seen)
        throw notAProfile (std::string ("expected a ") + state::profileTag + " element");

    const auto profile = found.rate ? state::profileFromTexts (*found.rate, found.magnitudes.value_or ("")) : std::nullopt;
    if (! profile)
        throw MicError (quoted (path) + " holds an unusable noise profile (it needs a positive sampleRate and "
                        + std::to_string (numBins) + " magnitudes of 0 or more)");
    return *profile;
}

std::string ProfileStore::text (const NoiseProfile& profile)
{
    return std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<") + state::profileTag + " " + state::rateAttribute + "=\""
           + state::rateText (profile) + "\" " + state::magnitudesAttribute + "=\"" + state::magnitudesText (profile) + "\"/>\r\n";
}

void ProfileStore::save (const std::string& path, const NoiseProfile& profile)
{
    writeFileAtomically (path, text (profile));
}

} // namespace qen::mic
