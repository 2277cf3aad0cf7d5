// Which paths the main window opens as archives, and command-line paths made absolute.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// True when the file name's extension (from its last dot) is ".pst" or ".ost" in any case.
bool IsArchivePath(std::string_view path);

// `path` made absolute against `workingFolder` (lexically, links kept); an empty path stays
// empty and an absolute one is only normalised.
std::string AbsoluteAgainst(std::string_view path, const std::filesystem::path& workingFolder);

}  // namespace app
