#pragma once

#include "plugin/PluginProcessor.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace test
{

/** Sine of the given amplitude; frequency in cycles per sample. */
std::vector<float> sine (int numSamples, double cyclesPerSample, float amplitude, double phase = 0.0);

/** Uniform white noise in [-amplitude, amplitude] from a fixed seed. */
std::vector<float> whiteNoise (int numSamples, float amplitude, uint32_t seed);

std::vector<float> silence (int numSamples);

/** A stereo recording at 48 kHz, per channel: hiss and hum, alone for the
    first third, then under a tone that comes and goes (another on each
    channel).
*/
std::vector<std::vector<float>> hissHumAndTones (int numSamples = 96000);

/** A processor prepared at the given rate with mono or stereo buses. */
std::unique_ptr<VazezavProcessor> makePrepared (double sampleRate = 48000.0, int numChannels = 2, int blockSize = 512);

/** The noise profile the processor holds now, as a vector to compare. */
std::vector<float> profileOf (const VazezavProcessor&);

/** How one block is handed to the processor; by default processBlock. */
using BlockCall = std::function<void (juce::AudioProcessor&, juce::AudioBuffer<float>& block, juce::MidiBuffer&, int startSample)>;

/** Runs a processor (the plug-in's own, or a hosted instance) over
    per-channel signals, cut into blocks of blockSize, and returns the
    output, channel by channel.
*/
std::vector<std::vector<float>> process (juce::AudioProcessor&, const std::vector<std::vector<float>>& input, int blockSize,
                                         const BlockCall& call = {});

} // namespace test
