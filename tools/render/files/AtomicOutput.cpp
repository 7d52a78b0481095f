#include "tools/render/files/AtomicOutput.h"

#include "offline/OutputPaths.h"
#include "tools/render/Interruption.h"
#include "tools/render/RenderError.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qen::render
{
namespace
{
    std::string errorText() { return std::strerror (errno); }

    juce::String hostName()
    {
        char name[256]{};
        ::gethostname (name, sizeof (name) - 1);
        return juce::String (name).isEmpty() ? "host" : juce::String (name).replaceCharacters ("/", "_");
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
    void removeLeftoversOfDeadRuns (const juce::File& folder)
    {
        static std::mutex lock;
        static std::set<juce::String> visited;
        {
            const std::lock_guard guard (lock);
            if (! visited.insert (folder.getFullPathName()).second)
                return;
        }

        const auto host = hostName().toStdString();

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*.partial", juce::File::findFiles))
        {
            const auto owner = ownerOf (entry.getFile().getFileName().toStdString());
            if (! owner || owner->host != host || owner->pid == ::getpid() || ::kill (owner->pid, 0) == 0 || errno != ESRCH)
                continue;

            const auto path = entry.getFile().getFullPathName();
            const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            // Held while the file is removed, so its writer cannot be
            // between creating it and locking it.
            if (tryLock (fd) && stillNamed (fd, path.toRawUTF8()))
                ::unlink (path.toRawUTF8());
            ::close (fd);
        }
    }

    /** Makes the rename itself durable: the folder's entry reaches the disk. */
    bool syncFolder (const juce::File& folder)
    {
        const int dirFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            return false;
        const bool synced = ::fsync (dirFd) == 0;
        const auto reason = errno;
        ::close (dirFd);
        errno = reason;
        return synced;
    }
} // namespace

namespace
{
    juce::File followLinks (const juce::File& target)
    {
        return juce::File (juce::String (offline::followSymbolicLinks (target.getFullPathName().toStdString()).string()));
    }
} // namespace

juce::String AtomicOutput::temporaryTag() { return "vazezav-" + hostName() + "-" + juce::String ((int) ::getpid()); }

std::string AtomicOutput::problemWith (const juce::File& target)
{
    const auto resolved = followLinks (target);
    if (! resolved.getParentDirectory().isDirectory())
        return "the output folder " + quoted (resolved.getParentDirectory()) + " is not an existing folder";

    // Renaming over a device, a pipe or a socket would put a plain file in
    // its place (as root, over /dev/null too), and a link that never ends
    // cannot be written through.
    struct stat existing{};
    if (::lstat (resolved.getFullPathName().toRawUTF8(), &existing) != 0 || S_ISREG (existing.st_mode))
        return {};
    if (S_ISDIR (existing.st_mode))
        return "the output " + quoted (target) + " is a folder";
    if (S_ISLNK (existing.st_mode))
        return "the output " + quoted (target) + " is a loop of symbolic links";
    return "the output " + quoted (target) + " is a device, pipe or socket, not a file";
}

AtomicOutput::AtomicOutput (const juce::File& target)
    : finalFile (followLinks (target))
{
    if (const auto problem = problemWith (target); ! problem.empty())
        throw RenderError (problem);

    const auto folder = finalFile.getParentDirectory();
    struct stat existing{};
    const bool exists = ::lstat (finalFile.getFullPathName().toRawUTF8(), &existing) == 0;

    removeLeftoversOfDeadRuns (folder);
    folderFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    try
    {
        createTemporary (folder);

        // A file that is replaced keeps its permissions, and its owner where
        // this process may give it (a root run over a user's file).
        if (exists)
        {
            // The owner first: a change of owner clears the set-user and
            // set-group bits, which the permissions then give back.
            if (::geteuid() == 0 && ::fchown (fd, existing.st_uid, existing.st_gid) != 0)
                throw RenderError ("cannot give the new " + quoted (target) + " the old one's owner: " + errorText());
            if (::fchmod (fd, existing.st_mode & 07777) != 0)
                throw RenderError ("cannot give the new " + quoted (target) + " the old one's permissions: " + errorText());
        }
    }
    catch (...)
    {
        discard();
        throw;
    }
}

void AtomicOutput::createTemporary (const juce::File& folder)
{
    const auto& target = finalFile;

    // Hidden, unique, and beside the target so that the final rename never
    // crosses file systems.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        const auto suffix = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16);
        const auto name = offline::temporaryNameFor (target.getFileName().toStdString(), (temporaryTag() + "-" + suffix).toStdString());
        temporary = folder.getChildFile (juce::String::fromUTF8 (name.c_str()));
        interruptionSlot = Interruption::remember (temporary.getFullPathName().toRawUTF8());
        if (interruptionSlot < 0)
        {
            temporary = juce::File();
            throw RenderError ("cannot keep track of the temporary file for " + quoted (target) + ": its path is too long");
        }
        fd = ::open (temporary.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0)
        {
            const auto reason = errno;
            temporary = juce::File();
            Interruption::forget (interruptionSlot);
            interruptionSlot = -1;
            if (reason != EEXIST)
                throw RenderError ("cannot write into the folder " + quoted (folder) + ": " + std::strerror (reason));
            continue;
        }

        // The lock tells other runs' sweeps that the file is being written.
        // A sweep may have taken this new file for a dead run's before the
        // lock was in place; then it is gone or locked, and another name is
        // tried.
        if (! tryLock (fd) || ! stillNamed (fd, temporary.getFullPathName().toRawUTF8()))
        {
            ::close (fd);
            fd = -1;
            temporary = juce::File();
            Interruption::forget (interruptionSlot);
            interruptionSlot = -1;
        }
    }

    if (fd < 0)
        throw RenderError ("cannot create a temporary file in " + quoted (folder));
}

AtomicOutput::~AtomicOutput() { discard(); }

void AtomicOutput::discard() noexcept
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;

    if (temporary != juce::File())
    {
        if (folderFd >= 0)
            ::unlinkat (folderFd, temporary.getFileName().toRawUTF8(), 0);
        else
            ::unlink (temporary.getFullPathName().toRawUTF8());
    }
    temporary = juce::File();
    if (folderFd >= 0)
        ::close (folderFd);
    folderFd = -1;

    Interruption::forget (interruptionSlot);
    interruptionSlot = -1;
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
            throw RenderError ("writing " + quoted (finalFile) + " failed: " + errorText());
        bytes += written;
        size -= (size_t) written;
    }
}

