#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Reads into `bytes` (already sized) from `offset` on; the status of the read.
template <typename Buffer>
FileReadStatus ReadSpan(int fd, off_t offset, Buffer& bytes) {
  FileReadStatus status = FileReadStatus::kOk;
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) status = FileReadStatus::kReadError;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(status == FileReadStatus::kOk ? got : 0);
  return status;
}

// tail: keep the last maxBytes instead of refusing a larger file.
template <typename Buffer>
FileReadStatus ReadInto(const std::filesystem::path& path, std::uint64_t maxBytes, Buffer& bytes, bool tail = false) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return FileReadStatus::kCannotOpen;
  struct stat st {};
  FileReadStatus status = FileReadStatus::kOk;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    status = FileReadStatus::kNotRegularFile;
  } else if (!tail && static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    status = FileReadStatus::kTooLarge;
  } else if (tail) {
    const auto whole = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t keep = whole < maxBytes ? whole : maxBytes;
    bytes.resize(static_cast<std::size_t>(keep));
    status = ReadSpan(fd, static_cast<off_t>(whole - keep), bytes);
  } else {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    status = ReadSpan(fd, 0, bytes);
  }
  ::close(fd);
  return status;
}

}  // namespace

FileReadStatus ReadFileTail(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& bytes) {
  return ReadInto(path, maxBytes, bytes, true);
}

FileReadStatus ReadWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::string& bytes) {
  return ReadInto(path, maxBytes, bytes);
}

FileReadStatus ReadWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                             std::vector<std::uint8_t>& bytes) {
  return ReadInto(path, maxBytes, bytes);
}

}  // namespace platform
