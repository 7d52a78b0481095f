#pragma once

#include "tools/render/AudioStream.h"
#include "tools/render/files/InputFile.h"
#include "tools/render/files/SoundFile.h"

#include <limits>

namespace qen::render
{

/** A stretch of an audio file, read block by block. */
class FileSource final : public AudioSource
{
public:
    /** A stretch of an open file from `start`; with no length, everything
        to the end of the file, however long the header says it is (a
        compressed file's count may be an estimate).
    */
    explicit FileSource (std::shared_ptr<const InputFile> file, int64_t start = 0, int64_t length = -1)
        : reader (std::move (file))
        , expected (length < 0 ? reader.info().numFrames - start : std::min (length, reader.info().numFrames - start))
        , remaining (length < 0 ? std::numeric_limits<int64_t>::max() : expected)
    {
        if (start > 0)
            reader.seek (start);
    }

    /** The same, opening the file first. */
    explicit FileSource (const juce::File& file, int64_t start = 0, int64_t length = -1)
        : FileSource (InputFile::open (file), start, length)
    {
    }

    int numChannels() const override { return reader.info().numChannels; }
    int64_t expectedLength() const override { return expected; }
    const AudioFileInfo& info() const noexcept { return reader.info(); }
    const SoundFileReader& file() const noexcept { return reader; }

    int read (juce::AudioBuffer<float>& block, int numFrames) override
    {
        // The reader gives fewer frames only at the end of the file.
        const int got = reader.read (block, (int) std::min<int64_t> (numFrames, remaining));
        remaining = got > 0 ? remaining - got : 0;
        return got;
    }

private:
    SoundFileReader reader;
    int64_t expected;
    int64_t remaining;
};

/** Writes every block into a sound file. */
class FileSink final : public AudioSink
{
public:
    explicit FileSink (SoundFileWriter& writerToUse)
        : writer (writerToUse)
    {
    }

    void write (const juce::AudioBuffer<float>& block, int startSample, int numFrames) override
    {
        writer.write (block, startSample, numFrames);
    }

private:
    SoundFileWriter& writer;
};

} // namespace qen::render
