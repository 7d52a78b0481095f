/*
 * Builds a synthetic test signal, a voice-like tone that starts after a stretch of white noise
 * only, and measures how the offline renderer treats it. make returns clean, noise and noisy
 * buffers of the same length. runDemo learns a profile from the noise-only lead, renders the noisy
 * buffer with it and passes the result to measureDemo. measureDemo compares the noise-only stretch
 * before and after, and the signal-to-noise ratio against the clean voice once the voice begins.
 * runDemo then writes the noisy and denoised audio as 24-bit WAV files and a spectrogram PNG, each
 * through an atomic output, and prints the figures.
 */
#include "tools/render/Demo.h"

#include "offline/AtomicOutput.h"
#include "tools/render/OfflineRenderer.h"
#include "tools/render/RenderError.h"
#include "tools/render/Spectrogram.h"
#include "tools/render/files/FilePath.h"
#include "tools/render/files/SoundFile.h"

#include <sndfile.h>

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <iomanip>
#include <random>

namespace qen::render
{
namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    void writeWav24 (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate)
    {
        AudioFileInfo format;
        format.sampleRate = sampleRate;
        format.numChannels = audio.getNumChannels();
        format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;

        // The writer writes into the AtomicOutput's descriptor, and writer.close comes before
        // commit, so the file is complete when it is renamed into place.
        offline::AtomicOutput file (pathOf (target));
        SoundFileWriter writer (file.descriptor(), target, OutputFormats::choose (".wav", format, false), sampleRate,
                                audio.getNumChannels(), {});
        writer.write (audio, 0, audio.getNumSamples());
        writer.close();
        file.commit();
    }

    /** Smooth syllable-like bursts: on for about 0.2 s, with short and long pauses. */
    double syllableEnvelope (double t)
    {
        const double syllable = 0.27;
        // Each syllable lasts 0.27 s, and its envelope is sin² over the first 80 % of that, about
        // 0.22 s, then silence. Every 7th syllable (index 6, 13 and so on) and every 11th (index
        // 10, 21 and so on) is a pause.
        const double phase = std::fmod (t, syllable) / syllable;
        const int index = (int) (t / syllable);
        const bool pause = index % 7 == 6 || index % 11 == 10;
        if (pause || phase > 0.8)
            return 0.0;
        return std::pow (std::sin (juce::MathConstants<double>::pi * phase / 0.8), 2.0);
    }

    /** Two formant-like resonances that drift, shaping the harmonics. */
    double formantGain (double frequency, double t)
    {
        // f1 drifts between 250 and 750 Hz and f2 between 900 and 2100 Hz. Each peak falls to half
        // at one width from its centre, and the 0.15 floor keeps every harmonic present.
        const double f1 = 500.0 + 250.0 * std::sin (twoPi * 1.3 * t);
        const double f2 = 1500.0 + 600.0 * std::sin (twoPi * 0.7 * t + 1.0);
        const auto peak = [] (double f, double centre, double width)
        { return 1.0 / (1.0 + std::pow ((f - centre) / width, 2.0)); };
        return 0.15 + peak (frequency, f1, 120.0) + 0.6 * peak (frequency, f2, 200.0);
    }

    double rms (const juce::AudioBuffer<float>& audio, int from, int to)
    {
        double sum = 0.0;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = from; i < to; ++i)
                sum += (double) audio.getSample (ch, i) * audio.getSample (ch, i);
        // The root mean square over every channel and every sample from `from` up to, not
        // including, `to`.
        return std::sqrt (sum / ((double) (to - from) * audio.getNumChannels()));
    }

    double snrDb (const juce::AudioBuffer<float>& clean, const juce::AudioBuffer<float>& test, int from, int to)
    {
        double signal = 0.0, error = 0.0;
        for (int ch = 0; ch < clean.getNumChannels(); ++ch)
            for (int i = from; i < to; ++i)
            {
                const double c = clean.getSample (ch, i);
                const double e = (double) test.getSample (ch, i) - c;
                signal += c * c;
                error += e * e;
            }
        // The clean signal's energy over the energy of the difference, in dB; an error one tenth
        // the clean amplitude gives 20 dB.
        return 10.0 * std::log10 (signal / error);
    }
} // namespace

