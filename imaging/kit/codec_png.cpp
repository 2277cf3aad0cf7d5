// PNG through libpng; 16-bit samples are reduced to 8.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "imaging/kit/codecs.h"

namespace imgkit {
namespace {

// Moves PNG data between memory and the picture through libpng, using callbacks in place of files.
// Decoding has two stages: while libpng is active, the header is read, a row form is requested and
// all rows are collected in one buffer; once its structs are destroyed, one of three store
// functions fills the picture. Errors from libpng reach OnError, which keeps the text and jumps
// back to the setjmp in DecodePng or EncodePng. Encoding writes palette rows for pictures of up to
// 8 bits without alpha, and RGB or RGBA rows otherwise.
struct ReadState {
  std::span<const uint8_t> data;
  size_t pos = 0;
};

void ReadData(png_structp png, png_bytep out, png_size_t length) {
  auto* s = static_cast<ReadState*>(png_get_io_ptr(png));
  // libpng has no notion of a short read, so missing data has to be an error, and a file cut short
  // fails as a whole. As pos never passes the size, the subtraction cannot wrap.
  if (length > s->data.size() - s->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, s->data.data() + s->pos, length);
  s->pos += length;
}

void WriteData(png_structp png, png_bytep in, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), in, in + length);
}

void Flush(png_structp) {}
void OnWarning(png_structp, png_const_charp) {}
void OnError(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  // Copied before the jump, because the message may lie in a stack frame that the jump discards.
  if (text) *text = message;
  png_longjmp(png, 1);
}

// What the header says and how the rows come out of libpng: palette indices (1, 2, 4 or 8
// bits unpacked to bytes), 8-bit grey, or BGRA.
struct PngLayout {
  png_uint_32 width = 0, height = 0;
  int depth = 0;
  bool hasTrns = false;
  bool palette = false;
  bool gray = false;  // grey without a transparent colour
};

// A zero side is refused here too; DecodePng tells that case apart when it marks the pixel limit.
bool WithinPngLimits(png_uint_32 w, png_uint_32 h) {
  return w != 0 && h != 0 && w <= 0x7FFFFFF && h <= 0x7FFFFFF && Rgb24Bytes(w, h) <= kMaxPixelBytes;
}

// Called between setjmp and the end of reading: libpng may long-jump out of it, so it owns
// nothing that needs destroying.
PngLayout ReadPngLayout(png_structp png, png_infop info) {
  PngLayout layout;
  int colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &layout.width, &layout.height, &layout.depth, &colorType, &interlace, nullptr, nullptr);
  layout.hasTrns = png_get_valid(png, info, PNG_INFO_tRNS);
  layout.palette = colorType == PNG_COLOR_TYPE_PALETTE;
  // Grey with a transparent colour takes the BGRA route, where that colour turns into alpha.
  layout.gray = colorType == PNG_COLOR_TYPE_GRAY && !layout.hasTrns;
  return layout;
}

