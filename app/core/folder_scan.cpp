// Folder scan with a visited set of (device, inode).
#include "app/core/folder_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <utility>

namespace app {
namespace {

using FolderId = std::pair<dev_t, ino_t>;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

void ScanOne(const std::string& folder, bool recurse, const std::atomic<bool>& stop,
             const std::function<void(const std::string&)>& onFile, std::set<FolderId>& seen) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (!seen.insert({st.st_dev, st.st_ino}).second) return;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return;
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  while (!stop.load()) {
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = prefix + name;
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) continue;  // a dangling link
    if (S_ISDIR(target.st_mode)) {
      if (recurse) ScanOne(path, recurse, stop, onFile, seen);
    } else {
      onFile(path);
    }
  }
}

}  // namespace

void ScanFolder(const std::filesystem::path& folder, bool recurse, const std::atomic<bool>& stop,
                const std::function<void(const std::string& path)>& onFile) {
  std::set<FolderId> seen;
  ScanOne(folder.string(), recurse, stop, onFile, seen);
}

}  // namespace app
