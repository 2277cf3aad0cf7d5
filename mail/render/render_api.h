// The document component's programming interface: one e-mail (single_conversion.h), a batch
// of e-mails as separate or combined documents, a page to PDF, a message's sender and
// subject, and a message rendered into an HTML page folder. Paths and texts are UTF-8; the
// entries that report through the per-thread last error (GetLastErrorText) are the batch,
// the page-to-PDF entry and those of single_conversion.h. All may run on several threads.
#pragma once

#include <cstddef>

#include "mail/render/document_options.h"
#include "mail/render/merged_rendering.h"
#include "mail/render/single_conversion.h"

namespace morrick {

// merged = 1: RenderMergedDocument into `output` (the combined file). Otherwise each item
// becomes MakeOutputPath(output, item, format); the first failing item ends the batch.
// "Invalid batch arguments.", "Null path in batch.".
[[nodiscard]] bool ConvertEmlBatch(const char* const* emlPaths, int count, const char* output,
                                   const ApiOptions* options, const char* wkhtmltopdfPath);
// WriteOutputDocument of the page by the options' format; "Invalid arguments.".
[[nodiscard]] bool ConvertHtmlToPdf(const char* htmlPath, const char* outputPath, const ApiOptions* options,
                                    const char* wkhtmltopdfPath);

// The decoded sender / subject copied into `buffer` (`size` bytes, at least 1): cut at a
// code-point boundary and always terminated. False for bad arguments or an unloadable
// message; the last error is left alone.
[[nodiscard]] bool GetEmlSender(const char* emlPath, char* buffer, std::size_t size);
[[nodiscard]] bool GetEmlSubject(const char* emlPath, char* buffer, std::size_t size);

// Renders the message (sanitised, inline pictures as assets) into a new job folder and
// returns its index.html and the folder, both cut like the readers' texts. The folder stays
// until the caller deletes it with DeleteWorkDir. The last error is left alone.
[[nodiscard]] bool ConvertEmlToHtmlFolder(const char* emlPath, char* pageBuffer, std::size_t pageSize,
                                          char* folderBuffer, std::size_t folderSize);

// `text` into `buffer` of `size` bytes, cut at a UTF-8 code-point boundary, terminated.
void CopyUtf8ToBuffer(std::string_view text, char* buffer, std::size_t size);

}  // namespace morrick
