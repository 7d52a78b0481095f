#pragma once

// The service's own small files (settings, profiles): read whole, written whole.

#include <string>
#include <string_view>

namespace qen::mic
{

/** Replaces `path` with `bytes` in one rename, as vazezav-render puts its
    outputs in place (offline::AtomicOutput), so a reader sees the old file
    or the new one, never a part. Throws a MicError, leaving `path` as it
    was, on any failure.
*/
void writeFileAtomically (const std::string& path, std::string_view bytes);

/** The whole file, up to `mostBytes` (more is an error): throws a MicError. */
std::string readSmallFile (const std::string& path, size_t mostBytes, const std::string& what);

/** Makes a folder and its parents (mode 0700 for new ones); throws a MicError. */
void makeFolders (const std::string& path);

} // namespace qen::mic
