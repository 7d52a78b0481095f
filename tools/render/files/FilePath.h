#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>

namespace qen::render
{

/** A file as the framework names it, as the standard library's path (the
    same UTF-8 bytes), for the helpers of offline/; and back.
*/
inline std::filesystem::path pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }
inline juce::File fileOf (const std::filesystem::path& path) { return juce::File (juce::String::fromUTF8 (path.c_str())); }

} // namespace qen::render
