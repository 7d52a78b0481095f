/*
 * Opens an input once, refusing folders and empty regular files, and hands out a shared read-only
 * handle. It closes the descriptor only when it opened it itself, not for standard input. At
 * construction it records whether the input can be read only in order.
 */
#include "tools/render/files/InputFile.h"

#include "tools/render/Interruption.h"
#include "tools/render/RenderError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qen::render
{

std::shared_ptr<const InputFile> InputFile::open (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    // Opening a pipe waits for its writer; Ctrl-C ends that wait.
    if (fd < 0 && errno == EINTR)
        Interruption::check();
    if (fd < 0)
        throw RenderError ("cannot open " + quoted (file) + ": " + (errno == ENOENT ? "no such file" : std::strerror (errno)));

    // Owned before the checks, so a check that throws still closes the descriptor.
    std::shared_ptr<const InputFile> opened (new InputFile (file, fd, true));

    struct stat info
    {
    };
    if (::fstat (fd, &info) != 0)
        throw RenderError ("cannot open " + quoted (file) + ": " + std::strerror (errno));
    if (S_ISDIR (info.st_mode))
        throw RenderError ("cannot open " + quoted (file) + ": it is a folder");
    // Only regular files are checked, since a pipe's size says nothing of its contents.
    if (S_ISREG (info.st_mode) && info.st_size == 0)
        throw RenderError (quoted (file) + " is empty");

    return opened;
}

std::shared_ptr<const InputFile> InputFile::standardInput()
{
    return std::shared_ptr<const InputFile> (new InputFile ({}, STDIN_FILENO, false));
}

InputFile::InputFile (const juce::File& file, int descriptor, bool ownsDescriptor)
    : path (file)
    , fd (descriptor)
    , owned (ownsDescriptor)
{
    struct stat info
    {
    };
    // A descriptor that cannot be examined is treated as a stream.
    stream = ::fstat (fd, &info) != 0 || S_ISFIFO (info.st_mode) || S_ISSOCK (info.st_mode) || S_ISCHR (info.st_mode);
}

InputFile::~InputFile()
{
    if (owned)
        ::close (fd);
}

std::string InputFile::name() const
{
    return path == juce::File() ? std::string ("standard input") : quoted (path);
}

int64_t InputFile::size() const
{
    struct stat info
    {
    };
    return ! stream && ::fstat (fd, &info) == 0 ? (int64_t) info.st_size : 0;
}

} // namespace qen::render
