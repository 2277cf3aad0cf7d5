// TGA: colour-mapped, true-colour and grey pictures, plain or run-length coded.
#include "imaging/kit/byte_reader.h"
#include "imaging/kit/codecs.h"

namespace imgkit {
namespace {

// Decodes and writes TGA pictures. DecodeTga validates the fixed 18-byte header, skips the ID
// field, reads the colour map and then walks the pixels with one running counter that `put` turns
// into a position, so run-length packets may cross row ends. ReadTgaColor serves both map entries
// and true-colour pixels and must consume exactly one entry per call to keep the reader aligned.
// EncodeTga writes uncompressed pictures: a 256-entry map for images of up to 8 bits without
// alpha, true colour for the rest.
Color ReadTgaColor(ByteReader& r, int bits) {
  switch (bits) {
    case 8: {
      const uint8_t v = r.U8();
      return Color{v, v, v, 255};
    }
    case 15:
    case 16: {
      const uint16_t v = r.U16le();
      // Repeats the top bits in the low ones so the full range is reached: 31 becomes 248 | 7 =
      // 255, and 16 becomes 128 | 4 = 132.
      auto five = [](unsigned x) { return static_cast<uint8_t>((x << 3) | (x >> 2)); };
      return Color{five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31), 255};
    }
    case 24: {
      const uint8_t b = r.U8(), g = r.U8(), rr = r.U8();
      return Color{rr, g, b, 255};
    }
    default: {
      const uint8_t b = r.U8(), g = r.U8(), rr = r.U8(), a = r.U8();
      return Color{rr, g, b, a};
    }
  }
}

}  // namespace

bool DecodeTga(std::span<const uint8_t> data, Image& image) {
  ByteReader r(data);
  if (data.size() < 18) {
    image.SetError("TGA: too short");
    return false;
  }
  const uint8_t idLength = r.U8();
  const uint8_t mapType = r.U8();
  const uint8_t type = r.U8();
  const uint16_t mapFirst = r.U16le();
  const uint16_t mapLength = r.U16le();
  const uint8_t mapBits = r.U8();
  r.U16le();
  r.U16le();
  const int w = r.U16le();
  const int h = r.U16le();
  const uint8_t depth = r.U8();
  const uint8_t descriptor = r.U8();
  // The low three bits give the kind and bit 3 the run-length flag: type 10 is kind 2, compressed.
  const int base = type & 7;
  const bool rle = type & 8;
  // The mask 0x0B admits only types 0 to 3 and 8 to 11, and base >= 1 then drops 0 and 8.
  const bool valid = mapType <= 1 && (type & ~0x0B) == 0 && base >= 1 && base <= 3 && w > 0 && h > 0 &&
                     (descriptor & 0xC0) == 0 &&
                     ((base == 1 && mapType == 1 && (depth == 8) && (mapBits == 15 || mapBits == 16 || mapBits == 24 || mapBits == 32)) ||
                      (base == 2 && (depth == 15 || depth == 16 || depth == 24 || depth == 32)) ||
                      (base == 3 && depth == 8));
  if (!valid) {
    image.SetError("TGA: bad header");
    return false;
  }
  r.Skip(idLength);
  std::vector<Color> map;
  // A map is read even when the pixels do not use it, since the pixel data starts after it.
  if (mapType == 1) {
    // With 256 entries, each 8-bit index finds a colour even if the file's map is shorter.
    map.assign(256, Color{0, 0, 0, 255});
    for (int i = 0; i < mapLength; ++i) {
      const Color c = ReadTgaColor(r, mapBits);
      // Entries past 255 are still read, to keep the position, but not stored: with mapFirst 250
      // and mapLength 10, six are kept and four dropped.
      if (mapFirst + i < 256) map[mapFirst + i] = c;
    }
  }
  if (r.Overrun()) {
    image.SetError("TGA: truncated");
    return false;
  }
  // Depth 15 rounds up to 2 bytes per pixel. One run-length packet yields at most 128 pixels, so
  // growth stays below the 128 used here.
  if (!PlausibleSize(static_cast<uint64_t>(w) * h * ((depth + 7) / 8), data.size(), rle ? 128 : 2)) {
    image.SetError("TGA: the file cannot hold the picture it claims");
    return false;
  }
  const int outBpp = base == 2 ? 24 : 8;
  if (!image.Create(w, h, outBpp, kFormatTga)) return false;
  if (base == 1) image.SetPalette(map);
  const bool alpha = base == 2 && depth == 32;
  if ((alpha || (base == 1 && mapBits == 32)) && !image.AlphaCreate()) return false;
  const bool topDown = descriptor & 0x20;
  const bool rightToLeft = descriptor & 0x10;
  const size_t total = static_cast<size_t>(w) * h;
  size_t i = 0;
  auto put = [&](Color c, uint8_t index) {
    // With w = 4, i = 6 is row 1, column 2, or column 1 when the file runs right to left.
    const int row = static_cast<int>(i / w);
    int x = static_cast<int>(i % w);
    if (rightToLeft) x = w - 1 - x;
    // Image rows count from the bottom, as TGA rows do by default, so only top-down files are
    // flipped.
    const int y = topDown ? h - 1 - row : row;
    if (base == 2) {
      image.SetPixelColor(x, y, c, alpha);
    } else {
      image.SetPixelIndex(x, y, index);
      if (image.HasAlpha()) image.AlphaSetPixel(x, y, map[index].a);
    }
    ++i;
  };
  // For indexed and grey pixels the result is the index; the returned colour is a dummy that `put`
  // ignores.
  auto readOne = [&](uint8_t& index) {
    if (base == 2) return ReadTgaColor(r, depth);
    index = r.U8();
    return Color{};
  };
  while (i < total && r.Remaining() > 0) {
    if (!rle) {
      uint8_t index = 0;
      const Color c = readOne(index);
      put(c, index);
      continue;
    }
    const uint8_t packet = r.U8();
    // The low seven bits hold the count less one: packet 0x82 repeats the next pixel three times.
    const int count = (packet & 0x7F) + 1;
    if (packet & 0x80) {
      uint8_t index = 0;
      const Color c = readOne(index);
      for (int k = 0; k < count && i < total; ++k) put(c, index);
    } else {
      // Each pixel of a literal packet needs its own bytes, so this loop also stops when the data
      // ends; the repeat loop above reads just once.
      for (int k = 0; k < count && i < total && r.Remaining() > 0; ++k) {
        uint8_t index = 0;
        const Color c = readOne(index);
        put(c, index);
      }
    }
  }
  if (i < total || r.Overrun()) image.MarkPartial();
  return true;
}

