// Attachment body writers on POSIX descriptors.
#include "mail/render/attachments/attachment_body_writers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <stdexcept>

#include "mail/render/file_utils.h"
#include "mail/render/mime/stream_decoders.h"
#include "platform/fd_io.h"

namespace morrick {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// Created anew (truncated), readable by the owner only: staged files live in a private folder.
int CreateOutput(const std::filesystem::path& path) {
  return platform::OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

bool RangeWithin(std::string_view raw, std::uint64_t offset, std::uint64_t length) {
  return offset <= raw.size() && length <= raw.size() - offset;
}

// Closes and reports whether close failed (NFS and full disks report there).
bool CloseFailed(int fd) { return ::close(fd) != 0; }

}  // namespace

FileSinkBuf::FileSinkBuf(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
FileSinkBuf::~FileSinkBuf() = default;

bool FileSinkBuf::Flush() {
  if (!buffer_.empty() && !failed_) {
    if (platform::WriteAll(fd_, buffer_)) {
      total_ += buffer_.size();
    } else {
      failed_ = true;
    }
  }
  buffer_.clear();
  return !failed_;
}

FileSinkBuf::int_type FileSinkBuf::overflow(int_type c) {
  if (buffer_.size() >= kBufferSize && !Flush()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
  buffer_.push_back(traits_type::to_char_type(c));
  return c;
}

std::streamsize FileSinkBuf::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  std::streamsize copied = 0;
  while (copied < n) {
    if (buffer_.size() >= kBufferSize && !Flush()) return copied;
    const std::size_t room = kBufferSize - buffer_.size();
    const std::size_t take = std::min<std::size_t>(room, static_cast<std::size_t>(n - copied));
    buffer_.append(s + copied, take);
    copied += static_cast<std::streamsize>(take);
  }
  return n;
}

int FileSinkBuf::sync() { return Flush() ? 0 : -1; }

RawCompareBuf::RawCompareBuf(std::string_view expected) : expected_(expected) { buffer_.reserve(kBufferSize); }
RawCompareBuf::~RawCompareBuf() = default;

RawCompareBuf::int_type RawCompareBuf::overflow(int_type c) {
  if (buffer_.size() >= kBufferSize) Compare();
  if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
  buffer_.push_back(traits_type::to_char_type(c));
  return c;
}

std::streamsize RawCompareBuf::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize done = 0; done < n;) {
    if (buffer_.size() >= kBufferSize) Compare();
    const std::size_t take = std::min<std::size_t>(kBufferSize - buffer_.size(), static_cast<std::size_t>(n - done));
    buffer_.append(s + done, take);
    done += static_cast<std::streamsize>(take);
  }
  return n < 0 ? 0 : n;
}

int RawCompareBuf::sync() {
  Compare();
  return 0;
}

void RawCompareBuf::MatchByte(char c) {
  while (pendingBreaks_ > 0 && !mismatch_) {
    if (position_ >= expected_.size()) {
      mismatch_ = true;
    } else if (expected_[position_] == '\r') {
      ++position_;
      if (position_ < expected_.size() && expected_[position_] == '\n') ++position_;
    } else if (expected_[position_] == '\n') {
      ++position_;
    } else {
      mismatch_ = true;
    }
    --pendingBreaks_;
  }
  pendingBreaks_ = 0;
  if (mismatch_) return;
  if (position_ >= expected_.size() || expected_[position_] == '\r' || expected_[position_] != c) {
    mismatch_ = true;
    return;
  }
  ++position_;
}

void RawCompareBuf::Compare() {
  for (const char c : buffer_) {
    if (mismatch_) break;
    if (c == '\r') {
      ++pendingBreaks_;
      lastWasCr_ = true;
    } else if (c == '\n') {
      if (!lastWasCr_) ++pendingBreaks_;
      lastWasCr_ = false;
    } else {
      lastWasCr_ = false;
      MatchByte(c);
    }
  }
  total_ += buffer_.size();
  buffer_.clear();
}

bool ExtractMessageAttachment(const EmlMessage& message, std::size_t index, std::ostream& out, std::string& name,
                              AttachmentWriteStats& stats) {
  try {
    name = message.WriteAttachment(index + 1, out);
    return true;
  } catch (const std::bad_alloc&) {
    stats.outOfMemory = true;
  } catch (const std::exception& e) {
    stats.failed = true;
    stats.error = e.what();
  } catch (...) {
    stats.failed = true;
  }
  return false;
}

bool WriteAllBytes(int fd, const char* bytes, std::uint64_t length) {
  constexpr std::uint64_t kPiece = 4 * 1024 * 1024;
  for (std::uint64_t done = 0; done < length;) {
    const std::uint64_t n = std::min(kPiece, length - done);
    if (!platform::WriteAll(fd, std::string_view(bytes + done, n))) return false;
    done += n;
  }
  return true;
}

