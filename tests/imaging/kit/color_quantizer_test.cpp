// Colour reduction for palette encoders: exact for few colours, unbiased and sharp on photographs.
#include "imaging/kit/color_quantizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "imaging/kit/codecs.h"
#include "imaging/kit/image.h"
#include "imaging/kit/test_pictures.h"

namespace {

using imgkit::Color;
using imgkit::Image;

std::vector<uint8_t> RgbOf(const Image& image) {
  std::vector<uint8_t> rgb(static_cast<size_t>(image.Width()) * image.Height() * 3);
  for (int y = 0; y < image.Height(); ++y)
    imgkit::PackRgbRow(image, image.Height() - 1 - y, &rgb[static_cast<size_t>(y) * image.Width() * 3], false);
  return rgb;
}

struct Fidelity {
  double psnr;
  double meanShift[3];
};

Fidelity Compare(const std::vector<uint8_t>& rgb, const imgkit::QuantizedColors& q) {
  double squares = 0, shift[3] = {0, 0, 0};
  const size_t n = q.indices.size();
  for (size_t i = 0; i < n; ++i) {
    const Color& c = q.palette.at(q.indices[i]);
    const int d[3] = {c.r - rgb[i * 3], c.g - rgb[i * 3 + 1], c.b - rgb[i * 3 + 2]};
    for (int k = 0; k < 3; ++k) {
      squares += d[k] * d[k];
      shift[k] += d[k];
    }
  }
  const double mse = squares / (3.0 * n);
  return {mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse), {shift[0] / n, shift[1] / n, shift[2] / n}};
}

// A picture of no more colours than asked for keeps every pixel exactly.
TEST(ColorQuantizer, FewColoursAreKeptExactly) {
  Image image = kittest::PatternIndexed(48, 32, 8);
  ASSERT_TRUE(image.IncreaseBpp(24));
  const auto rgb = RgbOf(image);
  const auto q = imgkit::QuantizeColors(rgb, 256);
  EXPECT_LE(q.palette.size(), 256u);
  EXPECT_EQ(Compare(rgb, q).psnr, 99);
}

// The palette never outgrows the limit, and one entry is the picture's mean colour.
TEST(ColorQuantizer, LimitAndSingleEntryMean) {
  const auto rgb = RgbOf(kittest::Pattern24(64, 48));
  for (int limit : {1, 2, 16, 255}) {
    const auto q = imgkit::QuantizeColors(rgb, limit);
    EXPECT_LE(q.palette.size(), static_cast<size_t>(limit));
    EXPECT_EQ(q.indices.size(), rgb.size() / 3);
  }
  const auto one = imgkit::QuantizeColors(rgb, 1);
  ASSERT_EQ(one.palette.size(), 1u);
  double sum = 0;
  for (size_t i = 0; i < rgb.size(); i += 3) sum += rgb[i];
  EXPECT_NEAR(one.palette[0].r, sum / (rgb.size() / 3), 0.5);
}

// Without dithering, a flat area maps to one entry: blocks of 400 distinct colours, each block
// one index throughout.
TEST(ColorQuantizer, FlatAreasStayFlat) {
  Image image;
  ASSERT_TRUE(image.Create(160, 160, 24));
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x)
      image.SetPixelColor(x, y, Color{static_cast<uint8_t>(x / 8 * 12), static_cast<uint8_t>(y / 8 * 12), 77, 255});
  const auto rgb = RgbOf(image);
  const auto q = imgkit::QuantizeColors(rgb, 64);
  for (int by = 0; by < 20; ++by)
    for (int bx = 0; bx < 20; ++bx) {
      std::set<uint8_t> seen;
      for (int y = by * 8; y < by * 8 + 8; ++y)
        for (int x = bx * 8; x < bx * 8 + 8; ++x) seen.insert(q.indices[static_cast<size_t>(y) * 160 + x]);
      EXPECT_EQ(seen.size(), 1u) << bx << "," << by;
    }
}

// A GIF of a 24-bit picture no longer darkens it: a grey that the old 5-bit palette pulled
// down to 200 comes back as 205, beside a gradient that fills the palette.
TEST(ColorQuantizer, GifKeepsLevels) {
  Image image;
  ASSERT_TRUE(image.Create(300, 40, 24));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 300; ++x)
      image.SetPixelColor(x, y, y < 20 ? Color{205, 205, 205, 255} : Color{static_cast<uint8_t>(x * 255 / 299), 90, 30, 255});
  std::vector<uint8_t> gif;
  ASSERT_TRUE(image.Encode(gif, imgkit::kFormatGif));
  Image back;
  ASSERT_TRUE(back.Decode(gif, imgkit::kFormatGif));
  EXPECT_EQ(back.GetPixelColor(10, 5), (Color{205, 205, 205, 255}));
  EXPECT_LE(kittest::MaxDifference(image, back), 2);
}

// A real photograph (Debian's mate-backgrounds) at 640 wide: high fidelity and no shift of
// the mean level in any channel.
TEST(ColorQuantizer, PhotographKeepsItsLevels) {
  const std::filesystem::path photo = "/usr/share/backgrounds/mate/nature/Garden.jpg";
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << "mate-backgrounds is not installed";
  Image image;
  ASSERT_TRUE(image.Load(photo));
  ASSERT_TRUE(image.Resample2(640, image.Height() * 640 / image.Width(), imgkit::kBicubicA075));
  const auto rgb = RgbOf(image);
  const auto q = imgkit::QuantizeColors(rgb, 256);
  const Fidelity f = Compare(rgb, q);
  EXPECT_GT(f.psnr, 34.0);
  for (double shift : f.meanShift) EXPECT_LT(std::abs(shift), 1.0);
}

}  // namespace
