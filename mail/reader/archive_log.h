// The archive log "harrowin.log": one line per event of the archive reader and the exporter,
// also handed to a sink that the application installs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace harrowin {

// Receives the tag ("harrowin") and the line (UTF-8), under the archive log's mutex: it must not
// write into the archive log itself.
using ArchiveLogSink = void (*)(const char* tag, const char* line);

// Writes "event | detail" (or "event" alone when the detail is null or empty); both UTF-8.
// Every byte below 0x20 and 0x7F written as "\x" and two hex digits, so a name read from an
// archive cannot forge lines of a log or report.
std::string EscapeControlBytes(std::string_view text);

void ArchiveLog(const char* event, const char* detail);
// The same for UTF-16 texts.
void ArchiveLogW(const char16_t* event, const char16_t* detail);
// printf-style detail.
void ArchiveLogF(const char* event, const char* format, ...) __attribute__((format(printf, 2, 3)));

void SetArchiveLogSink(ArchiveLogSink sink);

// While one is alive on a thread, that thread's log lines are kept in `lines` instead of
// written: the export's folder workers hand them to the calling thread, which writes them
// with ArchiveLogWriteLines in the order of a serial run. Not nested.
class ArchiveLogCapture {
 public:
  explicit ArchiveLogCapture(std::vector<std::string>* lines);
  ~ArchiveLogCapture();
  ArchiveLogCapture(const ArchiveLogCapture&) = delete;
  ArchiveLogCapture& operator=(const ArchiveLogCapture&) = delete;
};

// Writes lines made by ArchiveLogLine (and kept by a capture) as they stand, in order, with
// one write to the file.
void ArchiveLogWriteLines(const std::vector<std::string>& lines);

// While one is alive (on any thread), the lines given to ArchiveLogWriteLines reach the file
// in writes of up to 64 KiB instead of one write each: a parallel export hands over the
// lines of every message, and a small write costs the writing thread more than the message.
// The sink still gets each line at once. Any other line, from any thread, first writes those
// gathered, so the file keeps the order in which the lines came; the last one ends with them.
class ArchiveLogBatch {
 public:
  ArchiveLogBatch();
  ~ArchiveLogBatch();
  ArchiveLogBatch(const ArchiveLogBatch&) = delete;
  ArchiveLogBatch& operator=(const ArchiveLogBatch&) = delete;
};

// The log file, resolved on first use; empty when no folder could be found.
std::filesystem::path ArchiveLogPath();

// Points the log at `path` from now on (tests: test processes beside one executable would
// otherwise share, and remove, one file).
void SetArchiveLogPathForTesting(const std::filesystem::path& path);

// The line text for an event and detail: the detail's line breaks become blanks, and trailing
// backslashes and blanks are removed.
std::string ArchiveLogLine(const char* event, const char* detail);

// The folder for the log: `executableFolder` when a probe file can be made there, else
// `stateHome`/kestrelvin/Harrowin (created); empty when neither is known.
std::filesystem::path ResolveArchiveLogFolder(const std::filesystem::path& executableFolder,
                                              const std::filesystem::path& stateHome);

}  // namespace harrowin
