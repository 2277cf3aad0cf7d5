// The calling thread's last error and count of the document, attachment, collection and
// conversion exports: each thread keeps its own, so exports on different threads never mix.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace harrowin {

// Stores the text; a non-empty one is also written to the archive log as "error".
void SetLastExportError(std::string_view text);
// The calling thread's text; empty when none.
const char* GetLastExportError();

void SetLastExportCount(int count);
int GetLastExportCount();

// Empties the error and sets the count to 0.
void ClearLastExport();

// The common start of an export: clears the last one, then refuses a closed archive or an
// empty destination, with the error set. True when the export may go on.
bool BeginExport(bool archiveOpen, const std::filesystem::path& destination);

}  // namespace harrowin
