// Saves the attachments of chosen messages of an open archive as plain files, with filters,
// conflict handling, optional folder structure and name prefixes, and a CSV report.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/export/mailbox_export_options.h"

namespace harrowin {

class PstArchive;

struct AttachmentExtractOptions {
  bool filterExtensions = false;
  std::vector<std::string> extensions;  // lower case with the dot (".pdf"), UTF-8
  bool includeInline = false;
  bool minSizeEnabled = false;
  int32_t minSizeKiB = 0;
  bool skipDuplicates = false;
  bool overwrite = false;
  bool prefixDateSubject = false;
  bool keepFolderStructure = false;
  bool writeReport = false;
  int32_t maxAttachments = 0;  // <= 0: no limit
  const std::atomic<bool>* cancel = nullptr;
  ExportProgressCallback progress = nullptr;
  void* progressContext = nullptr;
};

struct AttachmentFolderSelection {
  int32_t folderIndex = -1;
  std::vector<int32_t> messageIndexes;  // index in the source folder; empty: every message
};

inline constexpr const char* kAttachmentReportName = "attachments-report.csv";

// True when at least one file was written; on false GetLastExportError says why.
// `extractedOut`, when given, follows the count of written files.
[[nodiscard]] bool ExportPstAttachments(PstArchive& archive,
                                        const std::filesystem::path& destination,
                                        const AttachmentExtractOptions& options,
                                        const std::vector<AttachmentFolderSelection>& selection,
                                        int* extractedOut);

// A double quote, the text with every double quote doubled, a double quote.
std::string CsvQuote(std::string_view text);

// Creates a new file for `name` in `folder`: never over something that exists (a file made
// meanwhile, a dangling link) unless `overwrite`; then "<stem>_1<ext>", "_2", ... Answers the
// descriptor (-1 with errno on failure) and the path it took.
int CreateAttachmentFile(const std::filesystem::path& folder, const std::string& name,
                         bool overwrite, std::filesystem::path& path, bool& suffixed);

}  // namespace harrowin
