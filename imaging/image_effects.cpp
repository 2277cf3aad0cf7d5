// Effects step.
#include "imaging/image_effects.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/image_type.h"

namespace imaging {
namespace {

imgkit::TextInfo TextInfoFor(const WatermarkFont& font) {
  imgkit::TextInfo info;
  info.fontFace = font.face.empty() ? "Arial" : font.face;
  info.fontHeight = font.height;
  info.fontWeight = font.weight;
  info.italic = font.italic;
  return info;
}

void ApplyOrientation(imgkit::Image& image, const EffectSettings& s) {
  if (s.autoRotate) {
    switch (image.exifOrientation) {
      case 2: (void)image.Mirror(); break;  // best-effort
      case 3: (void)image.Rotate180(); break;  // best-effort
      case 4: (void)image.Flip(); break;  // best-effort
      case 5:  // best-effort
        (void)image.RotateRight();
        (void)image.Mirror();
        break;
      case 6: (void)image.RotateRight(); break;  // best-effort
      case 7:  // best-effort
        (void)image.RotateLeft();
        (void)image.Mirror();
        break;
      case 8: (void)image.RotateLeft(); break;  // best-effort
      default: break;
    }
    return;
  }
  const int64_t a = s.rotateAngle;
  // Whole turns change nothing, so only the remainder of four quarter turns is made.
  if (a > 0) {
    const int64_t turns = (a + 89) / 90;
    for (int64_t i = 0; i < turns % 4; ++i) (void)image.RotateRight();  // best-effort
    if (a % 90 != 0) (void)image.RotateLeft();  // best-effort
  } else if (a < 0) {
    const int64_t turns = (-a + 89) / 90;
    for (int64_t i = 0; i < turns % 4; ++i) (void)image.RotateLeft();  // best-effort
  }
  if (s.flipVertical) (void)image.Flip();  // best-effort
  if (s.mirrorHorizontal) (void)image.Mirror();  // best-effort
  if (s.freeAngle != 0) {
    imgkit::Color fill;
    const imgkit::Color* fillPtr = nullptr;
    if (s.freeAngleFill == 0) {
      fill = image.GetPixelColor(0, 0);
      fillPtr = &fill;
    } else if (s.freeAngleFill == 1) {
      fill = imgkit::Color{0, 0, 0, 0};
      fillPtr = &fill;
    }
    // best-effort
    (void)image.Rotate2(static_cast<float>(s.freeAngle), s.freeAngleInterpolation, s.freeAngleOverflow, fillPtr,
                        true, s.freeAngleKeepSize != 0);
  }
}

void DrawTextWatermark(imgkit::Image& image, const WatermarkSettings& wm, double scaleY) {
  int tw = 0, th = 0;
  MeasureWatermarkText(wm.text, wm.font, tw, th);
  int x = 0, y = 0;
  TextPosition(wm.position, tw, th, image.Width(), image.Height(), x, y);
  x += wm.offsetX;
  y += wm.offsetY;
  imgkit::TextInfo info = TextInfoFor(wm.font);
  info.text = wm.text.substr(0, 4095);
  if (scaleY < 1) info.fontHeight = static_cast<int>(info.fontHeight * scaleY);
  info.textColor = wm.textColor;
  info.alignment = wm.alignment;
  info.smooth = false;
  info.opaque = wm.useBackground;
  info.backgroundColor = wm.backgroundColor;
  info.backgroundOpacity = static_cast<float>(wm.transparency) / 100.0f;
  (void)image.DrawStringEx(x, y, info, true);  // best-effort
}

void DrawLogoWatermark(imgkit::Image& image, const WatermarkSettings& wm, double sx, double sy) {
  imgkit::Image logo;
  if (!logo.Load(wm.imagePath, ImageTypeFromExtension(wm.imagePath))) return;
  int ox = 0, oy = 0;
  LogoOffsets(wm.position, logo.Width(), logo.Height(), image.Width(), image.Height(), sx, sy, wm.offsetX,
              wm.offsetY, ox, oy);
  if (!logo.AlphaCreate()) return;
  logo.AlphaSet(static_cast<uint8_t>(255 - wm.transparency * 255 / 100));
  if (sx != 1 && sy != 1) {
    // best-effort
    (void)logo.Resample(static_cast<int>(logo.Width() * sx), static_cast<int>(logo.Height() * sy), 1);
  }
  image.Mix(logo, 9, ox, oy, false);
}

}  // namespace

bool IsGrayColor(imgkit::Color c) { return c.r == c.g && c.g == c.b; }
bool IsBlackColor(imgkit::Color c) { return c.r == 0 && c.g == 0 && c.b == 0; }

void TextPosition(int position, int tw, int th, int W, int H, int& x, int& y) {
  if (position <= 2) y = th;
  else if (position == 3) y = H / 2 + th / 2;
  else y = H;
  if (position == 0 || position == 4) x = 0;
  else if (position == 2 || position == 6) x = W - tw;
  else x = W / 2 - tw / 2;
}

void LogoOffsets(int position, int lw, int lh, int W, int H, double sx, double sy, int offsetX, int offsetY,
                 int& ox, int& oy) {
  double dy, dx;
  if (position <= 2) dy = lh * sy - H;
  else if (position == 3) dy = lh * sy * 0.5 - H / 2;
  else dy = 0;
  if (position == 0 || position == 4) dx = 0;
  else if (position == 2 || position == 6) dx = lw * sx - W;
  else dx = lw * sx * 0.5 - W / 2;
  ox = static_cast<int>(dx - offsetX * sx);
  oy = static_cast<int>(dy - offsetY * sy);
}

bool MeasureWatermarkText(const std::string& text, const WatermarkFont& font, int& width, int& height) {
  // Lines end at CR; a LF after it stays at the start of the next line.
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\r') lines.emplace_back();
    else lines.back().push_back(c);
  }
  size_t longest = 0;
  for (size_t i = 1; i < lines.size(); ++i)
    if (lines[i].size() > lines[longest].size()) longest = i;
  const imgkit::TextInfo info = TextInfoFor(font);
  int lineWidth = 0, lineHeight = 0, ignored = 0;
  if (!imgkit::Image::MeasureText(info, lines[longest], lineWidth, ignored) ||
      !imgkit::Image::MeasureText(info, "Ag", ignored, lineHeight)) {
    width = height = 0;
    return false;
  }
  width = lineWidth;
  height = (static_cast<int>(lines.size()) + 2) * lineHeight;
  return true;
}

bool EffectsIndependentOfScale(const EffectSettings& s) {
  return !s.autoRotate && s.rotateAngle == 0 && s.freeAngle == 0 && !s.normalize && s.textWatermark.text.empty() &&
         s.logoWatermark.imagePath.empty();
}

void ApplyImageEffects(imgkit::Image& image, const EffectSettings& s, double scaleX, double scaleY) {
  if (!image.IsValid()) return;
  ApplyOrientation(image, s);
  if (s.grayscale) (void)image.GrayScale();  // best-effort
  if (s.normalize) (void)image.HistogramStretch(0);  // best-effort
  const WatermarkSettings& text = s.textWatermark;
  if (!(IsGrayColor(text.textColor) && IsGrayColor(text.backgroundColor)) && image.Bpp() <= 8 &&
      image.Type() != imgkit::kFormatGif) {
    (void)image.IncreaseBpp(24);  // best-effort
  }
  if (!text.text.empty()) DrawTextWatermark(image, text, scaleY);
  const WatermarkSettings& logo = s.logoWatermark;
  if (!logo.imagePath.empty() && ImageTypeFromExtension(logo.imagePath) != 0)
    DrawLogoWatermark(image, logo, scaleX, scaleY);
}

}  // namespace imaging
