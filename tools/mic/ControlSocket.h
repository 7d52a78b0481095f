#pragma once

#include <string>
#include <vector>

namespace qen::mic
{

/** The control socket's wire form: a request is one line of words
    separated by tabs; the answer is "ok" or "error" on its first line, then
    text for the user, and the service closes the connection.
*/
namespace control
{
    /** A request's line from its words; throws a MicError for a word with a tab or a line break. */
    std::string request (const std::vector<std::string>& words);
    std::vector<std::string> words (const std::string& line);

    /** Connects to the running service's socket: the descriptor, or -1 when none answers. */
    int connectTo (const std::string& socketPath);

    /** Sends the request and waits for the answer (as long as a pass takes).
        Prints the text to standard output, or to standard error on an error;
        returns the exit status.
    */
    int ask (const std::string& socketPath, const std::vector<std::string>& words);
} // namespace control

} // namespace qen::mic
