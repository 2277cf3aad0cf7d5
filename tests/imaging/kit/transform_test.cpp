// Quarter turns, flips, crop, expand, thumbnail and free rotation map pixels exactly.
#include <gtest/gtest.h>

#include "imaging/kit/image.h"
#include "imaging/kit/test_pictures.h"

namespace {

using imgkit::Color;
using imgkit::Image;

// Top-down source coordinates for each destination pixel of an operation on a w x h picture.
struct Mapping {
  const char* name;
  bool (Image::*op)();
  bool swapsSides;
  void (*source)(int x, int y, int w, int h, int& sx, int& sy);
};

bool DoFlip(Image& i) { return i.Flip(); }
bool DoMirror(Image& i) { return i.Mirror(); }

TEST(Transform, QuarterTurnsAndFlipsMapEveryPixel) {
  const Mapping maps[] = {
      {"RotateRight", &Image::RotateRight, true, [](int x, int y, int, int h, int& sx, int& sy) { sx = y, sy = h - 1 - x; }},
      {"RotateLeft", &Image::RotateLeft, true, [](int x, int y, int w, int, int& sx, int& sy) { sx = w - 1 - y, sy = x; }},
      {"Rotate180", &Image::Rotate180, false, [](int x, int y, int w, int h, int& sx, int& sy) { sx = w - 1 - x, sy = h - 1 - y; }},
  };
  for (int bpp : {1, 4, 8, 24}) {
    const Image source = bpp == 24 ? kittest::Pattern24(5, 3, true) : kittest::PatternIndexed(5, 3, bpp);
    for (const Mapping& m : maps) {
      Image image = source;
      ASSERT_TRUE((image.*m.op)());
      ASSERT_EQ(image.Width(), m.swapsSides ? 3 : 5);
      ASSERT_EQ(image.Bpp(), bpp);
      for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
          int sx, sy;
          m.source(x, y, 5, 3, sx, sy);
          ASSERT_EQ(image.GetPixelColorTopDown(x, y), source.GetPixelColorTopDown(sx, sy)) << m.name << " bpp " << bpp;
        }
    }
  }
}

TEST(Transform, FlipAndMirror) {
  const Image source = kittest::Pattern24(4, 3);
  Image flipped = source, mirrored = source;
  ASSERT_TRUE(DoFlip(flipped));
  ASSERT_TRUE(DoMirror(mirrored));
  EXPECT_EQ(flipped.GetPixelColorTopDown(1, 0), source.GetPixelColorTopDown(1, 2));
  EXPECT_EQ(mirrored.GetPixelColorTopDown(0, 1), source.GetPixelColorTopDown(3, 1));
  // Flip then mirror is a half turn.
  Image both = flipped;
  EXPECT_TRUE(both.Mirror());
  Image half = source;
  EXPECT_TRUE(half.Rotate180());
  EXPECT_EQ(kittest::MaxDifference(both, half), 0);
}

TEST(Transform, CropTakesTheTopDownRectangle) {
  const Image source = kittest::Pattern24(10, 8);
  Image image = source;
  ASSERT_TRUE(image.Crop(2, 1, 7, 5));
  ASSERT_EQ(image.Width(), 5);
  ASSERT_EQ(image.Height(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) ASSERT_EQ(image.GetPixelColorTopDown(x, y), source.GetPixelColorTopDown(x + 2, y + 1));
  Image empty = source;
  EXPECT_FALSE(empty.Crop(5, 5, 5, 9));
  EXPECT_EQ(empty.Width(), 10);
}

TEST(Transform, ExpandPadsWithTheCanvasColour) {
  const Image source = kittest::Pattern24(4, 2);
  Image image = source;
  const Color red{255, 0, 0, 255};
  ASSERT_TRUE(image.Expand(1, 2, 3, 4, red));
  ASSERT_EQ(image.Width(), 8);
  ASSERT_EQ(image.Height(), 8);
  EXPECT_EQ(image.GetPixelColorTopDown(0, 0), red);
  EXPECT_EQ(image.GetPixelColorTopDown(1, 2), source.GetPixelColorTopDown(0, 0));
  EXPECT_EQ(image.GetPixelColorTopDown(4, 3), source.GetPixelColorTopDown(3, 1));
  EXPECT_EQ(image.GetPixelColorTopDown(5, 3), red);
  EXPECT_EQ(image.GetPixelColorTopDown(1, 4), red);
  EXPECT_FALSE(image.Expand(0, 0, 30000, 30000, red));
}

TEST(Transform, ThumbnailFitsAndPads) {
  Image image = kittest::Pattern24(200, 100);
  ASSERT_TRUE(image.Thumbnail(50, 50, Color{0, 0, 0, 255}));
  EXPECT_EQ(image.Width(), 50);
  EXPECT_EQ(image.Height(), 50);
}

TEST(Transform, FreeRotation) {
  const Image source = kittest::Pattern24(6, 4);
  Image right = source, quarter = source;
  ASSERT_TRUE(right.RotateRight());
  ASSERT_TRUE(quarter.Rotate2(90, imgkit::kBilinear, imgkit::kOverflowRepeat, nullptr, true, false));
  EXPECT_EQ(kittest::MaxDifference(right, quarter), 0);

  Image kept = source;
  ASSERT_TRUE(kept.Rotate2(30, imgkit::kBilinear, imgkit::kOverflowRepeat, nullptr, true, true));
  EXPECT_EQ(kept.Width(), 6);
  EXPECT_EQ(kept.Height(), 4);

  Image grown = kittest::Pattern24(100, 100);
  const Color fill{0, 0, 0, 0};
  ASSERT_TRUE(grown.Rotate2(45, imgkit::kBicubic, imgkit::kOverflowRepeat, &fill, false, false));
  EXPECT_EQ(grown.Width(), 141);
  EXPECT_TRUE(grown.HasAlpha());
  EXPECT_EQ(grown.GetPixelColor(0, 0).a, 0);    // corner lies outside the source
  EXPECT_EQ(grown.GetPixelColor(70, 70).a, 255);
}

}  // namespace
