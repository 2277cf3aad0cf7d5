// The kit's codec table: one decoder and one encoder per format number.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/kit/image.h"

namespace imgkit {

// A decoder fills `image` (via Create) from `data` and never reads outside it; on failure
// it sets the image's error text. An encoder appends the file's bytes to `out`.
using DecodeFn = bool (*)(std::span<const uint8_t> data, Image& image);
using EncodeFn = bool (*)(const Image& image, std::vector<uint8_t>& out);

struct Codec {
  ImageType format;
  DecodeFn decode;  // null: cannot decode
  EncodeFn encode;  // null: cannot encode
};

// False when a header claims more pixel bytes than `fileBytes` could describe at the
// format's best compression ratio: such a file is refused before anything is allocated
// (a merely truncated file still decodes partly).
inline bool PlausibleSize(uint64_t rawBytes, uint64_t fileBytes, uint64_t maxRatio) {
  return rawBytes <= fileBytes * maxRatio + 65536;
}

// True for a 1-bit picture whose two palette entries are black and white (either order).
bool IsBlackAndWhite(const Image& image);
// Writes row y (bottom-up) as R G B or R G B A bytes, whatever the picture's depth.
void PackRgbRow(const Image& image, int y, uint8_t* out, bool withAlpha);

// Null when the kit does not know the format number.
const Codec* FindCodec(ImageType format);

bool DecodeBmp(std::span<const uint8_t> data, Image& image);
bool EncodeBmp(const Image& image, std::vector<uint8_t>& out);
// BMP pixel data without the file header (also used inside icons); `heightFactor` 2 for
// icon entries whose header counts the mask rows.
bool DecodeDib(std::span<const uint8_t> dib, Image& image, bool icon, size_t pixelOffset = 0);
void EncodeDibHeader(const Image& image, std::vector<uint8_t>& out, int heightFactor);
bool DecodeJpeg(std::span<const uint8_t> data, Image& image);
// The shrink libjpeg decodes a width x height JPEG with (8, 4, 2 or 1: sides rounded up)
// for a picture of at least minWidth x minHeight; 1 when neither minimum is above 0.
unsigned JpegScaleDenominator(uint64_t width, uint64_t height, int minWidth, int minHeight);
bool EncodeJpeg(const Image& image, std::vector<uint8_t>& out);
// Orientation tag of the EXIF block in a JPEG's APP1 marker data; 0 when none.
int ExifOrientationFromApp1(std::span<const uint8_t> app1);
bool DecodePng(std::span<const uint8_t> data, Image& image);
bool EncodePng(const Image& image, std::vector<uint8_t>& out);
bool DecodePnm(std::span<const uint8_t> data, Image& image);
bool EncodePnm(const Image& image, std::vector<uint8_t>& out);
bool DecodeTga(std::span<const uint8_t> data, Image& image);
bool EncodeTga(const Image& image, std::vector<uint8_t>& out);
bool DecodePcx(std::span<const uint8_t> data, Image& image);
bool EncodePcx(const Image& image, std::vector<uint8_t>& out);
bool DecodeWbmp(std::span<const uint8_t> data, Image& image);
bool EncodeWbmp(const Image& image, std::vector<uint8_t>& out);
bool DecodeIco(std::span<const uint8_t> data, Image& image);
bool EncodeIco(const Image& image, std::vector<uint8_t>& out);
bool DecodeGif(std::span<const uint8_t> data, Image& image);
bool EncodeGif(const Image& image, std::vector<uint8_t>& out);
// Several frames in one GIF; a frame whose palette differs from the first gets its own table.
bool EncodeGifFrames(std::span<const Image> frames, std::vector<uint8_t>& out);
bool DecodeTiff(std::span<const uint8_t> data, Image& image);
bool EncodeTiff(const Image& image, std::vector<uint8_t>& out);
// Every picture as one page of a multi-page TIFF (each with its own codec options).
bool EncodeTiffPages(std::span<const Image> pages, std::vector<uint8_t>& out);
bool DecodeJp2(std::span<const uint8_t> data, Image& image);
bool EncodeJp2(const Image& image, std::vector<uint8_t>& out);
bool DecodeJpc(std::span<const uint8_t> data, Image& image);
bool EncodeJpc(const Image& image, std::vector<uint8_t>& out);
bool DecodePgx(std::span<const uint8_t> data, Image& image);
bool EncodePgx(const Image& image, std::vector<uint8_t>& out);
bool DecodeRas(std::span<const uint8_t> data, Image& image);
bool EncodeRas(const Image& image, std::vector<uint8_t>& out);
bool DecodeMng(std::span<const uint8_t> data, Image& image);
bool EncodeMng(const Image& image, std::vector<uint8_t>& out);
bool DecodeWmf(std::span<const uint8_t> data, Image& image);
bool DecodeSka(std::span<const uint8_t> data, Image& image);

// Develops the camera RAW file at `path` through LibRaw into `image` (via a temporary PPM).
bool DecodeRawFile(const std::filesystem::path& path, Image& image);

}  // namespace imgkit
