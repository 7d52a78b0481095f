#pragma once

#include <stdexcept>
#include <string>

namespace qen::mic
{

/** A failure with a one-line message for the user. */
struct MicError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** A path in quotes, as messages name files. */
inline std::string quoted (const std::string& path) { return "'" + path + "'"; }

} // namespace qen::mic
