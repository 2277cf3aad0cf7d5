// The document export of an archive: chosen messages as one PDF, HTML or text file each, or
// all of them as one combined PDF, from the same page the message preview shows, with
// attachments staged, linked and carried into the PDF.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mail/export/documents/document_naming.h"
#include "mail/export/mailbox_export_options.h"

namespace harrowin {

class PstArchive;
struct PstFolderInfo;
struct PstMessageInfo;

enum class DocumentFormat : int32_t { Pdf = 0, Html = 1, Txt = 2 };

enum class DocumentAttachmentMode : int32_t {
  Embed = 0,   // attachments staged and carried inside the PDF
  Folder = 1,  // also published into a folder beside the document
  None = 2,    // no attachment handling, no job folder
};

struct DocumentExportOptions {
  std::filesystem::path wkhtmltopdfPath;  // empty: looked up
  DocumentFormat format = DocumentFormat::Pdf;
  DocumentAttachmentMode attachmentMode = DocumentAttachmentMode::Embed;
  // ExportPstFileToDocuments only: archive folder paths ("\" separated) to take.
  const std::vector<std::string>* folderFilter = nullptr;
  // Indexes into the archive's message table, in export order.
  const std::vector<int32_t>* messageIndexes = nullptr;
  bool flatOutput = false;
  bool merge = false;  // PDF only: one "combined.pdf"
  ExportProgressCallback progress = nullptr;
  void* progressContext = nullptr;
  const std::atomic<bool>* cancel = nullptr;
};

inline constexpr const char* kCombinedPdfName = "combined.pdf";

// True when at least one document (or the combined PDF) was written; on false
// GetLastExportError on the same thread says why. GetLastExportCount gives the documents
// written (messages appended, when merged). BLOCKS for the renderer runs.
[[nodiscard]] bool ExportPstToDocuments(PstArchive& archive, const std::filesystem::path& destination,
                                        const DocumentExportOptions& options);

// Opens the archive itself, loads every folder's messages and exports those of `messageIndexes`,
// else every message (of the filtered folders).
[[nodiscard]] bool ExportPstFileToDocuments(const std::filesystem::path& archivePath,
                                            const std::filesystem::path& destination,
                                            const DocumentExportOptions& options);

// The archive log's path, as the panel's error box shows it.
std::filesystem::path GetArchiveLogPathW();

// The document path of one message: the destination, unless flat the sanitised folder path,
// the unique sanitised subject and the format's extension. Makes the folder.
std::filesystem::path MessageDocumentPath(const PstMessageInfo& message, const PstFolderInfo& folder,
                                          const std::filesystem::path& destination,
                                          DocumentFormat format, DocumentNameSet& names,
                                          bool flatOutput);

// A filter entry selects its folder and every folder below it ("\" and "/" alike, A to Z in
// either case).
bool FolderMatchesFilter(std::string_view path, const std::vector<std::string>& filter);

// What a page contributes to the combined document: between "<body ...>" and "</body>" (any
// case), the rest after the opening tag when there is no closing one, the whole page when
// there is no body tag.
std::string_view PageBodyContent(std::string_view page);

// The page copied (HTML), stripped to text (TXT) or rendered (PDF) into `output`.
[[nodiscard]] bool WriteMessageDocument(const std::filesystem::path& page,
                                        const std::filesystem::path& output, DocumentFormat format,
                                        const std::filesystem::path& renderer, std::string& error);

// A new "job_pst_<n>" folder in the work folder; empty when it cannot be made.
std::filesystem::path MakePstJobDir();

}  // namespace harrowin
