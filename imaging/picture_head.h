// The size of a picture from the first bytes of its file, before it is decoded: a JPEG's
// frame header or a PNG's IHDR.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace imaging {

struct PictureHead {
  enum Kind { kNone, kJpeg, kPng };
  Kind kind = kNone;
  uint32_t width = 0, height = 0;
};

// kNone (sides 0) when `bytes` start neither picture, or end before its size.
PictureHead PictureHeadFromBytes(std::span<const uint8_t> bytes);
// The same from the first 256 KiB of a regular file (a pipe or device is not read).
PictureHead ReadPictureHead(const std::filesystem::path& path);

}  // namespace imaging
