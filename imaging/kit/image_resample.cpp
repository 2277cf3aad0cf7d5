// Resampling: separable passes with precomputed taps, and single interpolated samples.
#include <algorithm>
#include <cmath>

#include "imaging/kit/image.h"
#include "imaging/kit/resample_kernels.h"

namespace imgkit {
namespace {

// Per output position: `count` taps starting at `first` in the flat arrays; index -1 is a
// sample outside the picture that reads as the overflow colour.
struct TapTable {
  std::vector<int> first, count, index;
  std::vector<float> weight;
};

TapTable BuildTaps(int srcSize, int dstSize, const Kernel& k, bool averaging, int overflow) {
  TapTable t;
  t.first.resize(dstSize);
  t.count.resize(dstSize);
  const double scale = static_cast<double>(dstSize) / srcSize;
  double support = k.radius, factor = 1;
  if (averaging && scale < 1 && k.weight) {
    support = k.radius / scale;
    factor = scale;
  }
  for (int d = 0; d < dstSize; ++d) {
    t.first[d] = static_cast<int>(t.index.size());
    if (!k.weight) {
      const int i = std::clamp(static_cast<int>(std::floor((d + 0.5) / scale)), 0, srcSize - 1);
      t.index.push_back(i);
      t.weight.push_back(1);
      t.count[d] = 1;
      continue;
    }
    const double center = (d + 0.5) / scale - 0.5;
    const int lo = static_cast<int>(std::ceil(center - support));
    const int hi = static_cast<int>(std::floor(center + support));
    double total = 0;
    const size_t start = t.index.size();
    for (int i = lo; i <= hi; ++i) {
      const double w = k.weight((i - center) * factor);
      if (w == 0) continue;
      t.index.push_back(MapOverflow(i, srcSize, overflow));
      t.weight.push_back(static_cast<float>(w));
      total += w;
    }
    if (t.index.size() == start || std::fabs(total) < 1e-9) {
      t.index.resize(start);
      t.weight.resize(start);
      t.index.push_back(std::clamp(static_cast<int>(std::lround(center)), 0, srcSize - 1));
      t.weight.push_back(1);
    } else {
      for (size_t j = start; j < t.weight.size(); ++j) t.weight[j] = static_cast<float>(t.weight[j] / total);
    }
    t.count[d] = static_cast<int>(t.index.size()) - t.first[d];
  }
  return t;
}

uint8_t ClampByte(float v) {
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v + 0.5f);
}

// Nearest neighbour copies pixel values into `out` (the source's bit depth), so a palette
// picture keeps its palette.
bool SampleNearest(const Image& src, const TapTable& tx, const TapTable& ty, int newWidth, int newHeight,
                   Image& out) {
  const int bpp = src.Bpp(), width = src.Width();
  const bool alpha = src.HasAlpha();
  if (!out.Create(newWidth, newHeight, bpp)) return false;
  if (alpha && !out.AlphaCreate()) return false;
  const std::vector<uint8_t>& srcAlpha = src.AlphaPlane();
  std::vector<uint8_t>& outAlpha = out.AlphaPlane();
  for (int y = 0; y < newHeight; ++y) {
    const int sy = ty.index[ty.first[y]];
    for (int x = 0; x < newWidth; ++x) {
      const int sx = tx.index[tx.first[x]];
      if (bpp > 8) {
        const uint8_t* s = src.Row(sy) + sx * 3;
        uint8_t* d = out.Row(y) + x * 3;
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
      } else {
        out.SetPixelIndex(x, y, src.GetPixelIndex(sx, sy));
      }
      if (alpha) outAlpha[static_cast<size_t>(y) * newWidth + x] = srcAlpha[static_cast<size_t>(sy) * width + sx];
    }
  }
  return true;
}

// The horizontal pass: every source row that some output row reads, filtered to the new
// width, as floats in B, G, R (and A) order; `slot` gives each source row's place in `rows`
// (-1 for rows nothing reads).
struct HorizontalPass {
  std::vector<int> slot;
  std::vector<float> rows;
};

HorizontalPass FilterRowsHorizontally(const Image& image, const TapTable& tx, const TapTable& ty, int newWidth,
                                      int ch, const float* overflowSample) {
  const int width = image.Width(), height = image.Height();
  const std::vector<uint8_t>& alpha = image.AlphaPlane();
  HorizontalPass pass;
  pass.slot.assign(height, -1);
  int slots = 0;
  for (int idx : ty.index)
    if (idx >= 0 && pass.slot[idx] < 0) pass.slot[idx] = slots++;
  pass.rows.resize(static_cast<size_t>(slots) * newWidth * ch);
  std::vector<float> src(static_cast<size_t>(width) * ch);
  for (int y = 0; y < height; ++y) {
    if (pass.slot[y] < 0) continue;
    if (image.Bpp() > 8) {
      const uint8_t* r = image.Row(y);
      for (int x = 0; x < width; ++x) {
        src[x * ch] = r[x * 3];
        src[x * ch + 1] = r[x * 3 + 1];
        src[x * ch + 2] = r[x * 3 + 2];
      }
    } else {
      for (int x = 0; x < width; ++x) {
        const Color c = image.Palette()[image.GetPixelIndex(x, y)];
        src[x * ch] = c.b;
        src[x * ch + 1] = c.g;
        src[x * ch + 2] = c.r;
      }
    }
    if (ch == 4)
      for (int x = 0; x < width; ++x) src[x * ch + 3] = alpha[static_cast<size_t>(y) * width + x];
    float* m = pass.rows.data() + static_cast<size_t>(pass.slot[y]) * newWidth * ch;
    for (int x = 0; x < newWidth; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const int f = tx.first[x], n = tx.count[x];
      for (int t = 0; t < n; ++t) {
        const int i = tx.index[f + t];
        const float w = tx.weight[f + t];
        const float* p = i >= 0 ? &src[static_cast<size_t>(i) * ch] : overflowSample;
        for (int c = 0; c < ch; ++c) acc[c] += w * p[c];
      }
      for (int c = 0; c < ch; ++c) m[x * ch + c] = acc[c];
    }
  }
  return pass;
}

// The vertical pass over the filtered rows into a 24-bit `out` (with an alpha plane for
// four channels).
bool FilterColumnsVertically(const HorizontalPass& pass, const TapTable& ty, int newWidth, int newHeight, int ch,
                             const float* overflowSample, Image& out) {
  if (!out.Create(newWidth, newHeight, 24)) return false;
  const bool alpha = ch == 4;
  if (alpha && !out.AlphaCreate()) return false;
  std::vector<uint8_t>& outAlpha = out.AlphaPlane();
  std::vector<float> acc(static_cast<size_t>(newWidth) * ch);
  for (int y = 0; y < newHeight; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const int f = ty.first[y], n = ty.count[y];
    for (int t = 0; t < n; ++t) {
      const int i = ty.index[f + t];
      const float w = ty.weight[f + t];
      if (i < 0) {
        for (int x = 0; x < newWidth; ++x)
          for (int c = 0; c < ch; ++c) acc[x * ch + c] += w * overflowSample[c];
        continue;
      }
      const float* m = pass.rows.data() + static_cast<size_t>(pass.slot[i]) * newWidth * ch;
      for (size_t j = 0; j < acc.size(); ++j) acc[j] += w * m[j];
    }
    uint8_t* d = out.Row(y);
    for (int x = 0; x < newWidth; ++x) {
      d[x * 3] = ClampByte(acc[x * ch]);
      d[x * 3 + 1] = ClampByte(acc[x * ch + 1]);
      d[x * 3 + 2] = ClampByte(acc[x * ch + 2]);
      if (alpha) outAlpha[static_cast<size_t>(y) * newWidth + x] = ClampByte(acc[x * ch + 3]);
    }
  }
  return true;
}

}  // namespace

