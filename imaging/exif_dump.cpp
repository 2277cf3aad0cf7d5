/*
 * Turns the EXIF block of a JPEG into readable tag values, as rows in a list or as one text. A
 * shared segment walker finds the APP1, its header gives the byte order, and DumpExifIfd then
 * formats one IFD at a time by looking up its tags in a constant table. IFD0 has to be dumped
 * first, because it leaves the offsets of the EXIF IFD and the thumbnail IFD in its slots. The
 * tables are constant and the rest is passed as arguments, so calls share no changing state.
 */
#include "imaging/exif_dump.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string_view>

namespace imaging {
namespace {

// Formulas for tags that need their own arithmetic. The steps of 16 leave the low 4 bits free for
// a TIFF type, so DumpExifIfd can switch on the sum: kAperture + 5 (an unsigned rational) is 21,
// kShutterSpeed + 10 (a signed one) is 58.
enum Special { kNone = 0, kAperture = 16, kExposureTime = 32, kShutterSpeed = 48, kMakerNote = 64, kFocalLength = 80 };

struct ValueName {
  int value;
  const char* text;
};
struct NameList {
  const ValueName* names;
  size_t count;
  const char* fallback;  // null: " %d "
};

// Defines the name array and the NameList pointing at it, with a null fallback, so a value without
// a name is printed as a number.
#define FNRY_LIST(name, ...)                                   \
  constexpr ValueName name##Names[] = {__VA_ARGS__};           \
  constexpr NameList name = {name##Names, std::size(name##Names), nullptr};

FNRY_LIST(kCompression, {1, "uncompressed"}, {6, "JPEG"})
FNRY_LIST(kPhotometric, {2, "RGB"}, {6, "YCbCr"})
constexpr ValueName kOrientationNames[] = {{1, "top left"},  {2, "top right"}, {3, "bottom right"},
                                           {4, "bottom left"}, {5, "left top"}, {6, "right top"},
                                           {7, "right bottom"}, {8, "left bottom"}};
// Spelled out without the macro because it needs a fallback: orientation 9 shows as "undefined",
// where a macro list would show the number.
constexpr NameList kOrientation = {kOrientationNames, std::size(kOrientationNames), "undefined"};
FNRY_LIST(kResUnit, {2, "inch L"}, {3, "centimeter L"})
FNRY_LIST(kYCbCrPos, {1, "centered L"}, {2, "co-sited L"})
FNRY_LIST(kExposureProgram, {1, "Manual"}, {2, "Normal program"}, {3, "Aperture priority"}, {4, "Shutter priority"},
          {5, "Creative program (biased toward depth of field)"},
          {6, "Action program (biased toward fast shutter speed)"}, {7, "Portrait mode"}, {8, "Landscape mode"})
FNRY_LIST(kComponents, {0, ""}, {1, "Y"}, {2, "Cb"}, {3, "Cr"}, {4, "R"}, {5, "G"}, {6, "B"})
FNRY_LIST(kFl, {-2, "1/4 fl"}, {-1, "1/2 fl"}, {0, "1 fl"}, {1, "2 fl"}, {2, "4 fl"}, {3, "8 fl"}, {4, "15 fl"},
          {5, "30 fl"})
FNRY_LIST(kMetering, {1, "Average"}, {2, "CenterWeightedAverage"}, {3, "Spot"}, {4, "MultiSpot"}, {5, "Pattern"},
          {6, "Partial"})
FNRY_LIST(kLightSource, {0, "unknown"}, {1, "Daylight"}, {2, "Fluorescent"}, {3, "Tungsten"}, {4, "Flash"},
          {9, "Fine weather"}, {10, "Cloudy weather"}, {11, "Shade"}, {12, "Daylight fluo (D5700-7100K)"},
          {13, "Day white fluo (N4600-5400K)"}, {14, "Cool white fluo (W3900-4500K)"},
          {15, "White fluo (WW3200-3700K)"}, {17, "Standard light A"}, {18, "Standard light B"},
          {19, "Standard light C"}, {20, "D55"}, {21, "D65"}, {22, "D75"}, {23, "D50"}, {24, "ISO Studio Tungsten"})
FNRY_LIST(kFlash, {0, "Flash did not fire"}, {1, "Flash fired"}, {5, "Strobe return light not detected"},
          {7, "Strobe return light detected"}, {9, "Flash fired, compulsory flash mode"},
          {13, "Flash fired, compulsory flash mode, return light not detected"},
          {15, "Flash fired, compulsory flash mode, return light detected"},
          {16, "Flash did not fire, compulsory flash mode"}, {24, "Flash did not fire, auto mode"},
          {25, "Flash fired, auto mode"}, {29, "Flash fired, auto mode, return light not detected"},
          {31, "Flash fired, auto mode, return light detected"}, {32, "No flash function"},
          {65, "Flash fired, red-eye reduction mode"},
          {69, "Flash fired, red-eye reduction mode, return light not detected"},
          {71, "Flash fired, red-eye reduction mode, return light detected"},
          {73, "Flash fired, compulsory flash mode, red-eye"},
          {77, "Flash fired, compulsory flash mode, red-eye, return light not detected"},
          {79, "Flash fired, Compulsory flash mode, red-eye, return light detected"},
          {89, "Flash fired, auto flash mode, red-eye"}, {93, "Flash fired, auto mode, red-eye, return light not detected"},
          {95, "Flash fired, auto mode, red-eye, return light detected"})
FNRY_LIST(kColorSpace, {1, "sRGB"}, {-1, "uncalibred"})
FNRY_LIST(kSensing, {1, "not defined"}, {2, "One-chip color area sensor"}, {3, "Two-chip color area sensor"},
          {4, "Three-chip color area sensor"}, {5, "Color sequential area sensor"}, {7, "Trilinear sensor"},
          {8, "Color sequential linear sensor"})
FNRY_LIST(kFileSource, {3, "DSC - Digital still camera"})
FNRY_LIST(kSceneType, {1, "A directly photographed image"})
FNRY_LIST(kCustomRendered, {0, "Normal process"}, {1, "Custom process"})
FNRY_LIST(kExposureMode, {0, "Auto"}, {1, "Manual"}, {2, "Bracket"})
FNRY_LIST(kWhiteBalance, {0, "Auto"}, {1, "Manual"})
FNRY_LIST(kSceneCapture, {0, "Standard"}, {1, "Landscape"}, {2, "Portrait"}, {3, "Night scene"})
FNRY_LIST(kGain, {0, "None"}, {1, "Low gain up"}, {2, "High gain up"}, {3, "Low gain down"}, {4, "High gain down"})
FNRY_LIST(kSoftHard, {0, "Normal"}, {1, "Soft"}, {2, "Hard"})
FNRY_LIST(kSaturation, {0, "Normal"}, {1, "Low saturation"}, {2, "High saturation"})
FNRY_LIST(kDistanceRange, {0, "unknown"}, {1, "Macro"}, {2, "Close view"}, {3, "Distant view"})
#undef FNRY_LIST

struct TagRow {
  uint16_t tag;
  // A Special, or 0 for plain formatting. It has no effect in a row that has a slot or a name
  // list, since DumpExifIfd tests those first.
  int special;
  // Index into kUnitNames, so it must stay within 0 to 8.
  int unit;
  const NameList* names;
  // Null in the rows with a slot, which normally print nothing; DumpExifIfd puts an empty label in
  // its place.
  const char* label;
  int slot;  // 1-5: the value is kept, not shown
};

// The rows are not in tag order (0x011C stands before 0x010E), so a lookup has to scan and cannot
// bisect. Two rows share slot 4, which is harmless as long as each IFD is dumped into its own
// ExifSlots.
constexpr TagRow kExifTagTable[] = {
    {0x0007, 0, 0, nullptr, "Firmware Version", 0},
    {0x0008, 0, 0, nullptr, "Image number", 0},
    {0x0009, 0, 0, nullptr, "Owner name", 0},
    {0x000C, 0, 0, nullptr, "Camera serial number", 0},
    {0x0100, 0, 4, nullptr, "Image Width", 0},
    {0x0101, 0, 4, nullptr, "Image Height", 0},
    {0x0102, 0, 3, nullptr, "Bits per colors", 0},
    {0x0103, 0, 0, &kCompression, "Compression", 0},
    {0x0106, 0, 0, &kPhotometric, "Photometric interpret.", 0},
    {0x011C, 0, 0, nullptr, "Planar configuration", 0},
    {0x010E, 0, 0, nullptr, "Image description", 0},
    {0x010F, 0, 0, nullptr, "Maker", 0},
    {0x0110, 0, 0, nullptr, "Model", 0},
    {0x0111, 0, 0, nullptr, nullptr, 2},
    {0x0112, 0, 0, &kOrientation, "Orientation", 0},
    {0x0115, 0, 0, nullptr, "Samples per pixel", 0},
    {0x0116, 0, 0, nullptr, "ROWS_PER_STRIP", 0},
    {0x0117, 0, 0, nullptr, "STRIP_BYTE_COUNTS", 0},
    {0x011A, 0, 0, nullptr, "X Resolution", 0},
    {0x011B, 0, 0, nullptr, "Y Resolution", 0},
    {0x0128, 0, 0, &kResUnit, "Resolution unit", 0},
    {0x0131, 0, 0, nullptr, "Software", 0},
    {0x0132, 0, 0, nullptr, "DateTime", 0},
    {0x013E, 0, 0, nullptr, "White point", 0},
    {0x013F, 0, 0, nullptr, "Primary Chromaticities", 0},
    {0x0201, 0, 0, nullptr, nullptr, 4},
    {0x0202, 0, 0, nullptr, nullptr, 5},
    {0x0211, 0, 0, nullptr, "YCBCR_Coefficients", 0},
    {0x0212, 0, 0, nullptr, "YCbCr sub Sampling", 0},
    {0x0213, 0, 0, &kYCbCrPos, "YCbCr_Positioning", 0},
    {0x0214, 0, 0, nullptr, "Reference Black White", 0},
    {0x8298, 0, 0, nullptr, "Copyright", 0},
    {0x829A, kExposureTime, 5, nullptr, "Exposure time", 0},
    {0x829D, 0, 0, nullptr, "Fnumber", 0},
    {0x8769, 0, 0, nullptr, nullptr, 1},
    {0x8822, 0, 0, &kExposureProgram, "Exposure program", 0},
    {0x8825, 0, 0, nullptr, nullptr, 3},
    {0x8827, 0, 0, nullptr, "Iso speed rating", 0},
    {0x9000, 0, 0, nullptr, "EXIF Version", 0},
    {0x9003, 0, 0, nullptr, "Org. dateTime", 0},
    {0x9004, 0, 0, nullptr, "Digit. dateTime", 0},
    {0x9101, 0, 0, &kComponents, "Component config.", 0},
    {0x9102, 0, 6, nullptr, "Compressed BPP", 0},
    {0x9201, kShutterSpeed, 5, nullptr, "Shutter speed", 0},
    {0x9202, kAperture, 0, nullptr, "Aperture", 0},
    {0x9203, 0, 0, &kFl, "Brightness", 0},
    {0x9204, 0, 0, &kFl, "Exposure bias", 0},
    {0x9205, kAperture, 0, nullptr, "Max aperture", 0},
    {0x9206, 0, 8, nullptr, "Subject distance", 0},
    {0x9207, 0, 0, &kMetering, "Metering mode", 0},
    {0x9208, 0, 0, &kLightSource, "Light source", 0},
    {0x9209, 0, 0, &kFlash, "Flash", 0},
    {0x920A, kFocalLength, 1, nullptr, "Focal length", 0},
    {0x927C, kMakerNote, 0, nullptr, "Maker note", 0},
    {0x9286, 0, 0, nullptr, "User comment", 0},
    {0xA000, 0, 0, nullptr, "FlashPix Version", 0},
    {0xA001, 0, 0, &kColorSpace, "Color space", 0},
    {0xA002, 0, 0, nullptr, "EXIF image width", 0},
    {0xA003, 0, 0, nullptr, "EXIF image height", 0},
    {0xA004, 0, 0, nullptr, "Related sound file", 0},
    {0xA005, 0, 0, nullptr, nullptr, 4},
    {0xA20E, 0, 0, nullptr, "FocalPlane X Res", 0},
    {0xA20F, 0, 0, nullptr, "FocalPlane Y Res", 0},
    {0xA210, 0, 0, &kResUnit, "FocalPlane Res unit", 0},
    {0xA215, 0, 0, nullptr, "Exposure index", 0},
    {0xA217, 0, 0, &kSensing, "Sensing methode", 0},
    {0xA300, 0, 0, &kFileSource, "File source", 0},
    {0xA301, 0, 0, &kSceneType, "Scene type", 0},
    {0xA401, 0, 0, &kCustomRendered, "Custom rendered", 0},
    {0xA402, 0, 0, &kExposureMode, "Exposure mode", 0},
    {0xA403, 0, 0, &kWhiteBalance, "White balance", 0},
    {0xA404, 0, 0, nullptr, "Digital zoom ratio", 0},
    {0xA405, 0, 0, nullptr, "Focal length 35mm film", 0},
    {0xA406, 0, 0, &kSceneCapture, "Scene capture type", 0},
    {0xA407, 0, 0, &kGain, "Gain control", 0},
    {0xA408, 0, 0, &kSoftHard, "Contrast", 0},
    {0xA409, 0, 0, &kSaturation, "Saturation", 0},
    {0xA40A, 0, 0, &kSoftHard, "Sharpness", 0},
    {0xA40B, 0, 0, nullptr, "Device setting", 0},
    {0xA40C, 0, 0, &kDistanceRange, "Subject distance", 0},
};

// Indexed by TagRow::unit; new units go at the end, or the numbers in the tag table point at the
// wrong text. Trailing blanks do not show, since the finished value is stripped.
constexpr const char* kUnitNames[] = {"", "mm", "inch", "bits", "pixels", "seconds", "bits/pixel ", "pixel/inch ",
                                      "meters"};
// Sizes of the TIFF types, looked up by the type's low 4 bits.
constexpr uint32_t kTypeSizes[16] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 0, 0, 0};
// ReadForList's answer for a type it cannot read. NamedValues compares no name with it.
constexpr int kNoListValue = INT32_MIN;

// Null for a tag the table lacks; DumpExifIfd then skips the entry.
const TagRow* FindTag(uint16_t tag) {
  for (const TagRow& row : kExifTagTable)
    if (row.tag == tag) return &row;
  return nullptr;
}

// Formats short pieces only: anything beyond 63 characters is cut. snprintf returns the length it
// wanted to write, which can exceed the buffer, hence the clamp; an encoding error (negative)
// gives an empty string.
std::string Printf(const char* format, auto... args) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer, n < 0 ? 0 : std::min<size_t>(n, sizeof buffer - 1));
}

