#pragma once

#include <optional>
#include <string_view>

namespace qen
{

/** How the noise reducer turns a bin's level over the noise into a gain.
    gate: a bin below the profile times the threshold is turned down, every
    other bin passes whole (the plug-in's original rule, the default).
    smooth: a gain from each bin's estimated speech-to-noise ratio, smoothed
    over time and never below the floor that amount sets.
*/
enum class GainMode
{
    gate = 0,
    smooth = 1
};

inline constexpr GainMode defaultGainMode = GainMode::gate;

/** The word every front end shows and reads for a mode. */
constexpr std::string_view gainModeName (GainMode mode) noexcept
{
    return mode == GainMode::smooth ? "smooth" : "gate";
}

/** The mode named exactly by `name` ("gate" or "smooth"), or nothing. */
constexpr std::optional<GainMode> gainModeNamed (std::string_view name) noexcept
{
    if (name == "gate")
        return GainMode::gate;
    if (name == "smooth")
        return GainMode::smooth;
    return std::nullopt;
}

} // namespace qen
