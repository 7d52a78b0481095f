#include "tools/render/files/AtomicOutput.h"

#include "tools/render/Interruption.h"
#include "tools/render/RenderError.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <regex>
#include <set>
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

    /** Removes the temporary files in a folder that processes of this host
        left behind when they were killed outright; once per folder and
        process, so that a batch pays for one scan of each.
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

        static const std::regex leftover (R"(\..+\.vazezav-(.+)-([0-9]+)-[0-9a-f]{16}\.partial)");
        const auto host = hostName().toStdString();

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*.partial", juce::File::findFiles))
        {
            const auto name = entry.getFile().getFileName().toStdString();
            std::smatch match;
            if (! std::regex_match (name, match, leftover) || match[1] != host)
                continue;
            const auto pid = (pid_t) std::stol (match[2]);
            if (pid != ::getpid() && ::kill (pid, 0) != 0 && errno == ESRCH)
                ::unlink (entry.getFile().getFullPathName().toRawUTF8());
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

juce::String AtomicOutput::temporaryTag() { return "vazezav-" + hostName() + "-" + juce::String ((int) ::getpid()); }

AtomicOutput::AtomicOutput (const juce::File& target)
    : finalFile (target)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        throw RenderError ("the output folder " + quoted (folder) + " is not an existing folder");
    if (target.isDirectory())
        throw RenderError ("the output " + quoted (target) + " is a folder");

    removeLeftoversOfDeadRuns (folder);

    // Hidden, unique, and beside the target so that the final rename never
    // crosses file systems.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        const auto suffix = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16);
        temporary = folder.getChildFile ("." + target.getFileName() + "." + temporaryTag() + "-" + suffix + ".partial");
        interruptionSlot = Interruption::remember (temporary.getFullPathName().toRawUTF8());
        if (interruptionSlot < 0)
            throw RenderError ("cannot keep track of the temporary file for " + quoted (target) + ": its path is too long");
        fd = ::open (temporary.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0)
        {
            const auto reason = errno;
            Interruption::forget (interruptionSlot);
            interruptionSlot = -1;
            if (reason != EEXIST)
                throw RenderError ("cannot write into the folder " + quoted (folder) + ": " + std::strerror (reason));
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
        ::unlink (temporary.getFullPathName().toRawUTF8());
    temporary = juce::File();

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
