#pragma once

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qen::offline
{

/** The file the kernel opens for a file argument, as an absolute path. A
    relative one is taken from the current folder, and the folders on the way
    are resolved as the kernel resolves them, through their links: a `..`
    after a linked folder leads to the parent of the folder the link points
    at, never to where dropping a name as text would. The last name is left
    as it stands, so a link there stays for the caller to follow or not.

    Where the folders cannot be resolved the path is left as given, made
    absolute, so that opening it fails as the kernel's own open would (or a
    missing folder can still be made). `error` is set where even that would
    mislead: an empty name, a current folder that is gone, a `..` past a
    folder that is missing or loops (text would drop it where the kernel
    refuses), or a name ending in '/' that is not a folder.

    Every program of the project turns the file names it is given into files
    through this one function.
*/
inline std::filesystem::path kernelPathOf (const std::filesystem::path& argument, std::error_code& error)
{
    namespace fs = std::filesystem;
    error.clear();
    if (argument.empty())
    {
        error = std::make_error_code (std::errc::no_such_file_or_directory);
        return argument;
    }

    auto path = argument;
    if (path.is_relative())
    {
        const auto here = fs::current_path (error);
        if (error)
            return argument;
        path = here / argument;
    }

    const auto name = path.filename();
    const bool namesAFolderStep = name.empty() || name == "." || name == "..";
    std::error_code unresolved;
    const auto folder = fs::canonical (namesAFolderStep ? path : path.parent_path(), unresolved);
    if (unresolved)
    {
        const auto& steps = namesAFolderStep ? path : path.parent_path();
        const bool throughDotDot = std::any_of (steps.begin(), steps.end(), [] (const fs::path& step) { return step == ".."; });
        // A trailing '/' after what is no folder; a missing folder may still be made.
        const bool slashAfterAFile = name.empty() && unresolved != std::errc::no_such_file_or_directory;
        if (throughDotDot || slashAfterAFile)
            error = unresolved;
        return path;
    }
    if (name.empty() && ! fs::is_directory (folder))
        error = std::make_error_code (std::errc::not_a_directory);
    return namesAFolderStep ? folder : folder / name;
}

/** The same, for callers that open what it gives with the kernel's own
    calls, where a path left as given fails as it should.
*/
inline std::filesystem::path kernelPathOf (const std::filesystem::path& argument)
{
    std::error_code ignored;
    return kernelPathOf (argument, ignored);
}

} // namespace qen::offline
