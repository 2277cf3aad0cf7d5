// What the kit writes, read back by other programs: ImageMagick decodes every encoder's
// output to the same pixels, and reports the markers, tags, interlace and resolution set.
#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/kit/image.h"
#include "imaging/kit/test_pictures.h"
#include "imaging/test_folder.h"
#include "platform/process_runner.h"

namespace {

using imgkit::Image;

const char* kConvert = "/usr/bin/convert";
const char* kIdentify = "/usr/bin/identify";
const char* kTiffinfo = "/usr/bin/tiffinfo";

std::string RunTool(const char* program, std::vector<std::string> args) {
  platform::ProcessParams p;
  p.program = program;
  p.arguments = std::move(args);
  p.timeout = std::chrono::seconds(60);
  const auto r = platform::RunProcess(p);
  EXPECT_TRUE(r.ExitedWith(0)) << program << " " << r.stderrText;
  return r.stdoutText;
}

class IndependentReader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kConvert) || !std::filesystem::exists(kIdentify))
      GTEST_SKIP() << "ImageMagick is not installed";
  }
  std::filesystem::path Write(const Image& image, const std::string& name, imgkit::ImageType format) {
    const auto path = dir_ / name;
    EXPECT_TRUE(image.Save(path, format)) << name << ": " << image.LastError();
    return path;
  }
  imagingtest::ScratchFolder dir_{"indep"};
};

TEST_F(IndependentReader, DecodesEveryEncoderToTheSamePixels) {
  Image mono = kittest::PatternBw(19, 7);
  struct Case {
    const char* name;
    imgkit::ImageType format;
    Image picture;
    uint32_t option;
    bool alpha;
  };
  std::vector<Case> cases = {
      {"a.bmp", imgkit::kFormatBmp, kittest::Pattern24(19, 7), 0, false},
      {"p.bmp", imgkit::kFormatBmp, kittest::PatternIndexed(19, 7, 4), 0, false},
      {"a.png", imgkit::kFormatPng, kittest::Pattern24(19, 7, true), 0, true},
      {"i.png", imgkit::kFormatPng, kittest::Pattern24(19, 7), 1, false},
      {"p.png", imgkit::kFormatPng, kittest::PatternIndexed(19, 7, 8), 0, false},
      {"lzw.gif", imgkit::kFormatGif, kittest::PatternIndexed(19, 7, 8), 0, false},
      {"raw.gif", imgkit::kFormatGif, kittest::PatternIndexed(19, 7, 8), 1, false},
      {"rle.gif", imgkit::kFormatGif, kittest::PatternIndexed(19, 7, 8), 2, false},
      {"mono.gif", imgkit::kFormatGif, mono, 2, false},
      {"a.tif", imgkit::kFormatTiff, kittest::Pattern24(19, 7, true), 5, true},
      {"p.tif", imgkit::kFormatTiff, kittest::PatternIndexed(19, 7, 8), 8, false},
      {"m.tif", imgkit::kFormatTiff, mono, 4, false},
      {"a.tga", imgkit::kFormatTga, kittest::Pattern24(19, 7, true), 0, true},
      {"p.tga", imgkit::kFormatTga, kittest::PatternIndexed(19, 7, 8), 0, false},
      {"a.pcx", imgkit::kFormatPcx, kittest::Pattern24(19, 7), 0, false},
      {"p.pcx", imgkit::kFormatPcx, kittest::PatternIndexed(19, 7, 8), 0, false},
      {"m.wbmp", imgkit::kFormatWbmp, mono, 0, false},
      {"a.ico", imgkit::kFormatIco, kittest::Pattern24(19, 7, true), 0, true},
      {"a.ppm", imgkit::kFormatPnm, kittest::Pattern24(19, 7), 0, false},
      {"a.ras", imgkit::kFormatRas, kittest::Pattern24(19, 7), 0, false},
      {"p.ras", imgkit::kFormatRas, kittest::PatternIndexed(19, 7, 8), 0, false},
      {"a.jp2", imgkit::kFormatJp2, kittest::Pattern24(19, 7), 0, false},
      {"a.j2k", imgkit::kFormatJpc, kittest::Pattern24(19, 7), 0, false},
      {"a.mng", imgkit::kFormatMng, kittest::Pattern24(19, 7), 0, false},
  };
  for (Case& c : cases) {
    c.picture.SetCodecOption(c.option, c.format);
    const auto path = Write(c.picture, c.name, c.format);
    const std::string rgba = RunTool(kConvert, {path.string(), "-auto-orient", "-depth", "8", "RGBA:-"});
    ASSERT_EQ(rgba.size(), 19u * 7 * 4) << c.name;
    int worst = 0;
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 19; ++x) {
        const imgkit::Color want = c.picture.GetPixelColorTopDown(x, y);
        const auto* p = reinterpret_cast<const uint8_t*>(rgba.data()) + (y * 19 + x) * 4;
        if (c.alpha && want.a == 0 && p[3] == 0) continue;
        worst = std::max({worst, std::abs(p[0] - want.r), std::abs(p[1] - want.g), std::abs(p[2] - want.b)});
        if (c.alpha) worst = std::max(worst, std::abs(p[3] - want.a));
      }
    EXPECT_EQ(worst, 0) << c.name;
  }
}

