// The sinks through which the archive reader and the document renderer write their lines
// into the diagnostic log, and the start-up step that installs them.
#pragma once

namespace app {

// Each hands its two arguments unchanged to Log(event, text); the tag becomes the event.
void ArchiveLogToDiagnosticLog(const char* tag, const char* line);
void DocumentLogToDiagnosticLog(const char* tag, const char* line);

// Installs both sinks and the fault guard. Call once at start-up, after the crash capture
// and before any other thread exists.
void InstallMailComponentHooks();

}  // namespace app
