#pragma once

#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

namespace qen::offline
{

/** Pieces of the one-line messages users read: "1.019 s", "48000 Hz". */
inline std::string seconds (double value, int decimals = 3)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision (decimals) << value << " s";
    return text.str();
}

inline std::string hertz (double rate) { return std::to_string (std::lrint (rate)) + " Hz"; }

} // namespace qen::offline