// Asks libpng for the layout's row form (may long-jump, as above).
void RequestPngRowForm(png_structp png, const PngLayout& layout) {
  png_set_strip_16(png);
  if (layout.palette || layout.gray) {
    // Puts each pixel in its own byte, so the store functions can index a row by x.
    png_set_packing(png);
    // Also scales the values, so 15 in a 4-bit file becomes 255.
    if (layout.gray) png_set_expand_gray_1_2_4_to_8(png);
  } else {
    // Turns a transparent colour into alpha. Together with the calls below, every picture that
    // comes this way has four bytes per pixel, with 255 filled in where the file has no alpha;
    // StoreBgraRows depends on that.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
}

// The 256-entry palette with the tRNS alpha values; entries the file does not give are opaque black.
std::vector<Color> ReadPngPalette(png_structp png, png_infop info, bool hasTrns) {
  png_colorp entries = nullptr;
  int n = 0;
  png_get_PLTE(png, info, &entries, &n);
  // Always 256 entries, so an index byte from a row cannot reach past the end. The values are
  // copied because libpng's arrays go away with its structs.
  std::vector<Color> pal(256, Color{0, 0, 0, 255});
  for (int i = 0; i < n && i < 256; ++i) pal[i] = Color{entries[i].red, entries[i].green, entries[i].blue, 255};
  if (hasTrns) {
    png_bytep alpha = nullptr;
    int count = 0;
    png_get_tRNS(png, info, &alpha, &count, nullptr);
    // tRNS may be shorter than the palette; the remaining entries stay opaque.
    for (int i = 0; i < count && i < 256; ++i) pal[i].a = alpha[i];
  }
  return pal;
}

// Resolution in pixels per metre when the file gives it so; 0, 0 otherwise.
void ReadPngDensity(png_structp png, png_infop info, png_uint_32& resX, png_uint_32& resY) {
  int unit = 0;
  if (!(png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER)) resX = resY = 0;
}

// Palette rows (top first) into an index picture. One fully transparent entry with the rest
// opaque becomes a transparent index; anything finer becomes an alpha plane.
bool StorePaletteRows(const std::vector<png_bytep>& rows, const std::vector<Color>& pal, int bpp,
                      const PngLayout& layout, Image& image) {
  int transparent = -1;
  bool partial = false;
  for (int i = 0; i < 256; ++i) {
    // Only one index can be named transparent, so a second entry with alpha 0 falls to the next
    // branch and asks for a plane. Alphas 0, 255, 255 give index 0; 0, 0, 255 give a plane.
    if (pal[i].a == 0 && transparent < 0) transparent = i;
    else if (pal[i].a != 255) partial = true;
  }
  // The picture gets 2, 16 or 256 entries. A 2-bit file is stored with 4 bits, so its unused
  // entries are opaque black.
  std::vector<Color> p(pal.begin(), pal.begin() + (1 << bpp));
  image.SetPalette(p);
  if (partial) {
    if (!image.AlphaCreate()) return false;
  } else {
    image.SetTransparentIndex(transparent);
  }
  const png_uint_32 w = layout.width, h = layout.height;
  for (png_uint_32 y = 0; y < h; ++y) {
    const uint8_t* src = rows[y];
    const int dy = static_cast<int>(h - 1 - y);
    for (png_uint_32 x = 0; x < w; ++x) {
      image.SetPixelIndex(static_cast<int>(x), dy, src[x]);
      if (partial) image.AlphaSetPixel(static_cast<int>(x), dy, pal[src[x]].a);
    }
  }
  return true;
}

void StoreGrayRows(const std::vector<png_bytep>& rows, const PngLayout& layout, Image& image) {
  const png_uint_32 w = layout.width, h = layout.height;
  // Copying w bytes is enough because the rows are already one byte per pixel; they go row by row
  // because the order is reversed.
  for (png_uint_32 y = 0; y < h; ++y) std::memcpy(image.Row(static_cast<int>(h - 1 - y)), rows[y], w);
}

// BGRA rows into colour and alpha plane; a plane that stayed opaque is dropped.
bool StoreBgraRows(const std::vector<png_bytep>& rows, const PngLayout& layout, Image& image) {
  if (!image.AlphaCreate()) return false;
  const png_uint_32 w = layout.width, h = layout.height;
  bool anyAlpha = false;
  for (png_uint_32 y = 0; y < h; ++y) {
    const uint8_t* src = rows[y];
    const int dy = static_cast<int>(h - 1 - y);
    uint8_t* dst = image.Row(dy);
    // The plane has one byte per pixel without row padding, bottom row first like the colours.
    uint8_t* a = image.AlphaPlane().data() + static_cast<size_t>(dy) * w;
    for (png_uint_32 x = 0; x < w; ++x) {
      dst[x * 3] = src[x * 4];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
      a[x] = src[x * 4 + 3];
      if (a[x] != 255) anyAlpha = true;
    }
  }
  if (!anyAlpha) image.AlphaDelete();
  return true;
}

}  // namespace

