/*
 * Checks everything a render's engines are made from once, when the recipe is built, and then
 * makes any number of identical engines from it. The constructor's checks throw
 * std::invalid_argument with text meant for the user. makeEngine prepares a NoiseReducer for the
 * stored rate and channel count, then hands it the settings, converted by percentAsHosted, and the
 * profile if one was given.
 */
#include "offline/EngineRecipe.h"

#include "offline/Describe.h"
#include "offline/PercentSetting.h"

#include <stdexcept>
#include <string>

namespace qen::offline
{
namespace
{
    void checkPercent (float value, const char* name)
    {
        // The negated form refuses NaN as well as any value outside 0 to 100.
        if (! (value >= 0.0f && value <= 100.0f))
            throw std::invalid_argument (std::string (name) + " must lie between 0 and 100, not " + std::to_string (value));
    }
} // namespace

EngineRecipe::EngineRecipe (double sampleRate, int numChannels, EngineSettings settings, std::optional<NoiseProfile> profile)
    : rate (sampleRate)
    , channels (numChannels)
    , given (settings)
    , noiseProfile (std::move (profile))
{
    if (! (std::isfinite (rate) && rate > 0.0))
        throw std::invalid_argument ("the sample rate must be a positive number of hertz");

    if (channels < 1 || channels > maxChannels)
        throw std::invalid_argument ("only mono and stereo audio can be processed (this has " + std::to_string (channels) + " channels)");

    checkPercent (given.amount, "amount");
    checkPercent (given.sensitivity, "sensitivity");

    // The engine would quietly set such a profile aside and pass the noise.
    if (noiseProfile && ! noiseProfile->fitsRate (rate))
        throw std::invalid_argument ("the noise profile was learned at " + hertz (noiseProfile->sampleRate) + " but the input is at "
                                     + hertz (rate));
}

void EngineSettings::applyTo (NoiseReducer& engine) const noexcept
{
    engine.setParameters (percentAsHosted (amount), percentAsHosted (sensitivity));
    engine.setMode (mode);
}

std::unique_ptr<NoiseReducer> EngineRecipe::makeEngine() const
{
    auto engine = std::make_unique<NoiseReducer>();
    engine->prepare (rate, channels, false);
    // The settings and the profile are applied only after prepare. A recipe without a profile
    // leaves the fresh engine's profile as it is.
    given.applyTo (*engine);
    if (noiseProfile)
        engine->setProfile (*noiseProfile);
    return engine;
}

} // namespace qen::offline
