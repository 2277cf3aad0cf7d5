// Colour operations: grey, histogram stretch, bit-depth changes and mixing.
#include <algorithm>
#include <cstring>

#include "imaging/kit/image.h"

namespace imgkit {
namespace {

// Converts a picture in place between pixel depths, stretches its contrast and mixes another
// picture into it. Grey conversion and the depth changes fill a new picture first and then move
// its pixels into this one through TakePixels, so a failed Create leaves this picture as it was.
// The alpha plane is set aside around that move and swapped back afterwards. Brightness is a
// weighted sum in thousandths, with 500 added to round it: pure red gives 76745 / 1000 = 76.
uint8_t Luma(Color c) { return static_cast<uint8_t>((c.r * 299 + c.g * 587 + c.b * 114 + 500) / 1000); }

}  // namespace

bool Image::GrayScale() {
  if (!IsValid()) return false;
  if (bpp_ <= 8 && IsGrayScale() && bpp_ == 8) return true;
  Image out;
  if (!out.Create(width_, height_, 8)) return false;
  for (int y = 0; y < height_; ++y) {
    uint8_t* d = out.Row(y);
    if (bpp_ == 24) {
      const uint8_t* s = Row(y);
      for (int x = 0; x < width_; ++x)
        d[x] = static_cast<uint8_t>((s[x * 3 + 2] * 299 + s[x * 3 + 1] * 587 + s[x * 3] * 114 + 500) / 1000);
    } else {
      for (int x = 0; x < width_; ++x) d[x] = Luma(palette_[GetPixelIndex(x, y)]);
    }
  }
  std::vector<uint8_t> keepAlpha;
  std::swap(keepAlpha, alpha_);
  ImageAccess::TakePixels(*this, out);
  std::swap(keepAlpha, alpha_);
  // The pixels now hold brightness, so the old palette index would mark a grey level instead of
  // the transparent colour.
  if (transIndex_ >= 0) transIndex_ = -1;
  return true;
}

bool Image::HistogramStretch(int) {
  if (!IsValid()) return false;
  int lo = 255, hi = 0;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const uint8_t v = Luma(GetPixelColor(x, y));
      lo = std::min<int>(lo, v);
      hi = std::max<int>(hi, v);
    }
  }
  // A picture of one brightness is left alone, since the map below would divide by zero.
  if (hi <= lo) return true;
  uint8_t map[256];
  // The range is measured on brightness but the map is applied to single channels, which can lie
  // outside it, hence the clamp. With lo 50 and hi 200, 125 becomes 127, and 230 would become 306
  // and is cut to 255.
  for (int v = 0; v < 256; ++v) map[v] = static_cast<uint8_t>(std::clamp((v - lo) * 255 / (hi - lo), 0, 255));
  if (bpp_ <= 8) {
    for (Color& c : palette_) c = Color{map[c.r], map[c.g], map[c.b], c.a};
    return true;
  }
  for (int y = 0; y < height_; ++y) {
    uint8_t* r = Row(y);
    for (int i = 0; i < width_ * 3; ++i) r[i] = map[r[i]];
  }
  return true;
}

bool Image::IncreaseBpp(int bpp) {
  if (!IsValid()) return false;
  if (bpp <= bpp_) return true;
  if (bpp != 4 && bpp != 8 && bpp != 24) return false;
  Image out;
  if (!out.Create(width_, height_, bpp)) return false;
  if (bpp <= 8) out.SetPalette(palette_);
  const bool makeAlpha = bpp == 24 && transIndex_ >= 0 && alpha_.empty();
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const uint8_t i = GetPixelIndex(x, y);
      if (bpp <= 8) {
        out.SetPixelIndex(x, y, i);
      } else {
        const Color c = palette_[i];
        uint8_t* d = out.Row(y) + x * 3;
        d[0] = c.b, d[1] = c.g, d[2] = c.r;
      }
    }
  }
  std::vector<uint8_t> keepAlpha;
  std::swap(keepAlpha, alpha_);
  const int oldTrans = transIndex_;
  // Keeps the old indexes, which are needed after TakePixels to find the transparent pixels.
  const Image before = makeAlpha ? *this : Image();
  ImageAccess::TakePixels(*this, out);
  std::swap(keepAlpha, alpha_);
  if (makeAlpha) {
    if (!AlphaCreate()) return false;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        if (before.GetPixelIndex(x, y) == oldTrans) AlphaSetPixel(x, y, 0);
  }
  // A 24-bit picture has no index to compare with; at 4 and 8 bits the indexes were copied
  // unchanged.
  if (bpp == 24) transIndex_ = -1;
  return true;
}

bool Image::DecreaseBpp(int bpp) {
  if (!IsValid() || bpp >= bpp_ || (bpp != 1 && bpp != 4 && bpp != 8)) return false;
  Image out;
  if (!out.Create(width_, height_, bpp)) return false;
  if (bpp_ <= 8 && static_cast<int>(palette_.size()) > (1 << bpp)) {
    // Not enough entries for the old palette: fall back to a grey ramp.
    out.SetGrayPalette();
  } else if (bpp_ <= 8) {
    out.SetPalette(palette_);
  } else if (bpp == 1) {
    out.SetPalette({Color{0, 0, 0, 255}, Color{255, 255, 255, 255}});
  }
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) out.SetPixelColor(x, y, GetPixelColor(x, y));
  std::vector<uint8_t> keepAlpha;
  std::swap(keepAlpha, alpha_);
  ImageAccess::TakePixels(*this, out);
  std::swap(keepAlpha, alpha_);
  return true;
}

void Image::Mix(const Image& src, int op, int offsetX, int offsetY, bool mixAlpha) {
  if (!IsValid() || !src.IsValid()) return;
  for (int y = 0; y < height_; ++y) {
    // The offset is added to the target position, so an offsetY of -10 puts the source's row 0 at
    // row 10.
    const int sy = y + offsetY;
    if (sy < 0 || sy >= src.Height()) continue;
    for (int x = 0; x < width_; ++x) {
      const int sx = x + offsetX;
      if (sx < 0 || sx >= src.Width()) continue;
      const Color s = src.GetPixelColor(sx, sy);
      Color d = GetPixelColor(x, y);
      if (op == 9) {
        // Blend by the source's alpha.
        const int a = s.a;
        // The 127 rounds to the nearest value: 200 over 100 at alpha 128 gives 38427 / 255 = 150.
        d.r = static_cast<uint8_t>((s.r * a + d.r * (255 - a) + 127) / 255);
        d.g = static_cast<uint8_t>((s.g * a + d.g * (255 - a) + 127) / 255);
        d.b = static_cast<uint8_t>((s.b * a + d.b * (255 - a) + 127) / 255);
        if (mixAlpha) d.a = static_cast<uint8_t>(std::max<int>(d.a, a));
      } else {
        d = Color{s.r, s.g, s.b, mixAlpha ? s.a : d.a};
      }
      SetPixelColor(x, y, d, mixAlpha);
    }
  }
}

}  // namespace imgkit