// "%g" and "%.Ng" without the process's LC_NUMERIC (a GUI sets it to the user's).
std::string FormatG(double v, int precision = 6) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, precision);
  return std::string(buffer, r.ptr);
}

// A TIFF rational is two 32-bit numbers, numerator first. A zero denominator answers DBL_MAX
// instead of dividing, and callers have to cope with that huge value. For the signed type both
// halves are reinterpreted, so the bits 0xFFFFFFFF count as -1.
double Quotient(const TiffBytes& t, uint64_t at, bool isSigned) {
  const uint32_t n = t.U32(at), d = t.U32(at + 4);
  if (d == 0) return DBL_MAX;
  return isSigned ? double(int32_t(n)) / double(int32_t(d)) : double(n) / double(d);
}

// Reduces one element to an int that can be compared with a name list. Rationals get 0.5 added
// before the cast, so 2/3 becomes 1.
int ReadForList(const TiffBytes& t, uint64_t at, int type) {
  switch (type) {
    case 1: case 7: return t.Fits(at, 1) ? *t.At(at) : 0;
    case 3: return t.U16(at);
    case 4: case 9: return int32_t(t.U32(at));
    case 5: case 10: return int(Quotient(t, at, type == 10) + 0.5);
    case 6: return t.Fits(at, 1) ? int8_t(*t.At(at)) : 0;
    case 8: return int16_t(t.U16(at));
    default: return kNoListValue;
  }
}

