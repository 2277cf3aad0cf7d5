// PNM (PBM, PGM, PPM), plain and raw forms, samples up to 16 bits.
#include <cctype>
#include <cstdio>

#include "imaging/kit/byte_reader.h"
#include "imaging/kit/codecs.h"

namespace imgkit {
namespace {

// Reads and writes portable bitmap, graymap and pixmap pictures. DecodePnm takes the kind digit,
// reads the header numbers through ReadNumber, and checks the claimed size against the file length
// before it creates the image. One ByteReader carries the position through header and samples, so
// reads must stay in file order. Samples are clamped to the file's maximum and scaled to 0..255.
// The file runs top row first while the image counts rows from the bottom, so both directions flip
// rows.
void SkipSpaceAndComments(ByteReader& r) {
  while (r.Remaining()) {
    const uint8_t c = *r.Here();
    if (c == '#') {
      while (r.Remaining() && *r.Here() != '\n' && *r.Here() != '\r') r.U8();
    } else if (std::isspace(c)) {
      r.U8();
    } else {
      break;
    }
  }
}

// A decimal header number; -1 when there is none or it is out of range.
long ReadNumber(ByteReader& r) {
  SkipSpaceAndComments(r);
  long v = 0;
  int digits = 0;
  while (r.Remaining() && std::isdigit(*r.Here())) {
    v = v * 10 + (r.U8() - '0');
    // Tested after each digit, so v is at most 100,000,000 before the next step and v * 10 + 9
    // still fits a 32-bit long.
    if (v > 100'000'000) return -1;
    ++digits;
  }
  // The digit count tells a written 0 from no number at all.
  return digits ? v : -1;
}

}  // namespace

bool DecodePnm(std::span<const uint8_t> data, Image& image) {
  ByteReader r(data);
  if (data.size() < 3 || r.U8() != 'P') {
    image.SetError("PNM: not a PNM file");
    return false;
  }
  const int kind = r.U8() - '0';
  if (kind < 1 || kind > 6) {
    image.SetError("PNM: not a PNM file");
    return false;
  }
  const bool bitmap = kind == 1 || kind == 4;
  const bool color = kind == 3 || kind == 6;
  const bool plain = kind <= 3;
  const long w = ReadNumber(r), h = ReadNumber(r);
  // Bitmaps carry no maximum in the header; asking for one would consume the first samples.
  const long maxval = bitmap ? 1 : ReadNumber(r);
  if (w <= 0 || h <= 0 || maxval <= 0 || maxval > 65535) {
    image.SetError("PNM: bad header");
    return false;
  }
  const uint64_t samples = static_cast<uint64_t>(w) * h * (color ? 3 : 1);
  // Raw bitmap rows are padded to whole bytes: 10 x 4 pixels need 2 * 4 = 8 bytes.
  const uint64_t need = bitmap && !plain ? (static_cast<uint64_t>(w) + 7) / 8 * h : samples * (maxval > 255 ? 2 : 1);
  // Plain samples take at least two characters (digit and separator), bitmap ones one.
  if (!PlausibleSize(plain ? samples : need, data.size(), plain ? 1 : 2)) {
    image.SetError("PNM: the file cannot hold the picture it claims");
    return false;
  }
  if (!plain) r.U8();  // the single white-space byte before the samples
  if (!image.Create(static_cast<int>(w), static_cast<int>(h), bitmap ? 1 : (color ? 24 : 8), kFormatPnm))
    return false;
  // In PBM a 1 is black, so this palette lets the file's bits serve as indices unchanged.
  if (bitmap) image.SetPalette({Color{255, 255, 255, 255}, Color{0, 0, 0, 255}});
  const bool wide = maxval > 255;
  auto sample = [&]() -> unsigned {
    if (plain) {
      if (bitmap) {
        // Plain bitmap digits may touch, so "101" is three pixels; ReadNumber would take it as one
        // number.
        SkipSpaceAndComments(r);
        const uint8_t c = r.U8();
        return c == '1' ? 1 : 0;
      }
      const long v = ReadNumber(r);
      return v < 0 ? 0 : static_cast<unsigned>(v > maxval ? maxval : v);
    }
    const unsigned v = wide ? r.U16be() : r.U8();
    return v > static_cast<unsigned>(maxval) ? static_cast<unsigned>(maxval) : v;
  };
  // Adding maxval / 2 rounds to nearest: with maxval 31, sample 3 gives (765 + 15) / 31 = 25, not
  // 24.
  auto scale = [&](unsigned v) { return static_cast<uint8_t>((v * 255u + maxval / 2) / maxval); };
  long yTop = 0;
  for (; yTop < h && r.Remaining() > 0; ++yTop) {
    const int y = static_cast<int>(h - 1 - yTop);
    if (bitmap && !plain) {
      const size_t bytes = (static_cast<size_t>(w) + 7) / 8;
      r.Read(image.Row(y), bytes);
      continue;
    }
    uint8_t* row = image.Row(y);
    for (long x = 0; x < w; ++x) {
      if (bitmap) {
        image.SetPixelIndex(static_cast<int>(x), y, static_cast<uint8_t>(sample()));
      } else if (color) {
        // Declarators are evaluated left to right, which keeps the three reads in file order; the
        // row stores blue first.
        const uint8_t rr = scale(sample()), gg = scale(sample()), bb = scale(sample());
        row[x * 3] = bb;
        row[x * 3 + 1] = gg;
        row[x * 3 + 2] = rr;
      } else {
        row[x] = scale(sample());
      }
    }
  }
  // The first test catches rows not reached, the second a row that ran out midway.
  if (yTop < h || r.Overrun()) image.MarkPartial();
  return true;
}

bool EncodePnm(const Image& image, std::vector<uint8_t>& out) {
  const int w = image.Width(), h = image.Height();
  const bool bitmap = IsBlackAndWhite(image);
  const bool gray = !bitmap && image.Bpp() == 8 && image.IsGrayScale();
  char header[64];
  const int n = std::snprintf(header, sizeof header, bitmap ? "P4\n%d %d\n" : (gray ? "P5\n%d %d\n255\n" : "P6\n%d %d\n255\n"), w, h);
  out.insert(out.end(), header, header + n);
  const bool blackIsOne = bitmap && image.Palette()[1].r == 0;
  for (int y = h - 1; y >= 0; --y) {
    if (bitmap) {
      const uint8_t* row = image.Row(y);
      for (int i = 0; i < (w + 7) / 8; ++i) out.push_back(blackIsOne ? row[i] : static_cast<uint8_t>(~row[i]));
      // Clears the padding bits, which inversion may have set: at width 10 the mask is 0xC0,
      // keeping two pixels.
      if (w % 8) out.back() &= static_cast<uint8_t>(0xFF << (8 - w % 8));
    } else if (gray) {
      out.insert(out.end(), image.Row(y), image.Row(y) + w);
    } else {
      for (int x = 0; x < w; ++x) {
        const Color c = image.GetPixelColor(x, y);
        out.push_back(c.r);
        out.push_back(c.g);
        out.push_back(c.b);
      }
    }
  }
  return true;
}

}  // namespace imgkit
