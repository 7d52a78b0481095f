#include "offline/AtomicOutput.h"

#include "offline/OutputPaths.h"
#include "offline/TemporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qen::offline
{
namespace
{
    namespace fs = std::filesystem;

    std::string errorText() { return std::strerror (errno); }

    std::string quoted (const fs::path& path) { return "'" + path.string() + "'"; }

    std::string hostName()
    {
        char name[256]{};
        ::gethostname (name, sizeof (name) - 1);
        std::string host (name);
        if (host.empty())
            return "host";
        std::replace (host.begin(), host.end(), '/', '_');
        return host;
    }

    /** Sixteen hex digits that no other temporary name of this process is likely to share. */
    std::string randomSuffix()
    {
        thread_local std::mt19937_64 generator = []
        {
            std::random_device device;
            std::seed_seq seed{ device(), device(), device(), device() };
            return std::mt19937_64 (seed);
        }();
        char digits[17];
        std::snprintf (digits, sizeof digits, "%016" PRIx64, (uint64_t) generator());
        return digits;
    }

    /** Where writing `target` lands, in one spelling: its links followed,
        and no `.`, `..` or trailing slash left (the folder part is already
        free of links, so they are read as the kernel reads them).
    */
    fs::path whereWritten (const fs::path& target)
    {
        auto path = followSymbolicLinks (target).lexically_normal();
        if (! path.has_filename() && path.has_relative_path())
            path = path.parent_path();
        return path;
    }

    /** What a temporary name says of the run that made it. */
    struct TemporaryOwner
    {
        std::string host;
        pid_t pid = 0;
    };

    /** The owner a temporary name gives, or nothing for a name that is not
        one of ours (or whose process number cannot be one).
    */
    std::optional<TemporaryOwner> ownerOf (const std::string& name)
    {
        static const std::regex ours (R"(\..+\.vazezav-(.+)-([0-9]{1,10})-[0-9a-f]{16}\.partial)");
        std::smatch match;
        if (! std::regex_match (name, match, ours))
            return std::nullopt;

        long long pid = 0;
        const auto digits = match[2].str();
        const auto [end, error] = std::from_chars (digits.data(), digits.data() + digits.size(), pid);
        if (error != std::errc() || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
            return std::nullopt;
        return TemporaryOwner{ match[1].str(), (pid_t) pid };
    }

    /** Takes the lock that says a temporary file is being written, without
        waiting; false if another process holds it.
    */
    bool tryLock (int fd) noexcept
    {
        int result;
        do
            result = ::flock (fd, LOCK_EX | LOCK_NB);
        while (result != 0 && errno == EINTR);
        return result == 0;
    }

    /** True if the path still names the open file (nobody removed or
        replaced it in between).
    */
    bool stillNamed (int fd, const char* path) noexcept
    {
        struct stat opened
        {
        }, named{};
        return ::fstat (fd, &opened) == 0 && ::lstat (path, &named) == 0 && opened.st_dev == named.st_dev
               && opened.st_ino == named.st_ino;
    }

    /** Removes the temporary files in a folder that runs on this host left
        behind when they were killed outright. A run holds a lock on its
        temporary file for as long as it writes it, so a file whose lock is
        held is never touched, whatever its process number says (a run in
        another PID namespace shows a number that means nothing here). A file
        whose process number runs here is left alone too, for runs of
        versions that took no lock. Once per folder and process, so that a
        batch pays for one scan of each.
    */
    void removeLeftoversOfDeadRuns (const fs::path& folder)
    {
        static std::mutex lock;
        static std::set<std::string> visited;
        {
            const std::lock_guard guard (lock);
            if (! visited.insert (folder.string()).second)
                return;
        }

        const auto host = hostName();

        // A folder that cannot be listed has nothing to sweep.
        std::error_code error;
        for (fs::directory_iterator entry (folder, error), end; ! error && entry != end; entry.increment (error))
        {
            std::error_code typeError;
            if (entry->is_directory (typeError))
                continue;

            const auto owner = ownerOf (entry->path().filename().string());
            if (! owner || owner->host != host || owner->pid == ::getpid() || ::kill (owner->pid, 0) == 0 || errno != ESRCH)
                continue;

            const auto path = entry->path().string();
            const int fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            // Held while the file is removed, so its writer cannot be
            // between creating it and locking it.
            if (tryLock (fd) && stillNamed (fd, path.c_str()))
                ::unlink (path.c_str());
            ::close (fd);
        }
    }

    /** Makes the rename itself durable: the folder's entry reaches the disk. */
    bool syncFolder (const fs::path& folder)
    {
        const int dirFd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            return false;
        const bool synced = ::fsync (dirFd) == 0;
        const auto reason = errno;
        ::close (dirFd);
        errno = reason;
        return synced;
    }
} // namespace

std::string AtomicOutput::temporaryTag() { return "vazezav-" + hostName() + "-" + std::to_string ((int) ::getpid()); }

std::string AtomicOutput::problemWith (const fs::path& target)
{
    const auto resolved = whereWritten (target);
    std::error_code error;
    if (! fs::is_directory (resolved.parent_path(), error))
        return "the output folder " + quoted (resolved.parent_path()) + " is not an existing folder";

    // Renaming over a device, a pipe or a socket would put a plain file in
    // its place (as root, over /dev/null too), and a link that never ends
    // cannot be written through.
    struct stat existing{};
    if (::lstat (resolved.c_str(), &existing) != 0 || S_ISREG (existing.st_mode))
        return {};
    if (S_ISDIR (existing.st_mode))
        return "the output " + quoted (target) + " is a folder";
    if (S_ISLNK (existing.st_mode))
        return "the output " + quoted (target) + " is a loop of symbolic links";
    return "the output " + quoted (target) + " is a device, pipe or socket, not a file";
}

AtomicOutput::AtomicOutput (const fs::path& target)
    : finalFile (whereWritten (target))
{
    if (const auto problem = problemWith (target); ! problem.empty())
        throw OutputError (problem);

    const auto folder = finalFile.parent_path();
    struct stat existing{};
    const bool exists = ::lstat (finalFile.c_str(), &existing) == 0;

    removeLeftoversOfDeadRuns (folder);
    folderFd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    try
    {
        createTemporary (folder);

        if (exists)
        {
            // The owner first: a change of owner clears the set-user and
            // set-group bits, which the permissions then give back.
            if (::geteuid() == 0 && ::fchown (fd, existing.st_uid, existing.st_gid) != 0)
                throw OutputError ("cannot give the new " + quoted (target) + " the old one's owner: " + errorText());
            if (::fchmod (fd, existing.st_mode & 07777) != 0)
                throw OutputError ("cannot give the new " + quoted (target) + " the old one's permissions: " + errorText());
        }
    }
    catch (...)
    {
        discard();
        throw;
    }
}

void AtomicOutput::createTemporary (const fs::path& folder)
{
    const auto& target = finalFile;

    // Hidden, unique, and beside the target so that the final rename never
    // crosses file systems.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary = folder / temporaryNameFor (target.filename().string(), temporaryTag() + "-" + randomSuffix());
        temporarySlot = TemporaryFiles::remember (temporary.c_str());
        if (temporarySlot < 0)
        {
            temporary.clear();
            throw OutputError ("cannot keep track of the temporary file for " + quoted (target) + ": its path is too long");
        }
        fd = ::open (temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0)
        {
            const auto reason = errno;
            temporary.clear();
            TemporaryFiles::forget (temporarySlot);
            temporarySlot = -1;
            if (reason != EEXIST)
                throw OutputError ("cannot write into the folder " + quoted (folder) + ": " + std::strerror (reason));
            continue;
        }

        // The lock tells other runs' sweeps that the file is being written.
        // A sweep may have taken this new file for a dead run's before the
        // lock was in place; then it is gone or locked, and another name is
        // tried.
        if (! tryLock (fd) || ! stillNamed (fd, temporary.c_str()))
        {
            ::close (fd);
            fd = -1;
            temporary.clear();
            TemporaryFiles::forget (temporarySlot);
            temporarySlot = -1;
        }
    }

    if (fd < 0)
        throw OutputError ("cannot create a temporary file in " + quoted (folder));
}

AtomicOutput::~AtomicOutput() { discard(); }

void AtomicOutput::discard() noexcept
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;

    if (! temporary.empty())
    {
        if (folderFd >= 0)
            ::unlinkat (folderFd, temporary.filename().c_str(), 0);
        else
            ::unlink (temporary.c_str());
    }
    temporary.clear();
    if (folderFd >= 0)
        ::close (folderFd);
    folderFd = -1;

    TemporaryFiles::forget (temporarySlot);
    temporarySlot = -1;
}

