// Archive log file and sink.
#include "mail/reader/archive_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log_appender.h"
#include "platform/paths.h"
#include "platform/utf.h"

namespace harrowin {
namespace {

constexpr std::string_view kLineEnd = "\n";

struct LogState {
  std::mutex mutex;
  ArchiveLogSink sink = nullptr;
  std::filesystem::path path;
  // Kept open: a busy export writes thousands of lines.
  platform::LogAppender appender{platform::LogAppendRule{.lineEnd = kLineEnd, .keepOpen = true}};
  int batches = 0;      // ArchiveLogBatch objects alive
  std::string pending;  // gathered lines with their stamps, for `path` (no final line end)
};

constexpr std::size_t kBatchBytes = 64u << 10;

// Called with the mutex held.
void WritePending(LogState& state) {
  if (state.pending.empty()) return;
  if (!state.path.empty()) (void)state.appender.Append(state.path, state.pending);
  state.pending.clear();
}

LogState& State() {
  static LogState state;
  return state;
}

std::string CleanDetail(std::string detail) {
  detail = EscapeControlBytes(detail);
  while (!detail.empty() && (detail.back() == ' ' || detail.back() == '\\')) detail.pop_back();
  return detail;
}

bool CanCreateProbe(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / ".harrowin_log_probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// Called with the mutex held.
const std::filesystem::path& ResolvedPath(LogState& state) {
  if (state.path.empty()) {
    const std::filesystem::path folder =
        ResolveArchiveLogFolder(platform::ExecutableFolder(), platform::XdgStateHome());
    if (!folder.empty()) state.path = folder / "harrowin.log";
  }
  return state.path;
}

thread_local std::vector<std::string>* tCapturedLines = nullptr;

// "2026-1-2 3:4:5  ", the time prefix of the file's lines.
void AppendStamp(std::string& text, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  const int stampLength =
      std::snprintf(stamp, sizeof(stamp), "%04d-%d-%d %d:%d:%d  ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (stampLength > 0) text.append(stamp, static_cast<std::size_t>(stampLength));
}

// Lines that a worker kept go to the file in one write: one check of the open file, one
// time prefix made for all of them. `batchable`: they may wait in a batch.
void WriteLines(const std::string* lines, std::size_t count, bool batchable) {
  if (count == 0) return;
  if (tCapturedLines != nullptr) {
    tCapturedLines->insert(tCapturedLines->end(), lines, lines + count);
    return;
  }
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.sink != nullptr) {
    for (std::size_t i = 0; i < count; ++i) state.sink("harrowin", lines[i].c_str());
  }
  const std::filesystem::path& path = ResolvedPath(state);
  if (path.empty()) return;
  std::string stamp;
  AppendStamp(stamp, std::time(nullptr));
  const bool gathered = batchable && state.batches > 0;
  if (!gathered) WritePending(state);  // lines gathered before these go first
  std::string text;
  std::string& into = gathered ? state.pending : text;
  for (std::size_t i = 0; i < count; ++i) {
    if (!into.empty()) into += kLineEnd;
    into += stamp;
    into += lines[i];
  }
  if (!gathered) {
    (void)state.appender.Append(path, text);  // a log that cannot be written drops the lines
  } else if (state.pending.size() >= kBatchBytes) {
    WritePending(state);
  }
}

void WriteLine(const std::string& line) { WriteLines(&line, 1, false); }

}  // namespace

std::string EscapeControlBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) {
      out.push_back(c);
      continue;
    }
    out += "\\x";
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 0xF]);
  }
  return out;
}

std::string ArchiveLogLine(const char* event, const char* detail) {
  std::string line = event != nullptr ? platform::SanitizeUtf8(event) : "?";
  if (detail != nullptr && detail[0] != '\0') {
    line += " | ";
    line += CleanDetail(platform::SanitizeUtf8(detail));
  }
  return line;
}

void ArchiveLog(const char* event, const char* detail) { WriteLine(ArchiveLogLine(event, detail)); }

void ArchiveLogW(const char16_t* event, const char16_t* detail) {
  const std::string event8 = event != nullptr ? platform::Utf16ToUtf8(event) : "?";
  const std::string detail8 = detail != nullptr ? platform::Utf16ToUtf8(detail) : std::string();
  ArchiveLog(event8.c_str(), detail8.c_str());
}

void ArchiveLogF(const char* event, const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  ArchiveLog(event, buffer);
}

ArchiveLogCapture::ArchiveLogCapture(std::vector<std::string>* lines) { tCapturedLines = lines; }

ArchiveLogCapture::~ArchiveLogCapture() { tCapturedLines = nullptr; }

void ArchiveLogWriteLines(const std::vector<std::string>& lines) {
  WriteLines(lines.data(), lines.size(), true);
}

ArchiveLogBatch::ArchiveLogBatch() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  ++state.batches;
}

ArchiveLogBatch::~ArchiveLogBatch() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (--state.batches == 0) WritePending(state);
}

void SetArchiveLogSink(ArchiveLogSink sink) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.sink = sink;
}

std::filesystem::path ArchiveLogPath() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return ResolvedPath(state);
}

void SetArchiveLogPathForTesting(const std::filesystem::path& path) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  WritePending(state);
  state.appender.Close();
  state.path = path;
}

std::filesystem::path ResolveArchiveLogFolder(const std::filesystem::path& executableFolder,
                                              const std::filesystem::path& stateHome) {
  if (!executableFolder.empty() && CanCreateProbe(executableFolder)) return executableFolder;
  if (stateHome.empty()) return {};
  const std::filesystem::path folder = stateHome / platform::kVendorFolder / "Harrowin";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

}  // namespace harrowin
