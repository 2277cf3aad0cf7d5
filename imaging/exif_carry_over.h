// Keeping a source picture's EXIF block in a written JPEG: read it (JPEG, HEIF, RAW
// preview), patch orientation and resolution, insert it as APP1, and copy file times.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace imaging {

// An EXIF block of `path` by its type: a HEIF item, a RAW file's JPEG preview, or a
// JPEG's APP1. `block` is emptied first.
bool ReadExifBlock(const std::filesystem::path& path, std::vector<uint8_t>& block);

// The payload of the first "Exif\0\0" APP1 of a JPEG buffer before its scan.
bool FindExifInJpeg(std::span<const uint8_t> jpeg, std::vector<uint8_t>& block);

// Sets X and Y resolution to `dpi` per inch and, unless `keepOrientation` (the pixels
// were written as stored), the orientation to 1. Silent on an unsound block.
void PatchExif(std::vector<uint8_t>& block, int dpi, bool keepOrientation);

// Puts `block` as the APP1 after the APP0 segments of an encoded JPEG, replacing an APP1
// found there. False (bytes unchanged) for an empty or too long block or a non-JPEG.
bool InsertExifSegment(std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& block);
// The same on a file, rewritten through a temporary file beside it.
bool WriteExifSegment(const std::filesystem::path& path, const std::vector<uint8_t>& block);
// Patch and insert into an encoded JPEG; logs the outcome for `path`.
bool InjectExif(std::vector<uint8_t>& jpeg, std::vector<uint8_t> block, int dpi, bool keepOrientation,
                const std::filesystem::path& path);

// Gives the target (an open descriptor, or a path) the source's access and modification
// times. Linux keeps no settable creation time.
bool CopyFileTimes(const std::filesystem::path& source, int targetFd);
bool CopyFileTimes(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace imaging
