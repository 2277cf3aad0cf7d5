// Writes one mbox file.
#include "mail/export/mbox_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/export/output_naming.h"
#include "mail/reader/archive_log.h"
#include "platform/fd_io.h"
#include "platform/filetime.h"

namespace harrowin {
namespace fs = std::filesystem;

namespace {

constexpr int kLastRenameProbe = 9999;

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

}  // namespace

std::string FormatMboxFromDate(std::uint64_t filetime) {
  const std::uint64_t unixEpoch =
      static_cast<std::uint64_t>(platform::kFileTimeEpochOffsetSeconds) *
      platform::kFileTimeTicksPerSecond;
  const platform::CivilTime t = platform::FileTimeToUtcUnbounded(filetime == 0 ? unixEpoch : filetime);
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%s %s %2d %02d:%02d:%02d %d",
                platform::EnglishDayName(t.weekday), platform::EnglishMonthName(t.month), t.day,
                t.hour, t.minute, t.second, t.year);
  return text.data();
}

std::string FormatMboxSeparator(std::uint64_t filetime) {
  return "From - " + FormatMboxFromDate(filetime);
}

MboxWriter::~MboxWriter() {
  std::string ignored;
  (void)Close(&ignored);
}

bool MboxWriter::Open(const fs::path& path, MailboxConflictRule rule, fs::path* actualPath,
                      std::string* error) {
  SetError(error, {});
  std::string ignored;
  (void)Close(&ignored);

  fs::path candidate = path;
  int fd = -1;
  switch (rule) {
    case MailboxConflictRule::Rename:
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      for (int k = 2; fd < 0 && errno == EEXIST && k <= kLastRenameProbe; ++k) {
        candidate = path;
        candidate += " (" + std::to_string(k) + ")";
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      }
      break;
    case MailboxConflictRule::Overwrite:
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      break;
    case MailboxConflictRule::Append:
      fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      break;
  }
  if (fd < 0) {
    SetError(error, FormatErrnoSentence("cannot create the mbox file", errno));
    return false;
  }

  std::uint64_t end = 0;
  bool needsLineBreak = false;
  if (rule == MailboxConflictRule::Append) {
    struct stat info {};
    const off_t size = ::fstat(fd, &info) == 0 ? info.st_size : ::lseek(fd, 0, SEEK_END);
    if (size < 0 || ::lseek(fd, size, SEEK_SET) < 0) {
      const int failure = errno;
      ::close(fd);
      SetError(error, FormatErrnoSentence("cannot create the mbox file", failure));
      return false;
    }
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n') needsLineBreak = true;
    end = static_cast<std::uint64_t>(size);
  }

  fd_ = fd;
  path_ = candidate;
  if (actualPath != nullptr) *actualPath = candidate;
  buffer_.clear();
  messageCount_ = committedMessages_ = lostMessages_ = bufferedMessages_ = 0;
  byteCount_ = 0;
  committedOffset_ = end;
  fileEnd_ = end;
  wholeInBuffer_ = 0;
  inMessage_ = false;
  needsLineBreak_ = needsLineBreak;
  openedWithoutFinalLineFeed_ = needsLineBreak;
  return true;
}

bool MboxWriter::AppendMessage(std::string_view text, std::uint64_t timestamp,
                               std::string* error) {
  // The buffer only ever holds whole messages: a message that does not fit in memory
  // leaves no part of itself behind.
  try {
    if (!BeginMessage(timestamp, error)) return false;
    buffer_.reserve(buffer_.size() + text.size() + text.size() / 64 + 8);
    return AppendToMessage(text, error) && EndMessage(error);
  } catch (const std::bad_alloc&) {
    AbandonMessage();
    SetError(error, "the message does not fit in memory");
    return false;
  }
}

bool MboxWriter::BeginMessage(std::uint64_t timestamp, std::string* error) {
  SetError(error, {});
  if (!isOpen()) {
    SetError(error, "mbox writer is not open");
    return false;
  }
  AbandonMessage();
  inMessage_ = true;
  ++messageCount_;
  messageStart_ = fileEnd_ + buffer_.size();
  messageTookLineBreak_ = needsLineBreak_;
  quoting_.Reset();
  if (needsLineBreak_) buffer_ += "\r\n";
  needsLineBreak_ = false;
  buffer_ += FormatMboxSeparator(timestamp);
  buffer_ += "\r\n";
  return true;
}