// Joins the names of all elements without a separator of its own. The four component bytes 1, 2,
// 3, 0 therefore read "YCbCr": the name of 0 is empty, yet not null, so it adds nothing and does
// not fall through to the number.
std::string NamedValues(const TiffBytes& t, uint64_t at, int type, uint32_t count, const NameList& list) {
  std::string out;
  const uint32_t size = kTypeSizes[type & 15];
  for (uint32_t i = 0; i < count; ++i) {
    const int v = ReadForList(t, at + uint64_t{i} * size, type);
    const char* text = nullptr;
    for (size_t k = 0; k < list.count; ++k)
      if (v != kNoListValue && list.names[k].value == v) text = list.names[k].text;
    if (text) out += text;
    else if (list.fallback) out += list.fallback;
    else out += Printf(" %d ", v);
    // A type of size 0 passes the caller's range check with any count, so the count is no bound
    // here. Without this stop a damaged entry could loop billions of times.
    if (size == 0) break;
  }
  return out;
}

// Expects that the caller has checked `count` elements of this type to lie inside the block,
// because the byte loops dereference At without a test. Of 32-bit integers and rationals only the
// first element is shown, whatever the count.
std::string PlainValue(const TiffBytes& t, uint64_t at, int type, uint32_t count, const std::string& unit) {
  std::string out;
  switch (type) {
    case 1: case 6:
      for (uint32_t i = 0; i < count; ++i) out += Printf("%d ", type == 1 ? int(*t.At(at + i)) : int(int8_t(*t.At(at + i))));
      return out + unit;
    case 2: case 7:
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t c = *t.At(at + i);
        // Keeps printable ASCII only. This drops the terminating NUL of a string as well as line
        // breaks, which would spoil the one-line rows, and bytes from 0x7F up.
        if (c >= 0x20 && c < 0x7F) out += char(c);
      }
      return out + " " + unit;
    case 3: case 8:
      for (uint32_t i = 0; i < count; ++i)
        out += Printf("%d ", type == 3 ? int(t.U16(at + 2 * i)) : int(int16_t(t.U16(at + 2 * i))));
      return out + unit;
    case 4: return Printf("%u ", t.U32(at)) + unit;
    case 9: return Printf("%d ", int32_t(t.U32(at))) + unit;
    case 5: case 10: return FormatG(Quotient(t, at, type == 10)) + " " + unit;
    default: return Printf("format error %04X", type);
  }
}

