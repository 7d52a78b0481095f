/*
 * Reads and writes the service's small files whole and makes folders, turning every failure into a
 * MicError whose text names the path and the system's reason. Writes go through
 * offline::AtomicOutput, and its OutputError is rethrown as a MicError. Reads use a raw descriptor
 * held by a local guard, so it is closed on every way out, a throw included.
 */
#include "tools/mic/SmallFiles.h"

#include "offline/AtomicOutput.h"
#include "tools/mic/MicError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qen::mic
{
namespace
{
    // The error number is passed in by the caller straight from the failing call, so the message
    // reports that call's reason.
    [[noreturn]] void fail (const std::string& what, const std::string& path, int error)
    {
        throw MicError (what + " " + quoted (path) + ": " + std::strerror (error));
    }

    /** A descriptor closed on every path out. */
    struct Descriptor
    {
        int fd;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }
    };
} // namespace

// Only an OutputError is translated, keeping its text; any other exception type passes through
// unchanged.
void writeFileAtomically (const std::string& path, std::string_view bytes)
{
    try
    {
        offline::AtomicOutput file (path);
        file.write (bytes.data(), bytes.size());
        file.commit();
    }
    catch (const offline::OutputError& error)
    {
        throw MicError (error.what());
    }
}

std::string readSmallFile (const std::string& path, size_t mostBytes, const std::string& what)
{
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer, so the regular-file check below
    // gets to refuse it.
    Descriptor file{ ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) };
    if (file.fd < 0)
        fail ("cannot open the " + what, path, errno);

    struct stat info{};
    if (::fstat (file.fd, &info) != 0)
        fail ("cannot read the " + what, path, errno);
    if (! S_ISREG (info.st_mode))
        throw MicError ("cannot read the " + what + " " + quoted (path) + ": it is not a regular file");

    std::string bytes;
    // Reads in 64 KiB blocks and checks the size after each append, so a file larger than
    // mostBytes stops the loop at most one block past the limit instead of being read whole.
    char block[65536];
    for (;;)
    {
        const auto n = ::read (file.fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail ("cannot read the " + what, path, errno);
        if (n == 0)
            break;
        bytes.append (block, (size_t) n);
        if (bytes.size() > mostBytes)
            throw MicError (quoted (path) + " is not a " + what + " (too large)");
    }
    return bytes;
}

void makeFolders (const std::string& path)
{
    // Makes each prefix that ends before a '/', then the whole path, so "a/b/c" makes "a", "a/b"
    // and "a/b/c" in that order. The search starts at 1, so a leading '/' never yields an empty
    // prefix, and EEXIST is accepted for folders already there.
    for (size_t slash = path.find ('/', 1);; slash = path.find ('/', slash + 1))
    {
        const auto part = path.substr (0, slash);
        if (::mkdir (part.c_str(), 0700) != 0 && errno != EEXIST)
            fail ("cannot make the folder", part, errno);
        if (slash == std::string::npos)
            break;
    }
}

} // namespace qen::mic
