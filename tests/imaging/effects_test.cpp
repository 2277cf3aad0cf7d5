// Effects step: EXIF orientation, quarter turns, colour depth rule, watermark placement.
#include "imaging/image_effects.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/kit/image.h"
#include "testing/temp_folder.h"

namespace {

using imgkit::Color;
using imgkit::Image;

// 3 x 2 picture with six different pixels.
Image Asymmetric() {
  Image image;
  EXPECT_TRUE(image.Create(3, 2, 24));
  // SetPixelColor counts rows from the bottom, hence 1 - y: seen top-down, red is 10, 50, 90 from
  // left to right, and green is 100 in the upper row and 150 in the lower. As every pixel is
  // different, a wrong turn or mirror cannot go unnoticed.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      image.SetPixelColor(x, 1 - y, Color{static_cast<uint8_t>(10 + x * 40), static_cast<uint8_t>(100 + y * 50), 7, 255});
  return image;
}

TEST(ApplyImageEffects, ExifOrientationMapsEveryPixel) {
  // Where top-down output pixel (x, y) comes from in the 3 x 2 source, per orientation.
  struct Case {
    int orientation, w, h;
    // Gives the source pixel for an output pixel, both top-down. For orientation 6, output (0, 0)
    // comes from source (0, 1): the lower-left pixel moves to the upper left, a quarter turn
    // right. Orientations 5 to 8 swap width and height.
    void (*source)(int x, int y, int& sx, int& sy);
  };
  const Case cases[] = {
      {1, 3, 2, [](int x, int y, int& sx, int& sy) { sx = x, sy = y; }},
      {2, 3, 2, [](int x, int y, int& sx, int& sy) { sx = 2 - x, sy = y; }},
      {3, 3, 2, [](int x, int y, int& sx, int& sy) { sx = 2 - x, sy = 1 - y; }},
      {4, 3, 2, [](int x, int y, int& sx, int& sy) { sx = x, sy = 1 - y; }},
      {5, 2, 3, [](int x, int y, int& sx, int& sy) { sx = y, sy = x; }},  // transpose
      {6, 2, 3, [](int x, int y, int& sx, int& sy) { sx = y, sy = 1 - x; }},
      {7, 2, 3, [](int x, int y, int& sx, int& sy) { sx = 2 - y, sy = 1 - x; }},
      {8, 2, 3, [](int x, int y, int& sx, int& sy) { sx = 2 - y, sy = x; }},
  };
  const Image source = Asymmetric();
  imaging::EffectSettings settings;
  settings.autoRotate = true;
  settings.rotateAngle = 90;  // ignored while autoRotate is on
  for (const Case& c : cases) {
    Image image = source;
    image.exifOrientation = c.orientation;
    imaging::ApplyImageEffects(image, settings, 1, 1);
    // The size is asserted first because the loops below read up to c.w and c.h.
    ASSERT_EQ(image.Width(), c.w) << c.orientation;
    ASSERT_EQ(image.Height(), c.h) << c.orientation;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        int sx, sy;
        c.source(x, y, sx, sy);
        ASSERT_EQ(image.GetPixelColorTopDown(x, y), source.GetPixelColorTopDown(sx, sy))
            << "orientation " << c.orientation << " at " << x << "," << y;
      }
  }
}

TEST(ApplyImageEffects, QuarterTurnsFromTheAngle) {
  // The angle is cut to whole quarter turns, and a negative one turns left: 100 gives one turn, 45
  // none, and -90 the same as three to the right. For 2147483647, division by 90 gives 23860929,
  // which leaves 1 after taking out full circles of four.
  const struct {
    int angle, w;  // width afterwards of a 3 x 2 picture
    int rights;    // net quarter turns right
  } cases[] = {{90, 2, 1}, {270, 2, 3}, {-90, 2, 3}, {45, 3, 0}, {100, 2, 1}, {180, 3, 2}, {360, 3, 0}, {2147483647, 2, 1}};
  for (const auto& c : cases) {
    Image image = Asymmetric(), expected = Asymmetric();
    for (int i = 0; i < c.rights; ++i) EXPECT_TRUE(expected.RotateRight());
    imaging::EffectSettings settings;
    settings.rotateAngle = c.angle;
    imaging::ApplyImageEffects(image, settings, 1, 1);
    ASSERT_EQ(image.Width(), c.w) << c.angle;
    for (int y = 0; y < image.Height(); ++y)
      for (int x = 0; x < image.Width(); ++x) ASSERT_EQ(image.GetPixelColor(x, y), expected.GetPixelColor(x, y)) << c.angle;
  }
  // A half turn with flip and mirror gives back the picture.
  Image image = Asymmetric();
  imaging::EffectSettings settings;
  settings.rotateAngle = 180;
  settings.flipVertical = settings.mirrorHorizontal = true;
  imaging::ApplyImageEffects(image, settings, 1, 1);
  const Image source = Asymmetric();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(image.GetPixelColor(x, y), source.GetPixelColor(x, y));
}

