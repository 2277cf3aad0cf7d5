// Bridge log writer.
#include "imaging/bridge_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/log_appender.h"
#include "platform/paths.h"

namespace imaging {
namespace {

std::mutex& OverrideLock() {
  static std::mutex lock;
  return lock;
}
std::filesystem::path& Override() {
  static std::filesystem::path path;
  return path;
}

bool AppendLine(const std::filesystem::path& path, const std::string& line) {
  platform::LogAppender appender(platform::LogAppendRule{.lineEnd = "\n"});
  return appender.Append(path, line);
}

}  // namespace

void SetBridgeLogPathForTesting(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> guard(OverrideLock());
  Override() = path;
}

void WriteRawLog(const char* format, ...) {
  char message[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const std::string line = std::string(stamp) + message;
  std::filesystem::path fallback;
  {
    std::lock_guard<std::mutex> guard(OverrideLock());
    fallback = Override();
  }
  if (!fallback.empty()) {
    AppendLine(fallback, line);
    return;
  }
  const auto folder = platform::ExecutableFolder();
  if (!folder.empty() && AppendLine(folder / "tvn_raw.log", line)) return;
  std::string error;
  const auto temp = platform::TemporaryRoot(error);
  if (!temp.empty()) AppendLine(temp / "tvn_raw.log", line);
}

}  // namespace imaging
