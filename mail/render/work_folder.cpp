// Work folder and job folders below the private temporary root.
#include "mail/render/work_folder.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/render/file_utils.h"
#include "mail/render/render_log.h"
#include "platform/paths.h"

namespace morrick {
namespace {

std::atomic<std::uint32_t> gJobCounter{0};
std::atomic<bool> gStaleCleanupDone{false};

// The kernel's largest pid; its own upper bound when the setting cannot be read.
std::uint64_t PidMax() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  std::uint64_t value = 0;
  if (in >> value && value > 0) return value;
  return 4'194'304;
}

bool IsDigits(const std::string& name, std::size_t maxLength) {
  if (name.empty() || name.size() > maxLength) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether the process with this number may still run. Numbers no process can have count as
// ended, and kill() never sees 0 or less (which would mean a whole group or everybody).
bool ProcessMayRun(std::uint64_t number, std::uint64_t pidMax) {
  if (number == 0 || number > pidMax) return false;
  const auto pid = static_cast<pid_t>(number);
  if (pid <= 0) return false;
  if (::kill(pid, 0) == 0) return true;
  return errno != ESRCH;  // EPERM: it runs, under another user
}

// A real folder (not a link) that belongs to us.
bool IsOwnFolder(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

int RemoveJobFolders(const std::filesystem::path& stale) {
  int removed = 0;
  for (const auto& name : NamesIn(stale)) {
    if (name.rfind("job_", 0) != 0) continue;
    const auto job = stale / name;
    if (!IsOwnFolder(job)) continue;
    DeleteTree(job);
    ++removed;
  }
  return removed;
}

}  // namespace

std::filesystem::path GetProcessWorkDir() {
  std::string error;
  const auto root = platform::TemporaryRoot(error);
  if (root.empty()) return {};
  auto folder = root / platform::kVendorWorkFolder / "Morrick" / std::to_string(::getpid());
  (void)EnsureDirectory(folder);  // a failure shows at the caller's first write
  return folder;
}

std::filesystem::path MakeJobDir() {
  auto work = GetProcessWorkDir();
  if (work.empty()) return {};
  const std::uint32_t number = gJobCounter.fetch_add(1) + 1;
  auto job = work / ("job_" + std::to_string(number));
  (void)EnsureDirectory(job);  // a failure shows at the caller's first write
  return job;
}

// DeleteTree itself ignores an empty path.
void DeleteWorkDir(const char* folder) {
  if (folder != nullptr) DeleteTree(folder);
}

void DeleteWorkDir(const std::filesystem::path& folder) { DeleteTree(folder); }

void CleanStaleWorkDirsOnce() {
  if (gStaleCleanupDone.exchange(true)) return;
  const int removed = RemoveStaleWorkDirs();
  if (removed > 0) LogPrintf("morrick: stale work dirs removed: %d", removed);
}

int RemoveStaleWorkDirs() {
  const auto own = GetProcessWorkDir();
  if (own.empty() || !own.has_parent_path()) return 0;
  const auto parent = own.parent_path();
  const std::string ownName = own.filename().string();
  const auto ownPid = static_cast<std::uint64_t>(::getpid());
  const std::uint64_t pidMax = PidMax();

  std::vector<std::filesystem::path> stale;
  for (const auto& name : NamesIn(parent)) {
    if (!IsDigits(name, 10) || name == ownName) continue;
    const std::uint64_t number = std::stoull(name);
    if (number == ownPid || ProcessMayRun(number, pidMax)) continue;
    const auto folder = parent / name;
    if (IsOwnFolder(folder)) stale.push_back(folder);
  }

  int removed = 0;
  for (const auto& folder : stale) {
    removed += RemoveJobFolders(folder);
    ::rmdir(folder.c_str());  // only when nothing else is left in it
  }
  return removed;
}

}  // namespace morrick
