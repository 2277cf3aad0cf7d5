// Descriptor-level opens and writes that retry on EINTR. Neither allocates, so both may be
// used from a signal handler.
#pragma once

#include <cstddef>
#include <string_view>

#include <sys/types.h>

namespace platform {

// open(2) with O_CLOEXEC added, retried while interrupted; -1 (errno set) on failure.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);

// Writes every byte; false (errno set) when a write fails or makes no progress.
[[nodiscard]] bool WriteAll(int fd, std::string_view bytes);

// Writes every byte, at most `maxPiece` bytes per call; 0 on success, else the errno of the
// failure (ENOSPC for a write that made no progress).
[[nodiscard]] int WriteAllInPieces(int fd, std::string_view bytes, std::size_t maxPiece);

}  // namespace platform