TEST(ApplyImageEffects, ColourDepthRule) {
  Image palette;
  EXPECT_TRUE(palette.Create(4, 4, 8));
  imaging::EffectSettings settings;  // black text on white: both grey
  Image a = palette;
  imaging::ApplyImageEffects(a, settings, 1, 1);
  EXPECT_EQ(a.Bpp(), 8);
  // Red is not grey, so the 8-bit picture is raised to 24 bits. The test sets no text; the colour
  // alone decides.
  settings.textWatermark.textColor = Color{255, 0, 0, 255};
  Image b = palette;
  imaging::ApplyImageEffects(b, settings, 1, 1);
  EXPECT_EQ(b.Bpp(), 24);
  Image gif = palette;
  // The same red text colour leaves a GIF at 8 bits, as that format holds at most 256 palette
  // colours.
  gif.SetType(imgkit::kFormatGif);
  imaging::ApplyImageEffects(gif, settings, 1, 1);
  EXPECT_EQ(gif.Bpp(), 8);
}

TEST(ApplyImageEffects, GreyAndStretch) {
  Image image = Asymmetric();
  imaging::EffectSettings settings;
  settings.grayscale = true;
  // Stretches the grey levels so that the darkest pixel becomes 0 and the brightest 255, which the
  // two checks at the end look for.
  settings.normalize = true;
  imaging::ApplyImageEffects(image, settings, 1, 1);
  EXPECT_EQ(image.Bpp(), 8);
  int lo = 255, hi = 0;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const Color c = image.GetPixelColor(x, y);
      EXPECT_EQ(c.r, c.g);
      lo = std::min<int>(lo, c.r);
      hi = std::max<int>(hi, c.r);
    }
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);
}

TEST(WatermarkPlacement, TextPositions) {
  // For a text of 100 x 20 in a picture of 1000 x 800, y marks the lower edge of the text, counted
  // from the top: 20 places it at the top and 800 at the bottom. The centre is x = (1000 - 100) /
  // 2 = 450 and y = (800 + 20) / 2 = 410.
  const struct {
    int position, x, y;
  } cases[] = {{0, 0, 20}, {1, 450, 20}, {2, 900, 20}, {3, 450, 410}, {4, 0, 800}, {5, 450, 800}, {6, 900, 800}};
  for (const auto& c : cases) {
    // No row expects -1, so a result that is not written fails the test.
    int x = -1, y = -1;
    imaging::TextPosition(c.position, 100, 20, 1000, 800, x, y);
    EXPECT_EQ(x, c.x) << c.position;
    EXPECT_EQ(y, c.y) << c.position;
  }
}

TEST(WatermarkPlacement, LogoOffsets) {
  // The results are the negated position of the logo's lower-left corner, counted from the
  // picture's lower left. For position 6 the logo of 200 x 100 in 800 x 600 gives 800 - 200 + 10 =
  // 610 and 20. At scale 0.5 the logo and its offsets both shrink: 800 - 100 + 5 = 705 and 10.
  const struct {
    int position, offsetX, offsetY;
    double scale;
    int ox, oy;
  } cases[] = {
      {6, 10, 20, 1, -610, -20}, {0, 0, 0, 1, 0, -500}, {4, 0, 0, 1, 0, 0},     {3, 0, 0, 1, -300, -250},
      {2, 0, 0, 1, -600, -500},  {1, 0, 0, 1, -300, -500}, {6, 10, 20, 0.5, -705, -10},
  };
  for (const auto& c : cases) {
    int ox = 0, oy = 0;
    imaging::LogoOffsets(c.position, 200, 100, 800, 600, c.scale, c.scale, c.offsetX, c.offsetY, ox, oy);
    EXPECT_EQ(ox, c.ox) << c.position;
    EXPECT_EQ(oy, c.oy) << c.position;
  }
}

