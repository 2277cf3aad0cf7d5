// Log sinks of the mail components.
#include "app/log_sinks.h"

#include "mail/reader/archive_log.h"
#include "mail/render/render_log.h"
#include "platform/fault_guard.h"
#include "support/diagnostic_log.h"

namespace app {

void ArchiveLogToDiagnosticLog(const char* tag, const char* line) { support::Log(tag, line); }

void DocumentLogToDiagnosticLog(const char* tag, const char* line) { support::Log(tag, line); }

void InstallMailComponentHooks() {
  harrowin::SetArchiveLogSink(&ArchiveLogToDiagnosticLog);
  morrick::SetLogSink(&DocumentLogToDiagnosticLog);
  // After the crash capture, so a fault inside libpff reaches the guard first and only
  // unguarded faults are passed on to the crash capture.
  platform::InstallFaultGuardHandlers();
}

}  // namespace app
