// JPEG through libjpeg-turbo; reads the EXIF orientation of APP1.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "imaging/kit/byte_reader.h"
#include "imaging/kit/codecs.h"

namespace imgkit {
namespace {

// Turns JPEG bytes into an 8-bit grey or 24-bit BGR picture and back, with libjpeg doing the
// coding. A fatal libjpeg error must not return to the library, so both directions arm setjmp
// first and OnError jumps back there with the text stored beside the jump buffer. The library's
// own struct is the first member, which lets the callbacks cast its pointer to the whole. Decoding
// runs through header, orientation, output format and scale, size check, scanlines and density, in
// that order. The orientation is only reported; the pixels are not turned.
struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool dataMissing = false;  // the decoder met the end of the data before the picture's end
};

void OnError(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, err->message);
  // Lands in the setjmp branch of the running DecodeJpeg or EncodeJpeg. Destructors in the frames
  // between are skipped, so nothing there may own memory.
  std::longjmp(err->jump, 1);
}

// Warnings stay quiet; the two that mean "the data stopped early" are remembered, since the
// decoder then fills the rest of the picture with grey.
void OnMessage(j_common_ptr info, int level) {
  // Level -1 is a warning; 0 and above are trace messages.
  if (level != -1) return;
  const int code = info->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) reinterpret_cast<ErrorManager*>(info->err)->dataMissing = true;
}

}  // namespace

// Returns the raw value of the orientation tag, or 0 when it is absent or the block is malformed.
// The value is not checked against the range 1 to 8. The 14 bytes asked for are the 6-byte prefix
// and the 8-byte TIFF header.
int ExifOrientationFromApp1(std::span<const uint8_t> app1) {
  if (app1.size() < 14 || std::memcmp(app1.data(), "Exif\0\0", 6) != 0) return 0;
  // TIFF offsets count from the TIFF header, so a reader that starts there can seek to them
  // unchanged.
  const auto tiff = app1.subspan(6);
  ByteReader r(tiff);
  // Both byte-order marks are two equal bytes (II or MM), so they read the same in either order.
  const uint16_t order = r.U16le();
  const bool le = order == 0x4949;
  if (!le && order != 0x4D4D) return 0;
  auto u16 = [&] { return le ? r.U16le() : r.U16be(); };
  auto u32 = [&] { return le ? r.U32le() : r.U32be(); };
  if (u16() != 42) return 0;
  const uint32_t ifd = u32();
  if (!r.Seek(ifd)) return 0;
  const uint16_t count = u16();
  for (uint16_t i = 0; i < count && !r.Overrun(); ++i) {
    const uint16_t tag = u16();
    const uint16_t type = u16();
    const uint32_t n = u32();
    const size_t valuePos = r.Pos();
    // Type 3 is a 16-bit value. It sits in the first two of the four value bytes in both byte
    // orders, so u16 reads it in place.
    if (tag == 0x0112 && type == 3 && n >= 1) {
      const uint16_t v = u16();
      if (r.Overrun()) return 0;
      return v;
    }
    // An entry has 12 bytes, the last four being the value; this reaches the next entry whatever
    // was read.
    r.Seek(valuePos + 4);
  }
  return 0;
}

// Picks the strongest reduction that still covers both minimums; a minimum of 0 or less sets no
// bound. For 4000 x 3000 with 800 x 600 wanted, 8 gives 500 x 375 and fails, 4 gives 1000 x 750
// and is taken.
unsigned JpegScaleDenominator(uint64_t width, uint64_t height, int minWidth, int minHeight) {
  if (minWidth <= 0 && minHeight <= 0) return 1;
  // libjpeg scales in the DCT: each 8 x 8 block comes out as 4 x 4, 2 x 2 or 1 x 1.
  for (unsigned denom : {8u, 4u, 2u}) {
    // Rounds up as libjpeg does: 1001 pixels at 1/8 come out as 126.
    const uint64_t w = (width + denom - 1) / denom, h = (height + denom - 1) / denom;
    if (w >= static_cast<uint64_t>(std::max(minWidth, 0)) && h >= static_cast<uint64_t>(std::max(minHeight, 0)))
      return denom;
  }
  return 1;
}

