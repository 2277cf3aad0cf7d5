// The options record and the per-thread last error of the document conversion interface.
#pragma once

#include <cstdint>
#include <string>

namespace morrick {

enum DocumentFormat : std::int32_t { kFormatPdf = 0, kFormatHtml = 1, kFormatText = 2 };

// Called by the merged rendering as (progressUser, done, total).
using ProgressFn = void (*)(void* user, int done, int total);

struct ApiOptions {
  std::int32_t format = kFormatPdf;  // 0 PDF, 1 HTML, 2 plain text
  std::int32_t attachmentMode = 0;   // 0 embed in the PDF, 1 save beside the output, 2 list only
  std::int32_t merged = 0;           // 1: the batch writes one combined document
  bool inlineAssets = true;          // inline pictures as asset files
  bool pageBreakPerMessage = false;  // combined document: every message on a new page
  ProgressFn progress = nullptr;
  void* progressUser = nullptr;
};

// The calling thread's last error (UTF-8), valid until the thread's next entry call.
const char* GetLastErrorText();
void SetLastErrorText(std::string text);

}  // namespace morrick
