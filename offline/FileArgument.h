#pragma once

#include <filesystem>

namespace qen::offline
{

/** The file the kernel opens for a file argument, as an absolute path. A
    relative one is taken from the current folder, and the folders on the way
    are resolved as the kernel resolves them, through their links: a `..`
    after a linked folder leads to the parent of the folder the link points
    at, never to where dropping a name as text would. The last name is left
    as it stands, so a link there stays for the caller to follow or not.
    Where the folders cannot be resolved (one is missing, or loops) the path
    is left as given, made absolute, so that opening it fails as the
    kernel's own open of it would.

    Every program of the project turns the file names it is given into files
    through this one function.
*/
inline std::filesystem::path kernelPathOf (const std::filesystem::path& argument)
{
    namespace fs = std::filesystem;
    std::error_code error;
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
    const auto folder = fs::canonical (namesAFolderStep ? path : path.parent_path(), error);
    if (error)
        return path;
    return namesAFolderStep ? folder : folder / name;
}

} // namespace qen::offline
