// What the command-line converter reads: its options and the output format settings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/kit/image.h"

namespace imaging {

// The converter's options as the command-line option map gives them (values unparsed).
struct ConverterOptions {
  std::string in, out, outformat, suffix;
  std::string w = "0", h = "0", interpolation = "5", cw, ch, cc = "#ffffff";
  bool aspect = false, heightPriority = false, switchSides = false, smartCrop = false, notSmaller = false;
  // -in and -out lose one pair of quotes and their outer white space; values that come
  // from argv are kept as they are (the shell removed the quotes, and a blank at either
  // end can be part of a name).
  bool unquotePaths = true;

  // -in and -out as the converter uses them.
  std::string InputPath() const;
  std::string OutputFolder() const;

  // Reads every option through the option map's two questions: is it present, and its
  // first value or a default.
  static ConverterOptions Read(const std::function<bool(const std::string&)>& has,
                               const std::function<std::string(const std::string&, const std::string&)>& valueOr);
};

// Output options of the settings record (start values; they are not stored between runs).
struct OutputFormatSettings {
  int jpegQuality = 90;
  uint16_t jpegFlags = 0;        // 0x01 baseline, 0x08 optimise, 0x10 progressive
  uint16_t tiffCompression = 1;  // a TIFF compression code, 0 automatic
  uint16_t gifCompression = 0;   // 0 LZW, 1 none, 2 RLE
  uint16_t pngInterlace = 0;
  uint16_t xDpi = 100;
  uint16_t yDpi = 100;
};

// Hands the output settings to the picture's encoders (quality, codec options, DPI).
void ApplyOutputSettings(imgkit::Image& image, const OutputFormatSettings& output);

// Size and canvas fields that a conversion leaves in the settings record.
struct ConverterSizeSettings {
  bool smartCrop = false, notSmaller = false;
  int32_t newWidth = 0, newHeight = 0, interpolation = 5;
  int32_t canvasWidth = 0, canvasHeight = 0;
  bool useCanvas = false;
  imgkit::Color canvasColor{255, 255, 255, 255};
  bool widthInPercent = false, heightInPercent = false;
};

// Removes one leading double quote, then one trailing one, then white space at both ends.
std::string UnquoteAndTrim(std::string_view text);
// Hex digit pairs to bytes; stops at the first pair that is not two hex digits, and a
// trailing odd digit is ignored.
std::vector<uint8_t> ParseHexBytes(std::string_view text);
// Reads an integer as the C library's atoi does (white space, sign, digits; 0 without
// digits), saturating at the 32-bit range.
int32_t ReadInteger(std::string_view text);

}  // namespace imaging
