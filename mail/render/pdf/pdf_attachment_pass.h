// The PDF attachment pass: the placeholder links of a rendered page become links to saved
// attachment files, file-attachment annotations backed by embedded files, or nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "mail/render/pdf/attach_pass_stats.h"

namespace morrick {

struct AttachmentLinkTable;

// Attachment modes of the document drivers.
enum : std::int32_t {
  kAttachEmbed = 0,     // embed in the PDF; saved ones linked to their files
  kAttachToFolder = 1,  // saved ones linked to their files
  kAttachListOnly = 2,  // every link of the job removed
};

// Rewrites `input` into `output` (they must differ). `stats` is zeroed first. False with an
// English sentence: "Cannot open the rendered PDF.", "Cannot create the PDF.", "Attachment
// post-processing of the PDF failed: ..." — also when an embedded file could not be read
// whole while writing. `output` is replaced only by a complete, good document.
[[nodiscard]] bool PostProcessPdfAttachments(const std::filesystem::path& input, const std::filesystem::path& output,
                                             const AttachmentLinkTable& links, std::int32_t mode,
                                             AttachPassStats& stats, std::string& error);

// The error text when an embedded file did not read back whole during the write.
inline constexpr const char* kStagedFileChanged = "an attachment's staged file changed while it was embedded";

}  // namespace morrick