bool EncodeTga(const Image& image, std::vector<uint8_t>& out) {
  const int w = image.Width(), h = image.Height();
  // Width and height are 16-bit fields in the header.
  if (w > 65535 || h > 65535) {
    image.SetError("TGA: picture too large");
    return false;
  }
  // The map is written with 24-bit entries, which have no room for alpha, so indexed images with
  // alpha go out as 32-bit colour.
  const bool mapped = image.Bpp() <= 8 && !image.HasAlpha();
  const bool alpha = image.HasAlpha();
  out.push_back(0);
  out.push_back(mapped ? 1 : 0);
  out.push_back(mapped ? 1 : 2);
  PutU16le(out, 0);
  PutU16le(out, mapped ? 256 : 0);
  out.push_back(mapped ? 24 : 0);
  PutU16le(out, 0);
  PutU16le(out, 0);
  PutU16le(out, static_cast<uint32_t>(w));
  PutU16le(out, static_cast<uint32_t>(h));
  out.push_back(mapped ? 8 : (alpha ? 32 : 24));
  // The low bits state how many alpha bits each pixel has; 0x20 stays clear, which matches the y
  // loop below.
  out.push_back(alpha ? 8 : 0);  // bottom-up rows, as stored
  if (mapped) {
    for (int i = 0; i < 256; ++i) {
      const Color c = i < static_cast<int>(image.Palette().size()) ? image.Palette()[i] : Color{};
      out.push_back(c.b);
      out.push_back(c.g);
      out.push_back(c.r);
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (mapped) {
        out.push_back(image.GetPixelIndex(x, y));
        continue;
      }
      const Color c = image.GetPixelColor(x, y);
      out.push_back(c.b);
      out.push_back(c.g);
      out.push_back(c.r);
      if (alpha) out.push_back(c.a);
    }
  }
  return true;
}

}  // namespace imgkit
