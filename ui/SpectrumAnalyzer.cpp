/*
 * Draws a live spectrum of the audio the tap carries. Each timer tick copies the newest
 * analyzerFftSize samples from the AnalyzerTap ring that the audio thread fills, windows them and
 * transforms them. It then turns each bin's magnitude into a 0 to 1 level and eases the stored
 * levels toward it. paint then draws the levels as a curve on a log-frequency axis of three
 * decades from 20 Hz. The tap is read without a lock: the write count with acquire, the samples
 * relaxed. The levels persist from tick to tick, so the easing carries over.
 */
#include "ui/SpectrumAnalyzer.h"

#include "ui/Theme.h"

#include <cmath>

namespace qen::ui
{
namespace
{
    // Three decades from 20 Hz span 20 Hz to 20 kHz across the width.
    constexpr float lowestFrequency = 20.0f;
    constexpr float decadesShown = 3.0f;
    constexpr float floorDecibels = -100.0f;
    constexpr float gridInset = 6.0f;
} // namespace

SpectrumAnalyzer::SpectrumAnalyzer (const AnalyzerTap& tapToRead)
    : tap (tapToRead)
{
    startTimer (timerIntervalMs);
}

SpectrumAnalyzer::~SpectrumAnalyzer()
{
    // Stopping the timer first means no tick can analyse or repaint while the component is being
    // torn down.
    stopTimer();
}

void SpectrumAnalyzer::timerCallback()
{
    analyse();
    repaint();
}

void SpectrumAnalyzer::copyNewestSamples (const AnalyzerTap& source, float* destination) noexcept
{
    // Only the low bits of the count select a slot, so this stays right after
    // the count has wrapped. Slots the audio thread overwrites meanwhile just
    // make one slightly inconsistent picture.
    const auto written = (uint32_t) source.writeIndex.load (std::memory_order_acquire);

    // The unsigned subtraction wraps when fewer samples than analyzerFftSize have been written
    // yet, and the mask brings the index back into the slots. The copy runs oldest to newest.
    for (uint32_t i = 0; i < (uint32_t) analyzerFftSize; ++i)
        destination[i] = source.samples[(written - (uint32_t) analyzerFftSize + i) & (uint32_t) AnalyzerTap::slotMask].load (std::memory_order_relaxed);
}

void SpectrumAnalyzer::analyse() noexcept
{
    copyNewestSamples (tap, fftData);
    windowing.multiplyWithWindowingTable (fftData, (size_t) analyzerFftSize);
    fft.performFrequencyOnlyForwardTransform (fftData);

    for (int k = 0; k < numLevels; ++k)
    {
        // Dividing by the FFT size scales the magnitudes down, and the floor keeps log10 away from
        // zero and silence at -100 dB.
        const float magnitude = fftData[k] * (1.0f / (float) analyzerFftSize);
        const float decibels = magnitude > 0.0f ? juce::jmax (floorDecibels, 20.0f * std::log10 (magnitude)) : floorDecibels;
        // A level of 0 is rangeDecibels below 0 dB and 1 is 0 dB. Example: a bin half the range
        // down gives 0.5.
        const float level = juce::jlimit (0.0f, 1.0f, (decibels + rangeDecibels) / rangeDecibels);
        // Each tick moves the level a fraction `smoothing` of the way toward the new value.
        // Example: with 0.5, a jump from 0 to 1 shows 0.5, then 0.75.
        levels[k] = levels[k] + (level - levels[k]) * smoothing;
    }
}

float SpectrumAnalyzer::normalisedPositionOfBin (int bin, double sampleRate) noexcept
{
    // The frequency is bin × rate / size. Example: 200 Hz gives (2.301 − 1.301) / 3 = 1/3 and 2
    // kHz gives 2/3; anything below 20 Hz sits at 0, anything above 20 kHz at 1.
    const auto frequency = (float) bin * (float) sampleRate / (float) analyzerFftSize;
    const auto position = (std::log10 (juce::jmax (frequency, lowestFrequency)) - std::log10 (lowestFrequency)) / decadesShown;
    return juce::jlimit (0.0f, 1.0f, position);
}

juce::Path SpectrumAnalyzer::curvePath (float width, float height) const
{
    const auto sampleRate = tap.sampleRate.load (std::memory_order_relaxed);
    const auto pointOf = [&] (int bin)
    {
        return juce::Point<float> (plotInset + normalisedPositionOfBin (bin, sampleRate) * (width - 2.0f * plotInset),
                                   (height - plotInset) - levels[bin] * (height - 2.0f * plotInset));
    };

    juce::Path curve;
    // The curve starts at bin 1: bin 0 is DC, which would sit at the left edge anyway.
    curve.startNewSubPath (pointOf (1));

    for (int k = 2; k < numLevels; ++k)
        curve.lineTo (pointOf (k));

    return curve;
}

void SpectrumAnalyzer::paint (juce::Graphics& g)
{
    const auto& theme = mutableTheme();
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (theme.panel);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, theme.cornerRadius);

    // The grid is drawn only when there is width left between its insets; its three lines sit at
    // quarter heights.
    if (w - gridInset > gridInset)
    {
        g.setColour (theme.track.withAlpha (0.6f));
        for (int k = 1; k <= 3; ++k)
            g.drawHorizontalLine ((int) (h * (float) k / 4.0f), gridInset, w - gridInset);
    }

    const auto curve = curvePath (w, h);

    auto fill = curve;
    // The fill runs from the curve down to the plot's bottom edge and back, so the area under the
    // curve is shaded.
    fill.lineTo (w - plotInset, h - plotInset);
    fill.lineTo (plotInset, h - plotInset);
    fill.closeSubPath();
    g.setGradientFill (juce::ColourGradient (theme.accent.withAlpha (0.35f), 0.0f, plotInset,
                                             theme.ember.withAlpha (0.05f), 0.0f, h - plotInset, false));
    g.fillPath (fill);

    g.setColour (theme.accentBright);
    g.strokePath (curve, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    g.setColour (theme.textFaint);
    g.setFont (monoFont (theme.smallSize));
    // jmax keeps the label's box from a negative size when the component is very small.
    g.drawText ("SPECTRUM", juce::Rectangle<float> (10.0f, 6.0f, juce::jmax (0.0f, w - 20.0f), juce::jmax (0.0f, h - 12.0f)),
                juce::Justification::topLeft, true);
}

} // namespace qen::ui
