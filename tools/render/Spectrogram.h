#pragma once

#include "tools/render/AudioStream.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace qen::render
{

/** The columns of one spectrogram panel, collected while the audio streams
    past, so a picture of a long recording needs no more memory than the
    picture itself. Levels of the 2048 samples of the mono mix around
    evenly spaced moments are kept, at most twice as many as the picture
    has columns: when they fill up, every other one goes and the spacing
    doubles. So the picture fits the frames actually written, whatever
    length was expected (an estimate, or none for a stream); the expected
    length only sets the first spacing. Column x shows the moment nearest
    sample (x * length + length / 2) / numColumns.
*/
class SpectrogramColumns final : public AudioSink
{
public:
    SpectrogramColumns (int64_t expectedLength, double sampleRate, int numColumns, int numRows);

    void write (const juce::AudioBuffer<float>& block, int startSample, int numFrames) override;

    /** Completes the moments up to the last sample written, with at most
        half a window of silence past it.
    */
    void finish();

    int numColumns() const noexcept { return columns; }
    int numRows() const noexcept { return rows; }

    /** Frames written before finish(). */
    int64_t length() const noexcept { return written; }

    /** Level of a column's row in dB relative to a full-scale sine. */
    float level (int column, int row) const noexcept;

private:
    void push (float monoSample);
    /** Keeps every other moment, at twice the spacing. */
    void thinOut();

    double sampleRate;
    int columns, rows;
    /** Moment k lies at sample k * spacing; its levels are rows floats from k * rows on. */
    int64_t spacing;
    std::vector<float> levels;
    int moments = 0;
    std::vector<float> recent; // the newest fftLength samples, as a ring
    std::vector<float> window; // scratch, oldest first
    int64_t pushed = 0;
    int64_t written = 0;
    bool finished = false;
};

/** A before/after picture: two spectrogram panels over the same time axis,
    frequency on a logarithmic scale upwards, drawn in the plug-in's colours
    on one shared level scale, so what the denoiser took away shows directly.
*/
struct Spectrogram
{
    static constexpr int defaultWidth = 1000;
    static constexpr int defaultPanelHeight = 260;

    /** Columns sized for a picture of this width and panel height. */
    static SpectrogramColumns columnsFor (int64_t length, double sampleRate, int width = defaultWidth, int panelHeight = defaultPanelHeight);

    /** The picture of two finished panels, over the frames written to them. */
    static juce::Image render (const SpectrogramColumns& before, const SpectrogramColumns& after, double sampleRate);

    /** The same for two buffers held in memory. */
    static juce::Image render (const juce::AudioBuffer<float>& before, const juce::AudioBuffer<float>& after,
                               double sampleRate, int width = defaultWidth, int panelHeight = defaultPanelHeight);

    /** Levels of the 2048 samples of the mono mix in `window`, oldest first,
        in dB relative to a full-scale sine, per row from the lowest frequency up.
    */
    static std::vector<float> columnLevels (const float* window, double sampleRate, int numRows);

    static constexpr int fftLength = 2048;
    static constexpr float lowestFrequency = 40.0f;
    static constexpr float highestFrequency = 20000.0f;
    static constexpr float floorDecibels = -100.0f;
};

} // namespace qen::render
