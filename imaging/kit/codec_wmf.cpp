// WMF through libwmf's raster device, played at 96 dots per inch.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <libwmf/gd/gd.h>

#include "imaging/kit/codecs.h"

namespace imgkit {
namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr double kDpi = 96;

bool LooksLikeWmf(std::span<const uint8_t> d) {
  if (d.size() < 18) return false;
  const uint32_t key = d[0] | (d[1] << 8) | (d[2] << 16) | (uint32_t(d[3]) << 24);
  if (key == kPlaceableKey) return d.size() >= 22 + 18;
  // A bare header: type 1 or 2, header size 9 words, version 0x0100 or 0x0300.
  const unsigned type = d[0] | (d[1] << 8), size = d[2] | (d[3] << 8), version = d[4] | (d[5] << 8);
  return (type == 1 || type == 2) && size == 9 && (version == 0x0100 || version == 0x0300);
}

// libwmf hands over its raster without exporting the call that frees it; its blocks are
// plain malloc'ed ones (the pixels in one block behind the row table).
void FreeRaster(void* raster) {
  auto* im = static_cast<gdImagePtr>(raster);
  if (!im) return;
  if (im->tpixels) {
    std::free(im->tpixels[0]);
    std::free(im->tpixels);
  }
  std::free(im->polyInts);
  std::free(im->style);
  std::free(im);
}

struct Api {
  wmfAPI* api = nullptr;
  void* raster = nullptr;
  ~Api() {
    FreeRaster(raster);
    if (api) wmf_api_destroy(api);
  }
};

}  // namespace

bool DecodeWmf(std::span<const uint8_t> data, Image& image) {
  if (!LooksLikeWmf(data)) {
    image.SetError("WMF: not a metafile");
    return false;
  }
  wmfAPI_Options options;
  std::memset(&options, 0, sizeof options);
  options.function = wmf_gd_function;
  Api a;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&a.api, flags, &options) != wmf_E_None) {
    image.SetError("WMF: libwmf is not usable");
    return false;
  }
  // libwmf reads but does not change the buffer.
  std::vector<unsigned char> copy(data.begin(), data.end());
  wmfD_Rect bbox;
  unsigned int w = 0, h = 0;
  if (wmf_mem_open(a.api, copy.data(), static_cast<long>(copy.size())) != wmf_E_None ||
      wmf_scan(a.api, 0, &bbox) != wmf_E_None || wmf_display_size(a.api, &w, &h, kDpi, kDpi) != wmf_E_None) {
    image.SetError("WMF: damaged metafile");
    return false;
  }
  if (w == 0 || h == 0 || w > 0x7FFF || h > 0x7FFF || Rgb24Bytes(w, h) > kMaxPixelBytes) {
    if (Rgb24Bytes(w, h) > kMaxPixelBytes) image.MarkOverPixelLimit();
    image.SetError("WMF: bad picture size");
    return false;
  }
  wmf_gd_t* device = WMF_GD_GetData(a.api);
  device->type = wmf_gd_image;
  device->bbox = bbox;
  device->width = w;
  device->height = h;
  const wmf_error_t played = wmf_play(a.api, 0, &bbox);
  a.raster = device->gd_image;
  if (played != wmf_E_None || !device->gd_image) {
    image.SetError("WMF: playing the metafile failed");
    return false;
  }
  const int* pixels = wmf_gd_image_pixels(device->gd_image);
  if (!pixels || !image.Create(static_cast<int>(w), static_cast<int>(h), 24, kFormatWmf)) return false;
  image.SetXDPI(static_cast<int>(kDpi));
  image.SetYDPI(static_cast<int>(kDpi));
  for (unsigned yTop = 0; yTop < h; ++yTop)
    for (unsigned x = 0; x < w; ++x) {
      const unsigned p = static_cast<unsigned>(pixels[static_cast<size_t>(yTop) * w + x]);
      image.SetPixelColor(static_cast<int>(x), static_cast<int>(h - 1 - yTop),
                          Color{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255});
    }
  return true;
}

}  // namespace imgkit
