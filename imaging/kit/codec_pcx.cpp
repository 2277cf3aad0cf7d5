// PCX: 1-bit, 16-colour planar, 256-colour and 24-bit (three planes), run-length coded.
#include <algorithm>

#include "imaging/kit/byte_reader.h"
#include "imaging/kit/codecs.h"

namespace imgkit {

// Reads and writes PCX pictures with a 128-byte header and run-length coded rows. Decoding picks
// the picture depth from bits and planes, then unpacks all planes of one row into a buffer before
// it sets any pixel. Encoding goes the other way, filling a row buffer plane by plane and packing
// it with PutRle. The file holds the top row first and the picture the bottom row first, so both
// directions flip y. Data that ends early gives a picture marked partial, not a failure.
bool DecodePcx(std::span<const uint8_t> data, Image& image) {
  ByteReader r(data);
  if (data.size() < 128 || data[0] != 0x0A || data[2] != 1) {
    image.SetError("PCX: not a PCX file");
    return false;
  }
  r.Seek(3);
  const int bits = r.U8();
  const int xmin = r.U16le(), ymin = r.U16le(), xmax = r.U16le(), ymax = r.U16le();
  const int hdpi = r.U16le(), vdpi = r.U16le();
  Color ega[16];
  for (Color& c : ega) {
    c.r = r.U8();
    c.g = r.U8();
    c.b = r.U8();
  }
  r.U8();
  const int planes = r.U8();
  const int bytesPerLine = r.U16le();
  // The corners are inclusive: 0 to 639 is 640 pixels.
  const int w = xmax - xmin + 1, h = ymax - ymin + 1;
  // The test of bytesPerLine against the width keeps every index into the row buffer in range
  // below; 640 pixels of 1 bit need at least 80 bytes.
  const bool ok = w > 0 && h > 0 && bytesPerLine > 0 && bytesPerLine * 8 >= w * bits &&
                  ((bits == 1 && (planes == 1 || planes == 4)) || (bits == 8 && (planes == 1 || planes == 3)));
  if (!ok) {
    image.SetError("PCX: unsupported layout");
    return false;
  }
  // Two coded bytes yield at most 63, so a ratio of 64 refuses no file that could be complete.
  if (!PlausibleSize(static_cast<uint64_t>(bytesPerLine) * planes * h, data.size(), 64)) {
    image.SetError("PCX: the file cannot hold the picture it claims");
    return false;
  }
  const int outBpp = bits == 8 && planes == 3 ? 24 : (bits == 8 ? 8 : (planes == 4 ? 4 : 1));
  if (!image.Create(w, h, outBpp, kFormatPcx)) return false;
  if (hdpi > 0) image.SetXDPI(hdpi);
  if (vdpi > 0) image.SetYDPI(vdpi);
  if (outBpp == 4) image.SetPalette(std::vector<Color>(ega, ega + 16));
  if (outBpp == 1) image.SetPalette({Color{0, 0, 0, 255}, Color{255, 255, 255, 255}});
  // The 256-colour palette is the last 768 bytes, preceded by the marker 0x0C. Without the marker
  // the palette is left as Create set it.
  if (outBpp == 8 && data.size() >= 769 && data[data.size() - 769] == 0x0C) {
    std::vector<Color> pal(256);
    const uint8_t* p = data.data() + data.size() - 768;
    for (int i = 0; i < 256; ++i) pal[i] = Color{p[i * 3], p[i * 3 + 1], p[i * 3 + 2], 255};
    image.SetPalette(pal);
  }
  r.Seek(128);
  const size_t lineBytes = static_cast<size_t>(bytesPerLine) * planes;
  std::vector<uint8_t> line(lineBytes);
  int yTop = 0;
  for (; yTop < h && r.Remaining() > 0; ++yTop) {
    size_t n = 0;
    while (n < lineBytes && r.Remaining() > 0) {
      uint8_t b = r.U8();
      int count = 1;
      // Two set top bits mark a run whose length is in the low six: C5 41 stands for five bytes of
      // 0x41. A length of 0 writes nothing, and a run is cut at the end of the row.
      if ((b & 0xC0) == 0xC0) {
        count = b & 0x3F;
        b = r.U8();
      }
      for (int k = 0; k < count && n < lineBytes; ++k) line[n++] = b;
    }
    if (n < lineBytes || r.Overrun()) image.MarkPartial();
    // The buffer is reused, so without this a short row would show the tail of the one above.
    std::fill(line.begin() + static_cast<long>(n), line.end(), 0);
    const int y = h - 1 - yTop;
    for (int x = 0; x < w; ++x) {
      if (outBpp == 24) {
        image.SetPixelColor(x, y, Color{line[x], line[bytesPerLine + x], line[2 * bytesPerLine + x], 255});
      } else if (outBpp == 8) {
        image.SetPixelIndex(x, y, line[x]);
      } else {
        uint8_t index = 0;
        // Plane p supplies bit p of the index, leftmost pixel in the highest bit: x = 10 is byte
        // 1, shifted right by 5.
        for (int p = 0; p < planes; ++p)
          index |= static_cast<uint8_t>(((line[p * bytesPerLine + x / 8] >> (7 - x % 8)) & 1) << p);
        image.SetPixelIndex(x, y, index);
      }
    }
  }
  if (yTop < h) image.MarkPartial();
  return true;
}

namespace {
// The count has six bits, so 200 equal bytes become runs of 63, 63, 63 and 11. A single byte of
// 0xC0 or more would read as a count and needs a run of one: C5 is written as C1 C5.
void PutRle(std::vector<uint8_t>& out, const uint8_t* line, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t b = line[i];
    size_t run = 1;
    while (i + run < n && line[i + run] == b && run < 63) ++run;
    if (run > 1 || (b & 0xC0) == 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
    out.push_back(b);
    i += run;
  }
}
}  // namespace

bool EncodePcx(const Image& image, std::vector<uint8_t>& out) {
  const int w = image.Width(), h = image.Height();
  if (w > 65535 || h > 65535) {
    image.SetError("PCX: picture too large");
    return false;
  }
  const bool mono = image.Bpp() == 1;
  // 4-bit pictures are written as 8-bit indices with a full palette.
  const bool mapped = image.Bpp() == 4 || image.Bpp() == 8;
  const int planes = mapped || mono ? 1 : 3;
  const int bits = mono ? 1 : 8;
  int bytesPerLine = (w * bits + 7) / 8;
  // Rows are padded to an even number of bytes: 17 pixels of 1 bit need 3 and get 4.
  bytesPerLine += bytesPerLine & 1;
  out.assign(128, 0);
  out[0] = 0x0A;
  out[1] = 5;
  out[2] = 1;
  out[3] = static_cast<uint8_t>(bits);
  auto put16 = [&](size_t at, int v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(8, w - 1);
  put16(10, h - 1);
  put16(12, image.XDpi());
  put16(14, image.YDpi());
  if (mono) {
    // Entry 1 of the header palette becomes white; entry 0 stays black from the zero fill.
    out[16 + 3] = out[16 + 4] = out[16 + 5] = 255;
  }
  out[65] = static_cast<uint8_t>(planes);
  put16(66, bytesPerLine);
  put16(68, 1);
  std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine) * planes);
  for (int y = h - 1; y >= 0; --y) {
    std::fill(line.begin(), line.end(), 0);
    for (int x = 0; x < w; ++x) {
      if (mono) {
        const Color c = image.GetPixelColor(x, y);
        // 382 is half of 3 * 255, so the brighter half becomes white whatever the order of the
        // picture's palette.
        if (c.r + c.g + c.b > 382) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else if (mapped) {
        line[x] = image.GetPixelIndex(x, y);
      } else {
        const Color c = image.GetPixelColor(x, y);
        line[x] = c.r;
        line[bytesPerLine + x] = c.g;
        line[2 * bytesPerLine + x] = c.b;
      }
    }
    // Each plane is packed separately, so no run crosses from one into the next.
    for (int p = 0; p < planes; ++p) PutRle(out, line.data() + static_cast<size_t>(p) * bytesPerLine, bytesPerLine);
  }
  if (mapped) {
    out.push_back(0x0C);
    // Writes 256 entries even for a smaller palette, since readers find the block by counting 769
    // bytes back from the end.
    for (int i = 0; i < 256; ++i) {
      const Color c = i < static_cast<int>(image.Palette().size()) ? image.Palette()[i] : Color{};
      out.push_back(c.r);
      out.push_back(c.g);
      out.push_back(c.b);
    }
  }
  return true;
}

}  // namespace imgkit
