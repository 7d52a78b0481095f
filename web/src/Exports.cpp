// The engine's entry points for JavaScript: plain C functions over buffers
// in the module's memory. Audio crosses as planar float blocks (channel 1
// right after channel 0). A function that can refuse its input returns
// false or null and leaves the one-line reason in lastError().

#include "common/ProfileReader.h"
#include "dsp/GainMode.h"
#include "dsp/NoiseReducer.h"
#include "offline/ArrayRender.h"
#include "offline/EngineRecipe.h"
#include "offline/IntegerSamples.h"
#include "offline/ProfileLearner.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

using namespace qen;

namespace
{
std::string lastMessage;

/** Runs `work`, turning what it throws into lastError(); `failed` is returned then. */
template <typename Work, typename Result>
Result refusing (Work&& work, Result failed)
{
    try
    {
        lastMessage.clear();
        return work();
    }
    catch (const std::bad_alloc&)
    {
        lastMessage = "the WebAssembly module is out of memory (dispose() frees a Denoiser no longer used)";
        return failed;
    }
    catch (const std::exception& error)
    {
        lastMessage = error.what();
        return failed;
    }
}

offline::AudioView planarView (const float* samples, int64_t frames, int channels)
{
    offline::AudioView view;
    view.data = reinterpret_cast<const std::byte*> (samples);
    view.frames = frames;
    view.channels = channels;
    view.frameStride = sizeof (float);
    view.channelStride = (ptrdiff_t) (frames * (int64_t) sizeof (float));
    return view;
}

NoiseProfile profileOf (const float* magnitudes, double sampleRate)
{
    NoiseProfile profile;
    std::memcpy (profile.magnitudes.data(), magnitudes, sizeof (float) * numBins);
    profile.sampleRate = sampleRate;
    return profile;
}

/** The gain rule by the number JavaScript passes for it (the enum's own values). */
GainMode modeNumbered (int mode)
{
    if (mode != (int) GainMode::gate && mode != (int) GainMode::smooth)
        throw std::invalid_argument ("mode must be 0 (gate) or 1 (smooth), not " + std::to_string (mode));
    return (GainMode) mode;
}

/** One engine played block by block, as a host plays the plug-in. */
struct Stream
{
    offline::EngineRecipe recipe;
    std::unique_ptr<NoiseReducer> engine = recipe.makeEngine();
};

/** A noise finder and the frames it has taken. */
struct Finder
{
    offline::NoiseFinder finder;
    int64_t frames = 0;
};
} // namespace

