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
  // The taps of output position d are index[first[d]] up to index[first[d] + count[d] - 1], and
  // weight runs parallel to index.
  std::vector<int> first, count, index;
  std::vector<float> weight;
};

// Works for one axis, so Resample2 calls it once for columns and once for rows. Each output
// position gets at least one tap, and the weights of a position add up to 1.
TapTable BuildTaps(int srcSize, int dstSize, const Kernel& k, bool averaging, int overflow) {
  TapTable t;
  t.first.resize(dstSize);
  t.count.resize(dstSize);
  const double scale = static_cast<double>(dstSize) / srcSize;
  double support = k.radius, factor = 1;
  // When shrinking, the kernel is widened so that the source samples between output positions
  // still count. From 4 to 2 samples the scale is 0.5, so a radius of 1 becomes a support of 2,
  // and factor shrinks distances back to the kernel's own range.
  if (averaging && scale < 1 && k.weight) {
    support = k.radius / scale;
    factor = scale;
  }
  for (int d = 0; d < dstSize; ++d) {
    t.first[d] = static_cast<int>(t.index.size());
    if (!k.weight) {
      // A kernel without a weight function means nearest neighbour: one tap, clamped into the
      // source, so its index is not -1. From 4 to 2 samples, positions 0 and 1 read samples 1 and
      // 3.
      const int i = std::clamp(static_cast<int>(std::floor((d + 0.5) / scale)), 0, srcSize - 1);
      t.index.push_back(i);
      t.weight.push_back(1);
      t.count[d] = 1;
      continue;
    }
    // Maps pixel centres onto pixel centres. From 4 to 2 samples, position 0 lands at 0.5, halfway
    // between samples 0 and 1; with a support of 2 the taps then run from -1 to 2.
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
    // With no taps, or weights that cancel out, dividing by the total would fail or blow up. The
    // taps are dropped and the nearest sample inside the source is used with full weight.
    if (t.index.size() == start || std::fabs(total) < 1e-9) {
      t.index.resize(start);
      t.weight.resize(start);
      t.index.push_back(std::clamp(static_cast<int>(std::lround(center)), 0, srcSize - 1));
      t.weight.push_back(1);
    } else {
      // Makes the weights add up to 1, so an even area keeps its value. Taps outside the picture
      // are part of the total.
      for (size_t j = start; j < t.weight.size(); ++j) t.weight[j] = static_cast<float>(t.weight[j] / total);
    }
    // Counted last, because the fallback above may have replaced the taps.
    t.count[d] = static_cast<int>(t.index.size()) - t.first[d];
  }
  return t;
}

// Filter sums can leave the byte range when a kernel has negative weights, so both ends are cut
// before rounding: 127.6 becomes 128, 260 becomes 255.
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
    // The first tap is enough, because BuildTaps stores exactly one per position for a kernel
    // without weights.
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
      // The alpha plane has one byte per pixel and no row padding, so it is indexed by width, not
      // by stride.
      if (alpha) outAlpha[static_cast<size_t>(y) * newWidth + x] = srcAlpha[static_cast<size_t>(sy) * width + sx];
    }
  }
  return true;
}

