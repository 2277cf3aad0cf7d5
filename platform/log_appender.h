// Appends lines to a log file: the line ending, a byte-order mark on a new file and rotation are
// the caller's rule. Never follows a link at the log's path, so a link planted in the log's
// folder cannot redirect the writes; files it creates are the owner's alone (0600).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform {

struct LogAppendRule {
  std::string_view lineEnd = "\n";
  bool byteOrderMark = false;     // UTF-8 byte-order mark before the first line of an empty file
  std::uint64_t rotateAbove = 0;  // a file larger than this is first moved to "<path>.1"; 0: never
  bool keepOpen = false;          // keep the file open between lines (a busy log)
};

// Opens `path` for appending the way the appender does (created 0600, no link, a regular file
// only); -1 when it cannot. The caller closes it.
int OpenLogForAppend(const std::filesystem::path& path);

// Not thread-safe: each log guards its appender with its own lock.
class LogAppender {
 public:
  explicit LogAppender(LogAppendRule rule) : rule_(rule) {}
  ~LogAppender() { Close(); }
  LogAppender(const LogAppender&) = delete;
  LogAppender& operator=(const LogAppender&) = delete;

  // Appends `line` and the line end in one write, so lines of other processes appending at
  // the same moment never cut it. False when the file cannot be opened or written.
  bool Append(const std::filesystem::path& path, std::string_view line);
  // Closes a file kept open; the next line opens it again by its name.
  void Close();

 private:
  int Open(const std::filesystem::path& path);

  LogAppendRule rule_;
  std::filesystem::path openPath_;
  int fd_ = -1;
};

}  // namespace platform