Color Image::OverflowColor(int& x, int& y, int overflow, bool& use) const {
  const int mx = MapOverflow(x, width_, overflow), my = MapOverflow(y, height_, overflow);
  use = mx >= 0 && my >= 0;
  if (use) {
    x = mx;
    y = my;
    return Color{};
  }
  switch (overflow) {
    case kOverflowBackground: return Color{background_.r, background_.g, background_.b, 255};
    case kOverflowTransparent: return Color{background_.r, background_.g, background_.b, 0};
    default: return Color{0, 0, 0, 0};
  }
}

Color Image::GetPixelColorInterpolated(float x, float y, int interpolation, int overflow) const {
  if (!IsValid()) return Color{};
  const Kernel k = KernelFor(interpolation);
  if (!k.weight) {
    int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
    bool use = false;
    const Color c = OverflowColor(ix, iy, overflow, use);
    return use ? GetPixelColor(ix, iy) : c;
  }
  const int x0 = static_cast<int>(std::ceil(x - k.radius)), x1 = static_cast<int>(std::floor(x + k.radius));
  const int y0 = static_cast<int>(std::ceil(y - k.radius)), y1 = static_cast<int>(std::floor(y + k.radius));
  double acc[4] = {0, 0, 0, 0}, total = 0;
  for (int j = y0; j <= y1; ++j) {
    const double wy = k.weight(j - y);
    if (wy == 0) continue;
    for (int i = x0; i <= x1; ++i) {
      const double w = wy * k.weight(i - x);
      if (w == 0) continue;
      int px = i, py = j;
      bool use = false;
      Color c = OverflowColor(px, py, overflow, use);
      if (use) c = GetPixelColor(px, py);
      acc[0] += w * c.r;
      acc[1] += w * c.g;
      acc[2] += w * c.b;
      acc[3] += w * c.a;
      total += w;
    }
  }
  if (std::fabs(total) < 1e-9) return GetPixelColor(std::clamp(static_cast<int>(x), 0, width_ - 1),
                                                    std::clamp(static_cast<int>(y), 0, height_ - 1));
  return Color{ClampByte(static_cast<float>(acc[0] / total)), ClampByte(static_cast<float>(acc[1] / total)),
               ClampByte(static_cast<float>(acc[2] / total)), ClampByte(static_cast<float>(acc[3] / total))};
}