// One source row filtered to the new width into `m`, as floats in B, G, R (and A) order;
// `src` is scratch of width x ch floats.
void FilterRow(const Image& image, int y, const TapTable& tx, int newWidth, int ch, const float* overflowSample,
               std::vector<float>& src, float* m) {
  const int width = image.Width();
  if (image.Bpp() > 8) {
    const uint8_t* r = image.Row(y);
    for (int x = 0; x < width; ++x) {
      src[x * ch] = r[x * 3];
      src[x * ch + 1] = r[x * 3 + 1];
      src[x * ch + 2] = r[x * 3 + 2];
    }
  } else {
    for (int x = 0; x < width; ++x) {
      // Indexes cannot be averaged, so palette pixels are turned into colours before filtering.
      const Color c = image.Palette()[image.GetPixelIndex(x, y)];
      src[x * ch] = c.b;
      src[x * ch + 1] = c.g;
      src[x * ch + 2] = c.r;
    }
  }
  if (ch == 4) {
    const std::vector<uint8_t>& alpha = image.AlphaPlane();
    for (int x = 0; x < width; ++x) src[x * ch + 3] = alpha[static_cast<size_t>(y) * width + x];
  }
  for (int x = 0; x < newWidth; ++x) {
    float acc[4] = {0, 0, 0, 0};
    const int f = tx.first[x], n = tx.count[x];
    for (int t = 0; t < n; ++t) {
      const int i = tx.index[f + t];
      const float w = tx.weight[f + t];
      // The overflow sample must be in the same channel order as src, because both are read
      // through p.
      const float* p = i >= 0 ? &src[static_cast<size_t>(i) * ch] : overflowSample;
      for (int c = 0; c < ch; ++c) acc[c] += w * p[c];
    }
    // Sums stay unrounded and unclamped here; cutting them before the vertical pass would lose
    // overshoot that pass may cancel.
    for (int c = 0; c < ch; ++c) m[x * ch + c] = acc[c];
  }
}

// The source rows the vertical pass reads, filtered horizontally. When the output rows
// read windows of source rows that only move down (every overflow but wrap and mirror),
// a window's worth is kept and each row filtered when first read; otherwise every row
// read is filtered up front. Both give the same numbers.
class FilteredRows {
 public:
  // Keeps references to the image and the column taps, and the pointer to the overflow sample, so
  // these must outlive the object and the image must not change while rows are read.
  FilteredRows(const Image& image, const TapTable& tx, const TapTable& ty, int newWidth, int ch,
               const float* overflowSample)
      : image_(image), tx_(tx), newWidth_(newWidth), ch_(ch), overflowSample_(overflowSample),
        src_(static_cast<size_t>(image.Width()) * ch) {
    const size_t rowFloats = static_cast<size_t>(newWidth) * ch;
    if (SlidingWindow(ty, window_)) {
      owner_.assign(window_, -1);
      rows_.resize(window_ * rowFloats);
      return;
    }
    // SlidingWindow has already written to window_, so it is set back to 0, the mark for rows
    // filtered up front.
    window_ = 0;
    slot_.assign(image.Height(), -1);
    int slots = 0;
    for (int idx : ty.index)
      if (idx >= 0 && slot_[idx] < 0) slot_[idx] = slots++;
    // Storage is sized by the source rows that the taps read, so skipped rows cost neither memory
    // nor filtering.
    rows_.resize(static_cast<size_t>(slots) * rowFloats);
    for (int y = 0; y < image.Height(); ++y)
      if (slot_[y] >= 0) FilterRow(image_, y, tx_, newWidth_, ch_, overflowSample_, src_, At(slot_[y]));
  }

  // Row y of the source, filtered; valid until a row below the current window is asked.
  const float* Row(int y) {
    if (window_ == 0) return At(slot_[y]);
    // Rows of one window are consecutive, so they fall into different slots. With a window of 4,
    // rows 5 to 8 use slots 1, 2, 3 and 0; when row 9 is needed it takes slot 1 from row 5.
    const size_t slot = static_cast<size_t>(y) % window_;
    if (owner_[slot] != y) {
      FilterRow(image_, y, tx_, newWidth_, ch_, overflowSample_, src_, At(slot));
      owner_[slot] = y;
    }
    return At(slot);
  }

 private:
  // True when each output row's taps lie within `window` rows whose first never moves up.
  static bool SlidingWindow(const TapTable& ty, size_t& window) {
    // Starts at 1 so that a sliding window is not mistaken for the up-front mode, and so that Row
    // does not divide by zero.
    window = 1;
    int lastLow = -1;
    for (size_t y = 0; y < ty.first.size(); ++y) {
      int low = -1, high = -1;
      for (int t = 0; t < ty.count[y]; ++t) {
        const int i = ty.index[ty.first[y] + t];
        if (i < 0) continue;
        low = low < 0 ? i : std::min(low, i);
        high = std::max(high, i);
      }
      // An output row whose taps lie wholly outside reads no source row and sets no limit.
      if (low < 0) continue;
      // Going back up could ask again for a row whose slot has been reused, so the up-front mode
      // is chosen instead.
      if (low < lastLow) return false;
      lastLow = low;
      window = std::max(window, static_cast<size_t>(high - low + 1));
    }
    return true;
  }

