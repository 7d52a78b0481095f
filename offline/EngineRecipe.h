#pragma once

#include "dsp/GainMode.h"
#include "dsp/NoiseProfile.h"
#include "dsp/NoiseReducer.h"

#include <memory>
#include <optional>

namespace qen::offline
{

/** The plug-in's settings as a user gives them: two in per cent, and the gain rule. */
struct EngineSettings
{
    float amount = 70.0f;
    float sensitivity = 40.0f;
    GainMode mode = defaultGainMode;

    /** Hands the settings to an engine, as a host hands its parameters over. */
    void applyTo (NoiseReducer&) const noexcept;
};

/** What every engine of one render is made from, checked once when it is
    made: every way of rendering a recording (one engine, pieces on several
    cores, a batch, the Python module) makes its engines here, so a rule
    about what an engine may be given holds for all of them.
*/
class EngineRecipe
{
public:
    /** Throws std::invalid_argument, with a message for the user, for what
        no render can use: a rate that is not a positive number, other than
        one or two channels, a setting outside 0-100, or a profile learned
        at another rate (its bins would mean other frequencies).
    */
    EngineRecipe (double sampleRate, int numChannels, EngineSettings, std::optional<NoiseProfile> profile);

    /** A fresh engine, prepared, with the settings as a host hands them over
        and the profile in use, exactly as a host restores it from a project.
    */
    std::unique_ptr<NoiseReducer> makeEngine() const;

    double sampleRate() const noexcept { return rate; }
    int numChannels() const noexcept { return channels; }
    const EngineSettings& settings() const noexcept { return given; }
    const std::optional<NoiseProfile>& profile() const noexcept { return noiseProfile; }

private:
    double rate;
    int channels;
    EngineSettings given;
    std::optional<NoiseProfile> noiseProfile;
};

} // namespace qen::offline
