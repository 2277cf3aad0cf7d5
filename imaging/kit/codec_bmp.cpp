// BMP: device-independent bitmaps (also the pixel part of icon entries).
#include <algorithm>
#include <bit>

#include "imaging/kit/byte_reader.h"
#include "imaging/kit/codecs.h"

namespace imgkit {
namespace {

// Decodes BMP files and bare DIBs into an Image, and writes an Image back as an uncompressed BMP.
// DecodeBmp strips the 14-byte file header and hands the rest to DecodeDib, which icon entries
// enter directly with icon set. DecodeDib reads and checks the header before it creates the
// picture, then loads the palette and takes either the RLE path or the row path. The reader's
// position after the palette doubles as the fallback start of the pixels, so the order of these
// steps matters. Encoding shares EncodeDibHeader with icons, which double the height field.
constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;

// A zero mask is answered here because countr_zero would give 32, and shifting a 32-bit value by
// 32 is undefined.
int MaskShift(uint32_t mask) { return mask ? std::countr_zero(mask) : 0; }
int MaskBits(uint32_t mask) { return mask ? std::popcount(mask >> MaskShift(mask)) : 0; }
// Scales a masked field to 0..255 with rounding. With mask 0x7C00 the shift is 10 and max is 31,
// so a raw 16 becomes (16 * 255 + 15) / 31 = 132. The product is 64-bit because a wide mask would
// overflow 32 bits.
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
      // A run is clipped at the right edge and does not wrap to the next row. In RLE4 the two
      // nibbles alternate, high one first: count 5 with value 0x12 gives 1, 2, 1, 2, 1.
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
      // A delta may carry x past the right edge or y past the top; the x < w tests and the loop
      // condition then stop any drawing there.
      x += r.U8();
      y += r.U8();
    } else {
      uint8_t b = 0;
      for (int i = 0; i < value; ++i) {
        uint8_t idx;
        if (rle4) {
          // One byte serves two RLE4 pixels, so it is fetched on even i and kept in b for the odd
          // one.
          if (!(i & 1)) b = r.U8();
          idx = (i & 1) ? b & 0x0F : b >> 4;
        } else {
          idx = r.U8();
        }
        if (x < w) image.SetPixelIndex(x, y, idx);
        // x moves on even when the pixel is clipped, since the data must still be consumed to
        // reach the next code.
        ++x;
      }
      // Literal data is padded to an even byte count. Five RLE4 pixels take 3 bytes, so one more
      // is skipped; without that the next code would be read one byte off.
      const int bytes = rle4 ? (value + 1) / 2 : value;
      if (bytes & 1) r.U8();
      if (r.Overrun()) break;
    }
  }
  // Leaving the loop with rows still open means the data ran out early; the end-of-bitmap code
  // returns above and never gets here.
  if (y < h) image.MarkPartial();
}

// The fields of a core (12-byte) or info (40- to 124-byte) header that decoding uses.
struct DibHeader {
  uint32_t headerSize = 0;
  int32_t width = 0, height = 0;
  uint16_t bpp = 0;
  uint32_t compression = kBiRgb, colorsUsed = 0;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  int32_t xPpm = 0, yPpm = 0;
  size_t paletteEntry = 4;  // bytes per palette entry: 3 after a core header
  bool topDown = false;
};

bool IsRle(const DibHeader& h) { return h.compression == kBiRle8 || h.compression == kBiRle4; }

bool ReadDibHeader(ByteReader& r, DibHeader& h, Image& image) {
  h.headerSize = r.U32le();
  if (h.headerSize == 12) {
    // Core headers hold 16-bit sizes: the width is unsigned, while the height is signed so that it
    // can still mark top-first rows.
    h.width = r.U16le();
    h.height = static_cast<int16_t>(r.U16le());
    r.U16le();
    h.bpp = r.U16le();
    h.paletteEntry = 3;
  } else if (h.headerSize >= 40 && h.headerSize <= 124) {
    h.width = r.S32le();
    h.height = r.S32le();
    r.U16le();
    h.bpp = r.U16le();
    h.compression = r.U32le();
    r.U32le();
    h.xPpm = r.S32le();
    h.yPpm = r.S32le();
    h.colorsUsed = r.U32le();
    r.U32le();
    // Headers of 52 bytes or more contain the masks; after a 40-byte BITFIELDS header they follow
    // directly, so the same sequential reads fit both.
    if (h.headerSize >= 52 || h.compression == kBiBitfields) {
      for (int i = 0; i < 3; ++i) h.masks[i] = r.U32le();
      if (h.headerSize >= 56) h.masks[3] = r.U32le();
    }
  } else {
    image.SetError("BMP: unknown header");
    return false;
  }
  if (r.Overrun()) {
    image.SetError("BMP: truncated header");
    return false;
  }
  return true;
}

