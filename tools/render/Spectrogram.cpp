/*
 * Draws a before-and-after spectrogram picture of noise reduction, collecting its columns while
 * the audio streams past. SpectrogramColumns mixes each written frame to mono into a ring of the
 * newest 2048 samples. As soon as half a window past each evenly spaced moment has arrived, it
 * stores that moment's levels from Spectrogram::columnLevels, which takes a Hann-windowed FFT and
 * keeps the peak of each logarithmic band. Callers write every block, call finish, then pass both
 * finished panels to render, which maps each plot column to its nearest moment and colours each
 * row.
 */
#include "tools/render/Spectrogram.h"

#include "ui/Theme.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace qen::render
{
namespace
{
    constexpr int fftOrder = 11;
    constexpr int fftLength = Spectrogram::fftLength;
    static_assert (fftLength == 1 << fftOrder);
    // Pixel layout: a side margin for the frequency labels, the title band, the space between the
    // panels, and the band for the time axis.
    constexpr int margin = 48;
    constexpr int header = 40;
    constexpr int gap = 26;
    constexpr int footer = 28;

    /** Mono mix, so one panel shows what both channels hold. */
    float monoSample (const juce::AudioBuffer<float>& audio, int index)
    {
        float sum = 0.0f;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            sum += audio.getSample (ch, index);
        // Dividing by at least 1 makes a buffer with no channels read as silence instead of
        // dividing by zero.
        return sum / (float) juce::jmax (1, audio.getNumChannels());
    }

    int plotWidthFor (int width) { return juce::jmax (1, width - 2 * margin); }

    // Rows stop at 20 kHz or at the Nyquist frequency, whichever is lower: 20000 Hz at 44.1 kHz,
    // 16000 Hz at 32 kHz.
    float topFrequency (double sampleRate)
    {
        return juce::jmin (Spectrogram::highestFrequency, (float) sampleRate * 0.5f);
    }

    /** Black through ember and amber to near white, from -90 dB to -10 dB; the
        curve keeps quiet residue dark so that loud partials stand out.
    */
    juce::Colour colourForLevel (float decibels)
    {
        const auto& theme = ui::mutableTheme();
        constexpr float darkest = -90.0f, brightest = -10.0f;
        // The level is clamped to the -90..-10 dB scale, then raised to the power 1.6; for example
        // -50 dB gives 0.5, which becomes about 0.33.
        const float x = std::pow (juce::jlimit (0.0f, 1.0f, (decibels - darkest) / (brightest - darkest)), 1.6f);

        const juce::Colour stops[] = { theme.background, theme.ember, theme.accent, theme.accentBright, theme.text };
        // Five stops make four segments, and capping the index at 3 lets x = 1 land on the last
        // stop with fraction 1; continuing the example, 0.33 gives position 1.32, which is 32% of
        // the way from ember to accent.
        const float position = x * 4.0f;
        const int index = juce::jmin (3, (int) position);
        return stops[index].interpolatedWith (stops[index + 1], position - (float) index);
    }
} // namespace

//==============================================================================
SpectrogramColumns::SpectrogramColumns (int64_t expectedLength, double rate, int numColumns, int numRows)
    : sampleRate (rate)
    , columns (numColumns)
    , rows (numRows)
    , spacing (std::max<int64_t> (1, expectedLength / std::max (1, numColumns)))
    , levels ((size_t) (2 * numColumns * numRows), Spectrogram::floorDecibels)
    , recent ((size_t) fftLength, 0.0f)
    , window ((size_t) fftLength, 0.0f)
{
}

void SpectrogramColumns::write (const juce::AudioBuffer<float>& block, int startSample, int numFrames)
{
    for (int i = 0; i < numFrames; ++i)
        push (monoSample (block, startSample + i));
    written += numFrames;
}

void SpectrogramColumns::push (float sample)
{
    // Slot pushed % fftLength holds the oldest sample, which this one overwrites.
    recent[(size_t) (pushed % fftLength)] = sample;
    ++pushed;

    // A moment is complete once the samples up to half a window past it
    // have arrived; before the start, the ring holds silence.
    if (pushed != (int64_t) moments * spacing + fftLength / 2)
        return;
    // The store is full at 2 * columns moments, so it is thinned first; moment `columns` at the
    // doubled spacing lies on the same sample as moment 2 * columns did, so the moment now due is
    // kept, in slot `columns`.
    if (moments == 2 * columns)
    {
        thinOut();
        if (pushed != (int64_t) moments * spacing + fftLength / 2)
            return;
    }

    // Reading from slot pushed % fftLength onward unrolls the ring oldest first; for moment 0
    // (pushed = 1024) the first 1024 slots still hold their starting zeros, so the window spans
    // samples -1024 to 1023.
    for (int i = 0; i < fftLength; ++i)
        window[(size_t) i] = recent[(size_t) ((pushed + i) % fftLength)];

    const auto columnLevels = Spectrogram::columnLevels (window.data(), sampleRate, rows);
    std::copy (columnLevels.begin(), columnLevels.end(), levels.begin() + (ptrdiff_t) moments * rows);
    ++moments;
}

void SpectrogramColumns::thinOut()
{
    // Moment 2k moves to slot k; because each destination lies at or below its source, no source
    // is overwritten before it is read, and the slots from `columns` on wait to be replaced.
    for (int k = 0; k < columns; ++k)
        std::copy_n (levels.begin() + (ptrdiff_t) (2 * k) * rows, rows, levels.begin() + (ptrdiff_t) k * rows);
    moments = columns;
    spacing *= 2;
}

// For example, written = 5000 with spacing 2000 needs moments 0, 2000 and 4000, the last complete
// at pushed = 5024, so 24 zeros are pushed; the flag keeps a later call from padding again.
void SpectrogramColumns::finish()
{
    // Silence completes the moments before the end, at most half a window of it.
    while (! finished && (int64_t) moments * spacing < written)
        push (0.0f);
    finished = true;
}

float SpectrogramColumns::level (int column, int row) const noexcept
{
    if (moments == 0)
        return Spectrogram::floorDecibels;
    // The column's centre sample over the frames actually written is rounded to the nearest moment
    // and clamped to the moments stored: with written 1000, 10 columns and spacing 100, column 3
    // has centre 350 and takes moment (350 + 50) / 100 = 4.
    const auto centre = ((int64_t) column * written + written / 2) / columns;
    const auto nearest = std::clamp<int64_t> ((centre + spacing / 2) / spacing, 0, moments - 1);
    return levels[(size_t) (nearest * rows + row)];
}

//==============================================================================
std::vector<float> Spectrogram::columnLevels (const float* samples, double sampleRate, int numRows)
{
    static const juce::dsp::FFT fft (fftOrder);
    static const juce::dsp::WindowingFunction<float> window ((size_t) fftLength, juce::dsp::WindowingFunction<float>::hann, false);

    // The in-place frequency-only transform needs twice fftLength floats; the magnitudes land in
    // bins 0 to fftLength / 2.
    std::vector<float> data (2 * fftLength, 0.0f);
    std::copy (samples, samples + fftLength, data.begin());

    window.multiplyWithWindowingTable (data.data(), (size_t) fftLength);
    fft.performFrequencyOnlyForwardTransform (data.data(), true);

    // A full-scale sine on a bin reads N/4 through a Hann window.
    const float fullScale = (float) fftLength * 0.25f;
    const float low = lowestFrequency, high = topFrequency (sampleRate);
    const float binsPerHertz = (float) fftLength / (float) sampleRate;

    std::vector<float> levels ((size_t) numRows);
    for (int row = 0; row < numRows; ++row)
    {
        const float f0 = low * std::pow (high / low, (float) row / (float) numRows);
        const float f1 = low * std::pow (high / low, (float) (row + 1) / (float) numRows);
        // Bins are clamped to the Nyquist bin, and b1 never falls below b0, so every row reads at
        // least one bin; at 44.1 kHz with 260 rows, row 0 spans 40 to about 41 Hz and reads only
        // bin 1, so low rows repeat bins.
        const int b0 = juce::jlimit (0, fftLength / 2, (int) std::floor (f0 * binsPerHertz));
        const int b1 = juce::jlimit (b0, fftLength / 2, (int) std::floor (f1 * binsPerHertz));

        float magnitude = 0.0f;
        // The band's peak, not its sum, so a lone partial reads the same in a wide band as in a
        // narrow one.
        for (int b = b0; b <= b1; ++b)
            magnitude = juce::jmax (magnitude, data[(size_t) b]);

        const float relative = magnitude / fullScale;
        // Zero magnitude goes straight to the floor, so log10 never sees zero.
        levels[(size_t) row] = relative > 0.0f ? juce::jmax (floorDecibels, 20.0f * std::log10 (relative)) : floorDecibels;
    }

    return levels;
}

SpectrogramColumns Spectrogram::columnsFor (int64_t length, double sampleRate, int width, int panelHeight)
{
    return SpectrogramColumns (length, sampleRate, plotWidthFor (width), panelHeight);
}

juce::Image Spectrogram::render (const juce::AudioBuffer<float>& before, const juce::AudioBuffer<float>& after,
                                 double sampleRate, int width, int panelHeight)
{
    const int64_t length = juce::jmax (before.getNumSamples(), after.getNumSamples());
    auto beforeColumns = columnsFor (length, sampleRate, width, panelHeight);
    auto afterColumns = columnsFor (length, sampleRate, width, panelHeight);
    beforeColumns.write (before, 0, before.getNumSamples());
    afterColumns.write (after, 0, after.getNumSamples());
    beforeColumns.finish();
    afterColumns.finish();
    return render (beforeColumns, afterColumns, sampleRate);
}

juce::Image Spectrogram::render (const SpectrogramColumns& before, const SpectrogramColumns& after, double sampleRate)
{
    const auto length = std::max (before.length(), after.length());
    // The picture's size comes from `before` alone, and `after` is read at the same column and row
    // indices, so both need the same dimensions.
    const int panelHeight = before.numRows();
    const int width = before.numColumns() + 2 * margin;
    const auto& theme = ui::mutableTheme();
    const int plotWidth = before.numColumns();
    const int height = header + 2 * panelHeight + gap + footer;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (theme.background);

    g.setColour (theme.accent);
    g.setFont (ui::monoFont (theme.smallSize + 1.0f));
    g.drawText ("QEN VAZEZAV", margin, 10, 200, 16, juce::Justification::left);
    g.setColour (theme.textFaint);
    g.setFont (ui::sansFont (theme.smallSize + 1.0f, false));
    g.drawText ("Spectrogram before and after noise reduction", margin + 110, 10, 400, 16, juce::Justification::left);

    const float low = lowestFrequency, high = topFrequency (sampleRate);

    const auto drawPanel = [&] (const SpectrogramColumns& columns, int top, const char* caption)
    {
        juce::Image plot (juce::Image::RGB, plotWidth, panelHeight, false);
        {
            // The bitmap access is scoped so that its pixels are in the image before drawImageAt
            // draws it.
            const juce::Image::BitmapData pixels (plot, juce::Image::BitmapData::writeOnly);
            for (int x = 0; x < plotWidth; ++x)
                for (int row = 0; row < panelHeight; ++row)
                    pixels.setPixelColour (x, panelHeight - 1 - row, colourForLevel (columns.level (x, row)));
        }

        g.drawImageAt (plot, margin, top);
        g.setColour (theme.outline);
        g.drawRect (margin - 1, top - 1, plotWidth + 2, panelHeight + 2);

        g.setColour (theme.text);
        g.setFont (ui::monoFont (theme.bodySize));
        g.drawText (caption, margin + 8, top + 6, 120, 14, juce::Justification::left);

        g.setFont (ui::monoFont (theme.smallSize));
        g.setColour (theme.textFaint);
        for (float f : { 100.0f, 1000.0f, 10000.0f })
        {
            if (f > high)
                continue;
            // A tick sits at the same log position as the rows: for 40 Hz to 20 kHz with a panel
            // of 260, 1000 Hz is at 0.518 of the height, row 135, so y = top + 124.
            const int y = top + panelHeight - 1 - (int) std::round (std::log (f / low) / std::log (high / low) * (float) panelHeight);
            g.drawText (f >= 1000.0f ? juce::String ((int) (f / 1000.0f)) + "k" : juce::String ((int) f),
                        0, y - 6, margin - 6, 12, juce::Justification::right);
            g.fillRect (margin - 4, y, 3, 1);
        }
    };

    drawPanel (before, header, "BEFORE");
    drawPanel (after, header + panelHeight + gap, "AFTER");

    // Time axis in seconds under the second panel.
    const double seconds = (double) length / sampleRate;
    // A 45 s picture gets a tick every 10 s, a 20 s one every 2 s, and one of 8 s or less every
    // second.
    const double step = seconds > 30.0 ? 10.0 : (seconds > 8.0 ? 2.0 : 1.0);
    const int axisTop = header + 2 * panelHeight + gap + 4;
    g.setColour (theme.textFaint);
    g.setFont (ui::monoFont (theme.smallSize));
    for (double t = 0.0; t <= seconds; t += step)
    {
        const int x = margin + (int) std::round (t / seconds * plotWidth);
        g.fillRect (x, axisTop - 3, 1, 3);
        g.drawText (juce::String (t, 0) + "s", x - 20, axisTop, 40, 12, juce::Justification::centred);
    }

    return image;
}

} // namespace qen::render
