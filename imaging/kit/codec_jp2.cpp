// JPEG 2000 files (JP2) and code streams (J2K/JPC) through OpenJPEG on memory streams.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <openjpeg.h>

#include "imaging/kit/codecs.h"

namespace imgkit {
namespace {

// Connects OpenJPEG to memory and converts between its component planes and Image. The stream
// callbacks share a Buffer, which reads from a span or, when out is set, writes into a vector that
// grows. Decode checks the signature and size, decodes, then scales each sample to 8 bits; Encode
// fills the planes and compresses without loss. Both keep the library's objects in a Session, and
// the public functions select the JP2 file format or the bare code stream.
struct Buffer {
  std::span<const uint8_t> in;
  std::vector<uint8_t>* out = nullptr;
  size_t pos = 0;
  size_t Size() const { return out ? out->size() : in.size(); }
};

OPJ_SIZE_T Read(void* dst, OPJ_SIZE_T n, void* user) {
  auto* b = static_cast<Buffer*>(user);
  // OpenJPEG expects -1 at the end of the stream; returning 0 would not signal the end.
  if (b->pos >= b->in.size()) return static_cast<OPJ_SIZE_T>(-1);
  const size_t k = std::min<size_t>(n, b->in.size() - b->pos);
  std::memcpy(dst, b->in.data() + b->pos, k);
  b->pos += k;
  return k;
}

OPJ_SIZE_T Write(void* src, OPJ_SIZE_T n, void* user) {
  auto* b = static_cast<Buffer*>(user);
  // Grows the vector only when the write passes its end, since the library may seek back to fill
  // in a length and then overwrites existing bytes.
  if (b->pos + n > b->out->size()) b->out->resize(b->pos + n);
  std::memcpy(b->out->data() + b->pos, src, n);
  b->pos += n;
  return n;
}

OPJ_OFF_T Skip(OPJ_OFF_T n, void* user) {
  auto* b = static_cast<Buffer*>(user);
  const int64_t target = static_cast<int64_t>(b->pos) + n;
  if (target < 0) return -1;
  // A skip past the end of the input stops at the end but reports the full distance, so the next
  // read signals the end.
  if (!b->out && static_cast<size_t>(target) > b->in.size()) {
    b->pos = b->in.size();
    return n;
  }
  if (b->out && static_cast<size_t>(target) > b->out->size()) b->out->resize(static_cast<size_t>(target));
  b->pos = static_cast<size_t>(target);
  return n;
}

OPJ_BOOL Seek(OPJ_OFF_T n, void* user) {
  auto* b = static_cast<Buffer*>(user);
  // The end itself is a valid position when reading; beyond it the seek fails. When writing, the
  // gap is filled with zeros instead.
  if (n < 0 || (!b->out && static_cast<size_t>(n) > b->in.size())) return OPJ_FALSE;
  if (b->out && static_cast<size_t>(n) > b->out->size()) b->out->resize(static_cast<size_t>(n));
  b->pos = static_cast<size_t>(n);
  return OPJ_TRUE;
}

// Drops the library's messages; failures are detected from return values.
void Quiet(const char*, void*) {}

// The stream keeps a pointer to b without owning it, so b must stay alive while the stream is in
// use.
opj_stream_t* MakeStream(Buffer& b, bool input) {
  opj_stream_t* s = opj_stream_create(1 << 16, input ? OPJ_TRUE : OPJ_FALSE);
  if (!s) return nullptr;
  opj_stream_set_user_data(s, &b, nullptr);
  if (input) {
    // OpenJPEG needs the total length to work out how many bytes are left.
    opj_stream_set_user_data_length(s, b.in.size());
    opj_stream_set_read_function(s, Read);
  } else {
    opj_stream_set_write_function(s, Write);
  }
  opj_stream_set_skip_function(s, Skip);
  opj_stream_set_seek_function(s, Seek);
  return s;
}

// Owns the three OpenJPEG objects of one run.
struct Session {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  ~Session() {
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
  }
};

bool Decode(std::span<const uint8_t> data, Image& image, OPJ_CODEC_FORMAT kind, ImageType format) {
  static const uint8_t kJp2Sig[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
  static const uint8_t kJ2kSig[] = {0xFF, 0x4F, 0xFF, 0x51};
  const bool isJp2 = data.size() >= 12 && std::memcmp(data.data(), kJp2Sig, 8) == 0;
  const bool isJ2k = data.size() >= 4 && std::memcmp(data.data(), kJ2kSig, 4) == 0;
  if ((kind == OPJ_CODEC_JP2 && !isJp2) || (kind == OPJ_CODEC_J2K && !isJ2k)) {
    image.SetError("JPEG 2000: wrong signature");
    return false;
  }
  Buffer buffer{data};
  Session s;
  s.codec = opj_create_decompress(kind);
  s.stream = MakeStream(buffer, true);
  if (!s.codec || !s.stream) return false;
  opj_set_error_handler(s.codec, Quiet, nullptr);
  opj_set_warning_handler(s.codec, Quiet, nullptr);
  opj_set_info_handler(s.codec, Quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(s.codec, &params) || !opj_read_header(s.stream, s.codec, &s.image) || !s.image) {
    image.SetError("JPEG 2000: bad header");
    return false;
  }
  // The corners are unsigned 32-bit values, so they are widened first to let a reversed area show
  // up as negative.
  const int64_t w = static_cast<int64_t>(s.image->x1) - s.image->x0, h = static_cast<int64_t>(s.image->y1) - s.image->y0;
  const uint32_t n = s.image->numcomps;
  // The size is checked after the header but before opj_decode, which is where the sample memory
  // would be spent.
  if (w <= 0 || h <= 0 || n == 0 || n > 4 || Rgb24Bytes(w, h) > kMaxPixelBytes) {
    if (Rgb24Bytes(w, h) > kMaxPixelBytes) image.MarkOverPixelLimit();
    image.SetError("JPEG 2000: unsupported picture");
    return false;
  }
  if (!opj_decode(s.codec, s.stream, s.image)) {
    image.SetError("JPEG 2000: decoding failed");
    return false;
  }
  // The result is ignored because the samples are already decoded by then.
  opj_end_decompress(s.codec, s.stream);
  for (uint32_t c = 0; c < n; ++c) {
    const opj_image_comp_t& comp = s.image->comps[c];
    // One index addresses all components, so they must have equal dimensions; subsampled colour is
    // refused. The precision limits keep the shifts in sample valid.
    if (!comp.data || comp.w != s.image->comps[0].w || comp.h != s.image->comps[0].h || comp.prec < 1 || comp.prec > 31) {
      image.SetError("JPEG 2000: unsupported component layout");
      return false;
    }
  }
  const int cw = static_cast<int>(s.image->comps[0].w), ch = static_cast<int>(s.image->comps[0].h);
  // One or two components are grey and three or four are colour; an even number means the last one
  // is alpha.
  const bool grey = n <= 2;
  const bool alpha = n == 2 || n == 4;
  // Grey with alpha is stored as 24-bit colour plus an alpha plane; plain grey stays 8-bit.
  if (!image.Create(cw, ch, grey && !alpha ? 8 : 24, format)) return false;
  if (alpha && !image.AlphaCreate()) return false;
  auto sample = [&](uint32_t c, size_t i) -> uint8_t {
    const opj_image_comp_t& comp = s.image->comps[c];
    int64_t v = comp.data[i];
    // Signed samples are moved up to start at zero: with 8 bits, -128 becomes 0.
    if (comp.sgnd) v += int64_t{1} << (comp.prec - 1);
    const int64_t max = (int64_t{1} << comp.prec) - 1;
    v = std::clamp<int64_t>(v, 0, max);
    // Rounds to the nearest 8-bit value: a 12-bit 2048 gives (2048 * 255 + 2047) / 4095 = 128.
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  };
  for (int yTop = 0; yTop < ch; ++yTop) {
    const int y = ch - 1 - yTop;
    for (int x = 0; x < cw; ++x) {
      const size_t i = static_cast<size_t>(yTop) * cw + x;
      if (grey && !alpha) {
        image.Row(y)[x] = sample(0, i);
        continue;
      }
      const uint8_t r = sample(0, i);
      const Color c = grey ? Color{r, r, r, sample(1, i)} : Color{r, sample(1, i), sample(2, i), alpha ? sample(3, i) : uint8_t{255}};
      image.SetPixelColor(x, y, c, alpha);
    }
  }
  return true;
}

bool Encode(const Image& image, std::vector<uint8_t>& out, OPJ_CODEC_FORMAT kind) {
  // The grey path stores a single plane, so it is taken only when red, green and blue agree and
  // there is no alpha to keep.
  const bool grey = image.Bpp() == 8 && image.IsGrayScale() && !image.HasAlpha();
  const bool alpha = image.HasAlpha();
  const uint32_t n = grey ? 1 : (alpha ? 4 : 3);
  const int w = image.Width(), h = image.Height();
  opj_image_cmptparm_t parms[4];
  std::memset(parms, 0, sizeof parms);
  for (uint32_t c = 0; c < n; ++c) {
    parms[c].dx = parms[c].dy = 1;
    parms[c].w = static_cast<OPJ_UINT32>(w);
    parms[c].h = static_cast<OPJ_UINT32>(h);
    parms[c].prec = 8;
    parms[c].sgnd = 0;
  }
  Session s;
  s.image = opj_image_create(n, parms, grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
  if (!s.image) return false;
  // opj_image_create sizes the components but not the image area, so the far corner is set by
  // hand.
  s.image->x1 = static_cast<OPJ_UINT32>(w);
  s.image->y1 = static_cast<OPJ_UINT32>(h);
  // Marks the fourth component as opacity rather than another colour.
  if (alpha) s.image->comps[3].alpha = 1;
  for (int yTop = 0; yTop < h; ++yTop)
    for (int x = 0; x < w; ++x) {
      const Color c = image.GetPixelColor(x, h - 1 - yTop);
      const size_t i = static_cast<size_t>(yTop) * w + x;
      s.image->comps[0].data[i] = c.r;
      if (!grey) {
        s.image->comps[1].data[i] = c.g;
        s.image->comps[2].data[i] = c.b;
        if (alpha) s.image->comps[3].data[i] = c.a;
      }
    }
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = 0;  // lossless
  params.cp_disto_alloc = 1;
  // Each further resolution halves the picture, so small pictures get fewer: 100 x 40 gives
  // log2(40) = 5, a side of 1 gives 1, and 64 or more gives the maximum of 6.
  params.numresolution = std::max(1, std::min(6, static_cast<int>(std::log2(std::max(1, std::min(w, h)))) ));
  // Writing starts at position 0, so bytes already in out would be overwritten, not appended to.
  Buffer buffer{{}, &out};
  s.codec = opj_create_compress(kind);
  s.stream = MakeStream(buffer, false);
  if (!s.codec || !s.stream) return false;
  opj_set_error_handler(s.codec, Quiet, nullptr);
  opj_set_warning_handler(s.codec, Quiet, nullptr);
  opj_set_info_handler(s.codec, Quiet, nullptr);
  // The calls must run in this order, and the || chain stops at the first failure. Output goes
  // straight into out, so a failed run can leave part of a file there.
  if (!opj_setup_encoder(s.codec, &params, s.image) || !opj_start_compress(s.codec, s.image, s.stream) ||
      !opj_encode(s.codec, s.stream) || !opj_end_compress(s.codec, s.stream)) {
    image.SetError("JPEG 2000: encoding failed");
    return false;
  }
  return true;
}

}  // namespace

// Each wrapper pairs a codec kind with its image type, so a bare code stream given to DecodeJp2
// fails the signature test.
bool DecodeJp2(std::span<const uint8_t> data, Image& image) { return Decode(data, image, OPJ_CODEC_JP2, kFormatJp2); }
bool EncodeJp2(const Image& image, std::vector<uint8_t>& out) { return Encode(image, out, OPJ_CODEC_JP2); }
bool DecodeJpc(std::span<const uint8_t> data, Image& image) { return Decode(data, image, OPJ_CODEC_J2K, kFormatJpc); }
bool EncodeJpc(const Image& image, std::vector<uint8_t>& out) { return Encode(image, out, OPJ_CODEC_J2K); }

}  // namespace imgkit
