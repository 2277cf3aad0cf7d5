// Writes one output file in pieces: small pieces gather in a buffer, large ones go straight
// through. A file that cannot be written whole is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace harrowin {

class PieceFileWriter {
 public:
  static constexpr std::size_t kBufferBytes = 256u << 10;

  PieceFileWriter() = default;
  ~PieceFileWriter();  // an unfinished file is removed
  PieceFileWriter(const PieceFileWriter&) = delete;
  PieceFileWriter& operator=(const PieceFileWriter&) = delete;

  // Creates or truncates `path`.
  [[nodiscard]] bool Open(const std::filesystem::path& path, std::string& error);
  [[nodiscard]] bool Write(std::string_view bytes, std::string& error);
  // Writes the rest and closes; on failure the file is gone.
  [[nodiscard]] bool Finish(std::string& error);
  // Closes and removes the file.
  void Discard();

  std::uint64_t bytes() const { return bytes_; }

 private:
  [[nodiscard]] bool WriteOut(std::string_view bytes, std::string& error);

  int fd_ = -1;
  std::filesystem::path path_;
  std::string buffer_;
  std::uint64_t bytes_ = 0;
};

}  // namespace harrowin
