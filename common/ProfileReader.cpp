/*
 * Checks a text against a strict subset of XML 1.0 well-formedness and picks the noise profile
 * element out of it. Each public entry first trims the text with documentOf. readDocument then
 * checks the bytes for UTF-8 validity and allowed characters before DocumentReader walks the
 * markup once, by recursive descent. The reader keeps only the root element and the root's first
 * child whose tag matches profileTag in any case. readProfileText takes the root if it is the
 * profile, else that child, and hands its two attributes to profileFromTexts. Element names are
 * views into the trimmed text, so that text must outlive the reader and its elements.
 */
#include "common/ProfileReader.h"

#include "common/ProfileText.h"

#include <optional>
#include <utility>
#include <vector>

namespace qen::state
{
namespace
{
    /** Deeper than any state the plug-in writes, and shallow enough for the stack. */
    constexpr int deepestNesting = 256;

    // These are XML's four white-space characters only. documentOf also strips form feeds and
    // vertical tabs before the first markup, but inside the document they are not white space, and
    // firstDisallowedCharacter refuses them.
    bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // Every byte from 0x80 up counts as a name character, so a multibyte UTF-8 name passes without
    // a check on which code point it encodes; isValidUtf8 has already refused malformed sequences
    // before any name is read.
    bool isNameStart (char c)
    {
        const auto u = (unsigned char) c;
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
    }

