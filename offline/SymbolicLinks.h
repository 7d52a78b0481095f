#pragma once

#include <filesystem>

namespace qen::offline
{

/** Where writing `path` lands: the file at the end of its chain of symbolic
    links, so that the links stay links (as when a program writes through
    one), whether or not that file exists yet; or `path` itself. A chain that
    has not ended after 40 links (a loop) gives the link it stopped at, which
    the caller must refuse to replace.
*/
inline std::filesystem::path followSymbolicLinks (std::filesystem::path path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (int hops = 0; hops < 40 && fs::is_symlink (fs::symlink_status (path, error)); ++hops)
    {
        const auto next = fs::read_symlink (path, error);
        if (error)
            break;
        path = (next.is_absolute() ? next : path.parent_path() / next).lexically_normal();
    }
    return path;
}

} // namespace qen::offline