  float* At(size_t slot) { return rows_.data() + slot * static_cast<size_t>(newWidth_) * ch_; }

  const Image& image_;
  const TapTable& tx_;
  const int newWidth_, ch_;
  const float* overflowSample_;
  std::vector<float> src_, rows_;
  size_t window_ = 0;
  // owner_ gives the source row held by a slot in window mode; slot_ gives the slot of a source
  // row in up-front mode. In both, -1 means none.
  std::vector<int> owner_, slot_;
};

// The vertical pass over the filtered rows into a 24-bit `out` (with an alpha plane for
// four channels).
bool FilterColumnsVertically(FilteredRows& rows, const TapTable& ty, int newWidth, int newHeight, int ch,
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
      // A tap outside the picture adds the constant colour across the whole row, and there is no
      // filtered row to fetch.
      if (i < 0) {
        for (int x = 0; x < newWidth; ++x)
          for (int c = 0; c < ch; ++c) acc[x * ch + c] += w * overflowSample[c];
        continue;
      }
      const float* m = rows.Row(i);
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

// On return, `use` tells the caller what to read: if true, x and y have been mapped into the
// picture and the returned colour is a placeholder; if false, they are unchanged and the returned
// colour is the sample. One coordinate outside is enough for the latter.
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

// Takes positions with pixel centres at whole numbers and weighs the neighbours within the
// kernel's radius directly, without tap tables. The kernel is not widened, so this does not
// average when used for shrinking.
Color Image::GetPixelColorInterpolated(float x, float y, int interpolation, int overflow) const {
  if (!IsValid()) return Color{};
  const Kernel k = KernelFor(interpolation);
  if (!k.weight) {
    int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
    bool use = false;
    const Color c = OverflowColor(ix, iy, overflow, use);
    return use ? GetPixelColor(ix, iy) : c;
  }
  // At x = 2.25 a radius of 1 covers columns 2 and 3, and a radius of 2 covers columns 1 to 4.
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
  // Guards the division below; with no usable weight the pixel at the truncated position, clamped
  // into the picture, is returned.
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
  // Measured as 24-bit whatever the current depth, and before the tap tables and the new picture
  // are allocated.
  if (Rgb24Bytes(newWidth, newHeight) > kMaxPixelBytes) {
    SetError("Resample: picture too large");
    return false;
  }
  // Leaves the picture untouched, so a palette picture keeps its depth here even in a smoothing
  // mode.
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
    // Position (-1, -1) lies outside the picture, so this fetches the constant colour of the
    // overflow modes that have one.
    const Color constant = OverflowColor(outsideX, outsideY, overflow, inside);
    // Reordered to blue, green, red, alpha to match the filtered rows.
    const float overflowSample[4] = {float(constant.b), float(constant.g), float(constant.r), float(constant.a)};
    FilteredRows rows(*this, tx, ty, newWidth, ch, overflowSample);
    if (!FilterColumnsVertically(rows, ty, newWidth, newHeight, ch, overflowSample, out)) return false;
    // Smoothing mixes colours that need not be in the palette, so the result is 24-bit. These
    // fields change only after both passes, which still read the old palette and depth.
    palette_.clear();
    transIndex_ = -1;
    bpp_ = 24;
  }
  // Reached only when the new pixels are complete, so a failure above leaves the picture as it
  // was. Nearest neighbour comes here with its palette and depth unchanged.
  std::swap(pixels_, out.pixels_);
  std::swap(alpha_, out.alpha_);
  width_ = newWidth;
  height_ = newHeight;
  // The stride must come from `out`, because it describes the buffer just swapped in.
  stride_ = out.stride_;
  return true;
}

}  // namespace imgkit
