// The per-job table of attachment files.
#include "mail/render/attachments/attachment_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "mail/render/attachments/attachment_link_table.h"
#include "mail/render/attachments/attachment_names.h"
#include "mail/render/attachments/attachment_paths.h"
#include "mail/render/embed_limit.h"
#include "mail/render/file_utils.h"
#include "mail/render/render_log.h"

namespace morrick {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kHeadroom = 16777216;  // 16 MiB kept free beyond each file

bool IsBase64Alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

AttachmentFileRow& AttachmentFiles::Row(std::int32_t message, std::int32_t attachment) {
  const std::size_t m = message < 0 ? 0 : static_cast<std::size_t>(message);
  const std::size_t a = attachment < 0 ? 0 : static_cast<std::size_t>(attachment);
  if (rows.size() <= m) rows.resize(m + 1);
  if (rows[m].size() <= a) rows[m].resize(a + 1);
  return rows[m][a];
}

fs::path AttachmentFiles::StagingPath(std::int32_t message, std::int32_t attachment,
                                      std::int64_t expectedSize) {
  const std::int32_t m = message < 0 ? 0 : message;
  const std::int32_t a = attachment < 0 ? 0 : attachment;
  const fs::path folderPath = stagingRoot / std::to_string(m);
  if (!EnsureDirectory(folderPath)) return {};
  const std::uint64_t expected = expectedSize < 0 ? 0 : static_cast<std::uint64_t>(expectedSize);
  std::uint64_t freeBytes = 0;
  if (GetFreeSpace(folderPath, freeBytes) && freeBytes < expected + kHeadroom) return {};
  return folderPath / (std::to_string(a) + ".part");
}

void AttachmentFiles::Commit(std::int32_t message, std::int32_t attachment, std::string_view name,
                             const fs::path& stagedPath, std::int64_t size, AttachmentFileRow& row) {
  if (stagedPath.empty() || size < 0) {
    DropAttachmentRow(stagedPath, row);
    return;
  }
  const std::int32_t m = message < 0 ? 0 : message;
  const bool linked = allToFolder || static_cast<std::uint64_t>(size) > GetEmbedLimit();
  if (linked) {
    if (!resolved) {
      if (!ResolveAttachmentsFolder(folder)) {
        DropAttachmentRow(stagedPath, row);
        return;
      }
      resolved = true;
    }
    if (!sameVolumeKnown) {
      sameVolume = IsSameVolume(stagingRoot, folder.outputFolder);
      sameVolumeKnown = true;
    }
    if (!sameVolume) {
      // Across volumes the file is copied, so the output volume must hold it.
      std::uint64_t freeBytes = 0;
      if (GetFreeSpace(folder.outputFolder, freeBytes) &&
          freeBytes < reservedBytes + static_cast<std::uint64_t>(size) + kHeadroom) {
        DropAttachmentRow(stagedPath, row);
        return;
      }
      reservedBytes += static_cast<std::uint64_t>(size);
    }
    const std::string safe = SanitizeFileName(name);
    if (!perMessageFolders) {
      row.destination = MakeUniqueName(folder, safe);
      row.link = MakeRelativeLink(folder.folderName, row.destination);
    } else {
      row.destination = MakeUniqueNameForMessage(*this, m, safe);
      row.link = "./" + PercentEncode(folder.folderName) + "/" + FormatMessageFolder(m) + "/" +
                 PercentEncode(row.destination);
    }
  }
  row.state = AttachmentFileState::Kept;
  row.stagedPath = stagedPath;
  row.size = size;
  row.linked = linked;
  if (!linked) {
    row.destination.clear();
    row.link.clear();
  }
  if (attachment >= 0 && dropStagedNumber == attachment + 1) RemoveFile(stagedPath);
}

void AttachmentFiles::ApplyRow(const AttachmentFileRow& row, StagedAttachment& record) {
  record.status = row.state;
  record.stagedPath = row.stagedPath;
  record.size = row.size;
  record.linked = row.linked;
  record.link = row.link;
}

std::int32_t AttachmentFiles::Revalidate() {
  std::int32_t dropped = 0;
  for (auto& message : rows) {
    for (auto& row : message) {
      if (!row.used || row.state != AttachmentFileState::Kept) continue;
      struct stat st;
      const bool intact = ::lstat(row.stagedPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                          static_cast<std::int64_t>(st.st_size) == row.size;
      if (intact) continue;
      row.state = AttachmentFileState::Dropped;
      row.linked = false;
      row.link.clear();
      ++dropped;
    }
  }
  return dropped;
}

std::size_t AttachmentFiles::PublishToFolder(const std::vector<bool>* skip) {
  bool folderTried = false;
  bool folderMade = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (skip && i < skip->size() && (*skip)[i]) continue;
    bool subTried = false;
    bool subMade = false;
    const std::string sub = FormatMessageFolder(static_cast<std::int32_t>(i));
    for (const auto& row : rows[i]) {
      if (!row.used || row.state != AttachmentFileState::Kept || !row.linked) continue;
      if (!folderTried) {
        folderMade = CreateAttachmentsFolder(folder);
        folderTried = true;
      }
      if (!folderMade) {
        ++moveFailed;
        continue;
      }
      std::string name = row.destination;
      if (perMessageFolders) {
        if (!subTried) {
          subMade = CreateFolderLevel(folder.folderPath / sub);
          subTried = true;
        }
        if (!subMade) {
          ++moveFailed;
          continue;
        }
        name = sub + "/" + row.destination;
      }
      if (MoveStagedFile(folder, row.stagedPath, name)) {
        ++moved;
      } else {
        ++moveFailed;
        LogPrintf("morrick: attachment move failed: %s", row.destination.c_str());
      }
    }
  }
  return rows.size();
}

void DropAttachmentRow(const fs::path& stagedPath, AttachmentFileRow& row) {
  RemoveFile(stagedPath);
  row.state = AttachmentFileState::Dropped;
  row.linked = false;
  row.link.clear();
}

std::string MakeUniqueNameForMessage(AttachmentFiles& files, std::int32_t message,
                                     std::string_view safeName) {
  const std::size_t m = message < 0 ? 0 : static_cast<std::size_t>(message);
  if (files.namesPerMessage.size() <= m) files.namesPerMessage.resize(m + 1);
  return MakeUniqueName(files.namesPerMessage[m], safeName);
}

bool HasKeptAttachment(const AttachmentLinkTable& links) {
  for (const auto& record : links.staged) {
    if (record.status != AttachmentFileState::Dropped) return true;
  }
  return false;
}

void LogAttachmentFilesSummary(const AttachmentFiles& files, std::int32_t mode,
                               std::int32_t format, const char* tag) {
  unsigned rowCount = 0;
  int staged = 0, failed = 0, toFolder = 0;
  for (const auto& message : files.rows) {
    for (const auto& row : message) {
      if (!row.used) continue;
      ++rowCount;
      if (row.size >= 0) ++staged;
      if (row.state == AttachmentFileState::Dropped) ++failed;
      if (row.state == AttachmentFileState::Kept && row.linked) ++toFolder;
    }
  }
  if (rowCount == 0) return;
  LogPrintf("%s: attachments files: mode=%d format=%d messages=%u rows=%u staged=%d failed=%d "
            "to_folder=%d moved=%d move_failed=%d",
            tag ? tag : "morrick", static_cast<int>(mode), static_cast<int>(format),
            static_cast<unsigned>(files.rows.size()), rowCount, staged, failed, toFolder,
            static_cast<int>(files.moved), static_cast<int>(files.moveFailed));
}

std::int32_t DropStagedFromEnv() {
  const char* env = std::getenv("MORRICK_DROP_STAGED");
  if (!env || std::strlen(env) > 15) return 0;
  const long value = std::strtol(env, nullptr, 10);
  return value > 0 && value <= INT32_MAX ? static_cast<std::int32_t>(value) : 0;
}

bool Base64FitsStagedSize(std::string_view raw, std::size_t offset, std::size_t length,
                          std::int64_t stagedBytes) {
  if (raw.size() < offset || raw.size() - offset < length) return true;
  std::uint64_t count = 0;
  bool padding = false;
  for (char c : raw.substr(offset, length)) {
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    if (!IsBase64Alphabet(c) || padding) return true;
    ++count;
  }
  if (count % 4 == 1) return false;
  const std::uint64_t decoded = count / 4 * 3 + (count % 4 == 3 ? 2 : count % 4 == 2 ? 1 : 0);
  return stagedBytes >= 0 && decoded <= static_cast<std::uint64_t>(stagedBytes);
}

}  // namespace morrick
