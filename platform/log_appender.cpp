// Log appender.
#include "platform/log_appender.h"

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_io.h"

namespace platform {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Moves a log beyond the limit to ".1" (replacing an older one). rename works on the link
// itself, never on what it points to; a failed move leaves the line to go into the large file.
void RotateIfLarge(const std::filesystem::path& path, std::uint64_t limit) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= limit) return;
  const std::string older = path.string() + ".1";
  (void)::rename(path.c_str(), older.c_str());  // best effort
}

}  // namespace

int OpenLogForAppend(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO planted at the path fails the open instead of blocking it.
  const int fd = OpenRetrying(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int LogAppender::Open(const std::filesystem::path& path) {
  if (fd_ >= 0) {
    // A kept file that was removed or renamed meanwhile is made again by its name.
    struct stat open {};
    if (openPath_ == path && ::fstat(fd_, &open) == 0 && open.st_nlink > 0) return fd_;
    Close();
  }
  fd_ = OpenLogForAppend(path);
  if (fd_ >= 0) openPath_ = path;
  return fd_;
}

bool LogAppender::Append(const std::filesystem::path& path, std::string_view line) {
  if (path.empty()) return false;
  if (rule_.rotateAbove > 0) {
    Close();
    RotateIfLarge(path, rule_.rotateAbove);
  }
  const int fd = Open(path);
  if (fd < 0) return false;
  std::string text;
  if (rule_.byteOrderMark) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size == 0) text = kByteOrderMark;
  }
  text.append(line);
  text.append(rule_.lineEnd);
  const bool ok = WriteAll(fd, text);
  if (!ok || !rule_.keepOpen) Close();
  return ok;
}

void LogAppender::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  openPath_.clear();
}

}  // namespace platform
