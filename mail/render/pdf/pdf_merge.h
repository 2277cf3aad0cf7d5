// Joining rendered PDF parts into one document, optionally with the attachment pass run on
// every appended page in the same write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/render/pdf/attach_pass_stats.h"

namespace morrick {

struct AttachmentLinkTable;

// Pages of `parts` in order into `output`. With a link table holding rows, the attachment
// pass runs over the pages (`mode`, `stats` (own counters when null), `lost` bits). False
// with "No PDF parts to merge.", "Cannot open a rendered PDF part.", "Cannot create the
// combined PDF." or "Joining the rendered blocks into one PDF failed: ..." (also when an
// embedded file did not read back whole). `output` is replaced only by a complete, good
// document; `elapsedMs` gets the time spent (0 for the early failures).
[[nodiscard]] bool MergePdfParts(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& output,
                                 std::uint32_t& elapsedMs, std::string& error,
                                 const AttachmentLinkTable* links = nullptr, std::int32_t mode = 2,
                                 AttachPassStats* stats = nullptr, const std::vector<bool>* lost = nullptr);

}  // namespace morrick
