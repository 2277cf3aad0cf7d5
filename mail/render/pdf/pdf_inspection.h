// Read-only looks at a finished PDF: embedded files, file-attachment annotations, link URIs
// and the page count. None of them throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morrick {

inline constexpr std::int64_t kInspectDataLimit = 1048576;

struct EmbeddedFileInfo {
  std::string key;
  std::string unicodeName;  // /UF as UTF-8
  std::string compatName;   // /F
  std::int64_t size = -1;   // /Params /Size
  std::string subtype;
  std::string filter;       // /Filter when a single name
  bool hasData = false;
  std::string data;         // decoded, for files of at most 1 MiB
};

struct AnnotationReport {
  bool ok = false;
  std::int32_t fileAttachments = 0;
  std::int32_t distinctFileSpecs = 0;
  std::int32_t malformed = 0;
  std::int32_t placeholderLinks = 0;
  std::vector<std::string> contents;
};

// Empty when the file cannot be read as a PDF.
std::vector<EmbeddedFileInfo> ListEmbeddedFiles(const std::filesystem::path& pdf);
AnnotationReport InspectFileAttachments(const std::filesystem::path& pdf);
std::vector<std::string> ListLinkUris(const std::filesystem::path& pdf);
// -1 when the file cannot be read as a PDF.
int CountPdfPages(const std::filesystem::path& pdf);

}  // namespace morrick
