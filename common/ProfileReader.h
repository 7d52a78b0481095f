#pragma once

#include "dsp/NoiseProfile.h"

#include <string>
#include <string_view>

/** The one reader of profile texts: the render tool's profile files, the
    plug-in's saved state, vazezav-mic, the Python module and the web package
    all take a profile through it, so that a text gets the same verdict and
    the same numbers everywhere.

    The text is XML 1.0 as its well-formedness rules define it, with only the
    markup the plug-in writes: an optional byte-order mark, white space
    (before the first markup, form feeds and vertical tabs too, as the
    plug-in has always passed over them), an XML declaration, comments, one
    root element, and after it comments and
    white space only. Inside the root: elements, attributes (each name once),
    text, the five named entities and character references, CDATA and
    comments. No document type declaration (nothing to expand) and no
    processing instruction.

    The profile is the root element, as a profile file holds it, or the
    root's first child of that name, as a saved state holds it; the tag is
    matched in any case, as the plug-in has always matched it, and the
    attributes as they are spelled:

        <NOISE_PROFILE sampleRate="48000" magnitudes="0.0123 0.0456 ..."/>
*/
namespace qen::state
{

struct ProfileReading
{
    enum class Verdict
    {
        /** `profile` holds it. */
        read,
        /** Not a text of the form above: `problem` says what is wrong. */
        notXml,
        /** Well-formed, with no profile element where one belongs. */
        noProfileElement,
        /** The element is there, but its rate or magnitudes are unusable. */
        unusable
    };

    Verdict verdict = Verdict::notXml;
    NoiseProfile profile{};
    std::string problem;
};

/** Reads a text. It ends at its first zero byte, if any. */
ProfileReading readProfileText (std::string_view text);

/** Reads a file's or a state's bytes: the text in the form the framework's
    wrappers store a state (a magic number, the length, the text), or else
    the bytes as a text.
*/
ProfileReading readProfileData (const void* data, size_t sizeInBytes);

/** Why a reading gave no profile, after the name of what was read:
    "is not a noise profile (...)" or "holds an unusable noise profile (...)".
*/
std::string whyNotAProfile (const ProfileReading&);

/** Checks a text against the rules above without looking for a profile:
    empty when it follows them, else what is wrong.
*/
std::string problemWithText (std::string_view text);

} // namespace qen::state
