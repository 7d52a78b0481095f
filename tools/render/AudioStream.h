#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace qen::render
{

/** Where blocks of audio come from: a file being read, a stretch of one, or
    a buffer in memory.
*/
class AudioSource
{
public:
    virtual ~AudioSource() = default;

    virtual int numChannels() const = 0;

    /** Frames this source will give in all, as far as is known up front. */
    virtual int64_t expectedLength() const = 0;

    /** Fills the block's first numChannels() channels from sample 0 with up
        to numFrames frames. Returns how many it gave: fewer only at the end.
    */
    virtual int read (juce::AudioBuffer<float>& block, int numFrames) = 0;
};

/** Where blocks of audio go: a file being written, or a buffer. */
class AudioSink
{
public:
    virtual ~AudioSink() = default;

    /** Takes numFrames frames of the block from startSample on. */
    virtual void write (const juce::AudioBuffer<float>& block, int startSample, int numFrames) = 0;
};

/** A stretch of a buffer in memory. */
class BufferSource final : public AudioSource
{
public:
    explicit BufferSource (const juce::AudioBuffer<float>& source, int64_t start = 0, int64_t length = -1)
        : buffer (source)
        , position (start)
        , end (length < 0 ? source.getNumSamples() : std::min<int64_t> (source.getNumSamples(), start + length))
    {
    }

    int numChannels() const override { return buffer.getNumChannels(); }
    int64_t expectedLength() const override { return end - position; }

    int read (juce::AudioBuffer<float>& block, int numFrames) override
    {
        const auto n = (int) std::min<int64_t> (numFrames, end - position);
        for (int ch = 0; ch < buffer.getNumChannels() && n > 0; ++ch)
            block.copyFrom (ch, 0, buffer, ch, (int) position, n);
        position += std::max (n, 0);
        return std::max (n, 0);
    }

private:
    const juce::AudioBuffer<float>& buffer;
    int64_t position, end;
};

/** Collects everything written into a buffer of a known length. */
class BufferSink final : public AudioSink
{
public:
    BufferSink (int numChannels, int length)
    {
        buffer.setSize (numChannels, length);
        buffer.clear();
    }

    void write (const juce::AudioBuffer<float>& block, int startSample, int numFrames) override
    {
        const auto n = std::min (numFrames, buffer.getNumSamples() - written);
        for (int ch = 0; ch < buffer.getNumChannels() && n > 0; ++ch)
            buffer.copyFrom (ch, written, block, ch, startSample, n);
        written += std::max (n, 0);
    }

    juce::AudioBuffer<float> buffer;

private:
    int written = 0;
};

} // namespace qen::render