TEST_F(IndependentReader, JpegMarkersQualityAndDensity) {
  const struct {
    uint32_t flags;
    const char* interlace;
  } cases[] = {{0, "None"}, {imgkit::kJpegProgressive, "JPEG"}, {imgkit::kJpegBaseline | imgkit::kJpegOptimize, "None"}};
  for (const auto& c : cases) {
    Image image = kittest::Pattern24(32, 16);
    image.SetCodecOption(c.flags, imgkit::kFormatJpeg);
    image.SetJpegQuality(77);
    image.SetXDPI(300);
    image.SetYDPI(150);
    const auto path = Write(image, "q.jpg", imgkit::kFormatJpeg);
    EXPECT_EQ(RunTool(kIdentify, {"-format", "%[interlace] %Q %x %y %U", path.string()}),
              std::string(c.interlace) + " 77 300 150 PixelsPerInch") << c.flags;
  }
}

TEST_F(IndependentReader, PngInterlaceAndResolution) {
  Image image = kittest::Pattern24(32, 16);
  image.SetXDPI(254);
  image.SetYDPI(127);
  image.SetCodecOption(1, imgkit::kFormatPng);
  const auto path = Write(image, "i.png", imgkit::kFormatPng);
  EXPECT_EQ(RunTool(kIdentify, {"-format", "%[interlace] %x %y %U", path.string()}), "PNG 100 50 PixelsPerCentimeter");
  image.SetCodecOption(0, imgkit::kFormatPng);
  const auto plain = Write(image, "n.png", imgkit::kFormatPng);
  EXPECT_EQ(RunTool(kIdentify, {"-format", "%[interlace]", plain.string()}), "None");
}

TEST_F(IndependentReader, TiffCompressionTags) {
  if (!std::filesystem::exists(kTiffinfo)) GTEST_SKIP() << "tiffinfo is not installed";
  Image mono = kittest::PatternBw(40, 20);
  const Image colour = kittest::Pattern24(40, 20);
  const struct {
    uint32_t code;
    const Image* picture;
    const char* scheme;
  } cases[] = {{1, &colour, "None"},          {5, &colour, "LZW"},        {8, &colour, "AdobeDeflate"},
               {32773, &colour, "PackBits"}, {7, &colour, "JPEG"},        {2, &mono, "CCITT RLE"},
               {3, &mono, "CCITT Group 3"},  {4, &mono, "CCITT Group 4"}, {0, &mono, "CCITT Group 4"}};
  for (const auto& c : cases) {
    Image image = *c.picture;
    image.SetCodecOption(c.code, imgkit::kFormatTiff);
    image.SetXDPI(200);
    image.SetYDPI(100);
    const auto path = Write(image, "c.tif", imgkit::kFormatTiff);
    const std::string info = RunTool(kTiffinfo, {path.string()});
    EXPECT_NE(info.find("Compression Scheme: " + std::string(c.scheme) + "\n"), std::string::npos) << c.code << "\n" << info;
    EXPECT_NE(info.find("Resolution: 200, 100 pixels/inch"), std::string::npos) << info;
  }
}

}  // namespace
