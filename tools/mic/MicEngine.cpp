#include "tools/mic/MicEngine.h"

#include "offline/PercentSetting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qen::mic
{

void QuietLevel::prepare (double sampleRate) noexcept
{
    windowLength = std::max (1, (int) (sampleRate / 10.0));
    filled = next = heard = 0;
    sum = 0.0;
    // The last level stays readable until new windows replace it.
}

void QuietLevel::add (const float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        sum += (double) samples[i] * samples[i];
        if (++filled < windowLength)
            continue;

        const auto meanSquare = sum / windowLength;
        filled = 0;
        sum = 0.0;
        // Digital silence is no mic at all (nothing plays into a virtual one),
        // not a quiet room; a non-finite window is a broken one.
        if (meanSquare == 0.0 || ! std::isfinite (meanSquare))
            continue;

        windows[(size_t) next] = meanSquare;
        next = (next + 1) % windowsKept;
        heard = std::min (heard + 1, windowsKept);

        if (heard >= windowsNeeded)
        {
            // A low rank rather than the smallest: one window caught at a
            // sound's edge says little about the room.
            sorted = windows;
            const auto rank = sorted.begin() + heard / quietRankDivisor;
            std::nth_element (sorted.begin(), rank, sorted.begin() + heard);
            quietest.store (*rank, std::memory_order_relaxed);
        }
    }
}

std::optional<double> QuietLevel::dbfs() const noexcept
{
    const auto meanSquare = quietest.load (std::memory_order_relaxed);
    if (meanSquare < 0.0)
        return std::nullopt;
    return meanSquare > 0.0 ? 10.0 * std::log10 (meanSquare) : -std::numeric_limits<double>::infinity();
}

void MicEngine::configure (double sampleRate, int numChannels) noexcept
{
    wantedRate.store (sampleRate, std::memory_order_relaxed);
    wantedChannels.store (std::clamp (numChannels, 1, maxChannels), std::memory_order_relaxed);
    wantedGeneration.fetch_add (1, std::memory_order_release);
}

void MicEngine::setSettings (const offline::EngineSettings& settings, bool newBypass) noexcept
{
    // As a host's round trip through the parameters leaves them, so a setting
    // gives the samples it gives in the plug-in and the render tool; worked
    // out here, not on the audio thread.
    amount.store (offline::percentAsHosted (settings.amount), std::memory_order_relaxed);
    sensitivity.store (offline::percentAsHosted (settings.sensitivity), std::memory_order_relaxed);
    mode.store (settings.mode, std::memory_order_relaxed);
    bypass.store (newBypass, std::memory_order_relaxed);
}

void MicEngine::process (const float* const* inputs, int numIn, float* const* outputs, int numOut, int numSamples) noexcept
{
    const auto bypassed = bypass.load (std::memory_order_relaxed);

    if (const auto generation = wantedGeneration.load (std::memory_order_acquire); generation != preparedGeneration)
    {
        preparedGeneration = generation;
        preparedChannels = wantedChannels.load (std::memory_order_relaxed);
        const auto rate = wantedRate.load (std::memory_order_relaxed);
        engine.prepare (rate, preparedChannels, bypassed);
        quiet.prepare (rate);
    }

    pending.take ([this] (const NoiseProfile& profile) { engine.setProfile (profile); });

    for (int ch = 0; ch < numOut; ++ch)
    {
        const float* from = numIn > 0 ? inputs[std::min (ch, numIn - 1)] : nullptr;
        if (from != nullptr)
            std::memcpy (outputs[ch], from, sizeof (float) * (size_t) numSamples);
        else
            std::memset (outputs[ch], 0, sizeof (float) * (size_t) numSamples);
    }

    if (preparedChannels == 0 || numOut == 0)
        return;

    quiet.add (outputs[0], numSamples);
    engine.setParameters (amount.load (std::memory_order_relaxed), sensitivity.load (std::memory_order_relaxed));
    engine.setMode (mode.load (std::memory_order_relaxed));
    engine.process (outputs, std::min (numOut, preparedChannels), numSamples, bypassed);
    blocks.fetch_add (1, std::memory_order_relaxed);
}

} // namespace qen::mic
