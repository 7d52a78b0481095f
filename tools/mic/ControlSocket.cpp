/*
 * Builds and splits the control socket's tab-separated request lines and runs one client exchange
 * with the running service. `ask` joins the words with `request` and opens a connection with
 * `connectTo`. It then writes the whole line and reads until the service closes the connection.
 * Finally it splits the first line off as the status and prints the rest.
 */
#include "tools/mic/ControlSocket.h"

#include "tools/mic/MicError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qen::mic::control
{

std::string request (const std::vector<std::string>& words)
{
    std::string line;
    for (const auto& word : words)
    {
        // A tab would split the word in two on the service's side, and a line break would end the
        // request early.
        if (word.find_first_of ("\t\r\n") != std::string::npos)
            throw MicError ("'" + word + "' holds a tab or a line break");
        // For example, {"set", "amount", "50"} becomes "set\tamount\t50" and then gets its closing
        // newline.
        line += (line.empty() ? "" : "\t") + word;
    }
    return line + "\n";
}

std::vector<std::string> words (const std::string& line)
{
    std::vector<std::string> result;
    size_t start = 0;
    // Every tab ends a word, so "a\t\tb" gives "a", "" and "b", and an empty line gives one empty
    // word.
    for (auto tab = line.find ('\t'); tab != std::string::npos; tab = line.find ('\t', start))
    {
        result.push_back (line.substr (start, tab - start));
        start = tab + 1;
    }
    result.push_back (line.substr (start));
    return result;
}

int connectTo (const std::string& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `sun_path` must also hold the terminating zero that `memcpy` copies, so a path exactly its
    // size is refused.
    if (socketPath.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy (address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof address) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

int ask (const std::string& socketPath, const std::vector<std::string>& words)
{
    const auto line = request (words);
    const int fd = connectTo (socketPath);
    if (fd < 0)
        throw MicError ("vazezav-mic is not running (start it with 'systemctl --user start vazezav-mic' or 'vazezav-mic run')");

    std::string answer;
    bool sent = true;
    // `send` may take only part of the line, so the loop resumes at `done`; `MSG_NOSIGNAL` turns a
    // closed peer into an error return instead of a SIGPIPE.
    for (size_t done = 0; done < line.size();)
    {
        const auto n = ::send (fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            sent = false;
            break;
        }
        done += (size_t) n;
    }
    char block[4096];
    // The answer has no length, so reading goes on until the service closes. When sending failed
    // nothing is read, the answer stays empty and it counts as no status.
    while (sent)
    {
        const auto n = ::read (fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append (block, (size_t) n);
    }
    ::close (fd);

    const auto firstLine = answer.find ('\n');
    const auto status = answer.substr (0, firstLine);
    const auto text = firstLine == std::string::npos ? std::string() : answer.substr (firstLine + 1);
    if (status == "ok")
    {
        std::fputs (text.c_str(), stdout);
        return 0;
    }
    if (status != "error")
        throw MicError ("vazezav-mic stopped before it answered");
    std::fputs (("vazezav-mic: " + text).c_str(), stderr);
    return 1;
}

} // namespace qen::mic::control