DemoSignal DemoSignal::make (uint32_t seed)
{
    const int length = (int) (totalSeconds * sampleRate);
    const int voiceStart = (int) (noiseOnlySeconds * sampleRate);

    DemoSignal demo;
    demo.clean.setSize (1, length);
    demo.noise.setSize (1, length);
    demo.noisy.setSize (1, length);
    demo.clean.clear();

    // The voice: a gliding, slightly vibrating fundamental with harmonics up
    // to 8 kHz, shaped by drifting formants and cut into syllables.
    double phase = 0.0;
    for (int i = voiceStart; i < length; ++i)
    {
        const double t = (double) (i - voiceStart) / sampleRate;
        const double f0 = 120.0 + 35.0 * std::sin (twoPi * 0.35 * t) + 3.0 * std::sin (twoPi * 5.5 * t);
        // The phase accumulates sample by sample, so the gliding pitch stays continuous. f0 swings
        // slowly 35 Hz around 120 Hz, with a 3 Hz vibrato at 5.5 Hz.
        phase += twoPi * f0 / sampleRate;

        double value = 0.0;
        // Harmonics stop below 8 kHz: at f0 = 120 Hz that is 66 of them, each weighted by
        // 1/sqrt(h).
        for (int h = 1; h * f0 < 8000.0; ++h)
            value += formantGain (h * f0, t) / std::sqrt ((double) h) * std::sin (h * phase);

        demo.clean.setSample (0, i, (float) (0.12 * syllableEnvelope (t) * value));
    }

    // Steady white noise at about -36 dBFS RMS.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (int i = 0; i < length; ++i)
        demo.noise.setSample (0, i, 0.027f * uniform (rng));

    for (int i = 0; i < length; ++i)
        demo.noisy.setSample (0, i, demo.clean.getSample (0, i) + demo.noise.getSample (0, i));

    return demo;
}

DemoFigures measureDemo (const DemoSignal& demo, const juce::AudioBuffer<float>& denoised)
{
    const int voiceStart = (int) (DemoSignal::noiseOnlySeconds * DemoSignal::sampleRate);
    const int length = demo.noisy.getNumSamples();

    // Skip the first tenth of a second, where the first frames are still filling.
    const int quietFrom = (int) (0.1 * DemoSignal::sampleRate);
    // The quiet range ends 50 ms before the voice, so no speech onset is counted as leftover
    // noise.
    const int quietTo = voiceStart - (int) (0.05 * DemoSignal::sampleRate);

    DemoFigures figures;
    // This is positive when the output is quieter; halving the RMS gives about 6 dB.
    figures.noiseReductionDb = 20.0 * std::log10 (rms (demo.noisy, quietFrom, quietTo) / rms (denoised, quietFrom, quietTo));
    figures.snrBeforeDb = snrDb (demo.clean, demo.noisy, voiceStart, length);
    figures.snrAfterDb = snrDb (demo.clean, denoised, voiceStart, length);
    return figures;
}

DemoFigures runDemo (const juce::File& folder, const RenderSettings& settings, std::ostream& report)
{
    if (! folder.isDirectory() && ! folder.createDirectory())
        throw RenderError ("cannot create the folder '" + folder.getFullPathName().toStdString() + "'");

    const auto demo = DemoSignal::make();
    const int voiceStart = (int) (DemoSignal::noiseOnlySeconds * DemoSignal::sampleRate);

    juce::AudioBuffer<float> lead (1, voiceStart);
    lead.copyFrom (0, 0, demo.noisy, 0, 0, voiceStart);
    // The profile is learned only from the noise-only lead, so the voice never enters it.
    const auto noise = OfflineRenderer::learnFrom (lead, DemoSignal::sampleRate);

    juce::AudioBuffer<float> denoised;
    const auto result = OfflineRenderer::render (demo.noisy, DemoSignal::sampleRate, noise, settings, denoised);
    auto figures = measureDemo (demo, denoised);
    // When the result carries no profile, the level is reported as 0.
    figures.noiseLevelDbfs = result.profile ? result.profile->levelDbfs() : 0.0;

    const auto noisyFile = folder.getChildFile ("noisy.wav");
    const auto denoisedFile = folder.getChildFile ("denoised.wav");
    const auto pictureFile = folder.getChildFile ("spectrogram.png");
    writeWav24 (noisyFile, demo.noisy, DemoSignal::sampleRate);
    writeWav24 (denoisedFile, denoised, DemoSignal::sampleRate);

    // The spectrogram compares the noisy and denoised audio. The PNG is encoded in memory, then
    // written through one atomic output.
    const auto picture = Spectrogram::render (demo.noisy, denoised, DemoSignal::sampleRate);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (picture, png);
    offline::AtomicOutput pictureOutput (pathOf (pictureFile));
    pictureOutput.write (png.getData(), png.getDataSize());
    pictureOutput.commit();

    report << std::fixed << std::setprecision (1)
           << "demo: " << DemoSignal::totalSeconds << " s at 48 kHz, voice after " << DemoSignal::noiseOnlySeconds
           << " s of noise only; amount " << settings.amount << " %, sensitivity " << settings.sensitivity << " %\n"
           << "learned noise level: " << figures.noiseLevelDbfs << " dBFS\n"
           << "noise reduction in the noise-only stretch: " << figures.noiseReductionDb << " dB\n"
           << "signal-to-noise ratio against the clean voice: " << figures.snrBeforeDb << " dB before, "
           << figures.snrAfterDb << " dB after\n"
           << "wrote " << noisyFile.getFullPathName() << "\n"
           << "wrote " << denoisedFile.getFullPathName() << "\n"
           << "wrote " << pictureFile.getFullPathName() << "\n";

    return figures;
}

} // namespace qen::render
