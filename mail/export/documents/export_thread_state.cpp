// Per-thread error text and count of the engine's extra exports.
#include "mail/export/documents/export_thread_state.h"

#include "mail/reader/archive_log.h"

namespace harrowin {
namespace {

// Holds the error text and count of the last export separately for each thread, created on the
// thread's first call to State().
struct ExportThreadState {
  int lastCount = 0;
  std::string lastError;
};

ExportThreadState& State() {
  thread_local ExportThreadState state;
  return state;
}

}  // namespace

void SetLastExportError(std::string_view text) {
  State().lastError.assign(text);
  // Logs the stored copy, because a string_view need not end in NUL as c_str() does.
  if (!text.empty()) ArchiveLog("error", State().lastError.c_str());
}

// The pointer refers to the thread's own string, so a later change of the error can invalidate it.
const char* GetLastExportError() { return State().lastError.c_str(); }

void SetLastExportCount(int count) { State().lastCount = count; }

int GetLastExportCount() { return State().lastCount; }

void ClearLastExport() {
  State().lastError.clear();
  State().lastCount = 0;
}

bool BeginExport(bool archiveOpen, const std::filesystem::path& destination) {
  ClearLastExport();
  if (!archiveOpen) {
    SetLastExportError("PST archive is not open.");
    return false;
  }
  if (destination.empty()) {
    SetLastExportError("Output directory is empty.");
    return false;
  }
  return true;
}

}  // namespace harrowin