void AtomicOutput::write (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw OutputError ("writing " + quoted (finalFile) + " failed: " + errorText());
        bytes += written;
        size -= (size_t) written;
    }
}

void AtomicOutput::commit()
{
    if (::fsync (fd) != 0)
        throw OutputError ("writing " + quoted (finalFile) + " failed: " + errorText());

    // A second descriptor keeps the lock (it belongs to the open file, not
    // to one descriptor) until the rename is done, so that no sweep can take
    // the finished file for a dead run's in between.
    const int lockKeeper = ::dup (fd);
    if (lockKeeper < 0)
        throw OutputError ("writing " + quoted (finalFile) + " failed: " + errorText());
    const struct CloseAtEnd
    {
        int descriptor;
        ~CloseAtEnd() { ::close (descriptor); }
    } keeper{ lockKeeper };

    const int closing = fd;
    fd = -1;
    if (::close (closing) != 0)
        throw OutputError ("writing " + quoted (finalFile) + " failed: " + errorText());

    if (::rename (temporary.c_str(), finalFile.c_str()) != 0)
        throw OutputError ("cannot put " + quoted (finalFile) + " in place: " + errorText());

    temporary.clear();
    TemporaryFiles::forget (temporarySlot);
    temporarySlot = -1;

    if (! syncFolder (finalFile.parent_path()))
        throw OutputError (quoted (finalFile) + " is in place, but flushing its folder to disk failed: " + errorText());
}

} // namespace qen::offline
