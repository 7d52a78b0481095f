/*
 * Writes one output file under a hidden temporary name beside the target and renames it into place
 * only after it is written, synced and closed. The constructor creates the temporary file with
 * O_EXCL and records its path with Interruption, so an interrupted run can remove it. discard,
 * which the destructor calls, closes and unlinks whatever commit has not placed and drops that
 * record. commit clears the temporary name and the record after its rename, so the later discard
 * leaves the target alone. isSameFile compares device and inode numbers.
 */
#include "tools/render/AtomicOutput.h"

#include "tools/render/Interruption.h"
#include "tools/render/RenderError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qen::render
{
namespace
{
    std::string errorText() { return std::strerror (errno); }

    /** Makes the rename itself durable: the folder's entry reaches the disk. */
    void syncFolder (const juce::File& folder)
    {
        // Failing to open or sync the folder is ignored, because the file is already in place by
        // then.
        const int dirFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
        if (dirFd >= 0)
        {
            ::fsync (dirFd);
            ::close (dirFd);
        }
    }
} // namespace

AtomicOutput::AtomicOutput (const juce::File& target)
    : finalFile (target)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        throw RenderError ("the output folder " + quoted (folder) + " is not an existing folder");
    if (target.isDirectory())
        throw RenderError ("the output " + quoted (target) + " is a folder");

    // Hidden, unique, and beside the target so that the final rename never
    // crosses file systems.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        // A random 64-bit value written as 16 hex digits. With O_EXCL a name already taken gives
        // EEXIST, and the loop tries another name, up to 100 times.
        const auto suffix = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16);
        temporary = folder.getChildFile ("." + target.getFileName() + "." + suffix + ".partial");
        // The path is registered before open, so the file is covered from the moment it exists.
        // The slot is given back when open fails.
        interruptionSlot = Interruption::remember (temporary.getFullPathName().toRawUTF8());
        fd = ::open (temporary.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0)
        {
            // errno is copied before the calls below, which may change it.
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

    // A default juce::File means there is nothing to remove. commit sets it after its rename, so
    // the placed target is never unlinked.
    if (temporary != juce::File())
        ::unlink (temporary.getFullPathName().toRawUTF8());
    temporary = juce::File();

    Interruption::forget (interruptionSlot);
    interruptionSlot = -1;
}

void AtomicOutput::write (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);

    // write may take fewer bytes than asked, so the loop resumes after the part already written.
    // EINTR retries, and a zero return counts as a failure, so the loop cannot spin.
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
    // fsync comes before the rename, so the target name never points at data that has not reached
    // the disk.
    if (::fsync (fd) != 0)
        throw RenderError ("writing " + quoted (finalFile) + " failed: " + errorText());

    // fd is cleared before close is checked, so discard never closes this descriptor a second
    // time, even when close reports an error.
    const int closing = fd;
    fd = -1;
    if (::close (closing) != 0)
        throw RenderError ("writing " + quoted (finalFile) + " failed: " + errorText());

    if (::rename (temporary.getFullPathName().toRawUTF8(), finalFile.getFullPathName().toRawUTF8()) != 0)
        throw RenderError ("cannot put " + quoted (finalFile) + " in place: " + errorText());

    temporary = juce::File();
    Interruption::forget (interruptionSlot);
    interruptionSlot = -1;
    syncFolder (finalFile.getParentDirectory());
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa
    {
    }, sb{};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace qen::render
