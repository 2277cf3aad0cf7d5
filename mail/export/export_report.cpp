// The text of export-report.txt.
#include "mail/export/export_report.h"

#include <array>
#include <cstdio>

#include "mail/reader/archive_log.h"

namespace harrowin {

ExportReport::ExportReport(std::string_view archivePath) {
  text_ = "Fennary mailbox export report\r\nsource: ";
  text_ += EscapeControlBytes(archivePath);
  text_ += "\r\n\r\n";
}

void ExportReport::AddFolderFailure(std::string_view folderPath, std::string_view reason) {
  text_ += "FOLDER FAIL ";
  text_ += EscapeControlBytes(folderPath);
  text_ += " : ";
  text_ += EscapeControlBytes(reason);
  text_ += "\r\n";
}

void ExportReport::AddFolderResult(std::string_view folderPath, int ok, int failed, int other) {
  text_ += ok < 1 ? "EMPTY" : "OK   ";
  text_ += EscapeControlBytes(folderPath);
  std::array<char, 96> counts{};
  std::snprintf(counts.data(), counts.size(), " : ok=%d failed=%d", ok, failed);
  text_ += counts.data();
  if (other != 0) text_ += " other=" + std::to_string(other);
  text_ += "\r\n";
}

void ExportReport::AddLeftOutAttachment(std::string_view fileName, std::uint64_t size) {
  text_ += "left out: ";
  text_ += EscapeControlBytes(fileName);
  text_ += " (" + std::to_string(size) + " bytes, too large)\r\n";
}

void ExportReport::AddTotals(const MailboxExportStats& stats, bool cancelled) {
  std::array<char, 160> line{};
  std::snprintf(line.data(), line.size(),
                "\r\ntotal: folders=%d messages=%d failed=%d skipped=%d bytes=%llu",
                stats.folders, stats.messages, stats.failed, stats.skipped,
                static_cast<unsigned long long>(stats.bytes));
  text_ += line.data();
  if (stats.other != 0) text_ += " other=" + std::to_string(stats.other);
  if (cancelled) text_ += " (cancelled)";
  text_ += "\r\n";
}

}  // namespace harrowin