// The formatters end in a blank when there is no unit. Stripping it also empties a value made of
// blanks alone, which DumpExifIfd then leaves out.
void StripTrailingSpace(std::string& s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
}

}  // namespace

double RoundSignificant(double x, int n) {
  // Zero and non-finite numbers have no leading digit for log10 to find, so they go back as they
  // are.
  if (x == 0 || !std::isfinite(x)) return x;
  // The place value of the last digit kept. For 1234 and n = 2 the exponent is 3 + 1 - 2 = 2, so b
  // is 100; 12.34 + 0.5 truncates to 12 and the result is 1200. Halves go away from zero, as the
  // sign is put back at the end.
  const double b = std::pow(10.0, std::floor(std::log10(std::fabs(x))) + 1 - n);
  return std::copysign(std::trunc(std::fabs(x) / b + 0.5) * b, x);
}

// An IFD is a 16-bit entry count, 12-byte entries (tag at 0, type at 2, count at 4, value or
// offset at 8) and the offset of the next IFD. Output is collected entry by entry, so a damaged
// IFD still yields what was read before the damage.
std::string DumpExifIfd(const TiffBytes& t, ExifRowList* list, ExifSlots* slots, uint32_t ifdOffset, int group,
                        int makerNoteDepth) {
  // Cleared before the first early return, so a caller reads 0, meaning absent, for whatever was
  // not found.
  if (slots) *slots = ExifSlots{};
  std::string text;
  // Offset 0 is the TIFF header itself and can hold no IFD, which frees it to mean IFD0, whose
  // offset stands at byte 4 of the header.
  const uint64_t ifd = ifdOffset ? ifdOffset : t.U32(4);
  if (!t.Fits(ifd, 2)) return text;
  const uint16_t entries = t.U16(ifd);
  uint16_t i = 0;
  for (; i < entries; ++i) {
    // Entry 3 of an IFD at offset 8 starts at 8 + 2 + 36 = 46. The sum is done in 64 bits so that
    // an offset near 4 GiB cannot wrap back into the block.
    const uint64_t e = ifd + 2 + uint64_t{i} * 12;
    if (!t.Fits(e, 12)) break;
    const uint16_t tag = t.U16(e);
    const int type = t.U16(e + 2);
    const uint32_t count = t.U32(e + 4);
    // Also 64 bits wide: 0x40000000 elements of 4 bytes would wrap to 0 in 32 bits and pass the
    // range check.
    const uint64_t size = uint64_t{count} * kTypeSizes[type & 15];
    // Values of up to 4 bytes sit in the entry itself, longer ones at the offset it holds. Two
    // shorts are inline; one rational, 8 bytes, is not.
    const uint64_t at = size > 4 ? t.U32(e + 8) : e + 8;
    // A value outside the block ends the whole IFD. The next-IFD slot then stays 0, so
    // ExifInfoWriter looks for no thumbnail after a damaged IFD0.
    if (!t.Fits(at, size)) return text;
    const TagRow* row = FindTag(tag);
    if (!row) continue;
    const std::string unit = kUnitNames[row->unit];
    std::string value;
    // A pointer of the right type leaves `value` empty, so it makes no row; only a wrong type
    // becomes visible, as a format error. The slot is set to 0 in that case.
    if (row->slot) {
      uint32_t v = 0;
      if (type == 3 || type == 8) v = t.U16(at);
      else if (type == 4 || type == 9) v = t.U32(at);
      else value = Printf("format error %04x", type);
      if (slots) slots->value[row->slot] = v;
    } else if (row->names) {
      value = NamedValues(t, at, type, count, *row->names);
    } else {
      // The sum selects a formula only together with the type it can read. An exposure time stored
      // as a short gives 32 + 3 = 35, matches no case and is reported as "format error 0003"; a
      // row without a special reaches PlainValue by the same default.
      switch (row->special + type) {
        case kAperture + 5: {
          // The tag holds the APEX value Av, and the f-number is 2^(Av/2). Av = 5 gives 5.657,
          // rounded to 5.7 and shown as F5.7; with two digits in FormatG, Av = 7 (11.3) shows as
          // F11.
          const double f = std::exp(Quotient(t, at, false) * std::log(2.0) * 0.5);
          value = "F" + FormatG(std::trunc(f * 10 + 0.5) / 10, 2) + unit;
          break;
        }
        case kExposureTime + 5: value = Printf("1/%u ", t.U32(at + 4)) + unit; break;
        case kShutterSpeed + 10: {
          // APEX again: the time is 2^-Tv seconds. Tv = 7 gives 1/128, whose inverse rounds to 130
          // and shows as 1/130. Tv = 1.5 gives 0.3536, whose inverse rounds to 2.8, not a whole
          // number, so the decimal form is used.
          const double tv = std::exp(-Quotient(t, at, true) * std::log(2.0));
          // A zero denominator makes Quotient answer DBL_MAX and `tv` underflow to 0; the test
          // avoids dividing by it. The upper bound on `r` in the next test keeps the cast to int
          // in range.
          const double r = tv > 0 ? RoundSignificant(1 / tv, 2) : 0;
          if (tv > 0 && tv <= 0.5 && r == std::trunc(r) && r < 2147483647.0) value = Printf("1/%d ", int(r));
          else value = FormatG(tv, 4);
          value += unit;
          break;
        }
        // With a list the nested call adds its rows itself, as group 6, and returns no text, so
        // the note gets no row of its own. Without one, the nested text becomes the value behind
        // the label. It passes null slots, so pointers inside the note cannot overwrite those of
        // the IFD around it.
        case kMakerNote + 7:
          // A maker note that looks like an IFD is shown as one; one inside it is not
          // followed, since it may point back at itself.
          if (makerNoteDepth == 0 && size >= 2 && t.U16(at) <= 15)
            value = DumpExifIfd(t, list, nullptr, uint32_t(at), 6, makerNoteDepth + 1);
          break;
        case kFocalLength + 5: value = FormatG(RoundSignificant(Quotient(t, at, false), 4)) + " " + unit; break;
        default:
          value = row->special ? Printf("format error %04X", type) : PlainValue(t, at, type, count, unit);
      }
    }
    StripTrailingSpace(value);
    if (value.empty()) continue;
    const char* label = row->label ? row->label : "";
    if (list) list->push_back({label, value, group});
    else text += Printf("  %-24.24s", label) + value + "\n";
  }
  // The four bytes behind the last entry hold the next IFD's offset, 0 at the end of the chain.
  // After IFD0 this leads to the thumbnail IFD.
  if (slots) slots->value[0] = t.U32(ifd + 2 + uint64_t{entries} * 12);
  if (!list) text += "\n";
  return text;
}

