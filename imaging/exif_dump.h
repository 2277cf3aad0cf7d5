// Looking into a JPEG's EXIF block: its tags as label/value rows or as text, and the
// frame size of a JPEG. Every read goes through one block's own byte order, so blocks of
// either order can be dumped side by side from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/tiff_bytes.h"

namespace imaging {

// One row of the two-column dump; `group` is the row's image: 3 IFD0, 4 EXIF IFD,
// 5 thumbnail IFD, 6 maker note.
struct ExifDumpRow {
  std::string label;
  std::string value;
  int group = 0;
};
using ExifRowList = std::vector<ExifDumpRow>;

// Values some tags leave behind: 0 next IFD, 1 EXIF IFD, 2 strip offsets, 3 GPS IFD,
// 4 thumbnail JPEG offset (also the interoperability pointer), 5 thumbnail JPEG length.
struct ExifSlots {
  uint32_t value[6] = {};
};

// The whole dump of a JPEG: rows into `list` (and an empty answer), or, without a list,
// the text. Empty when the JPEG has no sound EXIF APP1.
std::string ExifInfoWriter(std::span<const uint8_t> jpeg, ExifRowList* list);

// One IFD of a TIFF structure (offset 0: IFD0). `slots` (zeroed here) may be null.
// Inside a maker note (`makerNoteDepth` > 0) a further maker note is not followed.
std::string DumpExifIfd(const TiffBytes& tiff, ExifRowList* list, ExifSlots* slots, uint32_t ifdOffset,
                        int group, int makerNoteDepth = 0);

// A JPEG segment: its marker and its payload inside the buffer it was found in.
struct JpegSegment {
  uint8_t marker = 0;
  std::span<const uint8_t> payload;
};
// The first segment before the scan whose marker is in `markers`.
std::optional<JpegSegment> FindJpegSegmentInSet(std::span<const uint8_t> jpeg, std::span<const uint8_t> markers);
// The payload of the first segment with `marker`, copied.
std::optional<std::vector<uint8_t>> ReadJpegSegment(std::span<const uint8_t> jpeg, uint8_t marker);

// An APP1 payload of more than 30 bytes, "Exif\0", then a TIFF header starting "I" or
// "M": the TIFF bytes behind the 6-byte header and their order.
bool CheckExifHeader(std::span<const uint8_t> payload, std::span<const uint8_t>& tiff, bool& littleEndian);

// "W x H pixels, C x P bits color" of the first start-of-frame; empty without one.
std::string JpegFrameSizeText(std::span<const uint8_t> jpeg);

// `x` rounded to `n` significant digits.
double RoundSignificant(double x, int n);

}  // namespace imaging