// Turns the stored height into a row count (negative: rows stored top first; an icon's
// height counts its AND mask too) and refuses what this decoder cannot take.
bool CheckDibHeader(DibHeader& h, bool icon, size_t dibBytes, Image& image) {
  h.topDown = h.height < 0 && !icon;
  // INT32_MIN has no positive counterpart, so it becomes 0 and the size test below refuses it.
  if (h.height < 0) h.height = h.height == INT32_MIN ? 0 : -h.height;
  if (icon) h.height /= 2;
  if (h.width <= 0 || h.height <= 0 || h.width > 1'000'000 || h.height > 1'000'000) {
    image.SetError("BMP: bad size");
    return false;
  }
  const uint16_t bpp = h.bpp;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    image.SetError("BMP: unsupported bit depth");
    return false;
  }
  if (h.compression != kBiRgb && h.compression != kBiBitfields && !(h.compression == kBiRle8 && bpp == 8) &&
      !(h.compression == kBiRle4 && bpp == 4)) {
    image.SetError("BMP: unsupported compression");
    return false;
  }
  // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, which makes 12 bytes. The
  // 64-bit arithmetic keeps large claimed sizes from wrapping before they are compared with the
  // data.
  const uint64_t rowBytes = ((static_cast<uint64_t>(h.width) * bpp + 31) / 32) * 4;
  // RLE passes a far larger factor because two bytes can stand for a run of 255 pixels.
  if (!PlausibleSize(rowBytes * static_cast<uint64_t>(h.height), dibBytes, IsRle(h) ? 256 : 2)) {
    image.SetError("BMP: the file cannot hold the picture it claims");
    return false;
  }
  return true;
}

// The palette follows the header (and the masks of a BITFIELDS v3 header); the resolution
// is stored in pixels per metre.
void ReadDibPaletteAndDensity(ByteReader& r, const DibHeader& h, size_t dibBytes, Image& image) {
  size_t pos = h.headerSize;
  // The three masks after a 40-byte header are not counted in headerSize, so the palette starts at
  // 52.
  if (h.headerSize == 40 && h.compression == kBiBitfields) pos += 12;
  r.Seek(std::min(pos, dibBytes));
  if (h.bpp <= 8) {
    const size_t maxColors = size_t{1} << h.bpp;
    // A count of zero, or one beyond what the depth can index, means a full table: 4-bit data
    // claiming 20 colours reads 16.
    const size_t n = h.colorsUsed && h.colorsUsed < maxColors ? h.colorsUsed : maxColors;
    // The palette gets its full size even when fewer entries are stored, so each possible index
    // has a colour, black by default.
    std::vector<Color> pal(maxColors, Color{0, 0, 0, 255});
    for (size_t i = 0; i < n; ++i) {
      pal[i].b = r.U8();
      pal[i].g = r.U8();
      pal[i].r = r.U8();
      if (h.paletteEntry == 4) r.U8();
    }
    image.SetPalette(pal);
  }
  // One inch is 0.0254 m, and adding 5000 rounds: 2835 pixels per metre gives 725090 / 10000 = 72
  // DPI.
  if (h.xPpm > 0) image.SetXDPI(static_cast<int>((h.xPpm * 254LL + 5000) / 10000));
  if (h.yPpm > 0) image.SetYDPI(static_cast<int>((h.yPpm * 254LL + 5000) / 10000));
}

// Uncompressed 16- and 32-bit pictures without masks use 5-5-5 and 8-8-8.
void SetDefaultMasks(DibHeader& h) {
  if (h.compression != kBiRgb) return;
  if (h.bpp == 16) h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
  if (h.bpp == 32) h.masks[0] = 0xFF0000, h.masks[1] = 0xFF00, h.masks[2] = 0xFF;
}

size_t DibRowBytes(int width, int bpp) { return ((static_cast<size_t>(width) * bpp + 31) / 32) * 4; }

// Colour rows into the picture; true when a 16- or 32-bit pixel had a non-zero alpha.
// Rows the data does not hold mark the picture partial and keep their blank fill.
bool DecodeDibRows(std::span<const uint8_t> dib, size_t pixelStart, const DibHeader& h, bool icon, bool alpha,
                   Image& image) {
  const int width = h.width, height = h.height, bpp = h.bpp;
  const size_t srcStride = DibRowBytes(width, bpp);
  // A 32-bit icon without an alpha mask takes alpha from the top byte. Other pictures without one
  // get 255 for each pixel.
  const uint32_t alphaMask = h.masks[3] ? h.masks[3] : (icon && bpp == 32 ? 0xFF000000u : 0);
  bool anyAlpha = false;
  for (int row = 0; row < height; ++row) {
    // Image row 0 is the bottom row, as in a normal BMP, so only top-first data needs flipping.
    const int y = h.topDown ? height - 1 - row : row;
    const size_t off = pixelStart + static_cast<size_t>(row) * srcStride;
    if (off >= dib.size()) {  // truncated: keep what was decoded
      image.MarkPartial();
      break;
    }
    const size_t have = std::min(srcStride, dib.size() - off);
    // The test leaves out the row padding, so a last row stored without its padding still counts
    // as complete.
    if (have < (static_cast<size_t>(width) * bpp + 7) / 8) image.MarkPartial();
    const uint8_t* src = dib.data() + off;
    if (bpp <= 8) {
      uint8_t* dst = image.Row(y);
      // Indexed rows are packed alike on both sides and are copied whole; the shorter length
      // bounds both the read and the write.
      std::copy(src, src + std::min<size_t>(have, image.Stride()), dst);
      continue;
    }
    const int step = bpp / 8;
    // A pixel is decoded only when all its bytes are present, which keeps reads inside a cut-off
    // row.
    for (int x = 0; x < width && static_cast<size_t>(x + 1) * step <= have; ++x) {
      const uint8_t* p = src + static_cast<size_t>(x) * step;
      Color c;
      if (bpp == 24) {
        c = Color{p[2], p[1], p[0], 255};
      } else {
        const uint32_t v = step == 2 ? uint32_t(p[0] | (p[1] << 8))
                                     : uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24));
        c = Color{Channel(v, h.masks[0]), Channel(v, h.masks[1]), Channel(v, h.masks[2]),
                  alphaMask ? Channel(v, alphaMask) : uint8_t{255}};
        if (c.a) anyAlpha = true;
      }
      image.SetPixelColor(x, y, c, alpha);
    }
  }
  return anyAlpha;
}

