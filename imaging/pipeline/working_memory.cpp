// Working-memory estimates for the image batch.
#include "imaging/pipeline/working_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "imaging/image_effects.h"
#include "imaging/kit/codecs.h"
#include "platform/fd_io.h"

namespace imaging {
namespace {

namespace fs = std::filesystem;

// Enough for a frame header behind the usual APP segments (EXIF is at most 64 KiB).
constexpr size_t kHeadBytes = 256 * 1024;
constexpr uint64_t kDefaultBudget = uint64_t{96} << 20;
// Buffers beside the pixels: the encoded output, tables, stacks.
constexpr uint64_t kOverhead = uint64_t{1} << 20;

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

// The first bytes of a regular file (a pipe or device gives none: nothing waits on it).
std::vector<uint8_t> ReadHead(const fs::path& path) {
  std::vector<uint8_t> head;
  const int fd = platform::OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return head;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    head.resize(kHeadBytes);
    size_t got = 0;
    while (got < head.size()) {
      const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    head.resize(got);
  }
  ::close(fd);
  return head;
}

// The resized sides of the common targets (a width or a height in pixels or per cent);
// the picture's own otherwise.
void TargetSize(const BatchSettings& s, double w, double h, double& tw, double& th) {
  const ConverterSizeSettings& z = s.size;
  const ResizePageValues& p = s.page;
  tw = w;
  th = h;
  if (s.targetFileSizeMode) return;
  if (!p.heightPriority && z.newWidth > 0) {
    tw = z.widthInPercent ? w * z.newWidth / 100 : z.newWidth;
    th = z.heightInPercent ? h * z.newHeight / 100 : (p.keepAspect || z.newHeight <= 0 ? h * tw / w : z.newHeight);
  } else if (p.heightPriority && z.newHeight > 0) {
    th = z.heightInPercent ? h * z.newHeight / 100 : z.newHeight;
    tw = z.widthInPercent ? w * z.newWidth / 100 : (p.keepAspect || z.newWidth <= 0 ? w * th / h : z.newWidth);
  }
  tw = std::max(tw, 1.0);
  th = std::max(th, 1.0);
}

}  // namespace

void DecodeMinimumSize(const BatchSettings& s, int& width, int& height) {
  width = height = 0;
  const ConverterSizeSettings& z = s.size;
  const ResizePageValues& p = s.page;
  if (s.targetFileSizeMode || z.widthInPercent || z.heightInPercent || z.useCanvas || p.smartCrop ||
      p.switchSides || !EffectsIndependentOfScale(s.effects) || z.newWidth <= 0 || z.newHeight < 0 ||
      (!p.keepAspect && (z.newWidth == 0 || z.newHeight == 0)))
    return;
  if (p.heightPriority) {
    if (z.newHeight > 0) {
      width = p.keepAspect ? 0 : z.newWidth;
      height = z.newHeight;
    }
    return;
  }
  width = z.newWidth;
  height = p.keepAspect ? 0 : z.newHeight;
}

bool PictureSizeFromHead(std::span<const uint8_t> head, uint32_t& width, uint32_t& height) {
  return JpegFrameSize(head, width, height) || PngSize(head, width, height);
}

uint64_t EstimateWorkingBytes(const fs::path& input, const BatchSettings& s) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(input, ec);
  const double fileBytes = ec ? 0.0 : static_cast<double>(size);
  const double ceiling = static_cast<double>(imgkit::kMaxPixelBytes) * 4;
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> head = ReadHead(input);
  double peak;
  if (PictureSizeFromHead(head, w, h)) {
    double dw = w, dh = h, bytesPerPixel = 4;  // room for an alpha plane
    if (head[0] == 0xFF) {
      int minW, minH;
      DecodeMinimumSize(s, minW, minH);
      const unsigned denom = imgkit::JpegScaleDenominator(w, h, minW, minH);
      dw = (w + denom - 1) / denom;
      dh = (h + denom - 1) / denom;
      bytesPerPixel = 3;
    }
    const double decoded = std::min(dw * dh * bytesPerPixel, ceiling);
    double tw, th;
    TargetSize(s, dw, dh, tw, th);
    // The resampler keeps the source's rows filtered to the new width as floats.
    const double resampled = tw == dw && th == dh ? 0.0 : std::min(dh * tw * 4 * 4 + tw * th * 4, ceiling);
    peak = std::max(fileBytes + decoded, decoded + resampled);
  } else {
    peak = fileBytes + std::min(fileBytes * 4, ceiling);
  }
  return static_cast<uint64_t>(std::min(peak, ceiling * 2)) + kOverhead;
}

uint64_t DefaultBatchMemoryBudget() {
  const long pages = ::sysconf(_SC_AVPHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return kDefaultBudget;
  return std::min(kDefaultBudget, static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4);
}

}  // namespace imaging
