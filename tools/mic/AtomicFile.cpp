/*
 * Replaces whole files by writing a temporary file in the same folder, syncing it and renaming it
 * over the target, so a reader sees either the old or the new contents. It also reads small
 * regular files up to a size limit and makes chains of folders. Every failure becomes a MicError
 * naming the path and the system's error text. Descriptor closes its file on each way out, throws
 * included.
 */
#include "tools/mic/AtomicFile.h"

#include "offline/OutputPaths.h"
#include "tools/mic/MicError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qen::mic
{
namespace
{
    std::string folderOf (const std::string& path)
    {
        const auto slash = path.rfind ('/');
        // "a" gives ".", "/a" gives "/", and "x/y/a" gives "x/y".
        return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr (0, slash);
    }

    std::string nameOf (const std::string& path)
    {
        const auto slash = path.rfind ('/');
        return slash == std::string::npos ? path : path.substr (slash + 1);
    }

    [[noreturn]] void fail (const std::string& what, const std::string& path, int error)
    {
        throw MicError (what + " " + quoted (path) + ": " + std::strerror (error));
    }

    /** A descriptor closed on every path out. */
    struct Descriptor
    {
        int fd;
        // A negative fd means there is nothing to close.
        ~Descriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }
    };
} // namespace

void writeFileAtomically (const std::string& named, std::string_view bytes)
{
    // A file named through a link (a dotfile kept elsewhere, say) is written
    // where the link points, and the link stays.
    const auto path = offline::followSymbolicLinks (named).string();
    struct stat existing{};
    // A chain of links that does not end (a loop) is refused: renaming over
    // its last link would replace that link with a file.
    if (::lstat (path.c_str(), &existing) == 0 && S_ISLNK (existing.st_mode))
        fail ("cannot write", named, ELOOP);
    // A failed stat is taken to mean a new file is being made.
    const bool replaces = ::stat (path.c_str(), &existing) == 0;
    if (replaces && ! S_ISREG (existing.st_mode))
        throw MicError ("cannot write " + quoted (named) + ": it is not a regular file");

    const auto folder = folderOf (path);
    std::random_device random;
    // The process id and a random number keep two writers from choosing the same name, and O_EXCL
    // below refuses any file already there instead of overwriting it.
    const auto temporary
        = folder + "/" + offline::temporaryNameFor (nameOf (path), "vazezav-mic-" + std::to_string (::getpid()) + "-" + std::to_string (random()));

    Descriptor file{ ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) };
    if (file.fd < 0)
        fail ("cannot write", named, errno);

    // Removes the temporary file before throwing, so a failure leaves the target untouched.
    const auto discard = [&] (int error)
    {
        ::unlink (temporary.c_str());
        fail ("cannot write", named, error);
    };

    // A replaced file keeps its owner where allowed, and its permissions
    // (after the owner: a change of owner clears the set-user and set-group bits).
    if (replaces && ((::fchown (file.fd, existing.st_uid, existing.st_gid) != 0 && errno != EPERM)
                     || ::fchmod (file.fd, existing.st_mode & 07777) != 0))
        discard (errno);

    // Keeps writing after short writes, and retries when interrupted. A write of zero bytes is
    // reported as EIO so the loop cannot stall.
    for (size_t done = 0; done < bytes.size();)
    {
        const auto n = ::write (file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            discard (n < 0 ? errno : EIO);
        done += (size_t) n;
    }

    // The data reaches the disk before the rename makes it visible under the real name.
    if (::fsync (file.fd) != 0)
        discard (errno);
    const auto closed = ::close (file.fd);
    // Set to -1 so the Descriptor does not close the file a second time.
    file.fd = -1;
    if (closed != 0)
        discard (errno);
    if (::rename (temporary.c_str(), path.c_str()) != 0)
        discard (errno);

    // Syncing the folder makes the rename itself durable; a failure to open or sync it is ignored.
    Descriptor directory{ ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (directory.fd >= 0)
        ::fsync (directory.fd);
}

std::string readSmallFile (const std::string& path, size_t mostBytes, const std::string& what)
{
    // O_NONBLOCK keeps a FIFO from blocking the open while it waits for a writer; such a file is
    // then refused as not regular.
    Descriptor file{ ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) };
    if (file.fd < 0)
        fail ("cannot open the " + what, path, errno);

    struct stat info{};
    if (::fstat (file.fd, &info) != 0)
        fail ("cannot read the " + what, path, errno);
    if (! S_ISREG (info.st_mode))
        throw MicError ("cannot read the " + what + " " + quoted (path) + ": it is not a regular file");

    std::string bytes;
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
        // Stops as soon as the limit is passed, so at most mostBytes plus one 64 KiB block is
        // held.
        if (bytes.size() > mostBytes)
            throw MicError (quoted (path) + " is not a " + what + " (too large)");
    }
    return bytes;
}

void makeFolders (const std::string& path)
{
    // The search starts at index 1 so an absolute path does not try to make an empty name. "a/b/c"
    // makes "a", "a/b" and then "a/b/c", each with mode 0700, and folders that already exist are
    // accepted.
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