// The AND mask that follows an icon's colour rows: a set bit makes the pixel transparent.
// Bits the data does not hold leave the pixel opaque.
void ApplyIconMask(std::span<const uint8_t> dib, size_t maskStart, int width, int height, Image& image) {
  const size_t maskStride = DibRowBytes(width, 1);
  for (int y = 0; y < height; ++y) {
    const size_t off = maskStart + static_cast<size_t>(y) * maskStride;
    for (int x = 0; x < width; ++x) {
      const size_t byte = off + x / 8;
      // Mask bits run from the high end: x = 10 is bit 5 of byte 1.
      const bool transparent = byte < dib.size() && ((dib[byte] >> (7 - x % 8)) & 1);
      image.AlphaSetPixel(x, y, transparent ? 0 : 255);
    }
  }
}

}  // namespace

bool DecodeDib(std::span<const uint8_t> dib, Image& image, bool icon, size_t pixelOffset) {
  ByteReader r(dib);
  DibHeader h;
  if (!ReadDibHeader(r, h, image) || !CheckDibHeader(h, icon, dib.size(), image)) return false;
  // Depths above 8 all become 24-bit, with alpha kept in a separate plane.
  if (!image.Create(h.width, h.height, h.bpp <= 8 ? h.bpp : 24, kFormatBmp)) return false;
  ReadDibPaletteAndDensity(r, h, dib.size(), image);

  // An offset that points into the header or palette, or past the data, is ignored and the pixels
  // are taken to follow the palette. Icons rely on this by passing no offset.
  const size_t pixelStart = pixelOffset >= r.Pos() && pixelOffset < dib.size() ? pixelOffset : r.Pos();
  if (IsRle(h)) {
    r.Seek(pixelStart);
    DecodeRle(r, image, h.compression == kBiRle4);
    return true;
  }
  SetDefaultMasks(h);
  const bool alpha = (h.bpp == 32 && (h.masks[3] != 0 || icon)) || (h.bpp == 16 && h.masks[3] != 0);
  // Icons need the plane even without alpha of their own, because the AND mask is written into it.
  if ((alpha || icon) && !image.AlphaCreate()) return false;
  const bool anyAlpha = DecodeDibRows(dib, pixelStart, h, icon, alpha, image);
  if (icon) {
    // Icons with a real alpha channel ignore the AND mask.
    if (!(h.bpp == 32 && anyAlpha))
      ApplyIconMask(dib, pixelStart + DibRowBytes(h.width, h.bpp) * h.height, h.width, h.height, image);
  } else if (alpha && !anyAlpha) {
    // An alpha channel that is zero throughout is treated as unused; keeping it would make the
    // whole picture invisible.
    image.AlphaDelete();
  }
  return true;
}

bool DecodeBmp(std::span<const uint8_t> data, Image& image) {
  ByteReader r(data);
  // 26 bytes is the file header plus the smallest DIB header, 14 + 12.
  if (data.size() < 26 || r.U8() != 'B' || r.U8() != 'M') {
    image.SetError("BMP: not a bitmap");
    return false;
  }
  r.U32le();
  r.U32le();
  const uint32_t offBits = r.U32le();
  // The stored offset counts from the start of the file, so 54 becomes 40 within the DIB. Values
  // below 14 become 0, which selects the fallback.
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
  // The division truncates, yet the decoder's rounding restores the value: 96 DPI is stored as
  // 3779 and reads back as 96.
  PutU32le(out, static_cast<uint32_t>(image.XDpi() * 10000LL / 254));
  PutU32le(out, static_cast<uint32_t>(image.YDpi() * 10000LL / 254));
  PutU32le(out, colors);
  PutU32le(out, 0);
  for (uint32_t i = 0; i < colors; ++i) {
    // The table must have exactly the number of entries the header states, so a short palette is
    // filled up.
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
  // Rows go out as they lie in memory, bottom first and padding included, so the stride of Image
  // has to match BMP's four-byte alignment. The alpha plane is not written.
  for (int y = 0; y < image.Height(); ++y) out.insert(out.end(), image.Row(y), image.Row(y) + image.Stride());
  return true;
}

}  // namespace imgkit
