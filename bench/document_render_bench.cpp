// Drives the document component for the benchmark script.
// usage: fnry-doc-bench merge <pdf|html> <output> <eml-folder>   every *.eml of the folder,
//                                                                in name order, as one document
//        fnry-doc-bench join <output> <part.pdf>...              the parts joined in order
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/render/document_options.h"
#include "mail/render/merged_rendering.h"
#include "mail/render/pdf/pdf_merge.h"

namespace fs = std::filesystem;

namespace {

// Returns the process exit code: 0 on success, 1 when rendering fails.
int Merge(const std::string& format, const fs::path& output, const fs::path& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".eml") paths.push_back(entry.path().string());
  }
  // Directory iteration has no specified order, so sorting makes runs repeatable. The comparison
  // is by character: mail10.eml comes before mail2.eml.
  std::sort(paths.begin(), paths.end());
  std::vector<const char*> list;
  // The pointers borrow from the strings in paths, which must not change or go away before the
  // render call returns.
  for (const std::string& p : paths) list.push_back(p.c_str());
  morrick::ApiOptions options;
  // Any format word other than "html" selects PDF, including a misspelt one.
  options.format = format == "html" ? morrick::kFormatHtml : morrick::kFormatPdf;
  options.merged = 1;
  if (!morrick::RenderMergedDocument(list.data(), static_cast<int>(list.size()), output, &options, nullptr)) {
    std::fprintf(stderr, "%s\n", morrick::GetLastErrorText());
    return 1;
  }
  // A successful render can still leave a message; it is printed, but the exit code remains 0.
  if (*morrick::GetLastErrorText() != '\0') std::fprintf(stderr, "%s\n", morrick::GetLastErrorText());
  return 0;
}

int Join(const fs::path& output, const std::vector<fs::path>& parts) {
  std::uint32_t ms = 0;
  std::string error;
  if (!morrick::MergePdfParts(parts, output, ms, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // merge needs exactly three arguments after the command word, while join accepts an output and
  // one or more parts. Anything else prints the usage and returns 2, which keeps a bad call
  // distinct from a failed run.
  if (argc == 5 && std::strcmp(argv[1], "merge") == 0) return Merge(argv[2], argv[3], argv[4]);
  if (argc >= 4 && std::strcmp(argv[1], "join") == 0) return Join(argv[2], std::vector<fs::path>(argv + 3, argv + argc));
  std::fprintf(stderr, "usage: %s merge <pdf|html> <output> <eml-folder> | join <output> <part.pdf>...\n", argv[0]);
  return 2;
}
