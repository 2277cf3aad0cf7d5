// BMP: device-independent bitmaps (also the pixel part of icon entries).
#include <algorithm>
#include <bit>

#include "imaging/kit/byte_reader.h"
#include "imaging/kit/codecs.h"

namespace imgkit {
namespace {

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;

int MaskShift(uint32_t mask) { return mask ? std::countr_zero(mask) : 0; }
int MaskBits(uint32_t mask) { return mask ? std::popcount(mask >> MaskShift(mask)) : 0; }
uint8_t Channel(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  const int bits = MaskBits(mask);
  const uint32_t raw = (v & mask) >> MaskShift(mask);
  const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
  return static_cast<uint8_t>(max ? (uint64_t{raw} * 255 + max / 2) / max : 0);
}

// RLE4/RLE8 into an index picture; data that ends before the end-of-bitmap code leaves a
// partial picture.
void DecodeRle(ByteReader& r, Image& image, bool rle4) {
  int x = 0, y = 0;  // y counts from the bottom, as BMP rows are stored
  const int w = image.Width(), h = image.Height();
  while (r.Remaining() >= 2 && y < h) {
    const uint8_t count = r.U8();
    const uint8_t value = r.U8();
    if (count) {
      for (int i = 0; i < count && x < w; ++i, ++x)
        image.SetPixelIndex(x, y, rle4 ? ((i & 1) ? value & 0x0F : value >> 4) : value);
      continue;
    }
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      x += r.U8();
      y += r.U8();
    } else {
      uint8_t b = 0;
      for (int i = 0; i < value; ++i) {
        uint8_t idx;
        if (rle4) {
          if (!(i & 1)) b = r.U8();
          idx = (i & 1) ? b & 0x0F : b >> 4;
        } else {
          idx = r.U8();
        }
        if (x < w) image.SetPixelIndex(x, y, idx);
        ++x;
      }
      const int bytes = rle4 ? (value + 1) / 2 : value;
      if (bytes & 1) r.U8();
      if (r.Overrun()) break;
    }
  }
  if (y < h) image.MarkPartial();
}

}  // namespace

bool DecodeDib(std::span<const uint8_t> dib, Image& image, bool icon, size_t pixelOffset) {
  ByteReader r(dib);
  const uint32_t headerSize = r.U32le();
  int32_t width, height;
  uint16_t bpp;
  uint32_t compression = kBiRgb, colorsUsed = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  int32_t xPpm = 0, yPpm = 0;
  size_t paletteEntry = 4;
  if (headerSize == 12) {
    width = r.U16le();
    height = static_cast<int16_t>(r.U16le());
    r.U16le();
    bpp = r.U16le();
    paletteEntry = 3;
  } else if (headerSize >= 40 && headerSize <= 124) {
    width = r.S32le();
    height = r.S32le();
    r.U16le();
    bpp = r.U16le();
    compression = r.U32le();
    r.U32le();
    xPpm = r.S32le();
    yPpm = r.S32le();
    colorsUsed = r.U32le();
    r.U32le();
    if (headerSize >= 52 || compression == kBiBitfields) {
      for (int i = 0; i < 3; ++i) masks[i] = r.U32le();
      if (headerSize >= 56) masks[3] = r.U32le();
    }
  } else {
    image.SetError("BMP: unknown header");
    return false;
  }
  if (r.Overrun()) {
    image.SetError("BMP: truncated header");
    return false;
  }
  const bool topDown = height < 0 && !icon;
  if (height < 0) height = height == INT32_MIN ? 0 : -height;
  if (icon) height /= 2;
  if (width <= 0 || height <= 0 || width > 1'000'000 || height > 1'000'000) {
    image.SetError("BMP: bad size");
    return false;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    image.SetError("BMP: unsupported bit depth");
    return false;
  }
  if (compression != kBiRgb && compression != kBiBitfields &&
      !(compression == kBiRle8 && bpp == 8) && !(compression == kBiRle4 && bpp == 4)) {
    image.SetError("BMP: unsupported compression");
    return false;
  }
  const int outBpp = bpp <= 8 ? bpp : 24;
  const uint64_t rowBytes = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
  const bool rle = compression == kBiRle8 || compression == kBiRle4;
  if (!PlausibleSize(rowBytes * static_cast<uint64_t>(height), dib.size(), rle ? 256 : 2)) {
    image.SetError("BMP: the file cannot hold the picture it claims");
    return false;
  }
  if (!image.Create(width, height, outBpp, kFormatBmp)) return false;

  // Palette follows the header (and the masks of a BITFIELDS v3 header).
  size_t pos = headerSize;
  if (headerSize == 40 && compression == kBiBitfields) pos += 12;
  r.Seek(std::min(pos, dib.size()));
  if (bpp <= 8) {
    const size_t maxColors = size_t{1} << bpp;
    const size_t n = colorsUsed && colorsUsed < maxColors ? colorsUsed : maxColors;
    std::vector<Color> pal(maxColors, Color{0, 0, 0, 255});
    for (size_t i = 0; i < n; ++i) {
      pal[i].b = r.U8();
      pal[i].g = r.U8();
      pal[i].r = r.U8();
      if (paletteEntry == 4) r.U8();
    }
    image.SetPalette(pal);
  }
  if (xPpm > 0) image.SetXDPI(static_cast<int>((xPpm * 254LL + 5000) / 10000));
  if (yPpm > 0) image.SetYDPI(static_cast<int>((yPpm * 254LL + 5000) / 10000));

  const size_t pixelStart = pixelOffset >= r.Pos() && pixelOffset < dib.size() ? pixelOffset : r.Pos();
  if (compression == kBiRle8 || compression == kBiRle4) {
    r.Seek(pixelStart);
    DecodeRle(r, image, compression == kBiRle4);
    return true;
  }
  if (bpp == 16 && compression == kBiRgb) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  if (bpp == 32 && compression == kBiRgb) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  const bool alpha = (bpp == 32 && (masks[3] != 0 || icon)) || (bpp == 16 && masks[3] != 0);
  if ((alpha || icon) && !image.AlphaCreate()) return false;

  const size_t srcStride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
  bool anyAlpha = false;
  for (int row = 0; row < height; ++row) {
    const int y = topDown ? height - 1 - row : row;
    const size_t off = pixelStart + static_cast<size_t>(row) * srcStride;
    if (off >= dib.size()) {  // truncated: keep what was decoded
      image.MarkPartial();
      break;
    }
    const size_t have = std::min(srcStride, dib.size() - off);
    if (have < (static_cast<size_t>(width) * bpp + 7) / 8) image.MarkPartial();
    const uint8_t* src = dib.data() + off;
    if (bpp <= 8) {
      uint8_t* dst = image.Row(y);
      std::copy(src, src + std::min<size_t>(have, image.Stride()), dst);
      continue;
    }
    const int step = bpp / 8;
    for (int x = 0; x < width && static_cast<size_t>(x + 1) * step <= have; ++x) {
      const uint8_t* p = src + static_cast<size_t>(x) * step;
      Color c;
      if (bpp == 24) {
        c = Color{p[2], p[1], p[0], 255};
      } else {
        const uint32_t v = step == 2 ? uint32_t(p[0] | (p[1] << 8))
                                     : uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24));
        const uint32_t amask = masks[3] ? masks[3] : (icon && bpp == 32 ? 0xFF000000u : 0);
        c = Color{Channel(v, masks[0]), Channel(v, masks[1]), Channel(v, masks[2]),
                  amask ? Channel(v, amask) : uint8_t{255}};
        if (c.a) anyAlpha = true;
      }
      image.SetPixelColor(x, y, c, alpha);
    }
  }
  if (icon) {
    // The AND mask follows the colour rows: a set bit makes the pixel transparent. Icons
    // with a real alpha channel ignore it.
    const size_t maskStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
    const size_t maskStart = pixelStart + srcStride * height;
    const bool useMask = !(bpp == 32 && anyAlpha);
    if (useMask) {
      for (int y = 0; y < height; ++y) {
        const size_t off = maskStart + static_cast<size_t>(y) * maskStride;
        for (int x = 0; x < width; ++x) {
          const size_t byte = off + x / 8;
          const bool transparent = byte < dib.size() && ((dib[byte] >> (7 - x % 8)) & 1);
          image.AlphaSetPixel(x, y, transparent ? 0 : 255);
        }
      }
    }
  } else if (alpha && !anyAlpha) {
    image.AlphaDelete();
  }
  return true;
}

