// PGX: one grey component, "PG ML|LM [+|-] depth width height", raw samples.
#include <cstdio>
#include <cstring>

#include "imaging/kit/byte_reader.h"
#include "imaging/kit/codecs.h"

namespace imgkit {

// Parses a one-line text header and scales raw samples of 1 to 16 bits to an 8-bit grey picture;
// writing produces unsigned 8-bit samples. Rows run top first in the file and are flipped on the
// way in and out. Data that ends early leaves a picture marked partial.
bool DecodePgx(std::span<const uint8_t> data, Image& image) {
  if (data.size() < 12 || data[0] != 'P' || data[1] != 'G') {
    image.SetError("PGX: not a PGX file");
    return false;
  }
  // The header is one text line; copy at most 128 bytes of it for parsing.
  size_t end = 0;
  while (end < data.size() && end < 128 && data[end] != '\n') ++end;
  if (end >= data.size() || data[end] != '\n') {
    image.SetError("PGX: bad header");
    return false;
  }
  // At most 128 characters are copied into the zeroed 132, so the text stays terminated for
  // sscanf.
  char line[132] = {};
  std::memcpy(line, data.data(), end);
  char order[3] = {}, sign = '+';
  int depth = 0, w = 0, h = 0;
  const char* p = line + 2;
  while (*p == ' ') ++p;
  if (std::sscanf(p, "%2s", order) != 1) return false;
  p += 2;
  while (*p == ' ') ++p;
  if (*p == '+' || *p == '-') sign = *p++;
  if (std::sscanf(p, "%d %d %d", &depth, &w, &h) != 3 || depth < 1 || depth > 16 || w <= 0 || h <= 0) {
    image.SetError("PGX: bad header");
    return false;
  }
  const bool bigEndian = std::strcmp(order, "ML") == 0;
  if (!bigEndian && std::strcmp(order, "LM") != 0) {
    image.SetError("PGX: bad byte order");
    return false;
  }
  if (!PlausibleSize(static_cast<uint64_t>(w) * h * (depth <= 8 ? 1 : 2), data.size(), 2)) {
    image.SetError("PGX: the file cannot hold the picture it claims");
    return false;
  }
  if (!image.Create(w, h, 8, kFormatPgx)) return false;
  ByteReader r(data);
  r.Seek(end + 1);
  const int bytes = depth <= 8 ? 1 : 2;
  const int max = (1 << depth) - 1;
  int yTop = 0;
  for (; yTop < h && r.Remaining() > 0; ++yTop) {
    uint8_t* row = image.Row(h - 1 - yTop);
    for (int x = 0; x < w; ++x) {
      int v = bytes == 1 ? r.U8() : (bigEndian ? r.U16be() : r.U16le());
      // Signed samples are shifted up to start at 0. With depth 8, 0x80 becomes -128 and then 0,
      // while 0x7F becomes 255.
      if (sign == '-') {
        v &= max;
        if (v > max / 2) v -= max + 1;  // two's complement of `depth` bits
        v += (max + 1) / 2;
      }
      // Catches unsigned samples with bits set above the stated depth.
      v = v < 0 ? 0 : (v > max ? max : v);
      // Scales with rounding: 2048 of 4095 becomes 128.
      row[x] = static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
  }
  if (yTop < h || r.Overrun()) image.MarkPartial();
  return true;
}

bool EncodePgx(const Image& image, std::vector<uint8_t>& out) {
  char header[64];
  const int n = std::snprintf(header, sizeof header, "PG ML + 8 %d %d\n", image.Width(), image.Height());
  out.insert(out.end(), header, header + n);
  for (int y = image.Height() - 1; y >= 0; --y)
    for (int x = 0; x < image.Width(); ++x) {
      const Color c = image.GetPixelColor(x, y);
      // The weights add up to 1000 and the 500 rounds, so white stays 255.
      out.push_back(static_cast<uint8_t>((c.r * 299 + c.g * 587 + c.b * 114 + 500) / 1000));
    }
  return true;
}

}  // namespace imgkit
