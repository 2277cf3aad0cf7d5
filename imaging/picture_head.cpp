// Picture sizes from the first bytes of a file.
#include "imaging/picture_head.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fd_io.h"

namespace imaging {
namespace {

namespace fs = std::filesystem;

// Enough for a frame header behind the usual APP segments (EXIF is at most 64 KiB).
constexpr size_t kHeadBytes = 256 * 1024;
// Read first: a PNG's size is in its first 24 bytes and most JPEGs' frame header lies
// well within this; only a JPEG whose header is not yet in it is read on.
constexpr size_t kFirstHeadBytes = 64 * 1024;

uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

bool JpegFrameSize(std::span<const uint8_t> head, uint32_t& width, uint32_t& height) {
  if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8) return false;
  size_t at = 2;
  while (at + 4 <= head.size()) {
    if (head[at] != 0xFF) return false;
    const uint8_t marker = head[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // end or scan before any frame
    const uint32_t length = Be16(&head[at + 2]);
    if (length < 2) return false;
    // SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (length < 7 || at + 9 > head.size()) return false;
      height = Be16(&head[at + 5]);
      width = Be16(&head[at + 7]);
      return width > 0 && height > 0;
    }
    at += 2 + length;
  }
  return false;
}

bool PngSize(std::span<const uint8_t> head, uint32_t& width, uint32_t& height) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (head.size() < 24 || std::memcmp(head.data(), kSignature, 8) != 0 || std::memcmp(&head[12], "IHDR", 4) != 0)
    return false;
  width = Be32(&head[16]);
  height = Be32(&head[20]);
  return width > 0 && height > 0;
}

// Appends bytes from `fd` until `head` holds `size` or the file ends; false at its end.
bool ReadOn(int fd, std::vector<uint8_t>& head, size_t size) {
  size_t got = head.size();
  head.resize(size);
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  return got == size;
}

bool StartsJpeg(const std::vector<uint8_t>& head) { return head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8; }

}  // namespace

PictureHead PictureHeadFromBytes(std::span<const uint8_t> bytes) {
  PictureHead head;
  if (JpegFrameSize(bytes, head.width, head.height)) head.kind = PictureHead::kJpeg;
  else if (PngSize(bytes, head.width, head.height)) head.kind = PictureHead::kPng;
  else head = PictureHead{};
  return head;
}

PictureHead ReadPictureHead(const fs::path& path) {
  // A pipe or device is not read: nothing waits on it.
  const int fd = platform::OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return {};
  PictureHead found;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A size found in the first bytes is the one the whole head gives, and a file that
    // starts no JPEG gives none there either: only such a JPEG is read on.
    std::vector<uint8_t> head;
    const bool more = ReadOn(fd, head, kFirstHeadBytes);
    found = PictureHeadFromBytes(head);
    if (found.kind == PictureHead::kNone && more && StartsJpeg(head)) {
      ReadOn(fd, head, kHeadBytes);
      found = PictureHeadFromBytes(head);
    }
  }
  ::close(fd);
  return found;
}

}  // namespace imaging
