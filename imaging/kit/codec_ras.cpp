// Sun raster: 1, 8, 24 and 32 bits, standard, RGB-order and run-length files.
#include "imaging/kit/byte_reader.h"
#include "imaging/kit/codecs.h"

namespace imgkit {
namespace {

// Converts Sun raster files to and from images. DecodeRas checks the big-endian header, takes the
// colour map if there is one, gathers all pixel bytes in one buffer (through ExpandRle for
// run-length files), and then copies rows from it, flipping them because the file starts at the
// top. Data that ends early is padded with zeros and the image is marked partial. EncodeRas writes
// uncompressed files, with 8-bit indices for 4- and 8-bit images and 24-bit colour for the others.
constexpr uint32_t kMagic = 0x59A66A95;
// Types 0 and 1 have no constant: DecodeRas reads both as uncompressed pixels in blue, green, red
// order.
constexpr uint32_t kTypeRle = 2, kTypeRgb = 3;

// Run-length expansion of the pixel data: 0x80 0 is one 0x80, 0x80 n v is n + 1 copies of v.
// `complete` tells whether the data held all `wanted` bytes.
std::vector<uint8_t> ExpandRle(ByteReader& r, size_t wanted, bool& complete) {
  std::vector<uint8_t> out;
  out.reserve(wanted);
  while (out.size() < wanted && r.Remaining() > 0) {
    const uint8_t b = r.U8();
    if (b != 0x80) {
      out.push_back(b);
      continue;
    }
    const uint8_t n = r.U8();
    if (n == 0) {
      out.push_back(0x80);
      continue;
    }
    const uint8_t v = r.U8();
    // The bound is inclusive, so 0x80 5 v yields six bytes. A run that would pass `wanted` is cut
    // there.
    for (int i = 0; i <= n && out.size() < wanted; ++i) out.push_back(v);
  }
  // The size alone is not enough: an escape cut off by the end of the data can still fill the last
  // bytes, and only Overrun shows it.
  complete = out.size() == wanted && !r.Overrun();
  out.resize(wanted, 0);
  return out;
}

}  // namespace

bool DecodeRas(std::span<const uint8_t> data, Image& image) {
  ByteReader r(data);
  if (data.size() < 32 || r.U32be() != kMagic) {
    image.SetError("RAS: not a Sun raster file");
    return false;
  }
  const uint32_t w = r.U32be(), h = r.U32be(), depth = r.U32be();
  // The stored data length is read just to move past it; sizes are computed from width and depth.
  r.U32be();
  const uint32_t type = r.U32be(), mapType = r.U32be(), mapLength = r.U32be();
  if (w == 0 || h == 0 || w > 0x7FFFFFF || h > 0x7FFFFFF || (depth != 1 && depth != 8 && depth != 24 && depth != 32) ||
      type > kTypeRgb || mapType > 1 || mapLength > 768 || (mapType == 1 && mapLength % 3 != 0)) {
    image.SetError("RAS: bad header");
    return false;
  }
  // Rows are padded to 16 bits: 3 pixels of 8 bits give (24 + 15) / 16 = 2 units, or 4 bytes. The
  // 86 fits the best run-length case, three bytes that expand to 256.
  if (!PlausibleSize(((static_cast<uint64_t>(w) * depth + 15) / 16) * 2 * h, data.size(), type == kTypeRle ? 86 : 2)) {
    image.SetError("RAS: the file cannot hold the picture it claims");
    return false;
  }
  if (!image.Create(static_cast<int>(w), static_cast<int>(h), depth <= 8 ? static_cast<int>(depth) : 24, kFormatRas))
    return false;
  if (depth == 1) image.SetPalette({Color{255, 255, 255, 255}, Color{0, 0, 0, 255}});
  if (mapType == 1 && mapLength > 0 && depth <= 8) {
    const uint32_t n = mapLength / 3;
    std::vector<Color> pal(256, Color{0, 0, 0, 255});
    // The map holds all reds, then all greens, then all blues. With n = 256, entry 5 comes from
    // bytes 5, 261 and 517.
    const uint8_t* m = r.Here();
    if (r.Remaining() < mapLength) return false;
    for (uint32_t i = 0; i < n && i < 256; ++i) pal[i] = Color{m[i], m[n + i], m[2 * n + i], 255};
    image.SetPalette(pal);
  }
  // Here() did not advance the reader, so this passes the map whether or not it was used.
  r.Skip(mapLength);
  const size_t rowBytes = ((static_cast<size_t>(w) * depth + 15) / 16) * 2;
  const size_t total = rowBytes * h;
  std::vector<uint8_t> pixels;
  bool complete = true;
  if (type == kTypeRle) {
    pixels = ExpandRle(r, total, complete);
  } else {
    pixels.assign(total, 0);
    complete = r.Read(pixels.data(), total);  // a short file keeps the rows it has
  }
  if (!complete) image.MarkPartial();
  for (uint32_t yTop = 0; yTop < h; ++yTop) {
    const uint8_t* src = pixels.data() + yTop * rowBytes;
    const int y = static_cast<int>(h - 1 - yTop);
    if (depth <= 8) {
      // File rows and image rows may be padded differently, so the shorter length limits the copy.
      std::copy(src, src + std::min<size_t>(rowBytes, image.Stride()), image.Row(y));
      continue;
    }
    const int step = static_cast<int>(depth / 8);
    for (uint32_t x = 0; x < w; ++x) {
      // A 32-bit pixel begins with a padding byte, which is stepped over.
      const uint8_t* p = src + x * step + (step == 4 ? 1 : 0);
      const Color c = type == kTypeRgb ? Color{p[0], p[1], p[2], 255} : Color{p[2], p[1], p[0], 255};
      image.SetPixelColor(static_cast<int>(x), y, c);
    }
  }
  return true;
}

bool EncodeRas(const Image& image, std::vector<uint8_t>& out) {
  const bool mapped = image.Bpp() == 8 || image.Bpp() == 4;
  const uint32_t depth = mapped ? 8 : 24;
  const uint32_t w = static_cast<uint32_t>(image.Width()), h = static_cast<uint32_t>(image.Height());
  const size_t rowBytes = ((static_cast<size_t>(w) * depth + 15) / 16) * 2;
  PutU32be(out, kMagic);
  PutU32be(out, w);
  PutU32be(out, h);
  PutU32be(out, depth);
  PutU32be(out, static_cast<uint32_t>(rowBytes * h));
  PutU32be(out, 1);
  PutU32be(out, mapped ? 1 : 0);
  PutU32be(out, mapped ? 768 : 0);
  if (mapped) {
    for (int channel = 0; channel < 3; ++channel)
      for (int i = 0; i < 256; ++i) {
        // The header promises 768 map bytes, so indices beyond the palette are filled with a
        // default colour.
        const Color c = i < static_cast<int>(image.Palette().size()) ? image.Palette()[i] : Color{};
        out.push_back(channel == 0 ? c.r : (channel == 1 ? c.g : c.b));
      }
  }
  for (int y = static_cast<int>(h) - 1; y >= 0; --y) {
    const size_t start = out.size();
    for (uint32_t x = 0; x < w; ++x) {
      if (mapped) {
        out.push_back(image.GetPixelIndex(static_cast<int>(x), y));
      } else {
        const Color c = image.GetPixelColor(static_cast<int>(x), y);
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
      }
    }
    // Pads the row to an even length: 3 pixels of 24 bits take 9 bytes and are stored as 10.
    out.resize(start + rowBytes, 0);
  }
  return true;
}

}  // namespace imgkit
