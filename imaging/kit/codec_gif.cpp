// GIF: decoding through libgif record by record; encoding by hand with three code-stream
// policies (full LZW, uncompressed, run-length).
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <gif_lib.h>

#include "imaging/kit/byte_reader.h"
#include "imaging/kit/color_quantizer.h"
#include "imaging/kit/codecs.h"

namespace imgkit {
namespace {

// Reads one chosen frame of a GIF through libgif and writes one or more pictures as a GIF with its
// own LZW coder. Decoding pulls bytes from a ReadState and walks the records, drawing the wanted
// frame alone on the screen area and counting the others. For encoding, PrepareFrame turns each
// Image into top-down indices with a padded palette, WriteGif lays out the tables and blocks, and
// CompressIndices feeds codes to CodeWriter. A frame must be prepared before it is written,
// because the table sizes come from tableBits.
struct ReadState {
  std::span<const uint8_t> data;
  size_t pos = 0;
};

// Returns fewer bytes than asked at the end of the data, which libgif takes as a read error. The
// position it advances also tells DecodeGif when the input is used up.
int ReadFn(GifFileType* gif, GifByteType* out, int length) {
  auto* s = static_cast<ReadState*>(gif->UserData);
  const size_t n = std::min<size_t>(static_cast<size_t>(length < 0 ? 0 : length), s->data.size() - s->pos);
  std::memcpy(out, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}

// Closes the handle on each way out of DecodeGif, including the early error returns.
struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int error = 0;
    if (gif) DGifCloseFile(gif, &error);
  }
};

// Steps over a frame's compressed data without decoding it. The sub-blocks have to be read up to
// the terminator, or the next record type would be taken from the middle of the data.
bool SkipCodeBlocks(GifFileType* gif) {
  int codeSize = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) return false;
  while (block) {
    if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

}  // namespace

bool DecodeGif(std::span<const uint8_t> data, Image& image) {
  // 13 bytes cover the signature and the screen descriptor. Comparing four characters accepts both
  // GIF87a and GIF89a.
  if (data.size() < 13 || std::memcmp(data.data(), "GIF8", 4) != 0) {
    image.SetError("GIF: not a GIF file");
    return false;
  }
  ReadState state{data, 0};
  int error = 0;
  GifCloser closer{DGifOpen(&state, ReadFn, &error)};
  GifFileType* gif = closer.gif;
  if (!gif) {
    image.SetError("GIF: cannot open");
    return false;
  }
  if (gif->SWidth <= 0 || gif->SHeight <= 0 || !image.Create(gif->SWidth, gif->SHeight, 8, kFormatGif)) {
    image.SetError("GIF: bad screen size");
    return false;
  }
  // Earlier frames are not drawn beneath the wanted one. A negative number matches no frame and
  // ends in the error below.
  const int wanted = image.Frame();
  int frame = 0, transparent = -1, frameTransparent = -1;
  bool decoded = false;
  std::vector<GifPixelType> line;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) != GIF_OK) break;
    if (record == TERMINATE_RECORD_TYPE) break;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) break;
      // ext[0] is the length of the sub-block and its data begins at ext + 1.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) frameTransparent = gcb.TransparentColor;
      }
      bool ok = true;
      // The remaining sub-blocks are drained for unknown extensions too, so that the next record
      // is read from the right place.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK) {
          ok = false;
          break;
        }
      }
      if (!ok) break;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) != GIF_OK) break;
    const GifImageDesc& desc = gif->Image;
    if (frame != wanted) {
      ++frame;
      // A graphics control block applies to the next image only, so its transparency must not leak
      // into a later frame.
      frameTransparent = -1;
      if (!SkipCodeBlocks(gif)) break;
      continue;
    }
    // A frame's own colour table takes precedence over the global one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    std::vector<Color> pal(256, Color{0, 0, 0, 255});
    if (map)
      for (int i = 0; i < map->ColorCount && i < 256; ++i)
        pal[i] = Color{map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 255};
    image.SetPalette(pal);
    transparent = frameTransparent;
    // The frame may cover only part of the screen, so the rest shows the transparent index or,
    // without one, the background index.
    const uint8_t fill = static_cast<uint8_t>(transparent >= 0 ? transparent : gif->SBackGroundColor);
    for (int y = 0; y < image.Height(); ++y) std::memset(image.Row(y), fill, image.Width());
    if (desc.Width <= 0 || desc.Height <= 0) break;
    line.resize(desc.Width);
    // Interlaced frames arrive in four passes.
    std::vector<int> order;
    // The table maps arrival order to picture rows. For a height of 10 it is 0, 8, 4, 2, 6, 1, 3,
    // 5, 7, 9.
    if (desc.Interlace) {
      const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int r = starts[p]; r < desc.Height; r += steps[p]) order.push_back(r);
    }
    // Set before the first line is read, so a damaged frame comes back as partial instead of
    // failing.
    decoded = true;
    for (int i = 0; i < desc.Height; ++i) {
      if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) {  // keep the rows so far
        image.MarkPartial();
        break;
      }
      const int row = desc.Interlace ? order[i] : i;
      const int yTop = desc.Top + row;
      // A frame can reach beyond the screen. Its outside rows and columns are dropped, but each
      // line has still been read to keep the decoder in step.
      if (yTop < 0 || yTop >= image.Height()) continue;
      uint8_t* dst = image.Row(image.Height() - 1 - yTop);
      for (int x = 0; x < desc.Width; ++x) {
        const int dx = desc.Left + x;
        if (dx >= 0 && dx < image.Width()) dst[dx] = line[x];
      }
    }
    ++frame;
    frameTransparent = -1;
    // Keep counting frames; a damaged tail only stops the count.
    if (frame > wanted && state.pos >= data.size()) break;
  }
  if (!decoded) {
    image.SetError("GIF: no such frame");
    return false;
  }
  image.SetTransparentIndex(transparent);
  ImageAccess::SetNumFrames(image, frame);
  return true;
}