extern "C"
{
    EMSCRIPTEN_KEEPALIVE const char* vz_last_error() { return lastMessage.c_str(); }

    EMSCRIPTEN_KEEPALIVE int vz_fft_size() { return fftSize; }
    EMSCRIPTEN_KEEPALIVE int vz_num_bins() { return numBins; }
    EMSCRIPTEN_KEEPALIVE double vz_highest_sample_rate() { return offline::highestSampleRate; }
    EMSCRIPTEN_KEEPALIVE double vz_samples_needed (double sampleRate) { return (double) offline::ProfileLearner::samplesNeeded (sampleRate); }

    EMSCRIPTEN_KEEPALIVE bool vz_check_rate (double sampleRate)
    {
        return refusing (
            [&]
            {
                offline::checkSampleRate (sampleRate);
                return true;
            },
            false);
    }

    /** A new stream, or null; `magnitudes` null for none. */
    EMSCRIPTEN_KEEPALIVE Stream* vz_stream_new (double sampleRate, int channels, float amount, float sensitivity, int mode,
                                                const float* magnitudes, double profileRate)
    {
        return refusing (
            [&]
            {
                offline::checkSampleRate (sampleRate);
                std::optional<NoiseProfile> profile;
                if (magnitudes != nullptr)
                    profile = profileOf (magnitudes, profileRate);
                return new Stream{ offline::EngineRecipe (sampleRate, channels, { amount, sensitivity, modeNumbered (mode) }, profile) };
            },
            (Stream*) nullptr);
    }

    EMSCRIPTEN_KEEPALIVE void vz_stream_free (Stream* stream) { delete stream; }

    /** Processes `frames` (at most what the planar block holds) in place. */
    EMSCRIPTEN_KEEPALIVE void vz_stream_process (Stream* stream, float* planar, int frames, int capacity, bool bypassed)
    {
        float* channels[maxChannels] = { planar, planar + capacity };
        stream->engine->process (channels, stream->recipe.numChannels(), frames, bypassed);
    }

    EMSCRIPTEN_KEEPALIVE void vz_stream_learn (Stream* stream)
    {
        stream->engine->requestLearning (NoiseReducer::learningFramesFor (stream->recipe.sampleRate()));
    }

    EMSCRIPTEN_KEEPALIVE bool vz_stream_learning (Stream* stream)
    {
        return stream->engine->learnRequested.load() || stream->engine->learning.load();
    }

    /** Takes effect at the next frame, as a host hands a parameter change over between blocks. */
    EMSCRIPTEN_KEEPALIVE bool vz_stream_set_settings (Stream* stream, float amount, float sensitivity, int mode)
    {
        return refusing (
            [&]
            {
                const auto& r = stream->recipe;
                stream->recipe = offline::EngineRecipe (r.sampleRate(), r.numChannels(), { amount, sensitivity, modeNumbered (mode) }, r.profile());
                stream->recipe.settings().applyTo (*stream->engine);
                return true;
            },
            false);
    }

    EMSCRIPTEN_KEEPALIVE bool vz_stream_set_profile (Stream* stream, const float* magnitudes, double profileRate)
    {
        return refusing (
            [&]
            {
                const auto& r = stream->recipe;
                const auto profile = profileOf (magnitudes, profileRate);
                stream->recipe = offline::EngineRecipe (r.sampleRate(), r.numChannels(), r.settings(), profile);
                stream->engine->setProfile (profile);
                return true;
            },
            false);
    }

    /** The kept profile's rate with its magnitudes copied out, or 0 when there is none. */
    EMSCRIPTEN_KEEPALIVE double vz_stream_profile (Stream* stream, float* magnitudes)
    {
        const auto& kept = stream->engine->keptProfile();
        if (! kept)
            return 0.0;
        std::memcpy (magnitudes, kept->magnitudes.data(), sizeof (float) * numBins);
        return kept->sampleRate;
    }

    /** Learns from mono noise into `magnitudes`. */
    EMSCRIPTEN_KEEPALIVE bool vz_learn_profile (const float* noise, double frames, double sampleRate, float* magnitudes)
    {
        return refusing (
            [&]
            {
                const auto profile = offline::learnProfile (planarView (noise, (int64_t) frames, 1), sampleRate);
                std::memcpy (magnitudes, profile.magnitudes.data(), sizeof (float) * numBins);
                return true;
            },
            false);
    }

    /** A noise finder fed block by block, so that a long recording need not be
        copied into the module whole; null for a channel count it refuses.
    */
    EMSCRIPTEN_KEEPALIVE Finder* vz_finder_new (int channels)
    {
        return refusing (
            [&]
            {
                offline::checkChannels (channels);
                return new Finder{ offline::NoiseFinder (channels) };
            },
            (Finder*) nullptr);
    }

    EMSCRIPTEN_KEEPALIVE void vz_finder_free (Finder* finder) { delete finder; }

    EMSCRIPTEN_KEEPALIVE void vz_finder_add (Finder* finder, const float* planar, int frames, int capacity)
    {
        const float* channels[maxChannels] = { planar, planar + capacity };
        finder->finder.add (channels, frames);
        finder->frames += frames;
    }

    /** The noise-only stretch as [start, length] in frames, checked as
        offline::findNoise checks the whole recording.
    */
    EMSCRIPTEN_KEEPALIVE bool vz_finder_find (Finder* finder, double sampleRate, double* stretch)
    {
        return refusing (
            [&]
            {
                offline::checkSampleRate (sampleRate);
                offline::checkLongEnoughToLearn (finder->frames, sampleRate, "the input", "finding the noise");
                const auto found = finder->finder.find (offline::ProfileLearner::samplesNeeded (sampleRate), sampleRate);
                stretch[0] = (double) found.start;
                stretch[1] = (double) found.length;
                return true;
            },
            false);
    }

    /** Rates that differ only by a host's rounding count as the same, as the engine counts them. */
    EMSCRIPTEN_KEEPALIVE bool vz_same_rate (double a, double b) { return NoiseProfile::sameRate (a, b); }

    EMSCRIPTEN_KEEPALIVE double vz_level_dbfs (const float* magnitudes, double sampleRate)
    {
        return profileOf (magnitudes, sampleRate).levelDbfs();
    }

    /** A profile file's or state's bytes, read by the one reader every
        program uses: the magnitudes and the rate, or false with the reason.
    */
    EMSCRIPTEN_KEEPALIVE bool vz_read_profile (const char* bytes, int size, float* magnitudes, double* sampleRate)
    {
        return refusing (
            [&]
            {
                const auto reading = state::readProfileData (bytes, (size_t) size);
                if (reading.verdict != state::ProfileReading::Verdict::read)
                {
                    lastMessage = "the text " + state::whyNotAProfile (reading);
                    return false;
                }
                std::copy (reading.profile.magnitudes.begin(), reading.profile.magnitudes.end(), magnitudes);
                *sampleRate = reading.profile.sampleRate;
                return true;
            },
            false);
    }

    /** One channel's samples as 16-bit steps with the tool's TPDF dither, which
        depends on each sample's frame and channel.
    */
    EMSCRIPTEN_KEEPALIVE void vz_dither_16 (const float* samples, int16_t* out, int count, double firstFrame, int channel)
    {
        constexpr int bits = 16;
        int steps[1024];
        for (int done = 0; done < count;)
        {
            const int n = std::min (count - done, (int) std::size (steps));
            offline::toInteger (samples + done, steps, n, bits, true, (int64_t) firstFrame + done, channel);
            for (int i = 0; i < n; ++i)
                out[done + i] = (int16_t) (steps[i] >> (32 - bits));
            done += n;
        }
    }
}
