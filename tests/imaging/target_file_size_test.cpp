// JPEG file-size fitting and the resample limit.
#include "imaging/target_file_size.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/bridge_log.h"
#include "test_folder.h"
#include "testing/read_file.h"

namespace {

using imgkit::Color;
using imgkit::Image;

Image Noisy(int w, int h) {
  Image image;
  EXPECT_TRUE(image.Create(w, h, 24));
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245 + 12345;
      image.SetPixelColor(x, y, Color{static_cast<uint8_t>(seed >> 16), static_cast<uint8_t>(x), static_cast<uint8_t>(seed >> 24), 255});
    }
  return image;
}

TEST(FitJpegToFileSize, GenerousBudgetKeepsSizeAtTopQuality) {
  Image image = Noisy(64, 48);
  ASSERT_TRUE(imaging::FitJpegToFileSize(image, 10'000'000, 60, imgkit::kBicubicA075));
  EXPECT_EQ(image.JpegQuality(), 95);
  EXPECT_EQ(image.Width(), 64);
}

TEST(FitJpegToFileSize, BudgetBetweenQualitiesPicksTheLower) {
  Image image = Noisy(64, 48);
  const int64_t at60 = imaging::GetJpegEncodedSize(image, 60);
  const int64_t at61 = imaging::GetJpegEncodedSize(image, 61);
  ASSERT_LT(at60, at61);
  ASSERT_TRUE(imaging::FitJpegToFileSize(image, at60, 60, imgkit::kBicubicA075));
  EXPECT_EQ(image.JpegQuality(), 60);
  EXPECT_EQ(image.Width(), 64);
}

TEST(FitJpegToFileSize, ShrinksWithinTheBudget) {
  Image image = Noisy(400, 300);
  const int64_t budget = 20'000;
  ASSERT_GT(imaging::GetJpegEncodedSize(image, 60), budget);
  ASSERT_TRUE(imaging::FitJpegToFileSize(image, budget, 60, imgkit::kBicubicA075));
  EXPECT_LT(image.Width(), 400);
  EXPECT_NEAR(static_cast<double>(image.Width()) / image.Height(), 4.0 / 3, 0.05);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(image.Encode(bytes, imgkit::kFormatJpeg));
  EXPECT_LE(static_cast<int64_t>(bytes.size()), budget);
  EXPECT_GE(image.JpegQuality(), 60);
}

TEST(FitJpegToFileSize, ImpossibleBudget) {
  Image image = Noisy(400, 200);
  EXPECT_FALSE(imaging::FitJpegToFileSize(image, 100, 60, imgkit::kBicubicA075));
  EXPECT_EQ(image.Height(), 16);  // the shorter side
  EXPECT_EQ(image.Width(), 32);
  EXPECT_EQ(image.JpegQuality(), 60);
  Image invalid;
  EXPECT_FALSE(imaging::FitJpegToFileSize(invalid, 1000, 60, 5));
  Image zero = Noisy(8, 8);
  EXPECT_FALSE(imaging::FitJpegToFileSize(zero, 0, 60, 5));
  EXPECT_EQ(zero.Width(), 8);
}

TEST(ClampResampleTarget, Table) {
  imagingtest::ScratchFolder dir("clamp");
  const auto log = dir / "tvn_raw.log";
  imaging::SetBridgeLogPathForTesting(log);
  const struct {
    int32_t w, h, ew, eh;
    bool changed;
  } cases[] = {{10000, 10000, 9458, 9458, true}, {12000, 9000, 10922, 8192, true}, {9000, 7000, 9000, 7000, false},
               {0, 50000, 0, 50000, false},      {-3, 9, -3, 9, false},           {1, 300000000, 1, 67108864, true}};
  for (const auto& c : cases) {
    int32_t w = c.w, h = c.h;
    EXPECT_EQ(imaging::ClampResampleTarget(w, h), c.changed) << c.w << "x" << c.h;
    EXPECT_EQ(w, c.ew);
    EXPECT_EQ(h, c.eh);
  }
  imaging::SetBridgeLogPathForTesting({});
  const std::string lines = fnrytest::ReadFile(log);
  EXPECT_NE(lines.find(" ClampResampleTarget: 10000x10000 (300000000 bytes) -> 9458x9458\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find(" ClampResampleTarget: 12000x9000 (324000000 bytes) -> 10922x8192\n"), std::string::npos);
  EXPECT_EQ(lines.find("9000x7000"), std::string::npos);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
  // "YYYY-MM-DD hh:mm:ss " before each message.
  ASSERT_GE(lines.size(), 20u);
  EXPECT_EQ(lines[4], '-');
  EXPECT_EQ(lines[13], ':');
}

// Whatever it is given, the clamped target fits the budget that the resampler enforces,
// keeps the proportions and gives away little more than the row padding.
TEST(ClampResampleTarget, ResultAlwaysFitsTheBudget) {
  imagingtest::ScratchFolder dir("clampsweep");
  imaging::SetBridgeLogPathForTesting(dir / "tvn_raw.log");
  std::vector<std::pair<int32_t, int32_t>> sizes = {{10000, 10000}, {9460, 9460}, {65535, 65535}, {2147483647, 2147483647},
                                                   {1, 2147483647}, {2147483647, 3}, {46341, 46341}, {100000, 7}};
  for (int32_t side = 9400; side <= 9520; side += 3) sizes.push_back({side, side});
  for (int32_t w = 11000; w <= 40000; w += 1777) sizes.push_back({w, 300'000'000 / w});
  for (const auto& [w0, h0] : sizes) {
    int32_t w = w0, h = h0;
    const bool over = imgkit::Rgb24Bytes(w0, h0) > imgkit::kMaxPixelBytes;
    EXPECT_EQ(imaging::ClampResampleTarget(w, h), over) << w0 << "x" << h0;
    const uint64_t bytes = imgkit::Rgb24Bytes(w, h);
    EXPECT_LE(bytes, imgkit::kMaxPixelBytes) << w0 << "x" << h0 << " -> " << w << "x" << h;
    if (!over) continue;
    EXPECT_LE(w, w0);
    EXPECT_LE(h, h0);
    if (w > 16 && h > 16) {
      EXPECT_NEAR(static_cast<double>(w) / h, static_cast<double>(w0) / h0, 2.0 / std::min(w, h) * w / h) << w0 << "x" << h0;
      EXPECT_GE(static_cast<double>(bytes), 0.999 * static_cast<double>(imgkit::kMaxPixelBytes)) << w0 << "x" << h0;
    }
  }
  imaging::SetBridgeLogPathForTesting({});
}

}  // namespace
