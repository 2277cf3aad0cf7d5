// Options and statistics of a mailbox export run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "mail/export/mime/reader_hooks.h"
#include "mail/reader/attachment_pieces.h"

namespace harrowin {

enum class MailboxExportFormat : std::int32_t {
  Mbox = 0,  // one mbox file per folder
  Eml = 1,   // one .eml file per message
};

// What happens when a folder's mbox file already exists.
enum class MailboxConflictRule : std::int32_t {
  Rename = 0,     // the new file takes the first free "<path> (n)", n = 2..9999
  Overwrite = 1,  // the file is created anew
  Append = 2,     // messages are added at its end; the file stays even when none was added
};

// Called once per message with the number processed so far and the total.
using ExportProgressCallback = void (*)(void* context, int processed, int total);

struct MailboxExportOptions {
  MailboxExportFormat format = MailboxExportFormat::Mbox;
  std::int32_t flatLayout = 0;  // Mbox only: 1 writes every folder as "<name>.mbox" in the root
  MailboxConflictRule conflictRule = MailboxConflictRule::Rename;  // Mbox only
  // Full archive folder paths (UTF-8, "\" separated) to export; empty exports every folder.
  std::vector<std::string> folderPaths;
  bool skipEmptyFolders = true;
  bool excludeDeletedItems = false;
  bool excludeNonMailFolders = false;
  bool skipAttachments = false;
  std::uint64_t dateFrom = 0;  // FILETIME (UTC), 0: no lower bound
  std::uint64_t dateTo = 0;    // FILETIME (UTC), 0: no upper bound
  bool writeReport = true;
  ExportProgressCallback progress = nullptr;
  void* progressContext = nullptr;
  const std::atomic<bool>* cancel = nullptr;  // set by another thread to stop the run
  // How the archive builds embedded messages and marks repaired ones while the export reads it.
  ArchiveHooks archiveHooks = MimeArchiveHooks();
  // Folder workers, each with its own open of the archive file: 1 walks every folder on the
  // calling thread; 0 takes the cores, at most 8, and none for fewer than 256 messages; N asks
  // for N, at most 8. Fewer run when memory or folders are few. Every file is the same as a
  // serial run's.
  std::int32_t exportThreads = 0;
  // Attachments of this size and up are not read into memory: their data goes from the
  // archive through the encoder into the output file in pieces, so a message of any size is
  // exported (also one of 2 GiB or more) in little memory. 0 reads every attachment whole and
  // leaves out those of 2 GiB or more. A repairing archive always reads them whole, since
  // the note on damage goes into the body before the attachments.
  std::uint64_t streamAttachmentsFrom = kDefaultStreamAttachmentsFrom;
  // The memory the run's workers left free in the allocator goes back to the system at the
  // end; a process that ends right after the export may skip that.
  bool releaseFreeMemory = true;
};

struct MailboxExportStats {
  std::int32_t folders = 0;     // folders with at least one message written
  std::int32_t messages = 0;    // messages written
  std::int32_t failed = 0;      // messages that could not be read, built or written
  std::int32_t skipped = 0;     // messages outside the date range
  std::int32_t incomplete = 0;  // written messages that carry damage flags
  std::uint64_t bytes = 0;      // bytes written (EML files and mbox files)
  std::int32_t failedFolders = 0;  // folders (or their lists) that could not be read or written
  std::int32_t other = 0;          // items left out because they are not e-mail
  bool reportFailed = false;       // export-report.txt could not be written
};

}  // namespace harrowin
