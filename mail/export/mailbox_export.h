// The mailbox export: folders of an open archive to MBOX files (".sbd" tree or flat) or to
// EML files, with a date range, conflict rule, skip switches, progress, cancel, totals and
// the report "export-report.txt".
#pragma once

#include <filesystem>
#include <string>

#include "mail/export/mailbox_export_options.h"

namespace harrowin {

class PstArchive;

// Runs on the calling thread and holds the archive's lock folder by folder. Answers false
// with an English sentence in `error` when nothing could be written and something failed,
// or when the destination or archive are unusable. A stopped run follows the same rule; the
// caller knows a stop by its own cancel flag. `stats` is reset first and may be null.
// Reads with the archive's own hooks; an archive that carries none is given the options'
// `archiveHooks` first, so that embedded messages become .eml parts.
[[nodiscard]] bool ExportPstToMailbox(PstArchive& archive,
                                      const std::filesystem::path& destination,
                                      const MailboxExportOptions& options,
                                      MailboxExportStats* stats, std::string* error);

// Opens the archive file itself (lazily, embedded messages as .eml, the options'
// `archiveHooks`), exports and closes.
[[nodiscard]] bool ExportPstFileToMailbox(const std::filesystem::path& archivePath,
                                          const std::filesystem::path& destination,
                                          const MailboxExportOptions& options,
                                          MailboxExportStats* stats, std::string* error);

}  // namespace harrowin
