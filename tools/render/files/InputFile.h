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

    ~InputFile();

    InputFile (const InputFile&) = delete;
    InputFile& operator= (const InputFile&) = delete;

    const juce::File& file() const noexcept { return path; }
    int descriptor() const noexcept { return fd; }

    /** Its size in bytes now. */
    int64_t size() const;

private:
    InputFile (const juce::File&, int descriptor);

    juce::File path;
    int fd;
};

} // namespace qen::render
