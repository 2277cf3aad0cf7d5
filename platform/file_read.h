// Reading a whole file into memory, with a ceiling on its size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

enum class FileReadStatus {
  kOk,
  kCannotOpen,      // missing, or no permission
  kNotRegularFile,  // a folder, device or pipe
  kTooLarge,        // larger than the ceiling; nothing was read
  kReadError,
};

// Reads the regular file at `path` whole into `bytes` when it holds at most `maxBytes`.
// The size is taken from the opened file, so the ceiling cannot be passed by a file that
// is swapped or grows meanwhile; a file that shrinks yields what it still holds.
// On any status but kOk, `bytes` is left empty.
[[nodiscard]] FileReadStatus ReadWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                                           std::string& bytes);
[[nodiscard]] FileReadStatus ReadWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes,
                                           std::vector<std::uint8_t>& bytes);

// The last `maxBytes` bytes of the regular file at `path` (all of it when smaller).
[[nodiscard]] FileReadStatus ReadFileTail(const std::filesystem::path& path, std::uint64_t maxBytes,
                                          std::string& bytes);

}  // namespace platform