void AtomicOutput::commit()
{
    if (::fsync (fd) != 0)
        throw RenderError ("writing " + quoted (finalFile) + " failed: " + errorText());

    // A second descriptor keeps the lock (it belongs to the open file, not
    // to one descriptor) until the rename is done, so that no sweep can take
    // the finished file for a dead run's in between.
    const int lockKeeper = ::dup (fd);
    if (lockKeeper < 0)
        throw RenderError ("writing " + quoted (finalFile) + " failed: " + errorText());
    const struct CloseAtEnd
    {
        int descriptor;
        ~CloseAtEnd() { ::close (descriptor); }
    } keeper{ lockKeeper };

    const int closing = fd;
    fd = -1;
    if (::close (closing) != 0)
        throw RenderError ("writing " + quoted (finalFile) + " failed: " + errorText());

    if (::rename (temporary.getFullPathName().toRawUTF8(), finalFile.getFullPathName().toRawUTF8()) != 0)
        throw RenderError ("cannot put " + quoted (finalFile) + " in place: " + errorText());

    temporary = juce::File();
    Interruption::forget (interruptionSlot);
    interruptionSlot = -1;

    if (! syncFolder (finalFile.getParentDirectory()))
        throw RenderError (quoted (finalFile) + " is in place, but flushing its folder to disk failed: " + errorText());
}

} // namespace qen::render
