// Reads one message item for the PST writer's manifest and copies its attachments, in pieces,
// into the conversion's attachment folder.
#pragma once

#include <filesystem>
#include <string>

#include "mail/export/pst_writer/manifest_text.h"
#include "mail/reader/libpff_api.h"

namespace harrowin {

// Attachments at or above this size are refused by the writer and left out.
inline constexpr uint64_t kManifestAttachmentLimit = uint64_t(1) << 32;

struct ManifestReadOutcome {
  // A file could not be written because the disk (or quota, or file-size limit) is full: the
  // conversion must fail. `failedFile` names it, `errorText` says why.
  bool diskFull = false;
  std::filesystem::path failedFile;
  std::string errorText;
};

// Fills `message` from the item; libpff calls go through the active guarded step. Attachment
// files are named "m%05d_a%03d.bin" of the message number (from 0) and the attachment position
// (from 1), with a further "_a%03d" for each level of an attached message's own attachments;
// an attached message becomes a message of the manifest, not a file.
void ReadManifestMessage(libpff_item_t* item, const std::filesystem::path& attachmentFolder,
                         int msgIndex, bool includeImages, ManifestMessage& message,
                         ManifestReadOutcome& outcome);

}  // namespace harrowin