bool DecodeBmp(std::span<const uint8_t> data, Image& image) {
  ByteReader r(data);
  if (data.size() < 26 || r.U8() != 'B' || r.U8() != 'M') {
    image.SetError("BMP: not a bitmap");
    return false;
  }
  r.U32le();
  r.U32le();
  const uint32_t offBits = r.U32le();
  return DecodeDib(data.subspan(14), image, false, offBits >= 14 ? offBits - 14 : 0);
}

void EncodeDibHeader(const Image& image, std::vector<uint8_t>& out, int heightFactor) {
  const int bpp = image.Bpp();
  const uint32_t colors = bpp <= 8 ? (1u << bpp) : 0;
  PutU32le(out, 40);
  PutU32le(out, static_cast<uint32_t>(image.Width()));
  PutU32le(out, static_cast<uint32_t>(image.Height() * heightFactor));
  PutU16le(out, 1);
  PutU16le(out, static_cast<uint32_t>(bpp));
  PutU32le(out, kBiRgb);
  PutU32le(out, static_cast<uint32_t>(image.Stride()) * image.Height());
  PutU32le(out, static_cast<uint32_t>(image.XDpi() * 10000LL / 254));
  PutU32le(out, static_cast<uint32_t>(image.YDpi() * 10000LL / 254));
  PutU32le(out, colors);
  PutU32le(out, 0);
  for (uint32_t i = 0; i < colors; ++i) {
    const Color c = i < image.Palette().size() ? image.Palette()[i] : Color{};
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    out.push_back(0);
  }
}

bool EncodeBmp(const Image& image, std::vector<uint8_t>& out) {
  std::vector<uint8_t> dib;
  EncodeDibHeader(image, dib, 1);
  const size_t offBits = 14 + dib.size();
  const size_t total = offBits + static_cast<size_t>(image.Stride()) * image.Height();
  out.reserve(total);
  out.push_back('B');
  out.push_back('M');
  PutU32le(out, static_cast<uint32_t>(total));
  PutU32le(out, 0);
  PutU32le(out, static_cast<uint32_t>(offBits));
  out.insert(out.end(), dib.begin(), dib.end());
  for (int y = 0; y < image.Height(); ++y) out.insert(out.end(), image.Row(y), image.Row(y) + image.Stride());
  return true;
}

}  // namespace imgkit
