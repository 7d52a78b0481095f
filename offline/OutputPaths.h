#pragma once

#include "offline/FileArgument.h"

#include <algorithm>
#include <filesystem>
#include <string>

namespace qen::offline
{

/** Where writing `path` lands: the file at the end of its chain of symbolic
    links, so that the links stay links (as when a program writes through
    one), whether or not that file exists yet; or `path` itself. Each step is
    taken from the folder a link really lies in, as the kernel takes it, so a
    `..` after a linked folder leads where the kernel leads and nowhere else.
    A chain that has not ended after 40 links (a loop) gives the link it
    stopped at, which the caller must refuse to replace.
*/
inline std::filesystem::path followSymbolicLinks (const std::filesystem::path& named)
{
    namespace fs = std::filesystem;
    std::error_code error;
    auto path = kernelPathOf (named);
    for (int hops = 0; hops < 40 && fs::is_symlink (fs::symlink_status (path, error)); ++hops)
    {
        const auto next = fs::read_symlink (path, error);
        if (error)
            break;
        path = kernelPathOf (next.is_absolute() ? next : path.parent_path() / next);
    }
    return path;
}

/** The name of a hidden temporary file for `name`, beside it:
    ".NAME.TAG.partial", with NAME cut short (at a character) where the whole
    would pass the 255 bytes a file name may take, so that a long but valid
    name can still be written.
*/
inline std::string temporaryNameFor (const std::string& name, const std::string& tag)
{
    constexpr size_t mostBytes = 255;
    const auto fixed = 1 + 1 + tag.size() + std::string (".partial").size();
    auto kept = name;
    if (fixed + kept.size() > mostBytes)
    {
        kept.resize (fixed < mostBytes ? std::max<size_t> (1, mostBytes - fixed) : 1);
        while (kept.size() > 1 && (static_cast<unsigned char> (kept.back()) & 0xC0) == 0x80)
            kept.pop_back(); // a continuation byte: the character was cut
        if ((static_cast<unsigned char> (kept.back()) & 0xC0) == 0xC0)
            kept.pop_back(); // a lead byte whose continuation was cut
        if (kept.empty())
            kept = "x";
    }
    return "." + kept + "." + tag + ".partial";
}

} // namespace qen::offline
