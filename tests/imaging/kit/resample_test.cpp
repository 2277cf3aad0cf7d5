// Resampling: all 18 methods, the averaging flag, overflow methods and limits.
#include <gtest/gtest.h>

#include "imaging/kit/image.h"
#include "imaging/kit/test_pictures.h"

namespace {

using imgkit::Color;
using imgkit::Image;

Image Flat(int w, int h, Color c) {
  Image image;
  EXPECT_TRUE(image.Create(w, h, 24));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.SetPixelColor(x, y, c);
  return image;
}

TEST(Resample, EveryMethodKeepsAFlatColourAndReachesTheSize) {
  const Color c{200, 100, 50, 255};
  for (int method = 1; method <= 18; ++method) {
    for (bool disableAveraging : {true, false}) {
      for (auto [w, h] : {std::pair{7, 5}, std::pair{40, 31}}) {
        Image image = Flat(17, 13, c);
        ASSERT_TRUE(image.Resample2(w, h, method, imgkit::kOverflowRepeat, disableAveraging)) << method;
        ASSERT_EQ(image.Width(), w);
        ASSERT_EQ(image.Height(), h);
        EXPECT_LE(kittest::MaxDifference(image, Flat(w, h, c)), 1) << "method " << method;
      }
    }
  }
}

TEST(Resample, NearestKeepsPaletteAndPicksSourcePixels) {
  const Image source = kittest::PatternIndexed(8, 6, 4);
  Image image = source;
  ASSERT_TRUE(image.Resample2(4, 3, imgkit::kNearest));
  EXPECT_EQ(image.Bpp(), 4);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(image.GetPixelColor(x, y), source.GetPixelColor(2 * x + 1, 2 * y + 1));
}

TEST(Resample, AveragingFlagDecidesWhetherEveryPixelCounts) {
  // One bright pixel in a corner of 8 x 8 black: a pointwise 1 x 1 sample at the centre
  // misses it; an averaging filter sees it.
  Image pointwise = Flat(8, 8, Color{0, 0, 0, 255});
  pointwise.SetPixelColor(0, 0, Color{255, 255, 255, 255});
  Image averaged = pointwise;
  ASSERT_TRUE(pointwise.Resample2(1, 1, imgkit::kBilinear, imgkit::kOverflowRepeat, true));
  ASSERT_TRUE(averaged.Resample2(1, 1, imgkit::kBilinear, imgkit::kOverflowRepeat, false));
  EXPECT_EQ(pointwise.GetPixelColor(0, 0).r, 0);
  EXPECT_GT(averaged.GetPixelColor(0, 0).r, 0);
}

TEST(Resample, UpscaledRampStaysMonotonic) {
  Image ramp;
  EXPECT_TRUE(ramp.Create(8, 1, 24));
  for (int x = 0; x < 8; ++x) ramp.SetPixelColor(x, 0, Color{static_cast<uint8_t>(x * 32), 0, 0, 255});
  for (int method : {imgkit::kBilinear, imgkit::kBSpline, imgkit::kHermite, imgkit::kGaussian, imgkit::kBox}) {
    Image image = ramp;
    ASSERT_TRUE(image.Resample2(32, 1, method));
    for (int x = 1; x < 32; ++x) ASSERT_GE(image.GetPixelColor(x, 0).r, image.GetPixelColor(x - 1, 0).r) << method;
  }
}

TEST(Resample, OverflowMethodsOutsideThePicture) {
  Image image = kittest::Pattern24(4, 4);
  image.SetBackgroundColor(Color{9, 8, 7, 255});
  const Color edge = image.GetPixelColor(0, 1);
  EXPECT_EQ(image.GetPixelColorInterpolated(-3, 1, imgkit::kNearest, imgkit::kOverflowRepeat), edge);
  EXPECT_EQ(image.GetPixelColorInterpolated(-1, 1, imgkit::kNearest, imgkit::kOverflowWrap), image.GetPixelColor(3, 1));
  EXPECT_EQ(image.GetPixelColorInterpolated(-1, 1, imgkit::kNearest, imgkit::kOverflowMirror), edge);
  EXPECT_EQ(image.GetPixelColorInterpolated(-1, 1, imgkit::kNearest, imgkit::kOverflowNull), (Color{0, 0, 0, 0}));
  EXPECT_EQ(image.GetPixelColorInterpolated(-1, 1, imgkit::kNearest, imgkit::kOverflowBackground), (Color{9, 8, 7, 255}));
  EXPECT_EQ(image.GetPixelColorInterpolated(-1, 1, imgkit::kNearest, imgkit::kOverflowTransparent).a, 0);
  // Inside, every method returns the pixel itself at a pixel centre for interpolating kernels.
  for (int method : {imgkit::kBilinear, imgkit::kHermite, imgkit::kCatrom, imgkit::kLanczos})
    EXPECT_EQ(image.GetPixelColorInterpolated(2, 1, method, imgkit::kOverflowRepeat), image.GetPixelColor(2, 1)) << method;
}

TEST(Resample, RefusesEmptyAndOversizedTargets) {
  Image image = kittest::Pattern24(4, 4);
  EXPECT_FALSE(image.Resample2(0, 5));
  EXPECT_FALSE(image.Resample2(5, -1));
  EXPECT_FALSE(image.Resample2(20000, 20000));
  EXPECT_EQ(image.Width(), 4);
}

}  // namespace
