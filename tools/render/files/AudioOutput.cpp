/*
 * Writes a rendered audio output either into a file, through an offline::AtomicOutput and an
 * encoding chosen from the target's extension, or down standard output through a pipe writer; the
 * one sink hands every block to the sound file writer.
 */
#include "tools/render/files/AudioOutput.h"

#include "tools/render/files/FilePath.h"
#include "tools/render/files/PipeFile.h"

#include <sndfile.h>
#include <unistd.h>

namespace qen::render
{

AudioOutput::AudioOutput (const juce::File& target, const AudioFileInfo& input, bool floatRequested, bool dither,
                          const TextMetadata& metadata)
    : encoding (OutputFormats::choose (target.getFileExtension(), input, floatRequested, dither))
    , atomicFile (std::in_place, pathOf (target))
    , writer (atomicFile->descriptor(), target, encoding, input.sampleRate, input.numChannels, metadata)
    , fileSink (writer)
{
}

AudioOutput::AudioOutput (const juce::String& streamType, const AudioFileInfo& input, bool floatRequested, bool dither,
                          const TextMetadata& metadata)
    : encoding (OutputFormats::chooseForStream (streamType, input, floatRequested, dither))
    , writer (std::make_unique<PipeWriter> (STDOUT_FILENO), "standard output", encoding, input.sampleRate, input.numChannels, metadata)
    , fileSink (writer)
{
}

void AudioOutput::commit()
{
    // The writer is closed first, so every byte is in the temporary file before that file is put
    // in place.
    writer.close();
    if (atomicFile)
        atomicFile->commit();
}

juce::String AudioOutput::name() const { return atomicFile ? fileOf (atomicFile->target()).getFileName() : "standard output"; }

juce::String AudioOutput::streamTypeFor (const AudioFileInfo& input)
{
    switch (input.format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_W64: return "w64";
        case SF_FORMAT_AU: return "au";
        case SF_FORMAT_FLAC: return "flac";
        default: return "wav";
    }
}

} // namespace qen::render
