// Diagnostic log: path search, rotation and whole-line appends under one mutex.
#include "support/diagnostic_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "platform/log_appender.h"
#include "platform/paths.h"
#include "platform/utf.h"

namespace support {
namespace {

constexpr const char* kLogFileName = "kestrelvin.log";
constexpr const char* kProgramVersion = FNRY_VERSION;
constexpr std::size_t kMaxFormattedCodePoints = 1023;

// Held around the path search and around one whole write (rotation, open, write, close).
// Constant-initialised, so it exists before any static constructor may log.
std::mutex gLogMutex;

// Guarded by gLogMutex. Made on first use, so a static constructor elsewhere that logs (or
// sets the path) before this file's statics are made neither meets an unmade object nor
// has its path wiped when they are.
std::filesystem::path& LogPath() {
  static std::filesystem::path path;
  return path;
}

// Guarded by gLogMutex; made on first use like LogPath.
platform::LogAppender& Appender() {
  static platform::LogAppender appender(
      platform::LogAppendRule{.lineEnd = "\r\n", .byteOrderMark = true, .rotateAbove = 1'048'576});
  return appender;
}

const std::filesystem::path& LogPathLocked() {
  std::filesystem::path& path = LogPath();
  if (path.empty()) {
    path = FindLogFilePath(platform::ExecutableFolder(), platform::XdgStateHome(), GetProgramBaseName());
  }
  return path;
}

// One field of a line: valid UTF-8, no line break of its own.
void AppendField(std::string& line, const char* value) {
  if (value == nullptr) return;
  std::string field = platform::SanitizeUtf8(value);
  for (char& c : field) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  line += field;
}

std::string BuildLine(const char* event, const char* text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u",
                static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec));
  std::string line = stamp;
  line += " | ";
  line += GetProgramBaseName();
  line += ' ';
  line += kProgramVersion;
  line += " | ";
  AppendField(line, event);
  line += " | ";
  AppendField(line, text);
  return line;
}

// Length of the prefix that holds at most maxCodePoints code points.
std::size_t PrefixOfCodePoints(std::string_view text, std::size_t maxCodePoints) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts && seen++ == maxCodePoints) return i;
  }
  return text.size();
}

}  // namespace

std::filesystem::path FindLogFilePath(const std::filesystem::path& exeFolder,
                                      const std::filesystem::path& stateHome,
                                      const std::string& baseName) {
  if (!exeFolder.empty()) {
    auto beside = exeFolder / kLogFileName;
    const int fd = platform::OpenLogForAppend(beside);
    if (fd >= 0) {
      ::close(fd);
      return beside;
    }
  }
  if (stateHome.empty()) return {};
  const auto folder = stateHome / platform::kVendorFolder / (baseName.empty() ? "Product" : baseName);
  // Creation errors show up later, when the open fails and lines are dropped.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder / kLogFileName;
}

std::filesystem::path GetLogFilePath() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  return LogPathLocked();
}

std::filesystem::path GetLogFolder() { return GetLogFilePath().parent_path(); }

std::string GetProgramBaseName() { return platform::ExecutablePath().stem().string(); }

std::string GetProgramVersion() { return kProgramVersion; }

void SetLogFilePathForTesting(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  LogPath() = path;
}

void Log(const char* event, const char* text) {
  const std::string line = BuildLine(event, text);
  std::lock_guard<std::mutex> lock(gLogMutex);
  const std::filesystem::path& path = LogPathLocked();
  (void)Appender().Append(path, line);  // never fails the caller: a line that cannot go is dropped
}

void LogF(const char* event, const char* format, ...) {
  if (format == nullptr) return;
  // Room for more than 1,023 code points of up to four bytes each, so a text that vsnprintf
  // had to stop (perhaps inside a sequence) always holds a 1,024th code point to cut before.
  char buffer[kMaxFormattedCodePoints * 4 + 8];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (written < 0) buffer[0] = '\0';
  std::string_view text(buffer);
  text = text.substr(0, PrefixOfCodePoints(text, kMaxFormattedCodePoints));
  buffer[text.size()] = '\0';
  Log(event, buffer);
}

}  // namespace support
