// Format bridges: HEIF, AVIF and WebP through outside converters, icons at 512 x 512,
// camera RAW through LibRaw, PSD through our reader; and the load dispatcher by type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "imaging/bridge_tools.h"
#include "imaging/kit/image.h"

namespace imaging {

// Loads `path` by its extension's type in thumbnail mode. True for a valid picture.
bool LoadImageByType(const std::filesystem::path& path, imgkit::Image& image,
                     const BridgeTools& tools = DefaultBridgeTools());

// AVIF: the decoder's PNG (the caller loads and deletes it) / the picture. The thumbnail
// flag changes nothing.
bool ConvertAvifToPng(const std::filesystem::path& path, std::filesystem::path& png, bool thumbnail,
                      const BridgeTools& tools = DefaultBridgeTools());
bool LoadAvifViaTool(const std::filesystem::path& path, imgkit::Image& image, bool thumbnail,
                     const BridgeTools& tools = DefaultBridgeTools());

// HEIF: JPEG, then PNG (thumbnails: the thumbnailer's PNG). The pixels come turned by the
// file's rotation boxes, so exifOrientation is 1 afterwards. `exif` (optional) receives the
// EXIF block.
bool heif2image(const std::filesystem::path& path, imgkit::Image& image, bool thumbnail,
                std::vector<uint8_t>* exif, const BridgeTools& tools = DefaultBridgeTools());

// WebP decode to a PNG that the caller loads and deletes (thumbnails 200 wide).
bool ConvertWebpToPng(const std::filesystem::path& path, std::filesystem::path& png, bool thumbnail,
                      const BridgeTools& tools = DefaultBridgeTools());
// WebP encode of a PNG; true when `webp` was written.
bool ConvertPngToWebp(const std::filesystem::path& png, const std::filesystem::path& webp,
                      const BridgeTools& tools = DefaultBridgeTools());

// The largest, deepest entry of an icon file scaled to 512 x 512.
bool LoadIconImage(const std::filesystem::path& path, imgkit::Image& image);

// Camera RAW: the embedded preview in thumbnail mode when there is one, else developed.
bool raw2image(const std::filesystem::path& path, imgkit::Image& image, bool thumbnail);

}  // namespace imaging
