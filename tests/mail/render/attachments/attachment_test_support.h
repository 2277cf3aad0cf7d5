// Shared helpers of the attachment tests: a scratch folder, environment guards and file
// helpers. Tests take them all with `using namespace attachment_test;`.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "mail/render/file_utils.h"
#include "platform/file_read.h"
#include "testing/temp_folder.h"

namespace attachment_test {

namespace fs = std::filesystem;

// A fresh folder under the system temporary folder (or under `base`), removed afterwards.
class ScratchFolder : public fnrytest::TempFolder {
 public:
  explicit ScratchFolder(const std::filesystem::path& base = {}) : TempFolder("fnry-render-test", base) {}
};

// Sets (or with nullopt unsets) an environment variable for the guard's lifetime.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::string bytes;
  if (platform::ReadWholeFile(path, morrick::kMaxPageFileBytes, bytes) != platform::FileReadStatus::kOk) {
    return "<missing>";
  }
  return bytes;
}

// /dev/shm when it is a folder on another device than `path`.
inline std::optional<std::filesystem::path> OtherDeviceFolder(const std::filesystem::path& path) {
  struct stat a, b;
  if (::stat("/dev/shm", &a) != 0 || ::stat(path.c_str(), &b) != 0 || a.st_dev == b.st_dev) return std::nullopt;
  if (::access("/dev/shm", W_OK) != 0) return std::nullopt;
  return std::filesystem::path("/dev/shm");
}

}  // namespace attachment_test
