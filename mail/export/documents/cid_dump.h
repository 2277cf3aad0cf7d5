// A diagnostic dump of the messages of a PST or OST file that carry inline images: subject,
// body sizes, image tags, the text around the first "cid:" and one line per attachment.
#pragma once

#include <cstdio>
#include <filesystem>

namespace harrowin {

// Writes the report to `out` (standard output by default); at most `maxMessages` messages.
void DumpCidMessages(const std::filesystem::path& path, int maxMessages, std::FILE* out = stdout);

}  // namespace harrowin