// Walks segment by segment from behind the SOI marker. The payload returned is a view into `jpeg`
// and lasts only as long as that buffer.
std::optional<JpegSegment> FindJpegSegmentInSet(std::span<const uint8_t> jpeg, std::span<const uint8_t> markers) {
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size()) {
    if (jpeg[pos] != 0xFF) return std::nullopt;
    const uint8_t marker = jpeg[pos + 1];
    // Start of scan and end of image: compressed data follows the first, where bytes no longer
    // form a chain of segments.
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    const size_t length = ReadU16BE(&jpeg[pos + 2]);
    // The length counts its own two bytes but not the marker. Testing for less than 2 first, and
    // the loop condition, keep both subtractions from wrapping. A length of 16 means 14 payload
    // bytes and a step of 18 to the next marker.
    if (length < 2 || length - 2 > jpeg.size() - pos - 4) return std::nullopt;
    for (uint8_t m : markers)
      if (m == marker) return JpegSegment{marker, jpeg.subspan(pos + 4, length - 2)};
    pos += 2 + length;
  }
  return std::nullopt;
}

// Copies, so the result may outlive the JPEG buffer. A segment without payload gives an empty
// vector, which differs from nullopt for no segment.
std::optional<std::vector<uint8_t>> ReadJpegSegment(std::span<const uint8_t> jpeg, uint8_t marker) {
  const auto segment = FindJpegSegmentInSet(jpeg, std::span<const uint8_t>(&marker, 1));
  if (!segment) return std::nullopt;
  return std::vector<uint8_t>(segment->payload.begin(), segment->payload.end());
}

