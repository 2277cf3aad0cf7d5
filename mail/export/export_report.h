// The text of export-report.txt: one title line, the source, one line per folder and the
// totals; UTF-8, CR LF line ends. Control bytes of names are escaped as "\xNN".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/export/mailbox_export_options.h"

namespace harrowin {

class ExportReport {
 public:
  // Title line, "source: <archive path>" and an empty line.
  explicit ExportReport(std::string_view archivePath);

  // "FOLDER FAIL <path> : <reason>"
  void AddFolderFailure(std::string_view folderPath, std::string_view reason);
  // "OK   <path> : ok=N failed=N", or "EMPTY<path> ..." when nothing was written; " other=N"
  // follows when the folder held items that are not e-mail.
  void AddFolderResult(std::string_view folderPath, int ok, int failed, int other = 0);
  // "left out: <file name> (<size> bytes, too large)", under its folder's line.
  void AddLeftOutAttachment(std::string_view fileName, std::uint64_t size);
  // An empty line and "total: folders=... bytes=..." with " other=N" when not 0 and
  // " (cancelled)" after a stop.
  void AddTotals(const MailboxExportStats& stats, bool cancelled);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace harrowin
