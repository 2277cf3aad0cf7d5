// Command-line start-up: dispatch, usage text and the bridge to the picture converter.
#include "app/command_line_start.h"

#include <cstdio>

namespace app {
namespace {

imgkit::Color FromColorRef(ColorRef c) {
  return imgkit::Color{static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
                       static_cast<uint8_t>((c >> 16) & 0xFF), 255};
}

ColorRef ToColorRef(imgkit::Color c) {
  return static_cast<ColorRef>(c.r) | (static_cast<ColorRef>(c.g) << 8) | (static_cast<ColorRef>(c.b) << 16);
}

constexpr const char* kUsage =
    "Usage of command line converter:\n"
    "%1 -in \"inputFile\" -out \"outputFolder\" [options]\n"
    "Where [options] are\n"
    "-w Width:\twidth of the resulting image in pixels\n"
    "-h Height:\theight of the resulting image in pixels\n"
    "-outformat [jpeg|gif|bmp|png|pcx|tif|tga]:\tformat of output image\n"
    "-aspect:\tMaintain original aspect ratio\n"
    "-switchSides:\tSwitch width and height to match long sides\n"
    "-smartCrop:\tSmart cropping\n"
    "-heightPriority:\tPredefine height\n"
    "-notSmaller:\tDo not resize when original size is less then a new one\n"
    "-autorotate:\tAutorotate image using Exif information\n"
    "-grayscale:\tConvert to grayscale\n"
    "-cw Canvas Width:\tEnable the canvas resizing. Width of the canvas for resulting image.\n"
    "-ch Canvas Height:\tEnable the canvas resizing. Height of the canvas for resulting image.\n"
    "-cc Canvas Color:\tEnable the canvas resizing. Color of the canvas (In #RRGGBB format, #FF0000 - Red). "
    "Default value is #FFFFFF - White.\n"
    "-autobalance:\tAuto-balance\n"
    "-interpolation:\tInterpolation mode (1-18, see program help for details)\n"
    "-suffix Suffix:\tRename output file - add a suffix\n"
    "-------------\n"
    "Examples\n"
    "1) %1 -in \"/home/user/in/file.jpg\" -out \"/home/user/results\" -w 1024 -h 768 -aspect -notSmaller\n"
    "2) %1 -in \"/home/user/in/file.jpg\" -out \"/home/user/results\" -aspect -outformat png -autorotate\n"
    "3) %1 -in \"/home/user/in/file.jpg\" -out \"/home/user/results\" -aspect -w 800 -h 600 -cw 800 -ch 600 -cc #FFFFFF\n";

}  // namespace

StartMode ChooseStartMode(const CommandLineOptions& options) {
  if (options.optionCount() == 0) return StartMode::kNormal;
  if (!options.Has("-in") || !options.Has("-out") || options.Has("-help")) return StartMode::kUsage;
  return StartMode::kConvert;
}

std::string UsageText(const std::string& programName) {
  // The name is substituted as text, never used as a format.
  std::string out;
  for (const char* p = kUsage; *p; ++p) {
    if (p[0] == '%' && p[1] == '1') {
      out += programName;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

imaging::ConverterOptions ConverterOptionsFrom(const CommandLineOptions& options) {
  imaging::ConverterOptions o = imaging::ConverterOptions::Read(
      [&](const std::string& name) { return options.Has(name); },
      [&](const std::string& name, const std::string& fallback) { return options.GetValueOr(name, 0, fallback); });
  o.unquotePaths = !options.valuesVerbatim();
  return o;
}

imaging::OutputFormatSettings OutputSettingsFrom(const AppSettings& s) {
  imaging::OutputFormatSettings o;
  o.jpegQuality = s.jpegQuality;
  o.jpegFlags = s.jpegOption;
  o.tiffCompression = s.tiffCompression;
  o.gifCompression = s.gifOption;
  o.pngInterlace = s.pngOption;
  o.xDpi = s.xDpi;
  o.yDpi = s.yDpi;
  return o;
}

imaging::EffectSettings EffectSettingsFrom(const AppSettings& s) {
  imaging::EffectSettings e;
  e.autoRotate = s.autoRotateExif != 0;
  e.rotateAngle = s.rotateAngle;
  e.flipVertical = s.flip != 0;
  e.mirrorHorizontal = s.mirror != 0;
  e.freeAngle = s.freeAngle;
  e.freeAngleInterpolation = s.rotateInterpolation;
  e.freeAngleOverflow = s.overflowMethod;
  e.freeAngleKeepSize = s.keepOriginalSize;
  e.freeAngleFill = s.overflowChoice;
  e.grayscale = s.grayscale != 0;
  e.normalize = s.histogramStretch != 0;
  imaging::WatermarkSettings& t = e.textWatermark;
  t.text = s.watermarkText;
  t.alignment = s.textAlign;
  t.font = imaging::WatermarkFont{s.textFont.height, s.textFont.weight, s.textFont.italic != 0, s.textFont.faceName};
  t.textColor = FromColorRef(s.textColor);
  t.transparency = s.textBackOpacity;
  t.useBackground = s.textOpaque != 0;
  t.backgroundColor = FromColorRef(s.textBackColor);
  t.position = s.textPosition;
  t.offsetX = s.textOffsetX;
  t.offsetY = s.textOffsetY;
  imaging::WatermarkSettings& l = e.logoWatermark;
  l.imagePath = s.logoPath;
  l.transparency = s.logoTransparency;
  l.position = s.logoPosition;
  l.offsetX = s.logoOffsetX;
  l.offsetY = s.logoOffsetY;
  return e;
}

void StoreConverterSizes(const imaging::ConverterSizeSettings& z, AppSettings& s) {
  s.smartCrop = z.smartCrop;
  s.notSmaller = z.notSmaller;
  s.targetWidth = z.newWidth;
  s.targetHeight = z.newHeight;
  s.interpolation = z.interpolation;
  s.canvasWidth = z.canvasWidth;
  s.canvasHeight = z.canvasHeight;
  s.useCanvas = z.useCanvas ? 1 : 0;
  s.canvasColor = ToColorRef(z.canvasColor);
  s.widthInPercent = z.widthInPercent;
  s.heightInPercent = z.heightInPercent;
}

int RunCommandLineConversion(const CommandLineOptions& options, AppSettings& settings) {
  const imaging::ConversionResult result = imaging::RunCommandLineConverter(
      ConverterOptionsFrom(options), OutputSettingsFrom(settings), EffectSettingsFrom(settings));
  StoreConverterSizes(result.written, settings);
  if (!result.warning.empty()) std::fprintf(stderr, "%s\n", result.warning.c_str());
  if (result.ok) return 0;
  std::fprintf(stderr, "%s\n", result.error.c_str());
  return 1;
}

}  // namespace app