    bool isNameCharacter (char c) { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    bool equalsIgnoringCase (std::string_view a, std::string_view b)
    {
        // Folds ASCII letters only, so "noise_profile" matches an upper-case tag, while bytes
        // outside A to Z must match exactly.
        const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (lower (a[i]) != lower (b[i]))
                return false;
        return true;
    }

    /** A character XML allows, given its code point. */
    bool isXmlCharacter (uint32_t c)
    {
        // Tab, line feed and carriage return, then the three XML ranges, which leave out the other
        // controls, the surrogates, and U+FFFE and U+FFFF.
        return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
    }

    void appendUtf8 (std::string& out, uint32_t c)
    {
        // Only called with code points that isXmlCharacter accepted, so at most 0x10ffff and never
        // a surrogate. The four branches write one to four bytes; for example, U+00E9 gives 0xC3
        // 0xA9.
        if (c < 0x80)
            out += (char) c;
        else if (c < 0x800)
            out += { (char) (0xc0 | (c >> 6)), (char) (0x80 | (c & 0x3f)) };
        else if (c < 0x10000)
            out += { (char) (0xe0 | (c >> 12)), (char) (0x80 | ((c >> 6) & 0x3f)), (char) (0x80 | (c & 0x3f)) };
        else
            out += { (char) (0xf0 | (c >> 18)), (char) (0x80 | ((c >> 12) & 0x3f)), (char) (0x80 | ((c >> 6) & 0x3f)), (char) (0x80 | (c & 0x3f)) };
    }

    /** The first character XML does not allow in a valid UTF-8 text: a
        control character, U+FFFE or U+FFFF; or npos.
    */
    size_t firstDisallowedCharacter (std::string_view text)
    {
        // Runs after isValidUtf8, so a byte scan is enough: a byte below 0x20 is always a whole
        // character, and the two refused noncharacters have one fixed encoding each.
        for (size_t i = 0; i < text.size(); ++i)
        {
            const auto c = (unsigned char) text[i];
            // Refuses bytes below 0x20 other than tab, LF and CR. DEL and the C1 controls pass, as
            // XML 1.0 allows them.
            if (c < 0x20 && ! isSpace ((char) c))
                return i;
            // U+FFFE and U+FFFF encode as EF BF BE and EF BF BF; masking the third byte with 0xfe
            // matches both.
            if (c == 0xef && i + 2 < text.size() && (unsigned char) text[i + 1] == 0xbf && ((unsigned char) text[i + 2] & 0xfe) == 0xbe)
                return i;
        }
        return std::string_view::npos;
    }

    // Holds what is kept of an element: its name as a view into the document text, and each
    // attribute with its value already expanded, with references replaced and white space
    // normalised.
    struct Element
    {
        std::string_view name;
        std::vector<std::pair<std::string_view, std::string>> attributes;

        const std::string* attribute (std::string_view wanted) const
        {
            // Linear search; readElement also uses it to catch an attribute name given twice.
            for (const auto& [name, value] : attributes)
                if (name == wanted)
                    return &value;
            return nullptr;
        }
    };

    /** One pass over a document by the rules in the header. */
    class DocumentReader
    {
    public:
        // The text is viewed, not copied, so it must outlive the reader and the Elements it fills.
        explicit DocumentReader (std::string_view documentText) : text (documentText) {}

        /** True for a document that follows the rules; else `problem` says why. */
        bool read()
        {
            skipSpace();
            // A declaration is recognised only as "<?xml" followed by white space, so
            // "<?xml-stylesheet" falls through to readMisc and fails as a processing instruction.
            // The declaration's content is not checked: everything up to the first "?>" is passed
            // over.
            if (startsWith ("<?xml") && at + 5 < text.size() && isSpace (text[at + 5]) && ! readDeclaration())
                return false;
            if (! readMisc())
                return false;
            // readMisc stops at anything that is not a comment, so stray text or the end of the
            // text arrives here.
            if (at == text.size() || text[at] != '<')
                return fail ("no root element");
            if (! readElement (0))
                return false;
            if (! readMisc())
                return false;
            // Returns true at the end of the text; otherwise it records the failure and returns
            // false.
            return at == text.size() || fail ("text after the root element");
        }

        std::string problem;
        Element root;
        std::optional<Element> profileChild;

    private:
        // Keeps only the first reason given. The byte offset counts from the trimmed text that
        // documentOf returned, after any byte-order mark and leading white space.
        bool fail (const std::string& why)
        {
            if (problem.empty())
                problem = why + " at byte " + std::to_string (at);
            return false;
        }

        bool startsWith (std::string_view s) const { return text.substr (at).starts_with (s); }

        void skipSpace()
        {
            while (at < text.size() && isSpace (text[at]))
                ++at;
        }

        bool readDeclaration()
        {
            const auto end = text.find ("?>", at);
            if (end == std::string_view::npos)
                return fail ("an unfinished XML declaration");
            at = end + 2;
            return true;
        }

        /** White space and comments, outside the root. */
        bool readMisc()
        {
            for (;;)
            {
                skipSpace();
                if (startsWith ("<!--"))
                {
                    if (! readComment())
                        return false;
                }
                else if (startsWith ("<?"))
                    return fail ("a processing instruction");
                else if (startsWith ("<!"))
                    return fail ("a document type declaration");
                else
                    return true;
            }
        }

        bool readComment()
        {
            const auto start = at + 4;
            // The first "--" after "<!--" must end the comment, since XML allows no "--" inside
            // one. So "<!-- a -- b -->" fails, with the offset moved to that "--".
            const auto dashes = text.find ("--", start);
            if (dashes == std::string_view::npos)
                return fail ("an unfinished comment");
            if (dashes + 2 >= text.size() || text[dashes + 2] != '>')
            {
                at = dashes;
                return fail ("'--' inside a comment");
            }
            at = dashes + 3;
            return true;
        }

        bool readName (std::string_view& name)
        {
            const auto start = at;
            if (at == text.size() || ! isNameStart (text[at]))
                return fail ("a name expected");
            while (at < text.size() && isNameCharacter (text[at]))
                ++at;
            name = text.substr (start, at - start);
            return true;
        }

        /** After '&': one of the five named entities or a character reference. */
        bool readReference (std::string& out)
        {
            // The reference runs to the next ';' anywhere ahead, so an '&' with none after it
            // fails. The text between must be one of the named entities or '#' followed by digits.
            const auto end = text.find (';', at);
            if (end == std::string_view::npos)
                return fail ("an '&' that starts no reference");
            const auto name = text.substr (at + 1, end - at - 1);
            static constexpr std::pair<std::string_view, char> named[] = { { "lt", '<' }, { "gt", '>' }, { "amp", '&' }, { "quot", '"' }, { "apos", '\'' } };
            for (const auto& [entity, character] : named)
                if (name == entity)
                {
                    out += character;
                    at = end + 1;
                    return true;
                }

            const bool hex = name.starts_with ("#x");
            const auto digits = name.substr (hex ? 2 : 1);
            if (! name.starts_with ("#") || digits.empty())
                return fail ("an unknown entity");
            uint32_t code = 0;
            for (const char d : digits)
            {
                // Accepts decimal digits, or with "#x" hex digits in either case; anything else
                // gives -1.
                const int value = d >= '0' && d <= '9' ? d - '0' : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10 : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
                // Checking before the multiply stops the growth once past the largest code point,
                // so code cannot overflow: it reaches at most 0x10ffff * 16 + 15, and the next
                // digit fails. For example, "&#x1F600;" gives 0x1F600, which appendUtf8 writes as
                // four bytes.
                if (value < 0 || code > 0x10ffff)
                    return fail ("a bad character reference");
                code = code * (hex ? 16 : 10) + (uint32_t) value;
            }
            if (! isXmlCharacter (code))
                return fail ("a character reference to a character XML does not allow");
            appendUtf8 (out, code);
            at = end + 1;
            return true;
        }

        bool readAttributeValue (std::string& value)
        {
            // Called at the opening quote, which is remembered so that the other kind of quote may
            // appear inside, as in "it's".
            const char quote = text[at++];
            for (;;)
            {
                if (at == text.size())
                    return fail ("an unfinished attribute value");
                const char c = text[at];
                if (c == quote)
                {
                    ++at;
                    return true;
                }
                if (c == '<')
                    return fail ("'<' inside an attribute value");
                if (c == '&')
                {
                    if (! readReference (value))
                        return false;
                    continue;
                }
                // Attribute-value normalisation: white space becomes a space.
                value += isSpace (c) ? ' ' : c;
                ++at;
            }
        }

        /** At '<': an element and everything inside it. */
        bool readElement (int depth)
        {
            // Bounds the recursion between readElement and readContent, so a deeply nested text
            // fails instead of exhausting the stack.
            if (depth >= deepestNesting)
                return fail ("elements nested too deep");
            ++at;
            Element element;
            if (! readName (element.name))
                return false;

            for (;;)
            {
                // Records where this pass started, so an attribute name that follows the tag name
                // or the previous value with no white space between them is caught below.
                const auto before = at;
                skipSpace();
                if (startsWith ("/>"))
                {
                    at += 2;
                    // An empty-element tag has no content and no end tag, so the element is kept
                    // at once.
                    keep (std::move (element), depth);
                    return true;
                }
                if (startsWith (">"))
                {
                    ++at;
                    break;
                }
                if (at == before)
                    return fail ("white space expected between attributes");
                std::string_view name;
                if (! readName (name))
                    return false;
                // Only exact names count as duplicates here; names that differ in case are both
                // kept.
                if (element.attribute (name) != nullptr)
                    return fail ("the attribute '" + std::string (name) + "' given twice");
                skipSpace();
                if (! startsWith ("="))
                    return fail ("'=' expected after an attribute's name");
                ++at;
                skipSpace();
                if (at == text.size() || (text[at] != '"' && text[at] != '\''))
                    return fail ("a quoted attribute value expected");
                std::string value;
                if (! readAttributeValue (value))
                    return false;
                element.attributes.emplace_back (name, std::move (value));
            }

            // The name is taken before the element is moved into keep. It views the document text,
            // so it stays valid after the move.
            const auto name = element.name;
            keep (std::move (element), depth);
            // readContent stops at "</" without consuming it; readEndTag skips those two bytes.
            return readContent (depth) && readEndTag (name);
        }

        void keep (Element&& element, int depth)
        {
            // The root is kept whole, and is stored before its content is read. Among the root's
            // children, only the first with the profile tag is kept; later matches and deeper
            // elements are checked and then dropped.
            if (depth == 0)
                root = std::move (element);
            else if (depth == 1 && ! profileChild && equalsIgnoringCase (element.name, profileTag))
                profileChild = std::move (element);
        }

        bool readContent (int depth)
        {
            // Text and references in content are checked but their values are dropped; this one
            // buffer is reused for each reference.
            std::string ignored;
            for (;;)
            {
                if (at == text.size())
                    return fail ("an element that is never closed");
                if (startsWith ("</"))
                    return true;
                if (startsWith ("<!--"))
                {
                    if (! readComment())
                        return false;
                }
                else if (startsWith ("<![CDATA["))
                {
                    // CDATA content is passed over unread; the search for its end starts after the
                    // nine bytes of "<![CDATA[".
                    const auto end = text.find ("]]>", at + 9);
                    if (end == std::string_view::npos)
                        return fail ("an unfinished CDATA section");
                    at = end + 3;
                }
                else if (startsWith ("<?"))
                    return fail ("a processing instruction");
                else if (startsWith ("<!"))
                    return fail ("a declaration inside an element");
                else if (startsWith ("<"))
                {
                    if (! readElement (depth + 1))
                        return false;
                }
                else if (startsWith ("&"))
                {
                    // Runs the reference through the same checks as in attribute values, so a bad
                    // entity in text fails the document too.
                    ignored.clear();
                    if (! readReference (ignored))
                        return false;
                }
                else if (startsWith ("]]>"))
                    return fail ("']]>' in text");
                else
                    ++at;
            }
        }

        // The end tag must repeat the start tag's name exactly, case included, unlike the
        // case-blind profile match. White space is allowed only before the '>'.
        bool readEndTag (std::string_view name)
        {
            at += 2;
            std::string_view closing;
            if (! readName (closing))
                return false;
            if (closing != name)
                return fail ("'" + std::string (name) + "' closed as '" + std::string (closing) + "'");
            skipSpace();
            if (! startsWith (">"))
                return fail ("'>' expected");
            ++at;
            return true;
        }

        std::string_view text;
        // The byte offset into text: every read advances it, and fail reports it.
        size_t at = 0;
    };

    /** The text up to its first zero byte, without what the plug-in has
        always passed over before it: a byte-order mark (editors on some
        systems add one), then ASCII white space, form feeds and vertical
        tabs included.
    */
    std::string_view documentOf (std::string_view text)
    {
        // A zero byte ends the text, so bytes after it are ignored. Then one UTF-8 byte-order mark
        // is removed, then leading ASCII white space. For example, a byte-order mark, a form feed
        // and a space before "<a/>" all go, leaving "<a/>". A blank text becomes an empty view.
        text = text.substr (0, text.find ('\0'));
        constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";
        if (text.starts_with (byteOrderMark))
            text.remove_prefix (byteOrderMark.size());
        const auto start = text.find_first_not_of (" \t\n\r\v\f");
        return start == std::string_view::npos ? std::string_view() : text.substr (start);
    }

    std::string problemWithCharacters (std::string_view text)
    {
        // An empty or all-blank text reaches here empty and is reported as "no text".
        if (text.empty())
            return "no text";
        if (! isValidUtf8 (text))
            return "not UTF-8";
        if (const auto at = firstDisallowedCharacter (text); at != std::string_view::npos)
            return "a character XML does not allow at byte " + std::to_string (at);
        return {};
    }


    /** Reads the document in a text: empty when it follows the rules, else why not. */
    std::string readDocument (std::string_view text, DocumentReader& document)
    {
        // The byte-level checks run before parsing, so the reader can rely on valid UTF-8 and on
        // allowed characters only.
        if (auto problem = problemWithCharacters (text); ! problem.empty())
            return problem;
        return document.read() ? std::string() : document.problem;
    }
} // namespace

// Applies the same trimming and checks as readProfileText, but does not look for a profile
// element.
std::string problemWithText (std::string_view text)
{
    text = documentOf (text);
    DocumentReader document (text);
    return readDocument (text, document);
}

ProfileReading readProfileText (std::string_view text)
{
    // The verdict starts as notXml, so the early return below, taken when there is a problem,
    // carries that verdict.
    ProfileReading reading;
    text = documentOf (text);
    DocumentReader document (text);
    reading.problem = readDocument (text, document);
    if (! reading.problem.empty())
        return reading;

    // The root wins when it is itself the profile, as in a profile file; otherwise the first
    // matching child of the root is used, as in a saved state. A profile nested deeper is not
    // found.
    const auto* element = equalsIgnoringCase (document.root.name, profileTag) ? &document.root : document.profileChild ? &*document.profileChild : nullptr;
    if (element == nullptr)
    {
        reading.verdict = ProfileReading::Verdict::noProfileElement;
        return reading;
    }

    const auto* rate = element->attribute (rateAttribute);
    const auto* magnitudes = element->attribute (magnitudesAttribute);
    // A missing rate makes the profile unusable. Missing magnitudes are passed on as an empty
    // text, and profileFromTexts judges that text.
    const auto profile = rate != nullptr ? profileFromTexts (*rate, magnitudes != nullptr ? *magnitudes : std::string()) : std::nullopt;
    reading.verdict = profile ? ProfileReading::Verdict::read : ProfileReading::Verdict::unusable;
    if (profile)
        reading.profile = *profile;
    return reading;
}

std::string whyNotAProfile (const ProfileReading& reading)
{
    // A reading with the read verdict falls through to the empty string.
    switch (reading.verdict)
    {
        case ProfileReading::Verdict::notXml:
            return "is not a noise profile (not an XML text: " + reading.problem + ")";
        case ProfileReading::Verdict::noProfileElement:
            return std::string ("is not a noise profile (expected a ") + profileTag + " element)";
        case ProfileReading::Verdict::unusable:
            return "holds an unusable noise profile (it needs a positive sampleRate and " + std::to_string (numBins) + " magnitudes of 0 or more)";
        case ProfileReading::Verdict::read:
            break;
    }
    return {};
}

ProfileReading readProfileData (const void* data, size_t sizeInBytes)
{
    // Bytes that carry the framework's state header give the text inside it; any other bytes are
    // read as text directly. Null data becomes an empty view and so reads as "no text".
    if (const auto text = textFromState (data, sizeInBytes))
        return readProfileText (*text);
    return readProfileText (std::string_view (static_cast<const char*> (data), data != nullptr ? sizeInBytes : 0));
}

} // namespace qen::state
