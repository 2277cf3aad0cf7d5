// File and folder helpers on POSIX descriptors.
#include "mail/render/file_utils.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/render/text_utils.h"
#include "platform/fd_io.h"
#include "platform/paths.h"

namespace morrick {
namespace {

using platform::OpenRetrying;

// The names in an open folder (without "." and ".."); the descriptor stays ours.
std::vector<std::string> ListNames(int folderFd) {
  std::vector<std::string> names;
  const int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// Empties the folder open as folderFd. Every step is relative to a descriptor opened with
// O_NOFOLLOW, so a link swapped in on the way is removed, never entered.
void DeleteContents(int folderFd) {
  for (const auto& name : ListNames(folderFd)) {
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(folderFd, name.c_str(), 0);
      continue;
    }
    const int sub = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
      DeleteContents(sub);
      ::close(sub);
    }
    ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

bool RemoveFile(const std::filesystem::path& path) {
  return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  const bool written = platform::WriteAll(fd, bytes);
  const bool closed = ::close(fd) == 0;
  return written && closed;
}

bool CanReadFile(const std::filesystem::path& path) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char byte;
  ssize_t n;
  do {
    n = ::read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n >= 0;
}

bool CopyFileOverwrite(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec) && !ec;
}

bool EnsureDirectory(const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) return true;
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::exists(folder, ec);
}

void DeleteTree(const std::filesystem::path& folder) {
  const std::string trimmed = TrimTrailingSeparators(folder.string());
  if (trimmed.empty()) return;
  const int fd = OpenRetrying(trimmed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return;
  DeleteContents(fd);
  ::close(fd);
  ::rmdir(trimmed.c_str());
}

std::filesystem::path GetExeDir() { return platform::ExecutableFolder(); }

}  // namespace morrick
