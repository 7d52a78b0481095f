#pragma once

#include <juce_core/juce_core.h>

namespace qen::render
{

/** One output file, written under a temporary name in its destination
    folder and put in place only when complete: flushed to disk, closed with
    its result checked, then renamed over the target in a single rename(), so
    an existing file is only ever replaced by a complete new one. Until
    commit() succeeds, the destructor removes the temporary file; an
    interrupted process removes it too (see Interruption).
*/
class AtomicOutput
{
public:
    /** Creates the temporary file; throws a RenderError when the folder
        cannot take it.
    */
    explicit AtomicOutput (const juce::File& target);
    ~AtomicOutput();

    AtomicOutput (const AtomicOutput&) = delete;
    AtomicOutput& operator= (const AtomicOutput&) = delete;

    int descriptor() const noexcept { return fd; }
    const juce::File& target() const noexcept { return finalFile; }

    /** Appends bytes, throwing on any error. */
    void write (const void* data, size_t size);

    /** Flushes, closes and renames into place; throws on any failure, and
        then the target is as it was.
    */
    void commit();

private:
    juce::File finalFile;
    juce::File temporary;
    int fd = -1;
    int interruptionSlot = -1;

    void discard() noexcept;
};

/** True when both paths name the same file on disk, through links and
    relative paths; false when either does not exist.
*/
bool isSameFile (const juce::File&, const juce::File&);

} // namespace qen::render
