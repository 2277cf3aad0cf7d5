// Working-memory estimates for the image batch.
#include "imaging/pipeline/working_memory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "imaging/image_effects.h"
#include "imaging/kit/codecs.h"
#include "imaging/picture_head.h"

namespace imaging {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kDefaultBudget = uint64_t{96} << 20;
// Buffers beside the pixels: the encoded output, tables, stacks.
constexpr uint64_t kOverhead = uint64_t{1} << 20;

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

uint64_t EstimateWorkingBytes(const fs::path& input, const BatchSettings& s) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(input, ec);
  const double fileBytes = ec ? 0.0 : static_cast<double>(size);
  const double ceiling = static_cast<double>(imgkit::kMaxPixelBytes) * 4;
  const PictureHead head = ReadPictureHead(input);
  const uint32_t w = head.width, h = head.height;
  double peak;
  if (head.kind != PictureHead::kNone) {
    double dw = w, dh = h, bytesPerPixel = 4;  // room for an alpha plane
    if (head.kind == PictureHead::kJpeg) {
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
    // The resampler filters a few source rows at a time beside its result.
    const double resampled = tw == dw && th == dh ? 0.0 : std::min(tw * th * 4, ceiling);
    peak = std::max(fileBytes + decoded, decoded + resampled);
  } else {
    peak = fileBytes + std::min(fileBytes * 4, ceiling);
  }
  return static_cast<uint64_t>(std::min(peak, ceiling * 2)) + kOverhead;
}

namespace {

// The kernel's estimate of memory available without swapping (free plus reclaimable
// cache); the free pages alone where it is not given.
uint64_t AvailableMemory() {
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
    std::fclose(f);
    if (found) return static_cast<uint64_t>(kib) * 1024;
  }
  const long pages = ::sysconf(_SC_AVPHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}

}  // namespace

uint64_t DefaultBatchMemoryBudget() {
  const uint64_t available = AvailableMemory();
  return available == 0 ? kDefaultBudget : std::max<uint64_t>(1, std::min(kDefaultBudget, available / 4));
}

}  // namespace imaging
