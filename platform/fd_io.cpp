#include "platform/fd_io.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int WriteAllInPieces(int fd, std::string_view bytes, std::size_t maxPiece) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size() < maxPiece ? bytes.size() : maxPiece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

bool WriteAll(int fd, std::string_view bytes) {
  const int failure = WriteAllInPieces(fd, bytes, bytes.size());
  if (failure == 0) return true;
  errno = failure;
  return false;
}

}  // namespace platform
