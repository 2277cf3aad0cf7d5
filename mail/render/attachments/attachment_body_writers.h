// Writing one attachment's bytes to a staging file: from the parsed message (a raw copy when the
// parser's bytes equal the part's raw text up to line breaks), or decoded straight from the raw
// text in 4 MiB pieces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "mail/render/mime/eml_message.h"
#include "mail/render/mime/mime_walk.h"

namespace morrick {

inline constexpr std::uint64_t kNotMeasured = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::size_t kRawDecodePiece = 4 * 1024 * 1024;

struct AttachmentWriteStats {
  std::uint64_t written = kNotMeasured;  // bytes in the file
  std::uint64_t decoded = kNotMeasured;  // bytes the decoder or parser produced
  bool outOfMemory = false;
  bool failed = false;                   // the parser threw, or the part cannot be decoded
  std::string error;                     // goes with failed
  bool writeFailed = false;              // creating or writing the file failed
  bool rawCopy = false;                  // the file holds the part's raw bytes
};

// Buffers 64 KiB and writes it to a descriptor it does not own; a failure sticks.
class FileSinkBuf : public std::basic_streambuf<char> {
 public:
  explicit FileSinkBuf(int fd);
  ~FileSinkBuf() override;
  bool Flush();
  std::uint64_t total() const { return total_; }
  bool failed() const { return failed_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  int fd_;
  std::string buffer_;
  std::uint64_t total_ = 0;
  bool failed_ = false;
};

// Compares what it is given with a stretch of the raw text; line breaks (CR LF, LF, CR) match
// any form, and line breaks still pending at the end are not matched.
class RawCompareBuf : public std::basic_streambuf<char> {
 public:
  explicit RawCompareBuf(std::string_view expected);
  ~RawCompareBuf() override;
  std::uint64_t total() const { return total_; }
  std::uint64_t position() const { return position_; }
  bool mismatch() const { return mismatch_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void Compare();
  void MatchByte(char c);
  std::string_view expected_;
  std::string buffer_;
  std::uint64_t position_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t pendingBreaks_ = 0;
  bool lastWasCr_ = false;
  bool mismatch_ = false;
};

[[nodiscard]] bool WriteAttachmentFromMessage(const EmlMessage& message, std::size_t index, std::string_view raw,
                                              const std::vector<RawPartSpan>& spans, bool rawCopyAllowed,
                                              const std::filesystem::path& path, std::string& name,
                                              AttachmentWriteStats& stats);
[[nodiscard]] bool WriteRawLeafPart(std::string_view raw, const RawLeafPart& part,
                                    const std::filesystem::path& path, AttachmentWriteStats& stats);
// Attachment index + 1 of the message into `out`; errors go into `stats`.
bool ExtractMessageAttachment(const EmlMessage& message, std::size_t index, std::ostream& out, std::string& name,
                              AttachmentWriteStats& stats);
[[nodiscard]] bool WriteAllBytes(int fd, const char* bytes, std::uint64_t length);
// Moves source over target; when that fails the source is deleted and the answer is false.
bool ReplaceFile(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace morrick