// The size test comes first and makes reading byte 6 valid. On false both outputs are left
// untouched; on true `tiff` is a view into `payload`. It starts behind the 6-byte prefix because
// TIFF offsets count from the byte order mark.
bool CheckExifHeader(std::span<const uint8_t> payload, std::span<const uint8_t>& tiff, bool& littleEndian) {
  if (payload.size() <= 30 || std::string_view(reinterpret_cast<const char*>(payload.data()), 5) !=
                                  std::string_view("Exif\0", 5))
    return false;
  if (payload[6] != 'I' && payload[6] != 'M') return false;
  littleEndian = payload[6] == 'I';
  tiff = payload.subspan(6);
  return true;
}

std::string JpegFrameSizeText(std::span<const uint8_t> jpeg) {
  // The range 0xC0 to 0xCF without 0xC4, 0xC8 and 0xCC, which are Huffman tables, a reserved code
  // and arithmetic coding conditions rather than frame headers.
  static constexpr uint8_t kSofMarkerSet[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7,
                                              0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF};
  const auto sof = FindJpegSegmentInSet(jpeg, kSofMarkerSet);
  // A frame header starts with the sample precision (1 byte), height (2), width (2) and component
  // count (1), hence the six bytes. Height comes before width, so the two are swapped for the
  // text.
  if (!sof || sof->payload.size() < 6) return {};
  const uint8_t* p = sof->payload.data();
  return Printf("%d x %d pixels, %d x %d bits color", int(ReadU16BE(p + 3)), int(ReadU16BE(p + 1)), int(p[5]),
                int(p[0]));
}

