#pragma once

#include <cmath>

namespace qen::offline
{

/** The value the engine is given when a host sets one of the two percent
    parameters (amount, sensitivity) to `value`. The parameter's round trip
    clamps to 0-100, snaps to its 0.1 step, stores the value from its
    normalised form and is read back through that form again; this is that
    arithmetic, step by step in single precision, so that renders away from
    a host (which have no parameter objects) give the same audio as the
    plug-in. The tests hold it against the parameter objects themselves.
*/
inline float percentAsHosted (float value) noexcept
{
    constexpr float start = 0.0f, end = 100.0f, step = 0.1f;

    const auto snap = [] (float v)
    {
        v = start + step * std::floor ((v - start) / step + 0.5f);
        return v <= start ? start : (v >= end ? end : v);
    };
    const auto clamp01 = [] (float p) { return p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p); };
    const auto toProportion = [&] (float v) { return clamp01 ((snap (v) - start) / (end - start)); };
    const auto fromProportion = [&] (float p) { return snap (start + (end - start) * clamp01 (p)); };

    const float stored = fromProportion (toProportion (value)); // the host sets it
    return fromProportion (toProportion (stored));              // the parameter state reads it
}

} // namespace qen::offline
