// Quality bisection and scale bisection for a JPEG file-size budget.
#include "imaging/target_file_size.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/bridge_log.h"

namespace imaging {
namespace {

constexpr int kHighestQuality = 95;
constexpr int kScaleSteps = 12;
constexpr int kSmallestSide = 16;

int ScaledSide(int side, double scale) { return std::max(kSmallestSide, static_cast<int>(side * scale + 0.5)); }

}  // namespace

int64_t GetJpegEncodedSize(imgkit::Image& image, int quality) {
  image.SetJpegQuality(quality);
  std::vector<uint8_t> bytes;
  if (!image.Encode(bytes, imgkit::kFormatJpeg)) return -1;
  return static_cast<int64_t>(bytes.size());
}

uint8_t FindJpegQualityForSize(imgkit::Image& image, int64_t budget, int lowest, int highest, bool& fits) {
  const int64_t atLowest = GetJpegEncodedSize(image, lowest);
  if (atLowest < 0 || atLowest > budget) {
    fits = false;
    return static_cast<uint8_t>(lowest);
  }
  fits = true;
  int best = lowest, lo = lowest, hi = highest;
  while (hi >= lo) {
    const int mid = (lo + hi) / 2;
    const int64_t size = GetJpegEncodedSize(image, mid);
    if (size < 0 || size > budget) {
      if (mid == 0) break;
      hi = mid - 1;
    } else {
      best = mid;
      lo = mid + 1;
    }
  }
  return static_cast<uint8_t>(best);
}

bool FitJpegToFileSize(imgkit::Image& image, int64_t budget, int lowestQuality, int interpolation) {
  if (!image.IsValid() || budget <= 0) return false;
  bool fits = false;
  const uint8_t quality = FindJpegQualityForSize(image, budget, lowestQuality, kHighestQuality, fits);
  if (fits) {
    image.SetJpegQuality(quality);
    return true;
  }
  const imgkit::Image saved = image;
  const int w = saved.Width(), h = saved.Height();
  double lo = 0, hi = 1;
  bool haveCandidate = false;
  imgkit::Image candidate;
  int candidateQuality = lowestQuality;
  for (int step = 0; step < kScaleSteps; ++step) {
    const double s = (lo + hi) / 2;
    const int tw = ScaledSide(w, s), th = ScaledSide(h, s);
    imgkit::Image trial = saved;
    (void)trial.Resample2(tw, th, interpolation, imgkit::kOverflowRepeat, true);  // best-effort
    bool trialFits = false;
    const uint8_t q = FindJpegQualityForSize(trial, budget, lowestQuality, kHighestQuality, trialFits);
    if (trialFits) {
      candidate = std::move(trial);
      candidateQuality = q;
      haveCandidate = true;
      lo = s;
    } else {
      hi = s;
    }
    if (tw == kSmallestSide && th == kSmallestSide) break;
  }
  if (haveCandidate) {
    image = std::move(candidate);
    image.SetJpegQuality(candidateQuality);
    return true;
  }
  const double m = std::min(1.0, std::max(static_cast<double>(kSmallestSide) / w, static_cast<double>(kSmallestSide) / h));
  image = saved;
  // best-effort
  (void)image.Resample2(ScaledSide(w, m), ScaledSide(h, m), interpolation, imgkit::kOverflowRepeat, true);
  image.SetJpegQuality(lowestQuality);
  return false;
}

bool ClampResampleTarget(int32_t& width, int32_t& height) {
  if (width <= 0 || height <= 0) return false;
  const uint64_t bytes = imgkit::Rgb24Bytes(width, height);
  if (bytes <= imgkit::kMaxPixelBytes) return false;
  double s = std::sqrt(static_cast<double>(imgkit::kMaxPixelBytes) / static_cast<double>(bytes));
  int32_t w = std::max<int32_t>(1, static_cast<int32_t>(width * s));
  int32_t h = std::max<int32_t>(1, static_cast<int32_t>(height * s));
  // The square root ignores the row padding and a side held at 1 pixel, so the first
  // guess can still be over the budget (10000 x 10000 gives 9459 x 9459, 10,964 bytes
  // too many) and the resample would then be refused. Shrink the scale until it fits,
  // by at least one pixel of the longer side per round.
  for (uint64_t now = imgkit::Rgb24Bytes(w, h); now > imgkit::kMaxPixelBytes; now = imgkit::Rgb24Bytes(w, h)) {
    const double over = static_cast<double>(imgkit::kMaxPixelBytes) / static_cast<double>(now);
    s *= std::min(over, 1.0 - 1.0 / std::max(w, h));
    w = std::max<int32_t>(1, static_cast<int32_t>(width * s));
    h = std::max<int32_t>(1, static_cast<int32_t>(height * s));
  }
  WriteRawLog("ClampResampleTarget: %ldx%ld (%llu bytes) -> %ldx%ld", static_cast<long>(width),
              static_cast<long>(height), static_cast<unsigned long long>(bytes), static_cast<long>(w),
              static_cast<long>(h));
  width = w;
  height = h;
  return true;
}

}  // namespace imaging
