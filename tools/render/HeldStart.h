#pragma once

#include "tools/render/AudioStream.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace qen::render
{

/** A stream (standard input) is read once, in order. To learn the noise
    from a stretch of its start and still render that start, the start is
    held in memory; reading goes on from the stream after it.
*/
class HeldStart final : public AudioSource
{
public:
    explicit HeldStart (AudioSource& streamToRead)
        : stream (streamToRead)
    {
    }

    /** Reads and holds up to `frames` frames from the stream's start (fewer
        if it ends first). Only before anything else is read.
    */
    const juce::AudioBuffer<float>& hold (int frames)
    {
        held.setSize (stream.numChannels(), frames);
        held.setSize (stream.numChannels(), stream.read (held, frames), true);
        return held;
    }

    int numChannels() const override { return stream.numChannels(); }
    int64_t expectedLength() const override { return stream.expectedLength(); }

    int read (juce::AudioBuffer<float>& block, int numFrames) override
    {
        const int fromHeld = std::clamp (held.getNumSamples() - position, 0, numFrames);
        for (int ch = 0; ch < held.getNumChannels() && fromHeld > 0; ++ch)
            block.copyFrom (ch, 0, held, ch, position, fromHeld);
        position += fromHeld;
        if (fromHeld == numFrames)
            return fromHeld;

        juce::AudioBuffer<float> rest (block.getArrayOfWritePointers(), block.getNumChannels(), fromHeld, numFrames - fromHeld);
        return fromHeld + stream.read (rest, numFrames - fromHeld);
    }

    /** The most a stream's start may hold: 2^24 frames (87 s at 192 kHz). */
    static constexpr int mostFrames = 1 << 24;

private:
    AudioSource& stream;
    juce::AudioBuffer<float> held;
    int position = 0;
};

} // namespace qen::render
