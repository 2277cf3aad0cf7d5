// Option reading and the small text helpers of the converter.
#include "imaging/converter_options.h"

#include <cctype>
#include <limits>

namespace imaging {

// Turns the converter's option texts into usable values and hands output settings to a picture.
// Read keeps each value as text; the paths are unquoted when InputPath or OutputFolder is called,
// and numbers and colours are parsed later by ReadInteger and ParseHexBytes, which report no
// errors but fall back to 0 or to fewer bytes. ApplyOutputSettings only stores values in the
// picture, so it has to run before the Save they are meant for.
void ApplyOutputSettings(imgkit::Image& image, const OutputFormatSettings& output) {
  image.SetJpegQuality(output.jpegQuality);
  image.SetCodecOption(output.tiffCompression, imgkit::kFormatTiff);
  image.SetCodecOption(output.gifCompression, imgkit::kFormatGif);
  image.SetCodecOption(output.jpegFlags, imgkit::kFormatJpeg);
  image.SetCodecOption(output.pngInterlace, imgkit::kFormatPng);
  image.SetXDPI(output.xDpi);
  image.SetYDPI(output.yDpi);
}

ConverterOptions ConverterOptions::Read(
    const std::function<bool(const std::string&)>& has,
    const std::function<std::string(const std::string&, const std::string&)>& valueOr) {
  ConverterOptions o;
  o.in = valueOr("-in", "");
  o.out = valueOr("-out", "");
  o.outformat = valueOr("-outformat", "");
  o.suffix = valueOr("-suffix", "");
  o.w = valueOr("-w", "0");
  o.h = valueOr("-h", "0");
  o.interpolation = valueOr("-interpolation", "5");
  // Empty text reads as 0 in ReadInteger, so without both -cw and -ch no canvas is used.
  o.cw = valueOr("-cw", "");
  o.ch = valueOr("-ch", "");
  o.cc = valueOr("-cc", "#ffffff");
  o.aspect = has("-aspect");
  o.heightPriority = has("-heightPriority");
  o.switchSides = has("-switchSides");
  o.smartCrop = has("-smartCrop");
  o.notSmaller = has("-notSmaller");
  return o;
}

std::string ConverterOptions::InputPath() const { return unquotePaths ? UnquoteAndTrim(in) : in; }

std::string ConverterOptions::OutputFolder() const { return unquotePaths ? UnquoteAndTrim(out) : out; }

std::string UnquoteAndTrim(std::string_view text) {
  // Quotes go before white space: a quote behind a leading blank is not at the front and stays. A
  // lone quote is taken here, which leaves nothing for the next line.
  if (!text.empty() && text.front() == '"') text.remove_prefix(1);
  if (!text.empty() && text.back() == '"') text.remove_suffix(1);
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::vector<uint8_t> ParseHexBytes(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  // Works on whole pairs: "ff8" gives the single byte 255.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

int32_t ReadInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Checking after each digit keeps v far from 64-bit overflow. The limit is one higher for a
    // negative number, so "-3000000000" becomes -2147483648.
    if (v > std::numeric_limits<int32_t>::max()) {
      v = std::numeric_limits<int32_t>::max() + int64_t{negative};
      break;
    }
  }
  return static_cast<int32_t>(negative ? -v : v);
}

}  // namespace imaging
