// Writing to a caller's output path without ever leaving a partial or failed document there:
// every writer writes a new file beside the target, and only a complete, judged-good file is
// renamed over it.
#pragma once

#include <filesystem>
#include <string_view>

namespace morrick {

// A fresh name in the target's folder: ".<target name>.<16 hex digits>.part<suffix>". Creates
// nothing.
std::filesystem::path PendingOutputPath(const std::filesystem::path& target, std::string_view suffix = {});

// Owns a pending file: removes it on destruction unless Commit() renamed it over the target.
class PendingOutput {
 public:
  explicit PendingOutput(const std::filesystem::path& target, std::string_view suffix = {});
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  const std::filesystem::path& path() const { return pending_; }
  const std::filesystem::path& target() const { return target_; }
  // Renames the pending file over the target (atomic within the folder); false when that
  // fails, and the pending file is then removed.
  [[nodiscard]] bool Commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path pending_;
  bool done_ = false;
};

// Copies `from` over `to` through a pending file.
[[nodiscard]] bool CopyFileToOutput(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace morrick
