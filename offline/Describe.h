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

/** Whole rates as whole numbers; others (a profile's rate can be any
    positive number) as they are, so that two rates never read the same.
*/
inline std::string hertz (double rate)
{
    if (rate == std::floor (rate) && std::abs (rate) < 1e15)
        return std::to_string ((long long) rate) + " Hz";
    std::ostringstream text;
    text << std::setprecision (10) << rate << " Hz";
    return text.str();
}

} // namespace qen::offline
