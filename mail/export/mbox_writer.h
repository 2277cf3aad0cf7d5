// Writes one mbox file: "From - " separator lines, mboxrd quoting, buffered output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "mail/export/mailbox_export_options.h"
#include "mail/export/mbox_from_filter.h"

namespace harrowin {

// Output gathers in memory and goes to the file in large writes. The file only ever holds
// whole messages: when a write fails, the file is cut back to the end of the last message
// written whole, and the messages that were still in the buffer are lost (counted by
// lostMessages). One writer belongs to one thread at a time.
class MboxWriter {
 public:
  static constexpr std::size_t kFlushThreshold = 0x40000;  // 256 KiB
  static constexpr std::size_t kMaxWritePiece = 0x10000000;  // 256 MiB per write call

  MboxWriter() = default;
  ~MboxWriter();  // closes an open file; its error is dropped
  MboxWriter(const MboxWriter&) = delete;
  MboxWriter& operator=(const MboxWriter&) = delete;

  // Opens `path` by `rule`; `actualPath` receives the path used (with Rename the first free
  // "<path> (n)", created exclusively so that no existing file is ever written over).
  [[nodiscard]] bool Open(const std::filesystem::path& path, MailboxConflictRule rule,
                          std::filesystem::path* actualPath, std::string* error);
  // `timestamp` is a FILETIME (UTC), 0 when the message has none. May write to the file.
  [[nodiscard]] bool AppendMessage(std::string_view text, std::uint64_t timestamp,
                                   std::string* error);
  // The same message in pieces: BeginMessage, AppendToMessage for each piece, EndMessage.
  // The quoting runs across piece boundaries, and a large message goes to the file as it
  // comes. A failed write loses the message (with those still buffered) like AppendMessage's;
  // AbandonMessage takes a message that cannot be completed back out of the file.
  [[nodiscard]] bool BeginMessage(std::uint64_t timestamp, std::string* error);
  [[nodiscard]] bool AppendToMessage(std::string_view piece, std::string* error);
  [[nodiscard]] bool EndMessage(std::string* error);
  void AbandonMessage();
  // Writes what is buffered and closes; true when nothing was open.
  [[nodiscard]] bool Close(std::string* error);

  bool isOpen() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  // Counters since Open; they keep their values after Close.
  std::size_t messageCount() const { return messageCount_; }
  std::size_t committedMessages() const { return committedMessages_; }
  std::size_t lostMessages() const { return lostMessages_; }
  std::uint64_t byteCount() const { return byteCount_; }

 private:
  [[nodiscard]] bool Flush(std::string* error);
  // Cuts the file back to its last whole message after the write that failed with `failure`.
  void CutBackAfterFailedWrite(int failure, std::string* error);

  int fd_ = -1;
  std::filesystem::path path_;
  std::string buffer_;
  std::size_t messageCount_ = 0;       // appended
  std::size_t committedMessages_ = 0;  // wholly in the file
  std::size_t lostMessages_ = 0;       // dropped by a failed write
  std::size_t bufferedMessages_ = 0;   // ended but still in the buffer
  std::size_t wholeInBuffer_ = 0;      // buffer bytes up to the end of the last ended message
  std::uint64_t byteCount_ = 0;        // bytes of whole messages in the file
  std::uint64_t committedOffset_ = 0;  // file offset after the last whole message
  std::uint64_t fileEnd_ = 0;          // file offset where the buffer goes
  char flushedLastByte_ = '\n';        // the last byte the buffer wrote to the file
  // The message between BeginMessage and EndMessage: where it starts in the file, whether it
  // took the line break the file was owed, and its quoting.
  bool inMessage_ = false;
  std::uint64_t messageStart_ = 0;
  bool messageTookLineBreak_ = false;
  MboxFromFilter quoting_;
  bool needsLineBreak_ = false;
  bool openedWithoutFinalLineFeed_ = false;
};

// "Thu Jan  1 00:00:00 1970" style UTC date of a FILETIME (0 counts as 1970-01-01).
std::string FormatMboxFromDate(std::uint64_t filetime);
// "From - " + FormatMboxFromDate, without line end.
std::string FormatMboxSeparator(std::uint64_t filetime);

}  // namespace harrowin
