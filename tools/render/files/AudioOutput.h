#pragma once

#include "offline/AtomicOutput.h"
#include "tools/render/files/FileStreams.h"
#include "tools/render/files/SoundFile.h"

#include <optional>

namespace qen::render
{

/** An audio output being written: into a temporary file that is put in
    place when it is complete, or down standard output.
*/
class AudioOutput
{
public:
    /** A file; its extension says its type. */
    AudioOutput (const juce::File& target, const AudioFileInfo& input, bool floatRequested, bool dither, const TextMetadata&);

    /** Standard output, as `streamType` says ("wav", "w64", "au", "flac" or "raw"). */
    AudioOutput (const juce::String& streamType, const AudioFileInfo& input, bool floatRequested, bool dither, const TextMetadata&);

    /** Finishes the output and, for a file, puts it in place. */
    void commit();

    /** What standard output carries when nothing names a type: the input's
        type where a stream can carry it, otherwise WAV.
    */
    static juce::String streamTypeFor (const AudioFileInfo& input);

    /** Its file name, or "standard output". */
    juce::String name() const;

    /** The file being written, if it is one. */
    const std::optional<offline::AtomicOutput>& file() const noexcept { return atomicFile; }

    OutputEncoding encoding;
    AudioSink& sink() noexcept { return fileSink; }

private:
    std::optional<offline::AtomicOutput> atomicFile;
    SoundFileWriter writer;
    FileSink fileSink;
};

} // namespace qen::render
