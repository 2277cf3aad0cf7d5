// Helpers for tests over the fake libpff.
#include "mail/reader/fake/fake_fixture.h"

#include <mutex>

#include "mail/reader/libpff_api.h"

namespace fnry_test {

std::filesystem::path FakeVariantFolder(const std::string& variant) {
  return std::filesystem::path(FNRY_FAKE_LIBPFF_ROOT) / variant;
}

// Asks dladdr which file a bound entry came from, so the lookup goes to the very library the
// loader bound, whatever its folder.
void* FakeSymbol(const char* name) {
  std::filesystem::path loaded;
  std::string error;
  const harrowin::LibpffApi& api = harrowin::GetLibpffApi();
  if (api.libpff_file_initialize == nullptr) return nullptr;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(api.libpff_file_initialize), &info) == 0) return nullptr;
  // RTLD_NOLOAD yields a handle only if the library is already mapped, so no second copy with its
  // own state appears.
  void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void* symbol = dlsym(handle, name);
  // Drops just the reference taken above; the symbol stays usable until the bound library is
  // unloaded.
  dlclose(handle);
  return symbol;
}

bool BindFake(const std::string& variant, std::string& error) {
  // Without this, a load would answer from the cache and keep the previous variant.
  harrowin::UnloadLibpff();
  std::filesystem::path loaded;
  return harrowin::LoadLibpffFrom(FakeVariantFolder(variant), loaded, error);
}

namespace {
std::mutex gLogMutex;
std::vector<std::string> gLog;
}  // namespace

void CaptureLogLine(const char*, const char* line) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLog.push_back(line);
}

std::vector<std::string> CapturedLogLines() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  return gLog;
}

void ClearCapturedLog() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLog.clear();
}

int CountCapturedLog(const std::string& prefix) {
  int count = 0;
  // Matches at position 0 only: "ab" counts for prefix "a", "ba" does not.
  for (const auto& line : CapturedLogLines()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

}  // namespace fnry_test
