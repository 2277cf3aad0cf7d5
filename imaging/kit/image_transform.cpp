// Geometry: flips, quarter turns, free rotation, crop, expand and thumbnail.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "imaging/kit/image.h"

namespace imgkit {
namespace {

// Builds a w x h picture of the same depth whose pixel (x, y) is source pixel map(x, y)
// (all bottom-up), copying the alpha plane alongside.
template <typename Map>
bool Remap(Image& image, int w, int h, Map map) {
  Image out;
  if (!out.Create(w, h, image.Bpp())) return false;
  out.SetPalette(image.Palette());
  const bool alpha = image.HasAlpha();
  if (alpha && !out.AlphaCreate()) return false;
  const int bpp = image.Bpp();
  for (int y = 0; y < h; ++y) {
    uint8_t* d = out.Row(y);
    for (int x = 0; x < w; ++x) {
      int sx, sy;
      map(x, y, sx, sy);
      if (bpp == 24) {
        const uint8_t* s = image.Row(sy) + sx * 3;
        d[x * 3] = s[0], d[x * 3 + 1] = s[1], d[x * 3 + 2] = s[2];
      } else if (bpp == 8) {
        d[x] = image.Row(sy)[sx];
      } else {
        out.SetPixelIndex(x, y, image.GetPixelIndex(sx, sy));
      }
      if (alpha) out.AlphaSetPixel(x, y, image.AlphaGet(sx, sy));
    }
  }
  ImageAccess::TakePixels(image, out);
  return true;
}

}  // namespace

bool Image::Flip() {
  if (!IsValid()) return false;
  const int h = height_;
  return Remap(*this, width_, height_, [h](int x, int y, int& sx, int& sy) { sx = x, sy = h - 1 - y; });
}

bool Image::Mirror() {
  if (!IsValid()) return false;
  const int w = width_;
  return Remap(*this, width_, height_, [w](int x, int y, int& sx, int& sy) { sx = w - 1 - x, sy = y; });
}

bool Image::RotateRight() {
  if (!IsValid()) return false;
  const int w = width_;
  return Remap(*this, height_, width_, [w](int x, int y, int& sx, int& sy) { sx = w - 1 - y, sy = x; });
}

bool Image::RotateLeft() {
  if (!IsValid()) return false;
  const int h = height_;
  return Remap(*this, height_, width_, [h](int x, int y, int& sx, int& sy) { sx = y, sy = h - 1 - x; });
}

bool Image::Rotate180() {
  if (!IsValid()) return false;
  const int w = width_, h = height_;
  return Remap(*this, w, h, [w, h](int x, int y, int& sx, int& sy) { sx = w - 1 - x, sy = h - 1 - y; });
}

bool Image::Crop(int left, int top, int right, int bottom) {
  if (!IsValid()) return false;
  left = std::max(0, left);
  top = std::max(0, top);
  right = std::min(width_, right);
  bottom = std::min(height_, bottom);
  if (right <= left || bottom <= top) {
    SetError("Crop: empty rectangle");
    return false;
  }
  const int w = right - left, h = bottom - top;
  const int yBase = height_ - bottom;  // bottom-up row of the rectangle's lowest line
  return Remap(*this, w, h, [left, yBase](int x, int y, int& sx, int& sy) { sx = left + x, sy = yBase + y; });
}

bool Image::Expand(int left, int top, int right, int bottom, Color canvas) {
  if (!IsValid()) return false;
  if (left < 0 || top < 0 || right < 0 || bottom < 0) {
    SetError("Expand: negative margin");
    return false;
  }
  const int64_t w = int64_t{width_} + left + right, h = int64_t{height_} + top + bottom;
  if (Rgb24Bytes(w, h) > kMaxPixelBytes || w > 0x7FFFFFF || h > 0x7FFFFFF) {
    SetError("Expand: picture too large");
    return false;
  }
  Image out;
  if (!out.Create(static_cast<int>(w), static_cast<int>(h), bpp_, format_)) return false;
  out.palette_ = palette_;
  const bool alpha = HasAlpha();
  if (alpha && !out.AlphaCreate()) return false;
  const uint8_t fillIndex = bpp_ <= 8 ? NearestIndex(canvas) : 0;
  for (int y = 0; y < out.height_; ++y) {
    const int sy = y - bottom;
    for (int x = 0; x < out.width_; ++x) {
      const int sx = x - left;
      if (IsInside(sx, sy)) {
        if (bpp_ == 24) {
          std::memcpy(out.Row(y) + x * 3, Row(sy) + sx * 3, 3);
        } else {
          out.SetPixelIndex(x, y, GetPixelIndex(sx, sy));
        }
        if (alpha) out.AlphaSetPixel(x, y, AlphaGet(sx, sy));
      } else if (bpp_ == 24) {
        uint8_t* d = out.Row(y) + x * 3;
        d[0] = canvas.b, d[1] = canvas.g, d[2] = canvas.r;
      } else {
        out.SetPixelIndex(x, y, fillIndex);
      }
    }
  }
  ImageAccess::TakePixels(*this, out);
  return true;
}

bool Image::Thumbnail(int maxWidth, int maxHeight, Color canvas) {
  if (!IsValid() || maxWidth <= 0 || maxHeight <= 0) return false;
  const double s = std::min(static_cast<double>(maxWidth) / width_, static_cast<double>(maxHeight) / height_);
  if (s < 1) {
    const int w = std::max(1, static_cast<int>(width_ * s)), h = std::max(1, static_cast<int>(height_ * s));
    if (!Resample2(w, h, kBilinear, kOverflowRepeat, false)) return false;
  }
  const int dx = maxWidth - width_, dy = maxHeight - height_;
  if (dx <= 0 && dy <= 0) return true;
  return Expand(std::max(0, dx / 2), std::max(0, dy / 2), std::max(0, dx - dx / 2), std::max(0, dy - dy / 2), canvas);
}

bool Image::Rotate2(float angle, int interpolation, int overflow, const Color* fill, bool optimizeRightAngles,
                    bool keepSize) {
  if (!IsValid()) {
    SetError("Rotate2: invalid image");
    return false;
  }
  double a = std::fmod(static_cast<double>(angle), 360.0);
  if (a < 0) a += 360;
  if (optimizeRightAngles && !keepSize && std::fmod(a, 90.0) == 0) {
    if (a == 90) return RotateRight();
    if (a == 180) return Rotate180();
    if (a == 270) return RotateLeft();
    return true;
  }
  // Positive angles turn clockwise as seen; work in top-down coordinates.
  const double rad = a * std::numbers::pi / 180;
  const double c = std::cos(rad), s = std::sin(rad);
  int w = width_, h = height_;
  if (!keepSize) {
    const double bw = std::fabs(width_ * c) + std::fabs(height_ * s);
    const double bh = std::fabs(width_ * s) + std::fabs(height_ * c);
    w = std::max(1, static_cast<int>(std::lround(bw)));
    h = std::max(1, static_cast<int>(std::lround(bh)));
  }
  if (Rgb24Bytes(w, h) > kMaxPixelBytes) {
    SetError("Rotate2: picture too large");
    return false;
  }
  Image out;
  if (!out.Create(w, h, 24)) return false;
  const bool alpha = HasAlpha() || overflow == kOverflowTransparent || (fill && fill->a != 255);
  if (alpha && !out.AlphaCreate()) return false;
  const double cxs = (width_ - 1) / 2.0, cys = (height_ - 1) / 2.0;
  const double cxd = (w - 1) / 2.0, cyd = (h - 1) / 2.0;
  for (int yt = 0; yt < h; ++yt) {
    for (int x = 0; x < w; ++x) {
      const double dx = x - cxd, dy = yt - cyd;
      const double sx = c * dx + s * dy + cxs;
      const double syt = -s * dx + c * dy + cys;
      const bool outside = sx < -0.5 || syt < -0.5 || sx > width_ - 0.5 || syt > height_ - 0.5;
      Color col;
      if (outside && fill) {
        col = *fill;
      } else {
        col = GetPixelColorInterpolated(static_cast<float>(sx), static_cast<float>(height_ - 1 - syt), interpolation,
                                        overflow);
      }
      out.SetPixelColor(x, h - 1 - yt, col, alpha);
    }
  }
  ImageAccess::TakePixels(*this, out);
  transIndex_ = -1;
  return true;
}

}  // namespace imgkit
