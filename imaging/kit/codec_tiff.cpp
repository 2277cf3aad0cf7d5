// TIFF through libtiff on memory streams: any page of a multi-page file, each compression
// code that libtiff was built with.
#include <algorithm>
#include <cstring>
#include <mutex>

#include <tiffio.h>

#include "imaging/kit/codecs.h"

namespace imgkit {
namespace {

// Connects libtiff to memory buffers and converts TIFF pages to and from images. The callbacks
// share a MemoryFile: a non-null `out` makes it a growing output that can also be read back,
// otherwise `in` is read, and `pos` is the common file position. DecodeTiff selects the page named
// by image.Frame() and either copies plain 8-bit RGB scanlines itself or lets libtiff's RGBA
// reader do the conversion. EncodeTiffPages writes pages one after another through WriteTiffPage,
// and EncodeTiff is the one-page case. A MemoryFile must outlive its TIFF handle, because closing
// can still write.
struct MemoryFile {
  std::span<const uint8_t> in;
  std::vector<uint8_t>* out = nullptr;
  toff_t pos = 0;
};

// Serves reads from the output buffer too, since libtiff may go back to data it has already
// written.
tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  const size_t have = f->out ? f->out->size() : f->in.size();
  // Must come before the subtraction below, which would wrap around if pos were past the end.
  if (size <= 0 || f->pos >= have) return 0;
  const size_t n = std::min<size_t>(static_cast<size_t>(size), have - f->pos);
  std::memcpy(buf, (f->out ? f->out->data() : f->in.data()) + f->pos, n);
  f->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (!f->out || size < 0) return 0;
  const size_t end = f->pos + static_cast<size_t>(size);
  // Grows only when the write passes the end, so rewriting an earlier offset leaves the length
  // alone. A gap left by a forward seek is filled with zeros.
  if (end > f->out->size()) f->out->resize(end);
  std::memcpy(f->out->data() + f->pos, buf, static_cast<size_t>(size));
  f->pos = end;
  return size;
}

toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  const toff_t size = f->out ? f->out->size() : f->in.size();
  toff_t base = whence == SEEK_CUR ? f->pos : (whence == SEEK_END ? size : 0);
  // toff_t is unsigned, so a negative offset arrives as a huge value and the addition wraps back:
  // from pos 100, an offset of -10 gives 90.
  const toff_t target = base + off;
  // While writing, a target past the end is allowed because WriteProc extends the buffer later.
  // While reading it is an error, which also catches a target before the start, as that wraps to a
  // huge number.
  if (!f->out && target > size) return static_cast<toff_t>(-1);
  f->pos = target;
  return target;
}

// Nothing to release: the MemoryFile and its buffers belong to the caller.
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) {
  auto* f = static_cast<MemoryFile*>(h);
  return f->out ? f->out->size() : f->in.size();
}
// Zero tells libtiff that mapping is unavailable, so it uses ReadProc instead.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// The libtiff handlers are global to the process; call_once keeps concurrent decoders and encoders
// from setting them at the same time. Failures reach callers through SetError, not through printed
// messages.
void Quiet() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

void ReadResolution(TIFF* tif, Image& image) {
  float xres = 0, yres = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  // Converts dots per centimetre to dots per inch: 118 * 2.54 = 299.72, which the added 0.5 rounds
  // to 300.
  const double factor = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
  // The limits keep the conversion to int in range, and a NaN fails the comparisons, so the
  // image's value is left alone.
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) && xres > 0 && xres < 1e6)
    image.SetXDPI(static_cast<int>(xres * factor + 0.5));
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) && yres > 0 && yres < 1e6)
    image.SetYDPI(static_cast<int>(yres * factor + 0.5));
}

struct TiffCloser {
  TIFF* tif;
  ~TiffCloser() {
    if (tif) TIFFClose(tif);
  }
};

TIFF* OpenMemory(MemoryFile& file, const char* mode) {
  return TIFFClientOpen("memory", mode, &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc, UnmapProc);
}

}  // namespace

