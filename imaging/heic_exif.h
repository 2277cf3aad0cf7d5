// The EXIF item of a HEIF file, found through its meta, iinf and iloc boxes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace imaging {

// "Exif\0\0" and the item's bytes from its TIFF header on; true when found and sound.
bool ReadHeicExif(const std::filesystem::path& path, std::vector<uint8_t>& block);
// The same over the file's bytes (for tests and callers that hold them).
bool ReadHeicExifFromBytes(std::span<const uint8_t> file, std::vector<uint8_t>& block, const char* name = "");

}  // namespace imaging
