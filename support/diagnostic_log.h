// The program's diagnostic log "kestrelvin.log": one event per line, from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace support {

// Appends one line "YYYY-MM-DD hh:mm:ss | <program> <version> | <event> | <text>" (local
// time, CRLF, UTF-8 with a byte-order mark at the start of the file). Null arguments are
// empty fields; CR and LF inside them become blanks so one event stays one line. A log
// beyond 1 MiB is first moved to "kestrelvin.log.1". Never reports a failure: without a log
// path, or when the file cannot be opened, the line is dropped. Same shape as the log sinks
// of the mail components, so it can be installed as one directly.
void Log(const char* event, const char* text);

// printf-style Log; the formatted text is cut after 1,023 code points (never inside a UTF-8
// sequence). A null format writes nothing.
void LogF(const char* event, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The log file: "kestrelvin.log" beside the executable when that folder takes a file (the
// test leaves an empty log there), else $XDG_STATE_HOME/kestrelvin/<program base name>/
// (made when missing). Found on the first call and kept; empty (and looked for again on the
// next call) when no place is known.
std::filesystem::path GetLogFilePath();

// The folder of the log file (crash dumps go there too); empty when there is no log.
std::filesystem::path GetLogFolder();

// The executable's file name without its extension, and the version text "1.6".
std::string GetProgramBaseName();
std::string GetProgramVersion();

// The search GetLogFilePath makes, with its inputs given. An empty baseName stands for
// "Product".
std::filesystem::path FindLogFilePath(const std::filesystem::path& exeFolder,
                                      const std::filesystem::path& stateHome,
                                      const std::string& baseName);

// Points the log at `path` (tests run beside the build tree); an empty path makes the next
// call search again.
void SetLogFilePathForTesting(const std::filesystem::path& path);

}  // namespace support
