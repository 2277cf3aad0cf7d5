// Opening PDF files for qpdf and writing a finished document to a caller's path through a
// pending file beside it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

class QPDF;

namespace morrick {

// fopen with close-on-exec (other threads start renderers meanwhile); "rb" or "wb".
std::FILE* OpenPdfFile(const std::filesystem::path& path, const char* mode);

// Writes `pdf` to a new file beside `output` (object streams generated when asked) and
// renames it over `output` only when `good` (if given) still holds after the write. False
// with `cannotCreate` in `error` when the pending file cannot be opened, with `notGood` when
// the write was judged bad or the rename failed. qpdf's exceptions pass through; the pending
// file is removed on every failing path.
[[nodiscard]] bool WritePdfToOutput(QPDF& pdf, const std::filesystem::path& output, bool objectStreams,
                                    const std::function<bool()>& good, const std::string& cannotCreate,
                                    const std::string& notGood, std::string& error);

}  // namespace morrick
