// Storage, pixel access, palette and alpha of the kit's picture.
#include "imaging/kit/image.h"

#include <algorithm>
#include <cstring>

namespace imgkit {

uint64_t Rgb24Bytes(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<uint64_t>((width * 24 + 31) / 32) * 4 * static_cast<uint64_t>(height);
}

Image::Image() = default;
Image::~Image() = default;
Image::Image(const Image& other) { CopyFrom(other); }
Image& Image::operator=(const Image& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;

void Image::CopyFrom(const Image& o) {
  sourcePath = o.sourcePath;
  exifOrientation = o.exifOrientation;
  width_ = o.width_;
  height_ = o.height_;
  bpp_ = o.bpp_;
  stride_ = o.stride_;
  format_ = o.format_;
  frame_ = o.frame_;
  numFrames_ = o.numFrames_;
  xDpi_ = o.xDpi_;
  yDpi_ = o.yDpi_;
  transIndex_ = o.transIndex_;
  transColor_ = o.transColor_;
  background_ = o.background_;
  jpegQuality_ = o.jpegQuality_;
  std::memcpy(codecOptions_, o.codecOptions_, sizeof codecOptions_);
  pixels_ = o.pixels_;
  palette_ = o.palette_;
  alpha_ = o.alpha_;
  error_ = o.error_;
  loadFailure_ = o.loadFailure_;
  systemError_ = o.systemError_;
  partial_ = o.partial_;
  overPixelLimit_ = o.overPixelLimit_;
}

void Image::Copy(const Image& source, bool copyPixels, bool copyAlpha) {
  if (this == &source) return;
  CopyFrom(source);
  if (!copyPixels) std::fill(pixels_.begin(), pixels_.end(), 0);
  if (!copyAlpha) alpha_.clear();
}

bool Image::Create(int width, int height, int bpp, ImageType format) {
  if (width <= 0 || height <= 0) {
    SetError("Create: invalid size");
    return false;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) {
    SetError("Create: invalid bit depth");
    return false;
  }
  if (Rgb24Bytes(width, height) > kMaxPixelBytes) {
    SetError("Create: picture too large");
    MarkOverPixelLimit();
    return false;
  }
  partial_ = false;
  width_ = width;
  height_ = height;
  bpp_ = bpp;
  stride_ = ((width * bpp + 31) / 32) * 4;
  format_ = format;
  transIndex_ = -1;
  pixels_.assign(static_cast<size_t>(stride_) * height, 0);
  alpha_.clear();
  palette_.clear();
  if (bpp <= 8) SetGrayPalette();
  return true;
}

void Image::Destroy() {
  width_ = height_ = bpp_ = stride_ = 0;
  pixels_.clear();
  pixels_.shrink_to_fit();
  palette_.clear();
  alpha_.clear();
  transIndex_ = -1;
  numFrames_ = 0;
  partial_ = false;
}

bool Image::CreateFromArray(const uint8_t* data, int width, int height, int bpp, int bytesPerRow,
                            bool flip) {
  if (!data || (bpp != 24 && bpp != 32) || bytesPerRow < width * (bpp / 8)) {
    SetError("CreateFromArray: bad arguments");
    return false;
  }
  if (!Create(width, height, 24)) return false;
  if (bpp == 32 && !AlphaCreate()) return false;
  const int step = bpp / 8;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = data + static_cast<size_t>(y) * bytesPerRow;
    const int dy = flip ? height - 1 - y : y;
    uint8_t* dst = Row(dy);
    for (int x = 0; x < width; ++x) {
      dst[x * 3] = src[x * step];
      dst[x * 3 + 1] = src[x * step + 1];
      dst[x * 3 + 2] = src[x * step + 2];
      if (bpp == 32) alpha_[static_cast<size_t>(dy) * width + x] = src[x * step + 3];
    }
  }
  return true;
}

uint8_t Image::GetPixelIndex(int x, int y) const {
  if (!IsInside(x, y) || bpp_ > 8) return 0;
  const uint8_t* row = Row(y);
  switch (bpp_) {
    case 8: return row[x];
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    default: return (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

void Image::SetPixelIndex(int x, int y, uint8_t index) {
  if (!IsInside(x, y) || bpp_ > 8) return;
  uint8_t* row = Row(y);
  switch (bpp_) {
    case 8: row[x] = index; break;
    case 4: {
      uint8_t& b = row[x >> 1];
      b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (index & 0x0F))
                  : static_cast<uint8_t>((b & 0x0F) | (index << 4));
      break;
    }
    default: {
      uint8_t& b = row[x >> 3];
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
      b = (index & 1) ? (b | mask) : (b & ~mask);
    }
  }
}

Color Image::GetPixelColor(int x, int y) const {
  if (!IsInside(x, y)) return Color{0, 0, 0, 0};
  Color c;
  if (bpp_ > 8) {
    const uint8_t* p = Row(y) + x * 3;
    c = Color{p[2], p[1], p[0], 255};
  } else {
    const uint8_t i = GetPixelIndex(x, y);
    c = i < palette_.size() ? palette_[i] : Color{};
    c.a = (transIndex_ >= 0 && i == transIndex_) ? 0 : 255;
  }
  if (!alpha_.empty()) c.a = alpha_[static_cast<size_t>(y) * width_ + x];
  return c;
}

void Image::SetPixelColor(int x, int y, Color c, bool setAlpha) {
  if (!IsInside(x, y)) return;
  if (bpp_ > 8) {
    uint8_t* p = Row(y) + x * 3;
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
  } else {
    SetPixelIndex(x, y, NearestIndex(c));
  }
  if (setAlpha && !alpha_.empty()) alpha_[static_cast<size_t>(y) * width_ + x] = c.a;
}

bool Image::IsGrayScale() const {
  if (bpp_ > 8 || palette_.empty()) return false;
  const size_t n = palette_.size();
  for (size_t i = 0; i < n; ++i) {
    const Color& c = palette_[i];
    const int expect = n > 1 ? static_cast<int>(i * 255 / (n - 1)) : 0;
    if (c.r != c.g || c.g != c.b || c.r != expect) return false;
  }
  return true;
}

void Image::SetPalette(const std::vector<Color>& palette) {
  if (bpp_ > 8) return;
  const size_t n = size_t{1} << bpp_;
  palette_ = palette;
  palette_.resize(n, Color{0, 0, 0, 255});
}

void Image::SetGrayPalette() {
  if (bpp_ > 8) return;
  const size_t n = size_t{1} << bpp_;
  palette_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t v = static_cast<uint8_t>(n > 1 ? i * 255 / (n - 1) : 0);
    palette_[i] = Color{v, v, v, 255};
  }
}

uint8_t Image::NearestIndex(Color c) const {
  int best = 0;
  long bestDistance = -1;
  for (size_t i = 0; i < palette_.size(); ++i) {
    const long dr = palette_[i].r - c.r, dg = palette_[i].g - c.g, db = palette_[i].b - c.b;
    const long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
      if (d == 0) break;
    }
  }
  return static_cast<uint8_t>(best);
}

bool Image::AlphaCreate() {
  if (!IsValid()) return false;
  if (alpha_.empty()) alpha_.assign(static_cast<size_t>(width_) * height_, 255);
  return true;
}

void Image::AlphaSet(uint8_t level) {
  if (!alpha_.empty()) std::fill(alpha_.begin(), alpha_.end(), level);
}

uint8_t Image::AlphaGet(int x, int y) const {
  if (alpha_.empty() || !IsInside(x, y)) return 255;
  return alpha_[static_cast<size_t>(y) * width_ + x];
}

void Image::AlphaSetPixel(int x, int y, uint8_t level) {
  if (alpha_.empty() || !IsInside(x, y)) return;
  alpha_[static_cast<size_t>(y) * width_ + x] = level;
}

void Image::SetCodecOption(uint32_t option, ImageType format) {
  if (format >= 0 && format < static_cast<int>(std::size(codecOptions_))) codecOptions_[format] = option;
}

uint32_t Image::CodecOption(ImageType format) const {
  if (format >= 0 && format < static_cast<int>(std::size(codecOptions_))) return codecOptions_[format];
  return 0;
}

}  // namespace imgkit