bool DecodeTiff(std::span<const uint8_t> data, Image& image) {
  if (data.size() < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) {
    image.SetError("TIFF: not a TIFF file");
    return false;
  }
  Quiet();
  // Declared before the closer, so it is destroyed after TIFFClose has run. The "m" in the mode
  // turns off memory mapping.
  MemoryFile file{data, nullptr, 0};
  TiffCloser closer{OpenMemory(file, "rm")};
  TIFF* tif = closer.tif;
  if (!tif) {
    image.SetError("TIFF: cannot open");
    return false;
  }
  const int pages = TIFFNumberOfDirectories(tif);
  const int frame = image.Frame();
  // The range is checked on the int first, because the cast to tdir_t could turn an invalid number
  // into a valid page.
  if (frame < 0 || frame >= pages || !TIFFSetDirectory(tif, static_cast<tdir_t>(frame))) {
    image.SetError("TIFF: no such page");
    return false;
  }
  // Starting from zero makes a missing size tag fail the check below.
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  if (w == 0 || h == 0 || w > 0x7FFFFFF || h > 0x7FFFFFF || Rgb24Bytes(w, h) > kMaxPixelBytes) {
    // A zero dimension is a broken header rather than an oversized picture, so the limit flag is
    // not set for it.
    if (w != 0 && h != 0) image.MarkOverPixelLimit();
    image.SetError("TIFF: bad size");
    return false;
  }
  uint16_t samples = 1, extra = 0;
  uint16_t* extraTypes = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
  char message[1024];
  // Asks libtiff whether it can convert this page and gets the reason if not. It runs before the
  // image is created and applies to both reading paths.
  if (!TIFFRGBAImageOK(tif, message)) {
    image.SetError(std::string("TIFF: ") + message);
    return false;
  }
  uint16_t bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  if (!image.Create(static_cast<int>(w), static_cast<int>(h), 24, kFormatTiff)) return false;
  const bool alpha = extra > 0;
  if (alpha && !image.AlphaCreate()) return false;
  // Plain 8-bit RGB(A) strips are read as stored: the RGBA reader would premultiply
  // unassociated alpha and lose the colours of transparent pixels.
  if (bits == 8 && photometric == PHOTOMETRIC_RGB && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tif) &&
      orientation == ORIENTATION_TOPLEFT && (samples == 3 || (samples == 4 && extra == 1)) &&
      static_cast<size_t>(TIFFScanlineSize(tif)) >= static_cast<size_t>(w) * samples) {
    // The condition above ensured that a scanline holds at least w * samples bytes, so the pixel
    // reads below stay inside this buffer.
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (uint32_t yTop = 0; yTop < h; ++yTop) {
      if (TIFFReadScanline(tif, line.data(), yTop, 0) < 0) break;  // keep the rows read so far
      // Scanlines arrive top row first: with h = 4, scanline 0 becomes image row 3.
      const int y = static_cast<int>(h - 1 - yTop);
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = line.data() + static_cast<size_t>(x) * samples;
        image.SetPixelColor(static_cast<int>(x), y, Color{p[0], p[1], p[2], samples == 4 ? p[3] : uint8_t{255}}, alpha);
      }
    }
    ImageAccess::SetNumFrames(image, pages);
    ReadResolution(tif, image);
    return true;
  }
  // Starts as zeros, so pixels libtiff cannot deliver end up black, and transparent if the page
  // has alpha.
  std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
  // A damaged strip leaves its rows as they are; the rest of the page still shows.
  TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_BOTLEFT, 0);
  // No flip here, unlike the scanline path: the bottom-left orientation requested above already
  // puts the lowest row first.
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image.Row(static_cast<int>(y));
    const uint32_t* src = raster.data() + static_cast<size_t>(y) * w;
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t p = src[x];
      // The TIFFGet macros pick channels out of the packed word whatever the host byte order;
      // image rows store blue first.
      row[x * 3] = static_cast<uint8_t>(TIFFGetB(p));
      row[x * 3 + 1] = static_cast<uint8_t>(TIFFGetG(p));
      row[x * 3 + 2] = static_cast<uint8_t>(TIFFGetR(p));
      if (alpha) image.AlphaSetPixel(static_cast<int>(x), static_cast<int>(y), static_cast<uint8_t>(TIFFGetA(p)));
    }
  }
  ReadResolution(tif, image);
  ImageAccess::SetNumFrames(image, pages);
  return true;
}

