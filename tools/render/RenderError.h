#pragma once

#include <juce_core/juce_core.h>

#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qen::render
{

/** A problem with the user's input or output, reported as one line. */
class RenderError : public std::runtime_error
{
public:
    explicit RenderError (const std::string& message)
        : std::runtime_error (message)
    {
    }
};

/** Pieces of the one-line messages: "'path'", "1.019 s", "48000 Hz". */
inline std::string quoted (const juce::File& file) { return "'" + file.getFullPathName().toStdString() + "'"; }

inline std::string seconds (double value, int decimals = 3)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision (decimals) << value << " s";
    return text.str();
}

inline std::string hertz (double rate) { return std::to_string (juce::roundToInt (rate)) + " Hz"; }

} // namespace qen::render
