#pragma once

#include "offline/Describe.h"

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

using offline::hertz;
using offline::seconds;

} // namespace qen::render
