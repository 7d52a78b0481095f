/*
 * Builds test signals (sine, seeded noise, silence and a stereo hiss, hum and tone mix) and feeds
 * per-channel signals through an AudioProcessor block by block. It copies each block in, hands it
 * to processBlock or a caller-given BlockCall, and copies the result out.
 */
#include "test_utils/Signals.h"

#include <cmath>
#include <random>

namespace test
{

std::vector<float> sine (int numSamples, double cyclesPerSample, float amplitude, double phase)
{
    std::vector<float> out ((size_t) numSamples);

    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = amplitude * (float) std::sin (2.0 * M_PI * cyclesPerSample * i + phase);

    return out;
}

std::vector<float> whiteNoise (int numSamples, float amplitude, uint32_t seed)
{
    // A fixed seed gives the same samples each time with the same standard library.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> out ((size_t) numSamples);

    for (auto& x : out)
        x = dist (rng);

    return out;
}

std::vector<float> silence (int numSamples) { return std::vector<float> ((size_t) numSamples, 0.0f); }

std::vector<std::vector<float>> hissHumAndTones (int numSamples)
{
    constexpr double rate = 48000.0;
    // The two seeds differ, so the channels carry different hiss.
    auto left = whiteNoise (numSamples, 0.05f, 201);
    auto right = whiteNoise (numSamples, 0.05f, 202);
    const auto hum = sine (numSamples, 50.0 / rate, 0.05f);
    const auto toneA = sine (numSamples, 440.0 / rate, 0.3f);
    const auto toneB = sine (numSamples, 1250.0 / rate, 0.2f);

    for (size_t i = 0; i < (size_t) numSamples; ++i)
    {
        // Tones sound after the first third, in alternate 12000-sample stretches (0.25 s at 48
        // kHz). With 96000 samples they play at 32001–35999, 48000–59999 and 72000–83999.
        const bool playing = i > (size_t) numSamples / 3 && (i / 12000) % 2 == 0;
        left[i] += hum[i] + (playing ? toneA[i] : 0.0f);
        right[i] += hum[i] + (playing ? toneB[i] : 0.0f);
    }

    return { left, right };
}

std::vector<float> profileOf (const VazezavProcessor& processor)
{
    const auto profile = processor.getNoiseProfile();
    return { profile.begin(), profile.end() };
}

std::unique_ptr<VazezavProcessor> makePrepared (double sampleRate, int numChannels, int blockSize)
{
    auto processor = std::make_unique<VazezavProcessor>();
    // Gives null when prepareWithChannels refuses the layout or rate.
    return processor->prepareWithChannels (numChannels, sampleRate, blockSize) ? std::move (processor) : nullptr;
}

std::vector<std::vector<float>> process (juce::AudioProcessor& processor, const std::vector<std::vector<float>>& input, int blockSize,
                                         const BlockCall& call)
{
    const int numChannels = (int) input.size();
    // Requires at least one channel, and takes every channel to be as long as the first.
    const int length = (int) input.front().size();
    std::vector<std::vector<float>> output (input.size(), std::vector<float> ((size_t) length));

    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        // The last block is shorter: 1000 samples in blocks of 512 give 512, then 488.
        buffer.setSize (numChannels, n, false, false, true);

        for (int ch = 0; ch < numChannels; ++ch)
            buffer.copyFrom (ch, 0, input[(size_t) ch].data() + start, n);

        if (call)
            call (processor, buffer, midi, start);
        else
            processor.processBlock (buffer, midi);
        // Cleared so events produced in one block are not passed into the next.
        midi.clear();

        for (int ch = 0; ch < numChannels; ++ch)
            std::copy_n (buffer.getReadPointer (ch), n, output[(size_t) ch].begin() + start);
    }

    return output;
}

} // namespace test