std::string ExifInfoWriter(std::span<const uint8_t> jpeg, ExifRowList* list) {
  // This copy must outlive `tiffSpan` and `tiff`, which both point into it.
  auto app1 = ReadJpegSegment(jpeg, 0xE1);
  std::span<const uint8_t> tiffSpan;
  bool little = false;
  if (!app1 || !CheckExifHeader(*app1, tiffSpan, little)) return {};
  // The payload is our own copy; the reader never writes through it.
  const TiffBytes tiff(const_cast<uint8_t*>(tiffSpan.data()), tiffSpan.size(), little);
  // Each IFD keeps its own slots: the EXIF IFD's interoperability pointer must not be
  // taken for the thumbnail, nor its next-IFD field for IFD1.
  ExifSlots ifd0, exif, thumb;
  std::string text = DumpExifIfd(tiff, list, &ifd0, 0, 3);
  // The test for 0 matters: DumpExifIfd takes offset 0 as IFD0 and would dump that a second time.
  // The same holds for the next-IFD offset below.
  if (ifd0.value[1]) text += DumpExifIfd(tiff, list, &exif, ifd0.value[1], 4);
  if (ifd0.value[0]) {
    if (list) list->push_back({" ", "=== Thombnail ===", 5});
    else text += "=== Thombnail ===\n";
    text += DumpExifIfd(tiff, list, &thumb, ifd0.value[0], 5);
    // The thumbnail's bytes are taken only where they lie inside the block.
    if (tiff.Fits(thumb.value[4], thumb.value[5]) && thumb.value[5] > 0) {
      // Thumbnail offsets count from the TIFF header, so the cut is made in `tiffSpan` and not in
      // the JPEG.
      const std::string size = JpegFrameSizeText(tiffSpan.subspan(thumb.value[4], thumb.value[5]));
      if (!size.empty()) {
        if (list) list->push_back({"Thombnail size", size, 5});
        else text += "Thombnail size   " + size + "\n";
      }
    }
  }
  return list ? std::string() : text;
}

}  // namespace imaging