bool Image::Resample(int newWidth, int newHeight, int mode) {
  switch (mode) {
    case 1: return Resample2(newWidth, newHeight, kBilinear, kOverflowRepeat, false);
    case 2: return Resample2(newWidth, newHeight, kNearest, kOverflowRepeat, true);
    default: return Resample2(newWidth, newHeight, kBicubicA075, kOverflowRepeat, false);
  }
}

bool Image::Resample2(int newWidth, int newHeight, int interpolation, int overflow, bool disableAveraging) {
  if (!IsValid() || newWidth <= 0 || newHeight <= 0) {
    SetError("Resample: invalid size");
    return false;
  }
  if (Rgb24Bytes(newWidth, newHeight) > kMaxPixelBytes) {
    SetError("Resample: picture too large");
    return false;
  }
  if (newWidth == width_ && newHeight == height_) return true;
  const Kernel k = KernelFor(interpolation);
  const TapTable tx = BuildTaps(width_, newWidth, k, !disableAveraging, overflow);
  const TapTable ty = BuildTaps(height_, newHeight, k, !disableAveraging, overflow);

  Image out;
  if (!k.weight) {
    if (!SampleNearest(*this, tx, ty, newWidth, newHeight, out)) return false;
  } else {
    const int ch = HasAlpha() ? 4 : 3;
    int outsideX = -1, outsideY = -1;
    bool inside = false;
    const Color constant = OverflowColor(outsideX, outsideY, overflow, inside);
    const float overflowSample[4] = {float(constant.b), float(constant.g), float(constant.r), float(constant.a)};
    const HorizontalPass pass = FilterRowsHorizontally(*this, tx, ty, newWidth, ch, overflowSample);
    if (!FilterColumnsVertically(pass, ty, newWidth, newHeight, ch, overflowSample, out)) return false;
    palette_.clear();
    transIndex_ = -1;
    bpp_ = 24;
  }
  std::swap(pixels_, out.pixels_);
  std::swap(alpha_, out.alpha_);
  width_ = newWidth;
  height_ = newHeight;
  stride_ = out.stride_;
  return true;
}

}  // namespace imgkit
