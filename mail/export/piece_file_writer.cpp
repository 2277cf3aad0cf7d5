// Writes one output file in pieces.
#include "mail/export/piece_file_writer.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "mail/export/output_naming.h"
#include "platform/fd_io.h"

namespace harrowin {
namespace {
constexpr std::size_t kMaxWritePiece = 0x4000000;
}  // namespace

PieceFileWriter::~PieceFileWriter() { Discard(); }

bool PieceFileWriter::Open(const std::filesystem::path& path, std::string& error) {
  Discard();
  fd_ = platform::OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd_ < 0) {
    error = FormatErrnoSentence("cannot create output file", errno);
    return false;
  }
  path_ = path;
  buffer_.clear();
  bytes_ = 0;
  return true;
}

bool PieceFileWriter::WriteOut(std::string_view bytes, std::string& error) {
  const int failure = platform::WriteAllInPieces(fd_, bytes, kMaxWritePiece);
  if (failure == 0) return true;
  Discard();
  error = FormatErrnoSentence("write failed", failure);
  return false;
}

bool PieceFileWriter::Write(std::string_view bytes, std::string& error) {
  if (fd_ < 0) {
    error = "output file is not open";
    return false;
  }
  bytes_ += bytes.size();
  if (buffer_.size() + bytes.size() < kBufferBytes) {
    buffer_.append(bytes);
    return true;
  }
  if (!buffer_.empty()) {
    if (!WriteOut(buffer_, error)) return false;
    buffer_.clear();
  }
  return WriteOut(bytes, error);
}

bool PieceFileWriter::Finish(std::string& error) {
  if (fd_ < 0) {
    error = "output file is not open";
    return false;
  }
  if (!buffer_.empty() && !WriteOut(buffer_, error)) return false;
  buffer_.clear();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    error = FormatErrnoSentence("write failed", errno);
    ::unlink(path_.c_str());
    return false;
  }
  return true;
}

void PieceFileWriter::Discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(path_.c_str());
  buffer_.clear();
}

}  // namespace harrowin
