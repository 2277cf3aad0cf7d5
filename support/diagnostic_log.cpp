// Diagnostic log: path search, rotation and whole-line appends under one mutex.
#include "support/diagnostic_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_io.h"
#include "platform/paths.h"
#include "platform/utf.h"

namespace support {
namespace {

constexpr const char* kLogFileName = "kestrelvin.log";
constexpr const char* kProgramVersion = "1.6";
constexpr off_t kRotateAbove = 1'048'576;
constexpr std::size_t kMaxFormattedCodePoints = 1023;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

// Opens for appending (creating the file); -1 when it cannot.
int OpenForAppend(const std::filesystem::path& path) {
  return platform::OpenRetrying(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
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
  line += "\r\n";
  return line;
}

// Moves a log beyond the limit to ".1" (replacing an older one); a failed move leaves the
// line to go into the large file.
void RotateIfLarge(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size <= kRotateAbove) return;
  const std::string older = path.string() + ".1";
  ::rename(path.c_str(), older.c_str());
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
    const int fd = OpenForAppend(beside);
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
  if (path.empty()) return;
  RotateIfLarge(path);
  const int fd = OpenForAppend(path);
  if (fd < 0) return;
  struct stat st {};
  const bool fresh = ::fstat(fd, &st) == 0 && st.st_size == 0;
  // One write per line, so even another process appending at the same moment cannot cut it.
  (void)platform::WriteAll(fd, fresh ? std::string(kByteOrderMark) + line : line);
  ::close(fd);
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