namespace {

// One page (directory) of a TIFF being written.
bool WriteTiffPage(TIFF* tif, const Image& image) {
  const int w = image.Width(), h = image.Height();
  // The tests go from narrowest to widest: black and white, grey, palette, then RGB, which takes
  // what is left.
  const bool mono = IsBlackAndWhite(image);
  const bool grey = image.Bpp() == 8 && image.IsGrayScale();
  const bool palette = image.Bpp() <= 8 && !mono && !grey;
  const bool alpha = image.HasAlpha() && image.Bpp() == 24;
  int compression = static_cast<int>(image.CodecOption(kFormatTiff));
  // Option 0 means automatic: CCITT group 4 for black and white, LZW for everything else.
  if (compression == 0) compression = mono ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW;
  const bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                   compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
  // Fax codes handle one bit per pixel only, and JPEG is limited here to grey and RGB without
  // alpha. Refusing now gives a clear error before any tag is set.
  if (!TIFFIsCODECConfigured(static_cast<uint16_t>(compression)) || (fax && !mono) ||
      (compression == COMPRESSION_JPEG && (palette || mono || alpha))) {
    image.SetError("TIFF: compression not available for this picture");
    return false;
  }
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<uint16_t>(compression));
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(image.XDpi()));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(image.YDpi()));
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  const bool blackIsZero = mono && image.Palette()[0].r == 0;
  if (mono || grey) {
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(mono ? 1 : 8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(1));
    // Photometric states what index 0 means, so the bits need no inversion whichever way the
    // palette runs.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, mono && !blackIsZero ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
  } else if (palette) {
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(image.Bpp()));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    // The colour map needs one entry for each possible index: 16 at 4 bits, 256 at 8. Missing
    // palette entries get a default colour.
    const size_t n = size_t{1} << image.Bpp();
    std::vector<uint16_t> r(n), g(n), b(n);
    for (size_t i = 0; i < n; ++i) {
      const Color c = i < image.Palette().size() ? image.Palette()[i] : Color{};
      // Multiplying by 257 spreads 8 bits evenly over 16: 255 becomes 65535 and 128 becomes 32896.
      r[i] = static_cast<uint16_t>(c.r * 257);
      g[i] = static_cast<uint16_t>(c.g * 257);
      b[i] = static_cast<uint16_t>(c.b * 257);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  } else {
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(alpha ? 4 : 3));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    if (alpha) {
      // Declares the colours as not multiplied by alpha, which DecodeTiff's direct path relies on
      // to return them unchanged.
      const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(1), &kind);
    }
    // libtiff knows this tag only once JPEG has been set as the compression, so the order matters.
    if (compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGQUALITY, image.JpegQuality());
  }
  // Comes after the size, depth and sample tags because the default strip height depends on the
  // scanline size.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  // Four bytes per pixel cover the widest layout, RGB with alpha.
  std::vector<uint8_t> row(static_cast<size_t>(w) * 4 + 8);
  for (int yTop = 0; yTop < h; ++yTop) {
    // The file is declared top-left, so rows leave from the highest image row down.
    const int y = h - 1 - yTop;
    if (mono || grey || palette) {
      // Indices go out as stored: with MINISWHITE, index 1 is the black entry.
      std::memcpy(row.data(), image.Row(y), static_cast<size_t>((w * image.Bpp() + 7) / 8));
    } else {
      PackRgbRow(image, y, row.data(), alpha);
    }
    if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(yTop), 0) < 0) {
      image.SetError("TIFF: write failed");
      return false;
    }
  }
  return true;
}

}  // namespace

bool EncodeTiff(const Image& image, std::vector<uint8_t>& out) { return EncodeTiffPages({&image, 1}, out); }

// Writes each image as one directory and stops at the first failure, leaving an incomplete file in
// `out`. Writing begins at offset 0, so `out` should arrive empty.
bool EncodeTiffPages(std::span<const Image> pages, std::vector<uint8_t>& out) {
  Quiet();
  if (pages.empty()) return false;
  MemoryFile file{{}, &out, 0};
  TiffCloser closer{OpenMemory(file, "w")};
  TIFF* tif = closer.tif;
  if (!tif) {
    pages[0].SetError("TIFF: cannot create");
    return false;
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    if (!pages[i].IsValid()) return false;
    // Page tags are added only when there are several pages, so a single picture stays a plain
    // TIFF.
    if (pages.size() > 1) {
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(i), static_cast<uint16_t>(pages.size()));
    }
    if (!WriteTiffPage(tif, pages[i])) return false;
    // Finishes the current directory and starts a fresh one for the next page. The last page is
    // left to TIFFClose.
    if (i + 1 < pages.size() && !TIFFWriteDirectory(tif)) {
      pages[i].SetError("TIFF: write failed");
      return false;
    }
  }
  // Disarms the closer first, so the handle is not closed twice. TIFFClose writes the last
  // directory, and `out` is complete only after it.
  closer.tif = nullptr;
  TIFFClose(tif);
  return true;
}

}  // namespace imgkit
