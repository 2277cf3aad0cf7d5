// The settings the effects step reads, with their start values.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/kit/image.h"

namespace imaging {

// Font of a watermark text (the fields the kit's text drawing uses).
struct WatermarkFont {
  int height = -19;  // negative: character height in pixels
  int weight = 400;
  bool italic = false;
  std::string face = "Arial";
};

enum WatermarkPosition : int {
  kTopLeft = 0, kTopCenter, kTopRight, kCenter, kBottomLeft, kBottomCenter, kBottomRight,
};

struct WatermarkSettings {
  std::string text;       // UTF-8, lines separated by CR LF
  int alignment = 0;
  std::string imagePath;  // logo picture
  WatermarkFont font;
  int fontSize = 14;
  imgkit::Color textColor{0, 0, 0, 255};
  uint8_t transparency = 70;
  bool useBackground = false;
  imgkit::Color backgroundColor{255, 255, 255, 255};
  int position = kBottomLeft;
  int offsetX = 0;
  int offsetY = 0;
};

// Start values of the logo record.
inline WatermarkSettings LogoWatermarkDefaults() {
  WatermarkSettings s;
  s.font = WatermarkFont{0, 0, false, ""};
  s.fontSize = 0;
  s.transparency = 20;
  s.backgroundColor = imgkit::Color{0, 0, 0, 255};
  s.position = kBottomRight;
  return s;
}

struct EffectSettings {
  bool autoRotate = false;
  int32_t rotateAngle = 0;
  bool flipVertical = false;
  bool mirrorHorizontal = false;
  uint16_t freeAngle = 0;
  int32_t freeAngleInterpolation = imgkit::kBicubicA075;
  int32_t freeAngleOverflow = imgkit::kOverflowRepeat;
  int32_t freeAngleKeepSize = 0;
  int32_t freeAngleFill = 0;
  bool grayscale = false;
  bool normalize = false;
  WatermarkSettings textWatermark;
  WatermarkSettings logoWatermark = LogoWatermarkDefaults();
};

}  // namespace imaging