namespace {

// Packs variable-width codes into GIF data sub-blocks.
class CodeWriter {
 public:
  explicit CodeWriter(std::vector<uint8_t>& out) : out_(out) {}
  // Codes are packed from the low bit up. With 3-bit codes, 4, 1 and 6 make 4 + 8 + 384 = 396, so
  // byte 0x8C goes out and one bit stays. Fewer than 8 bits wait between calls, so a 12-bit code
  // fits in the accumulator.
  void Put(int code, int bits) {
    acc_ |= static_cast<uint32_t>(code) << nbits_;
    nbits_ += bits;
    while (nbits_ >= 8) {
      Byte(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      nbits_ -= 8;
    }
  }
  // Must be the last call: it pads the final byte with zero bits, writes the short last block and
  // adds the empty block that ends the data.
  void Finish() {
    if (nbits_ > 0) Byte(static_cast<uint8_t>(acc_));
    if (!block_.empty()) FlushBlock();
    out_.push_back(0);
  }

 private:
  void Byte(uint8_t b) {
    block_.push_back(b);
    // The length prefix is one byte, so a block holds at most 255.
    if (block_.size() == 255) FlushBlock();
  }
  void FlushBlock() {
    out_.push_back(static_cast<uint8_t>(block_.size()));
    out_.insert(out_.end(), block_.begin(), block_.end());
    block_.clear();
  }
  std::vector<uint8_t>& out_;
  std::vector<uint8_t> block_;
  uint32_t acc_ = 0;
  int nbits_ = 0;
};

// LZW code stream as GIF decoders expect it. Policy 0 uses every dictionary match, 1 none
// (clear codes keep the width at its minimum), 2 only matches of runs of one colour.
void CompressIndices(const std::vector<uint8_t>& pixels, int minCodeSize, int policy, std::vector<uint8_t>& out) {
  const int clear = 1 << minCodeSize, eoi = clear + 1;
  constexpr int kMaxCode = 4095;
  // next is the code the coming dictionary entry will get, and maxCode is the first value that no
  // longer fits in bits.
  int next = eoi + 1, bits = minCodeSize + 1, maxCode = 1 << bits;
  std::unordered_map<uint32_t, int> dict;
  CodeWriter writer(out);
  auto emit = [&](int code) {
    writer.Put(code, bits);
    // The width grows after the code is written because the decoder adds its entries one code
    // later. With minCodeSize 2, next reaches 8 after two entries; the third pixel code still
    // takes 3 bits and the fourth takes 4.
    if (next >= maxCode && bits < 12) {
      ++bits;
      maxCode <<= 1;
    }
  };
  auto reset = [&] {
    next = eoi + 1;
    bits = minCodeSize + 1;
    maxCode = 1 << bits;
    dict.clear();
  };
  out.push_back(static_cast<uint8_t>(minCodeSize));
  emit(clear);
  if (pixels.empty()) {
    emit(eoi);
    writer.Finish();
    return;
  }
  int w = pixels[0];
  bool uniform = true;
  int runColor = pixels[0];
  for (size_t i = 1; i < pixels.size(); ++i) {
    const int k = pixels[i];
    // The prefix code has at most 12 bits and the pixel 8, so each pair has its own key.
    const uint32_t key = (static_cast<uint32_t>(w) << 8) | static_cast<uint32_t>(k);
    const bool allowed = policy == 0 || (policy == 2 && uniform && k == runColor);
    if (allowed) {
      const auto it = dict.find(key);
      if (it != dict.end()) {
        // The match grows and nothing is written yet. With minCodeSize 8, pixels 7, 7, 7 become
        // 256, 7, 258, 257, where 258 stands for the pair 7, 7.
        w = it->second;
        continue;
      }
    }
    emit(w);
    if (next >= kMaxCode) {
      // The clear code has to go out at the old width, so it comes before the reset.
      emit(clear);
      reset();
    } else {
      // next advances even when the key is already present, as happens when matches are not used.
      // The decoder numbers an entry for each code, and both sides must count alike.
      dict.emplace(key, next++);
      // Clearing one step early keeps the width from growing. With minCodeSize 8, next runs from
      // 258 to 511, so a clear follows each 253 pixels.
      if (policy == 1 && next >= maxCode - 1) {
        emit(clear);
        reset();
      }
    }
    w = k;
    uniform = true;
    runColor = k;
  }
  emit(w);
  emit(eoi);
  writer.Finish();
}

}  // namespace

namespace {

// One frame ready to write: indices top-down and a palette padded to a power of two.
struct GifFrame {
  int width = 0, height = 0, tableBits = 1, transparent = -1, policy = 0;
  std::vector<uint8_t> pixels;
  std::vector<Color> palette;
};

bool PrepareFrame(const Image& image, GifFrame& f) {
  const int w = image.Width(), h = image.Height();
  if (w > 65535 || h > 65535) {
    image.SetError("GIF: picture too large");
    return false;
  }
  f.width = w;
  f.height = h;
  f.pixels.assign(static_cast<size_t>(w) * h, 0);
  if (image.Bpp() <= 8) {
    f.palette = image.Palette();
    // Image rows count from the bottom and GIF rows from the top, hence h - 1 - y.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f.pixels[static_cast<size_t>(y) * w + x] = image.GetPixelIndex(x, h - 1 - y);
    f.transparent = image.TransparentIndex();
  } else {
    std::vector<uint8_t> rgb(f.pixels.size() * 3);
    for (int y = 0; y < h; ++y) PackRgbRow(image, h - 1 - y, &rgb[static_cast<size_t>(y) * w * 3], false);
    // One entry stays free for the transparent colour when the picture has an alpha plane.
    QuantizedColors q = QuantizeColors(rgb, image.HasAlpha() ? 255 : 256);
    f.pixels = std::move(q.indices);
    f.palette = std::move(q.palette);
    const int colors = static_cast<int>(f.palette.size());
    if (image.HasAlpha()) {
      // The transparent colour takes the index after the last quantized one, at most 255, so it
      // fits in a byte.
      f.transparent = colors;
      f.palette.push_back(Color{0, 0, 0, 255});
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (image.AlphaGet(x, h - 1 - y) < 128) f.pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(f.transparent);
    }
  }
  while ((1 << f.tableBits) < static_cast<int>(f.palette.size())) ++f.tableBits;
  // GIF tables hold a power of two entries: 5 colours give tableBits 3 and 8 entries.
  f.palette.resize(size_t{1} << f.tableBits, Color{0, 0, 0, 255});
  const int policy = static_cast<int>(image.CodecOption(kFormatGif));
  f.policy = policy == 1 || policy == 2 ? policy : 0;
  return true;
}

// Writes no count, so the palette size must agree with the size bits the caller has put in the
// descriptor.
void PutTable(std::vector<uint8_t>& out, const std::vector<Color>& palette) {
  for (const Color& c : palette) {
    out.push_back(c.r);
    out.push_back(c.g);
    out.push_back(c.b);
  }
}

// Alpha is ignored because GIF colour tables cannot store it.
bool SamePalette(const std::vector<Color>& a, const std::vector<Color>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b) return false;
  return true;
}

// The frames as one GIF: the first frame's palette is the global table, and a frame of
// another palette carries its own local table.
void WriteGif(const std::vector<GifFrame>& frames, std::vector<uint8_t>& out) {
  int w = 0, h = 0;
  for (const GifFrame& f : frames) {
    w = std::max(w, f.width);
    h = std::max(h, f.height);
  }
  const GifFrame& first = frames.front();
  const char* header = "GIF89a";
  out.insert(out.end(), header, header + 6);
  PutU16le(out, static_cast<uint32_t>(w));
  PutU16le(out, static_cast<uint32_t>(h));
  // The size field n stands for 2^(n + 1) colours: tableBits 8 gives 0xF7, a global table of 256
  // entries.
  out.push_back(static_cast<uint8_t>(0x80 | ((first.tableBits - 1) << 4) | (first.tableBits - 1)));
  out.push_back(0);
  out.push_back(0);
  PutTable(out, first.palette);
  if (frames.size() > 1) {
    // Loop for ever, as the source of a multi-frame picture most often asks.
    const uint8_t loop[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    out.insert(out.end(), loop, loop + sizeof loop);
  }
  for (const GifFrame& f : frames) {
    if (f.transparent >= 0 || frames.size() > 1) {
      // Bit 2 asks viewers to leave the frame in place when the next one is drawn; bit 0 makes the
      // transparent index valid.
      const uint8_t flags = static_cast<uint8_t>((frames.size() > 1 ? 1 << 2 : 0) | (f.transparent >= 0 ? 1 : 0));
      const uint8_t gce[] = {0x21, 0xF9, 4, flags, 0, 0, static_cast<uint8_t>(f.transparent >= 0 ? f.transparent : 0), 0};
      out.insert(out.end(), gce, gce + sizeof gce);
    }
    out.push_back(0x2C);
    PutU16le(out, 0);
    PutU16le(out, 0);
    PutU16le(out, static_cast<uint32_t>(f.width));
    PutU16le(out, static_cast<uint32_t>(f.height));
    const bool local = &f != &first && !SamePalette(f.palette, first.palette);
    out.push_back(local ? static_cast<uint8_t>(0x80 | (f.tableBits - 1)) : 0);
    if (local) PutTable(out, f.palette);
    const int bits = local || &f == &first ? f.tableBits : first.tableBits;
    // GIF requires a code size of at least 2, even for a two-colour table.
    CompressIndices(f.pixels, std::max(2, bits), f.policy, out);
  }
  out.push_back(0x3B);
}

}  // namespace

bool EncodeGif(const Image& image, std::vector<uint8_t>& out) {
  std::vector<GifFrame> frames(1);
  if (!PrepareFrame(image, frames[0])) return false;
  WriteGif(frames, out);
  return true;
}

// All frames are prepared before any output is written, so a refused picture leaves out untouched.
bool EncodeGifFrames(std::span<const Image> images, std::vector<uint8_t>& out) {
  if (images.empty()) return false;
  std::vector<GifFrame> frames(images.size());
  for (size_t i = 0; i < images.size(); ++i)
    if (!PrepareFrame(images[i], frames[i])) return false;
  WriteGif(frames, out);
  return true;
}

}  // namespace imgkit
