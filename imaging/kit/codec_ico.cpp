// ICO and CUR: a directory of BMP or PNG entries; one entry is decoded (the frame).
#include <cstring>

#include "imaging/kit/byte_reader.h"
#include "imaging/kit/codecs.h"

namespace imgkit {

// Reads one entry of an ICO or CUR directory and writes single-entry icons. The decoder checks the
// directory, picks the entry named by the image's frame number and passes its bytes to DecodePng
// or DecodeDib, depending on the signature. The encoder builds a DIB with doubled height, appends
// the AND mask and puts the directory in front once the size is known.
bool DecodeIco(std::span<const uint8_t> data, Image& image) {
  ByteReader r(data);
  const uint16_t reserved = r.U16le();
  const uint16_t kind = r.U16le();
  const uint16_t count = r.U16le();
  if (r.Overrun() || reserved != 0 || (kind != 1 && kind != 2) || count == 0 ||
      data.size() < 6 + static_cast<size_t>(count) * 16) {
    image.SetError("ICO: not an icon file");
    return false;
  }
  const int frame = image.Frame();
  if (frame < 0 || frame >= count) {
    image.SetError("ICO: no such entry");
    return false;
  }
  // Skips the first 8 bytes of the 16-byte entry to reach its size and offset: frame 2 is read at
  // 6 + 32 + 8 = 46.
  r.Seek(6 + static_cast<size_t>(frame) * 16 + 8);
  const uint32_t size = r.U32le();
  const uint32_t offset = r.U32le();
  // The offset is tested first so that the subtraction cannot wrap; the minimum of 8 bytes covers
  // the signature comparison.
  if (offset >= data.size() || size > data.size() - offset || size < 8) {
    image.SetError("ICO: entry outside the file");
    return false;
  }
  const auto entry = data.subspan(offset, size);
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const bool ok = std::memcmp(entry.data(), kPng, 8) == 0 ? DecodePng(entry, image) : DecodeDib(entry, image, true);
  if (!ok) return false;
  // Set after decoding, because DecodeDib creates the picture as a BMP.
  image.SetType(kFormatIco);
  ImageAccess::SetNumFrames(image, count);
  return true;
}

bool EncodeIco(const Image& image, std::vector<uint8_t>& out) {
  const int w = image.Width(), h = image.Height();
  if (w > 256 || h > 256) {
    image.SetError("ICO: an icon is at most 256 x 256");
    return false;
  }
  // Alpha pictures are stored as 32-bit entries; others keep their depth with an AND mask.
  std::vector<uint8_t> dib;
  const bool alpha = image.HasAlpha();
  if (alpha) {
    // An empty 24-bit picture supplies a header without a palette; its bit count, at byte 14, is
    // then changed.
    Image probe;
    if (!probe.Create(w, h, 24)) return false;
    EncodeDibHeader(probe, dib, 2);
    dib[14] = 32;  // bit count
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Color c = image.GetPixelColor(x, y);
        dib.push_back(c.b);
        dib.push_back(c.g);
        dib.push_back(c.r);
        dib.push_back(c.a);
      }
    }
  } else {
    EncodeDibHeader(image, dib, 2);
    for (int y = 0; y < h; ++y) dib.insert(dib.end(), image.Row(y), image.Row(y) + image.Stride());
  }
  const size_t maskStride = ((static_cast<size_t>(w) + 31) / 32) * 4;
  for (int y = 0; y < h; ++y) {
    std::vector<uint8_t> row(maskStride, 0);
    // A set bit marks a pixel with alpha 0: x = 10 sets 0x20 in byte 1.
    for (int x = 0; x < w; ++x)
      if (image.GetPixelColor(x, y).a == 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    dib.insert(dib.end(), row.begin(), row.end());
  }
  PutU16le(out, 0);
  PutU16le(out, 1);
  PutU16le(out, 1);
  // The size fields are single bytes, in which 0 stands for 256.
  out.push_back(static_cast<uint8_t>(w == 256 ? 0 : w));
  out.push_back(static_cast<uint8_t>(h == 256 ? 0 : h));
  out.push_back(static_cast<uint8_t>(image.Bpp() <= 4 && !alpha ? (1 << image.Bpp()) : 0));
  out.push_back(0);
  PutU16le(out, 1);
  PutU16le(out, alpha ? 32 : static_cast<uint32_t>(image.Bpp()));
  PutU32le(out, static_cast<uint32_t>(dib.size()));
  // The data starts after the 6-byte header and one 16-byte entry.
  PutU32le(out, 22);
  out.insert(out.end(), dib.begin(), dib.end());
  return true;
}

}  // namespace imgkit
