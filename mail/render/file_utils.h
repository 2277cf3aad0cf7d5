// Whole-file reads and writes, copying, folder creation and removal for the mail components.
// None of them throws; each reports through its result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace morrick {

// The ceiling for reading back a page this program wrote (a rendered message, a merged chunk, a
// preview page): the escaped text of an EML file of at most 2 GiB ("<" grows fourfold) stays
// below it.
inline constexpr std::uint64_t kMaxPageFileBytes = std::uint64_t{8} << 30;

// Creates or truncates the file and writes every byte; false when it cannot be opened or a
// write (or the close) fails.
[[nodiscard]] bool WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// True when the file opens for reading and a one-byte read succeeds (an empty file counts as
// readable; a folder does not).
bool CanReadFile(const std::filesystem::path& path);

// Copies `from` to `to`, replacing an existing target.
[[nodiscard]] bool CopyFileOverwrite(const std::filesystem::path& from, const std::filesystem::path& to);

// True when something (folder or file) exists at the path afterwards; creates every missing
// parent. False for an empty path and when creation fails.
[[nodiscard]] bool EnsureDirectory(const std::filesystem::path& folder);

// Deletes the folder with everything below it, silently leaving what cannot go. Never
// follows a symbolic link: a link inside the tree is removed, its target left alone; a path
// that is itself a link, a file or missing is left alone. Trailing separators are ignored.
void DeleteTree(const std::filesystem::path& folder);

// Deletes the file (never a folder); false when it could not be deleted. An empty path is
// left alone and gives false.
bool RemoveFile(const std::filesystem::path& path);

// The running executable's folder (/proc/self/exe), without a trailing separator; empty
// when unknown.
std::filesystem::path GetExeDir();

}  // namespace morrick