bool DecodePng(std::span<const uint8_t> data, Image& image) {
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) {
    image.SetError("PNG: not a PNG file");
    return false;
  }
  std::string message;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, OnError, OnWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  ReadState state{data, 0};
  // Everything that owns memory lives before setjmp: an error long-jumps back here.
  std::vector<uint8_t> pixels;
  // Points into pixels, so both must live until the store functions are done.
  std::vector<png_bytep> rows;
  PngLayout layout;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    image.SetError("PNG: " + message);
    return false;
  }
  png_set_read_fn(png, &state, ReadData);
  // Lifts libpng's own limit on the sides, leaving the decision to WithinPngLimits.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(png, info);
  layout = ReadPngLayout(png, info);
  // Refuses the picture before any memory is taken for its pixels.
  if (!WithinPngLimits(layout.width, layout.height)) {
    if (layout.width != 0 && layout.height != 0) image.MarkOverPixelLimit();
    png_destroy_read_struct(&png, &info, nullptr);
    image.SetError("PNG: picture too large");
    return false;
  }
  RequestPngRowForm(png, layout);
  // Applies the requested conversions; the row size asked for next is right only after this call.
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  // The whole picture is held at once, since an interlaced file returns to the same rows in
  // several passes.
  pixels.resize(rowBytes * layout.height);
  rows.resize(layout.height);
  for (png_uint_32 y = 0; y < layout.height; ++y) rows[y] = pixels.data() + y * rowBytes;
  png_read_image(png, rows.data());
  // Reads on to IEND, so a file that lacks its last chunks still fails here.
  png_read_end(png, nullptr);

  const int depth = layout.depth;
  const int bpp = layout.palette ? (depth <= 1 ? 1 : (depth <= 4 ? 4 : 8)) : (layout.gray ? 8 : 24);
  std::vector<Color> pal;
  // Palette and density belong to libpng's structs and must be fetched before these are destroyed.
  // After that no libpng call follows, so no jump can occur while the picture is filled.
  if (layout.palette) pal = ReadPngPalette(png, info, layout.hasTrns);
  png_uint_32 resX = 0, resY = 0;
  ReadPngDensity(png, info, resX, resY);
  png_destroy_read_struct(&png, &info, nullptr);

  if (!image.Create(static_cast<int>(layout.width), static_cast<int>(layout.height), bpp, kFormatPng)) return false;
  if (resX && resY) {
    // Pixels per metre to dots per inch, rounded: 3780 * 254 + 5000, divided by 10000, is 96.
    image.SetXDPI(static_cast<int>((resX * 254ULL + 5000) / 10000));
    image.SetYDPI(static_cast<int>((resY * 254ULL + 5000) / 10000));
  }
  if (layout.palette) return StorePaletteRows(rows, pal, bpp, layout, image);
  if (layout.gray) {
    StoreGrayRows(rows, layout, image);
    return true;
  }
  return StoreBgraRows(rows, layout, image);
}

// Appends to out as libpng produces data, so a failure can leave part of a stream there.
bool EncodePng(const Image& image, std::vector<uint8_t>& out) {
  std::string message;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, OnError, OnWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    image.SetError("PNG: " + message);
    return false;
  }
  png_set_write_fn(png, &out, WriteData, Flush);
  const int w = image.Width(), h = image.Height();
  const bool palette = image.Bpp() <= 8 && !image.HasAlpha();
  const bool alpha = image.HasAlpha();
  // Any option other than 0 turns interlacing on.
  const int interlace = image.CodecOption(kFormatPng) ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
  const int colorType = palette ? PNG_COLOR_TYPE_PALETTE : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), palette ? image.Bpp() : 8,
               colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette) {
    std::vector<png_color> entries;
    for (const Color& c : image.Palette()) entries.push_back(png_color{c.r, c.g, c.b});
    png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
    const int t = image.TransparentIndex();
    if (t >= 0 && t < static_cast<int>(entries.size())) {
      // tRNS lists alpha values from entry 0 on, so it has to reach up to t: for t = 3 it holds
      // 255, 255, 255, 0. Entries after it count as opaque.
      std::vector<png_byte> trans(static_cast<size_t>(t) + 1, 255);
      trans[t] = 0;
      png_set_tRNS(png, info, trans.data(), t + 1, nullptr);
    }
  }
  // Dots per inch to pixels per metre, rounded down: 96 becomes 3779, which DecodePng rounds back
  // to 96.
  png_set_pHYs(png, info, static_cast<png_uint_32>(image.XDpi() * 10000LL / 254 + 0),
               static_cast<png_uint_32>(image.YDpi() * 10000LL / 254), PNG_RESOLUTION_METER);
  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  row.resize(static_cast<size_t>(w) * 4);
  // Seven passes when interlaced, otherwise one. Every pass must offer all rows; libpng takes the
  // pixels it needs from each.
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = h - 1; y >= 0; --y) {
      if (palette) {
        // The header declares the picture's own depth, so its index rows go out unchanged.
        png_write_row(png, const_cast<uint8_t*>(image.Row(y)));
        continue;
      }
      PackRgbRow(image, y, row.data(), alpha);
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace imgkit