TEST(WatermarkPlacement, LogoIsBlendedAtItsCorner) {
  const fnrytest::TempFolder dir("fnry-logo");
  Image logo;
  EXPECT_TRUE(logo.Create(200, 100, 24));
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) logo.SetPixelColor(x, y, Color{255, 0, 0, 255});
  ASSERT_TRUE(logo.Save(dir / "logo.png", imgkit::kFormatPng));
  // The checks for 0 below rely on a new picture being black. With red 255 at alpha 204 over
  // black, a blended pixel has red 204.
  Image picture;
  EXPECT_TRUE(picture.Create(800, 600, 24));
  imaging::EffectSettings settings;
  settings.logoWatermark.imagePath = (dir / "logo.png").string();
  settings.logoWatermark.offsetX = 10;
  settings.logoWatermark.offsetY = 20;
  imaging::ApplyImageEffects(picture, settings, 1, 1);
  // Lower-left corner at (610, 20) from the picture's lower-left; transparency 20 -> alpha 204.
  EXPECT_EQ(picture.GetPixelColor(610, 20).r, 204);
  EXPECT_EQ(picture.GetPixelColor(609, 20).r, 0);
  EXPECT_EQ(picture.GetPixelColor(610, 19).r, 0);
  // The logo would reach column 809, so its last ten columns are cut off at the picture's edge.
  // Its rows run from 20 to 119, which makes 120 the first row above it.
  EXPECT_EQ(picture.GetPixelColor(799, 119).r, 204);
  EXPECT_EQ(picture.GetPixelColor(799, 120).r, 0);
  // An unknown extension is no logo and no error.
  settings.logoWatermark.imagePath = (dir / "logo.xyz").string();
  Image other;
  EXPECT_TRUE(other.Create(8, 8, 24));
  imaging::ApplyImageEffects(other, settings, 1, 1);
  // The lower-right corner, where a logo would have been drawn.
  EXPECT_EQ(other.GetPixelColor(7, 0).r, 0);
}

TEST(WatermarkText, MeasureSplitsAtCarriageReturns) {
  imaging::WatermarkFont font;
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  ASSERT_TRUE(imaging::MeasureWatermarkText("ABCDEF", font, w1, h1));
  ASSERT_TRUE(imaging::MeasureWatermarkText("ABC\r\nABCDEF", font, w2, h2));
  EXPECT_GT(w1, 0);
  EXPECT_EQ(w2, w1);          // the second line, its leading line feed drawing nothing
  // Compared as products to stay in whole numbers, since a division could round.
  EXPECT_EQ(h2 * 3, h1 * 4);  // (2 + 2) against (1 + 2) line heights
}

TEST(WatermarkText, DrawsTheTextNearItsPosition) {
  Image picture;
  EXPECT_TRUE(picture.Create(400, 200, 24));
  // A new picture is black, and so is the default text, which would not show without the white
  // ground.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x) picture.SetPixelColor(x, y, Color{255, 255, 255, 255});
  imaging::EffectSettings settings;
  settings.textWatermark.text = "Fennary";
  settings.textWatermark.position = imaging::kBottomRight;
  imaging::ApplyImageEffects(picture, settings, 1, 1);
  // Pixels below half brightness count as text, and those in the left half are also counted apart.
  // Glyph shapes depend on the font, so the test asks for a minimum of dark pixels and for none on
  // the left, not for an exact picture.
  int dark = 0, darkLeft = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x)
      if (picture.GetPixelColor(x, y).r < 128) {
        ++dark;
        if (x < 200) ++darkLeft;
      }
  EXPECT_GT(dark, 50);
  EXPECT_EQ(darkLeft, 0);
}

TEST(Colors, GreyAndBlack) {
  // Alpha plays no part in either test: a fully transparent grey is still grey, and black with
  // alpha 99 is still black.
  EXPECT_TRUE(imaging::IsGrayColor(Color{7, 7, 7, 0}));
  EXPECT_FALSE(imaging::IsGrayColor(Color{7, 7, 8, 255}));
  EXPECT_TRUE(imaging::IsBlackColor(Color{0, 0, 0, 99}));
  EXPECT_FALSE(imaging::IsBlackColor(Color{0, 1, 0, 255}));
}

}  // namespace
