// processBlock throughput at 48 kHz with default parameters, reported as the
// real-time factor: seconds of audio processed per second of CPU.

#include "dsp/NoiseReducer.h"
#include "dsp/SimpleFFT.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

std::unique_ptr<VazezavProcessor> prepared (int numChannels, int blockSize)
{
    auto processor = std::make_unique<VazezavProcessor>();
    processor->prepareWithChannels (numChannels, rate, blockSize);
    return processor;
}

void fillNoise (juce::AudioBuffer<float>& buffer)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            buffer.setSample (ch, s, dist (rng));
}

void processBlock (benchmark::State& state)
{
    const auto numChannels = (int) state.range (0);
    const auto blockSize = (int) state.range (1);
    auto processor = prepared (numChannels, blockSize);
    juce::AudioBuffer<float> source (numChannels, blockSize), buffer (numChannels, blockSize);
    fillNoise (source);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["realtime_x"] = benchmark::Counter ((double) blockSize / rate, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK (processBlock)
    ->ArgNames ({ "channels", "block" })
    ->ArgsProduct ({ { 2, 1 }, { 64, 512, 4096 } })
    ->Unit (benchmark::kMicrosecond);

// The engine on a recording rather than one block played again and again:
// 20 s of stereo noise with tones, each block fresh from memory, as the
// offline tool feeds it. The tool's own overhead is measured against this.
void processRecording (benchmark::State& state)
{
    constexpr int blockSize = 512;
    constexpr int length = (int) (20 * rate);
    auto processor = prepared (2, blockSize);
    juce::AudioBuffer<float> recording (2, length), block (2, blockSize);
    fillNoise (recording);
    for (int s = 0; s < length; ++s)
        for (int ch = 0; ch < 2; ++ch)
            recording.getWritePointer (ch)[s] += 0.2f * (float) std::sin (s * (ch == 0 ? 0.0576 : 0.0863));
    juce::MidiBuffer midi;

    for (auto _ : state)
        for (int start = 0; start < length; start += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, recording, ch, start, blockSize);
            processor->processBlock (block, midi);
            benchmark::DoNotOptimize (block.getReadPointer (0));
        }

    state.counters["realtime_x"] = benchmark::Counter ((double) length / rate, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK (processRecording)->Unit (benchmark::kMillisecond);

// The two gain rules side by side on the engine alone: 20 s of stereo noise
// with tones, after a profile was learned from its first second, in 512-sample
// blocks. mode 0: the gate, 1: the smooth rule.
void gainRule (benchmark::State& state)
{
    constexpr int blockSize = 512;
    constexpr int length = (int) (20 * rate);
    std::vector<float> recording[2];
    std::mt19937 rng (1);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    for (int ch = 0; ch < 2; ++ch)
    {
        recording[ch].resize ((size_t) length);
        for (int s = 0; s < length; ++s)
            recording[ch][(size_t) s] = noise (rng) + (s > rate * 2 ? 0.2f * (float) std::sin (s * (ch == 0 ? 0.0576 : 0.0863)) : 0.0f);
    }

    qen::NoiseReducer engine;
    engine.prepare (rate, 2, false);
    engine.setParameters (70.0f, 40.0f);
    engine.setMode (state.range (0) == 1 ? qen::GainMode::smooth : qen::GainMode::gate);
    std::vector<float> block[2] = { std::vector<float> (blockSize), std::vector<float> (blockSize) };
    float* channels[2] = { block[0].data(), block[1].data() };
    const auto play = [&]
    {
        for (int start = 0; start + blockSize <= length; start += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (recording[ch].begin() + start, blockSize, block[ch].begin());
            engine.process (channels, 2, blockSize, false);
            benchmark::DoNotOptimize (block[0].data());
        }
    };
    engine.requestLearning (qen::NoiseReducer::learningFramesFor (rate));
    play();

    for (auto _ : state)
        play();

    state.counters["realtime_x"] = benchmark::Counter ((double) length / rate, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK (gainRule)->ArgName ("mode")->DenseRange (0, 1)->Unit (benchmark::kMillisecond);

// What bypass costs per 512-sample stereo block. The engine keeps running
// while bypassed (the dry signal comes out of its input ring), so a steady
// bypass costs what processing costs; a block that crosses over adds one mix
// per sample over a hop. mode 0: processed, 1: bypassed, 2: switched every
// block (each block holds a 256-sample crossfade).
void bypassCost (benchmark::State& state)
{
    constexpr int blockSize = 512;
    const auto mode = state.range (0);
    auto processor = prepared (2, blockSize);
    auto* bypass = processor->apvts.getRawParameterValue ("bypass");
    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    fillNoise (source);
    juce::MidiBuffer midi;
    bool on = mode == 1;

    for (auto _ : state)
    {
        if (mode == 2)
            on = ! on;
        bypass->store (on ? 1.0f : 0.0f);
        buffer.makeCopyOf (source, true);
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["realtime_x"] = benchmark::Counter ((double) blockSize / rate, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK (bypassCost)->ArgName ("mode")->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);

// The cost is bursty: every fourth 64-sample block holds a hop for both
// channels. Reports the slowest single block over ten seconds of audio, and
// the 99.9th percentile (less exposed to the scheduler), as fractions of the
// block's 1.33 ms deadline.
void worstBlockAgainstDeadline (benchmark::State& state)
{
    constexpr int blockSize = 64;
    constexpr int numBlocks = (int) (10 * rate) / blockSize;
    const double deadline = blockSize / rate;
    auto processor = prepared (2, blockSize);
    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    fillNoise (source);
    juce::MidiBuffer midi;
    std::vector<double> seconds;
    seconds.reserve ((size_t) numBlocks * 4);

    for (auto _ : state)
    {
        for (int block = 0; block < numBlocks; ++block)
        {
            buffer.makeCopyOf (source, true);
            const auto start = std::chrono::steady_clock::now();
            processor->processBlock (buffer, midi);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            seconds.push_back (took.count());
        }
    }

    std::sort (seconds.begin(), seconds.end());
    const double worst = seconds.back();
    const double p999 = seconds[(size_t) ((double) (seconds.size() - 1) * 0.999)];
    state.counters["worst_block_us"] = worst * 1e6;
    state.counters["worst_of_deadline"] = worst / deadline;
    state.counters["p99.9_of_deadline"] = p999 / deadline;
}

BENCHMARK (worstBlockAgainstDeadline)->Iterations (3)->Unit (benchmark::kMillisecond);

void fft1024 (benchmark::State& state)
{
    double sourceRe[1024], sourceIm[1024], re[1024], im[1024];
    std::mt19937_64 rng (3);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    for (int i = 0; i < 1024; ++i)
        sourceRe[i] = dist (rng), sourceIm[i] = dist (rng);

    for (auto _ : state)
    {
        std::copy (std::begin (sourceRe), std::end (sourceRe), re);
        std::copy (std::begin (sourceIm), std::end (sourceIm), im);
        qen::SimpleFFT::forward (re, im, 1024);
        benchmark::ClobberMemory();
    }
}

BENCHMARK (fft1024)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    std::printf ("sizeof(VazezavProcessor) = %zu bytes\n", sizeof (VazezavProcessor));

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
