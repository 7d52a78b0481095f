#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qen::render
{

/** An input file opened once for a whole render. Every reader of the
    render (the noise finder's scan, the learning, the render itself and
    each of its pieces) reads this same open file, each from a position of
    its own, so a file that is replaced under the same name while it is read
    cannot give a render that is spliced from two files.
*/
class InputFile
{
public:
    /** Throws a RenderError naming the file when it is missing, a folder,
        unreadable or empty.
    */
    static std::shared_ptr<const InputFile> open (const juce::File&);

    /** The process's standard input: a pipe is read once, in order. */
    static std::shared_ptr<const InputFile> standardInput();

    ~InputFile();

    InputFile (const InputFile&) = delete;
    InputFile& operator= (const InputFile&) = delete;

    /** The file's path; empty for standard input. */
    const juce::File& file() const noexcept { return path; }
    int descriptor() const noexcept { return fd; }

    /** How messages name it: its quoted path, or "standard input". */
    std::string name() const;

    /** True for a pipe, socket or terminal: it can be read only once, in order. */
    bool isStream() const noexcept { return stream; }

    /** Its size in bytes now (0 for a stream). */
    int64_t size() const;

private:
    InputFile (const juce::File&, int descriptor, bool ownsDescriptor);

    juce::File path;
    int fd;
    bool owned;
    bool stream = false;
};

} // namespace qen::render