bool DecodeJpeg(std::span<const uint8_t> data, Image& image) {
  if (data.size() < 3 || data[0] != 0xFF || data[1] != 0xD8) {
    image.SetError("JPEG: not a JPEG file");
    return false;
  }
  jpeg_decompress_struct info;
  ErrorManager err;
  info.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnError;
  err.base.emit_message = OnMessage;
  // Declared before setjmp so that a jump does not skip its destructor.
  std::vector<uint8_t> row;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    image.SetError(std::string("JPEG: ") + err.message);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  // Must precede jpeg_read_header, which otherwise discards the APP1 segments.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  int orientation = 0;
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1) {
      orientation = ExifOrientationFromApp1({m->data, m->data_length});
      // Other metadata such as XMP also uses APP1, so the search goes on until a segment yields an
      // orientation.
      if (orientation) break;
    }
  }
  const bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
  // libjpeg converts YCCK to CMYK but not CMYK to RGB, so the last step is done by hand below.
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = gray ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_EXT_BGR);
  info.scale_num = 1;
  info.scale_denom =
      JpegScaleDenominator(info.image_width, info.image_height, image.DecodeMinimumWidth(), image.DecodeMinimumHeight());
  jpeg_calc_output_dimensions(&info);
  // The limit applies to the full size, even when the scaled picture would fit.
  if (Rgb24Bytes(info.image_width, info.image_height) > kMaxPixelBytes) image.MarkOverPixelLimit();
  if (Rgb24Bytes(info.image_width, info.image_height) > kMaxPixelBytes ||
      !image.Create(static_cast<int>(info.output_width), static_cast<int>(info.output_height), gray ? 8 : 24,
                    kFormatJpeg)) {
    jpeg_destroy_decompress(&info);
    image.SetError("JPEG: picture too large");
    return false;
  }
  jpeg_start_decompress(&info);
  row.resize(static_cast<size_t>(info.output_width) * info.output_components);
  const int h = image.Height();
  while (info.output_scanline < info.output_height) {
    // libjpeg delivers the top row first, while row 0 of the picture is the bottom one.
    const int y = h - 1 - static_cast<int>(info.output_scanline);
    JSAMPROW rows[1] = {cmyk ? row.data() : image.Row(y)};
    jpeg_read_scanlines(&info, rows, 1);
    if (cmyk) {
      uint8_t* dst = image.Row(y);
      const bool inverted = info.saw_Adobe_marker;
      for (unsigned x = 0; x < info.output_width; ++x) {
        int c = row[x * 4], m = row[x * 4 + 1], yy = row[x * 4 + 2], k = row[x * 4 + 3];
        // Adobe files store inks inverted, 255 meaning none. Others are flipped to match, after
        // which each value is the light left over: c = 200 with k = 128 gives red 200 * 128 / 255
        // = 100.
        if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
        dst[x * 3 + 2] = static_cast<uint8_t>(c * k / 255);
        dst[x * 3 + 1] = static_cast<uint8_t>(m * k / 255);
        dst[x * 3] = static_cast<uint8_t>(yy * k / 255);
      }
    }
  }
  if (info.density_unit == 1 && info.X_density && info.Y_density) {
    image.SetXDPI(info.X_density);
    image.SetYDPI(info.Y_density);
  } else if (info.density_unit == 2 && info.X_density && info.Y_density) {
    // Dots per centimetre to dots per inch, rounded down: 118 becomes 299.
    image.SetXDPI(static_cast<int>(info.X_density * 254 / 100));
    image.SetYDPI(static_cast<int>(info.Y_density * 254 / 100));
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (err.dataMissing) image.MarkPartial();
  image.exifOrientation = orientation;
  return true;
}

bool EncodeJpeg(const Image& image, std::vector<uint8_t>& out) {
  jpeg_compress_struct info;
  ErrorManager err;
  info.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnError;
  err.base.emit_message = OnMessage;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> row;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    image.SetError(std::string("JPEG: ") + err.message);
    return false;
  }
  jpeg_create_compress(&info);
  // Given a null buffer, libjpeg allocates the output itself and leaves freeing it to the caller.
  // Pointer and size are final only after jpeg_finish_compress.
  jpeg_mem_dest(&info, &buffer, &size);
  const bool gray = image.Bpp() == 8 && image.IsGrayScale();
  info.image_width = static_cast<JDIMENSION>(image.Width());
  info.image_height = static_cast<JDIMENSION>(image.Height());
  info.input_components = gray ? 1 : 3;
  info.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
  // Needs in_color_space and resets the other parameters, so it comes after the former and before
  // quality, options and density.
  jpeg_set_defaults(&info);
  const uint32_t flags = image.CodecOption(kFormatJpeg);
  jpeg_set_quality(&info, image.JpegQuality(), (flags & kJpegBaseline) ? TRUE : FALSE);
  if (flags & kJpegOptimize) info.optimize_coding = TRUE;
  if (flags & kJpegProgressive) jpeg_simple_progression(&info);
  info.density_unit = 1;
  info.X_density = static_cast<UINT16>(image.XDpi());
  info.Y_density = static_cast<UINT16>(image.YDpi());
  jpeg_start_compress(&info, TRUE);
  row.resize(static_cast<size_t>(image.Width()) * 3);
  const int h = image.Height();
  while (info.next_scanline < info.image_height) {
    const int y = h - 1 - static_cast<int>(info.next_scanline);
    JSAMPROW rows[1];
    if (image.Bpp() == 24 || gray) {
      rows[0] = const_cast<uint8_t*>(image.Row(y));
    } else {
      for (int x = 0; x < image.Width(); ++x) {
        const Color c = image.GetPixelColor(x, y);
        row[x * 3] = c.b;
        row[x * 3 + 1] = c.g;
        row[x * 3 + 2] = c.r;
      }
      rows[0] = row.data();
    }
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  out.assign(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return true;
}

}  // namespace imgkit