bool WriteAttachmentFromMessage(const EmlMessage& message, std::size_t index, std::string_view raw,
                                const std::vector<RawPartSpan>& spans, bool rawCopyAllowed,
                                const std::filesystem::path& path, std::string& name,
                                AttachmentWriteStats& stats) {
  stats = AttachmentWriteStats{};
  name.clear();
  if (rawCopyAllowed && index < spans.size() && spans[index].identity &&
      RangeWithin(raw, spans[index].bodyOffset, spans[index].bodyLength)) {
    const RawPartSpan& span = spans[index];
    const std::string_view body = raw.substr(span.bodyOffset, span.bodyLength);
    RawCompareBuf compare(body);
    std::ostream out(&compare);
    const bool extracted = ExtractMessageAttachment(message, index, out, name, stats);
    out.flush();
    compare.pubsync();
    stats.decoded = compare.total();
    if (!extracted) return false;
    bool onlyBreaksLeft = true;
    for (std::uint64_t i = compare.position(); i < body.size() && onlyBreaksLeft; ++i) {
      onlyBreaksLeft = body[i] == '\r' || body[i] == '\n';
    }
    if (compare.total() <= body.size() && !compare.mismatch() && onlyBreaksLeft) {
      const int fd = CreateOutput(path);
      if (fd < 0) {
        stats.writeFailed = true;
        return false;
      }
      const bool wrote = WriteAllBytes(fd, body.data(), body.size());
      if (CloseFailed(fd) || !wrote) {
        stats.writeFailed = true;
        return false;
      }
      stats.written = body.size();
      stats.rawCopy = true;
      return true;
    }
    stats = AttachmentWriteStats{};
    name.clear();
  }
  const int fd = CreateOutput(path);
  if (fd < 0) {
    stats.writeFailed = true;
    return false;
  }
  FileSinkBuf sink(fd);
  std::ostream out(&sink);
  const bool extracted = ExtractMessageAttachment(message, index, out, name, stats);
  out.flush();
  const bool flushed = sink.Flush();
  stats.written = stats.decoded = sink.total();
  const bool closeFailed = CloseFailed(fd);
  if (!flushed || sink.failed() || out.fail() || closeFailed) stats.writeFailed = true;
  return extracted && !stats.writeFailed;
}

bool WriteRawLeafPart(std::string_view raw, const RawLeafPart& part, const std::filesystem::path& path,
                      AttachmentWriteStats& stats) {
  stats = AttachmentWriteStats{};
  if (!RangeWithin(raw, part.bodyOffset, part.bodyLength)) {
    stats.failed = true;
    stats.error = "attachment body outside the message text";
    return false;
  }
  if (part.encoding == TransferEncodingKind::kOther) {
    stats.failed = true;
    stats.error = "unsupported Content-Transfer-Encoding";
    return false;
  }
  const int fd = CreateOutput(path);
  if (fd < 0) {
    stats.writeFailed = true;
    return false;
  }
  const std::string_view body = raw.substr(part.bodyOffset, part.bodyLength);
  std::uint64_t total = 0;
  bool writeOk = true;
  try {
    if (part.encoding == TransferEncodingKind::kIdentity) {
      writeOk = WriteAllBytes(fd, body.data(), body.size());
      total = body.size();
    } else {
      Base64StreamDecoder base64;
      QuotedPrintableStreamDecoder qp;
      const bool isBase64 = part.encoding == TransferEncodingKind::kBase64;
      std::string out;
      std::size_t pos = 0;
      do {
        const std::size_t take = std::min(kRawDecodePiece, body.size() - pos);
        const std::string_view piece = body.substr(pos, take);
        pos += take;
        out.clear();
        if (isBase64) {
          base64.Feed(piece, out);
          if (pos == body.size()) base64.Flush(out);
        } else {
          qp.Feed(piece, out);
          if (pos == body.size()) qp.Finish(out);
        }
        if (!platform::WriteAll(fd, out)) {
          writeOk = false;
          break;
        }
        total += out.size();
      } while (pos < body.size());
    }
  } catch (const std::bad_alloc&) {
    stats.outOfMemory = true;
    ::close(fd);
    return false;
  }
  if (CloseFailed(fd)) writeOk = false;
  if (!writeOk) {
    stats.writeFailed = true;
    return false;
  }
  stats.written = stats.decoded = total;
  stats.rawCopy = part.encoding == TransferEncodingKind::kIdentity;
  return true;
}

bool ReplaceFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (std::rename(source.c_str(), target.c_str()) == 0) return true;
  RemoveFile(source);
  return false;
}

}  // namespace morrick
