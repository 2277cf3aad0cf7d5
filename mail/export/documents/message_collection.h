// Collects one record per e-mail item of a PST or OST file, read straight through libpff.
#pragma once

#include <filesystem>
#include <vector>

#include "mail/export/documents/collected_message.h"

namespace harrowin {

// False with GetLastExportError set when the file cannot be opened; items and folders that
// libpff cannot give (or that fault inside it) are left out.
[[nodiscard]] bool CollectPstMessages(const std::filesystem::path& path,
                                      std::vector<CollectedMessage>& out);

}  // namespace harrowin