bool MboxWriter::AppendToMessage(std::string_view piece, std::string* error) {
  SetError(error, {});
  if (!inMessage_) {
    SetError(error, "no mbox message is begun");
    return false;
  }
  // A large piece that needs no quoting goes to the file from the caller's memory.
  if (piece.size() >= kFlushThreshold && quoting_.PassThrough(piece)) {
    if (!Flush(error)) return false;
    const int failure = platform::WriteAllInPieces(fd_, piece, kMaxWritePiece);
    if (failure != 0) {
      CutBackAfterFailedWrite(failure, error);
      return false;
    }
    fileEnd_ += piece.size();
    flushedLastByte_ = piece.back();
    return true;
  }
  quoting_.Filter(piece, buffer_);
  if (buffer_.size() >= kFlushThreshold) return Flush(error);
  return true;
}

bool MboxWriter::EndMessage(std::string* error) {
  SetError(error, {});
  if (!inMessage_) {
    SetError(error, "no mbox message is begun");
    return false;
  }
  quoting_.Complete(buffer_);
  // The separator line is buffered first, so the last byte is always one of this message.
  const char last = buffer_.empty() ? flushedLastByte_ : buffer_.back();
  if (last != '\n') buffer_ += "\r\n";
  buffer_ += "\r\n";
  inMessage_ = false;
  ++bufferedMessages_;
  wholeInBuffer_ = buffer_.size();
  if (buffer_.size() >= kFlushThreshold) return Flush(error);
  return true;
}

void MboxWriter::AbandonMessage() {
  if (!inMessage_) return;
  inMessage_ = false;
  --messageCount_;
  quoting_.Reset();
  if (messageStart_ >= fileEnd_) {
    buffer_.resize(static_cast<std::size_t>(messageStart_ - fileEnd_));
  } else {
    // Pieces of it are in the file already (and nothing else is buffered).
    buffer_.clear();
    const auto offset = static_cast<off_t>(messageStart_);
    if (::ftruncate(fd_, offset) == 0 && ::lseek(fd_, offset, SEEK_SET) >= 0) fileEnd_ = messageStart_;
  }
  needsLineBreak_ = messageTookLineBreak_;
}

bool MboxWriter::Flush(std::string* error) {
  if (buffer_.empty()) return true;
  const int failure = platform::WriteAllInPieces(fd_, buffer_, kMaxWritePiece);
  if (failure == 0) {
    if (bufferedMessages_ > 0) {
      const std::uint64_t committed = fileEnd_ + wholeInBuffer_;
      byteCount_ += committed - committedOffset_;
      committedOffset_ = committed;
      committedMessages_ += bufferedMessages_;
    }
    fileEnd_ += buffer_.size();
    flushedLastByte_ = buffer_.back();
    bufferedMessages_ = 0;
    wholeInBuffer_ = 0;
    buffer_.clear();
    return true;
  }
  CutBackAfterFailedWrite(failure, error);
  return false;
}

void MboxWriter::CutBackAfterFailedWrite(int failure, std::string* error) {
  // Leave only whole messages in the file: cut back what was written since the last one.
  // The buffered messages, and one being written, are gone; the caller counts them as failed.
  std::string sentence = FormatErrnoSentence("write to the mbox file failed", failure);
  const auto offset = static_cast<off_t>(committedOffset_);
  if (::ftruncate(fd_, offset) != 0 || ::lseek(fd_, offset, SEEK_SET) < 0) {
    sentence += "; the file could not be cut back to its last whole message";
  }
  fileEnd_ = committedOffset_;
  lostMessages_ += bufferedMessages_ + (inMessage_ ? 1 : 0);
  inMessage_ = false;
  quoting_.Reset();
  bufferedMessages_ = 0;
  wholeInBuffer_ = 0;
  buffer_.clear();
  // The cut-back file ends as it did before; a line break it was owed is owed again.
  needsLineBreak_ = committedMessages_ == 0 && openedWithoutFinalLineFeed_;
  SetError(error, std::move(sentence));
}

bool MboxWriter::Close(std::string* error) {
  SetError(error, {});
  if (!isOpen()) return true;
  AbandonMessage();
  bool ok = Flush(error);
  if (::close(fd_) != 0 && ok) {
    ok = false;
    SetError(error, FormatErrnoSentence("write to the mbox file failed", errno));
  }
  fd_ = -1;
  std::array<char, 128> detail{};
  std::snprintf(detail.data(), detail.size(), "messages=%zu bytes=%llu ok=%d", messageCount_,
                static_cast<unsigned long long>(byteCount_), ok ? 1 : 0);
  ArchiveLog("mbox_close", detail.data());
  return ok;
}

}  // namespace harrowin
