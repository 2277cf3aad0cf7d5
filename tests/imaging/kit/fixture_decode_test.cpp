// Files written by other programs (data/make_fixtures.sh) decode to the reference pixels.
#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/kit/image.h"
#include "testing/temp_folder.h"

namespace {

using imgkit::Color;
using imgkit::Image;

const std::filesystem::path kData = FNRY_IMAGING_DATA;

// The reference pictures of make_fixtures.sh, top-down.
const Color kColors[8] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},   {255, 255, 0, 255},
                          {0, 255, 255, 255}, {255, 0, 255, 255}, {40, 40, 40, 255}, {250, 250, 250, 255}};
Color RefColor(int x, int y) { return kColors[(x * 3 + y * 5 + (x * y) % 3) % 8]; }
Color RefFlipped(int x, int y) { return RefColor(11 - x, y); }
Color RefGrey(int x, int y) {
  const uint8_t v = static_cast<uint8_t>((x * 20 + y * 7) % 256);
  return Color{v, v, v, 255};
}
Color RefBw(int x, int y) { return (x + 2 * y + x * y) % 3 == 0 ? Color{0, 0, 0, 255} : Color{255, 255, 255, 255}; }
Color RefAlpha(int x, int y) {
  Color c = RefColor(x, y);
  c.a = static_cast<uint8_t>((x * 21 + y * 30) % 256);
  return c;
}

struct Fixture {
  const char* file;
  imgkit::ImageType format;
  Color (*reference)(int x, int y);
  int tolerance;
  int bpp;         // expected depth of the decoded picture, 0 = any
  bool alpha;      // compare alpha too
  int frame = 0;   // frame or page to decode
  int frames = 0;  // expected frame count, 0 = not checked
};

TEST(FixtureDecode, ReferencePixels) {
  const Fixture fixtures[] = {
      {"bmp24.bmp", imgkit::kFormatBmp, RefColor, 0, 24, false},
      {"bmp8.bmp", imgkit::kFormatBmp, RefColor, 0, 0, false},
      {"bmp8rle.bmp", imgkit::kFormatBmp, RefColor, 0, 0, false},
      {"bmp1.bmp", imgkit::kFormatBmp, RefBw, 0, 1, false},
      {"png24.png", imgkit::kFormatPng, RefColor, 0, 0, false},
      {"png24i.png", imgkit::kFormatPng, RefColor, 0, 0, false},
      {"png8.png", imgkit::kFormatPng, RefColor, 0, 0, false},
      {"pnggrey.png", imgkit::kFormatPng, RefGrey, 0, 8, false},
      {"png48.png", imgkit::kFormatPng, RefColor, 0, 24, false},
      {"png32.png", imgkit::kFormatPng, RefAlpha, 0, 24, true},
      {"png1.png", imgkit::kFormatPng, RefBw, 0, 0, false},
      {"gif8.gif", imgkit::kFormatGif, RefColor, 0, 8, false, 0, 1},
      {"gifanim.gif", imgkit::kFormatGif, RefColor, 0, 8, false, 0, 2},
      {"gifanim.gif", imgkit::kFormatGif, RefFlipped, 0, 8, false, 1, 2},
      {"tiff24.tif", imgkit::kFormatTiff, RefColor, 0, 24, false},
      {"tiff8.tif", imgkit::kFormatTiff, RefColor, 0, 0, false},
      {"tiffgrey.tif", imgkit::kFormatTiff, RefGrey, 0, 0, false},
      {"tiff48.tif", imgkit::kFormatTiff, RefColor, 0, 24, false},
      {"tiff32.tif", imgkit::kFormatTiff, RefAlpha, 1, 24, true},
      {"tiffg4.tif", imgkit::kFormatTiff, RefBw, 0, 0, false},
      {"tiffmulti.tif", imgkit::kFormatTiff, RefColor, 0, 24, false, 0, 2},
      {"tiffmulti.tif", imgkit::kFormatTiff, RefFlipped, 0, 24, false, 1, 2},
      {"tgarle.tga", imgkit::kFormatTga, RefColor, 0, 0, false},
      {"tga24.tga", imgkit::kFormatTga, RefColor, 0, 0, false},
      {"tga32.tga", imgkit::kFormatTga, RefAlpha, 0, 24, true},
      {"pcx24.pcx", imgkit::kFormatPcx, RefColor, 0, 24, false},
      {"pcx8.pcx", imgkit::kFormatPcx, RefColor, 0, 8, false},
      {"wbmp.wbmp", imgkit::kFormatWbmp, RefBw, 0, 1, false},
      {"ppm16.ppm", imgkit::kFormatPnm, RefColor, 0, 24, false},
      {"pgm8.pgm", imgkit::kFormatPnm, RefGrey, 0, 8, false},
      {"pbm1.pbm", imgkit::kFormatPnm, RefBw, 0, 1, false},
      {"ras24.ras", imgkit::kFormatRas, RefColor, 0, 24, false},
      {"ras8.ras", imgkit::kFormatRas, RefColor, 0, 0, false},
      {"jpeg24.jpg", imgkit::kFormatJpeg, RefColor, 3, 24, false},  // lossy even at quality 100
      {"jpegprog.jpg", imgkit::kFormatJpeg, RefColor, 3, 24, false},
      {"jpeggrey.jpg", imgkit::kFormatJpeg, RefGrey, 1, 8, false},
      {"jp2.jp2", imgkit::kFormatJp2, RefColor, 0, 0, false},
      {"j2k.j2k", imgkit::kFormatJpc, RefColor, 0, 0, false},
      {"mng.mng", imgkit::kFormatMng, RefColor, 0, 24, false},
      {"jng.jng", imgkit::kFormatMng, RefColor, 100, 24, false},
      {"ico2.ico", imgkit::kFormatIco, RefColor, 0, 24, false, 0, 2},
      {"ico2.ico", imgkit::kFormatIco, RefColor, 0, 24, false, 1, 2},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(std::string(f.file) + " frame " + std::to_string(f.frame));
    for (imgkit::ImageType format : {f.format, imgkit::kFormatUnknown}) {
      Image image;
      image.SetFrame(f.frame);
      ASSERT_TRUE(image.Load(kData / f.file, format)) << image.LastError();
      ASSERT_EQ(image.Width(), 12);
      ASSERT_EQ(image.Height(), 8);
      EXPECT_EQ(image.Type(), f.format);
      if (f.bpp) {
        EXPECT_EQ(image.Bpp(), f.bpp);
      }
      if (f.frames) {
        EXPECT_EQ(image.NumFrames(), f.frames);
      }
      int worst = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
          const Color got = image.GetPixelColorTopDown(x, y), want = f.reference(x, y);
          worst = std::max({worst, std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)});
          if (f.alpha) worst = std::max(worst, std::abs(got.a - want.a));
        }
      EXPECT_LE(worst, f.tolerance);
    }
  }
}

TEST(FixtureDecode, CameraRawMatchesTheReferenceDeveloper) {
  Image raw;
  ASSERT_TRUE(raw.Load(kData / "pattern.dng", imgkit::kFormatRaw)) << raw.LastError();
  Image reference;
  ASSERT_TRUE(reference.Load(kData / "pattern_dcraw.ppm", imgkit::kFormatPnm));
  ASSERT_EQ(raw.Width(), reference.Width());
  ASSERT_EQ(raw.Height(), reference.Height());
  EXPECT_EQ(raw.Bpp(), 24);
  int worst = 0;
  for (int y = 0; y < raw.Height(); ++y)
    for (int x = 0; x < raw.Width(); ++x) {
      const Color a = raw.GetPixelColor(x, y), b = reference.GetPixelColor(x, y);
      worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }
  EXPECT_LE(worst, 1);
  // The temporary PPM of the hand-over is gone; the picture remembers its name.
  EXPECT_EQ(raw.sourcePath.filename().string().rfind("IMGpp", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(raw.sourcePath));
  // Detection reaches the RAW route last.
  Image detected;
  ASSERT_TRUE(detected.Load(kData / "pattern.dng", imgkit::kFormatUnknown));
  EXPECT_EQ(detected.Width(), raw.Width());
}

TEST(FixtureDecode, NotRawAtAll) {
  const fnrytest::TempFolder dir("fnry-notraw");
  dir.Write("text.dng", "this is no camera file\n");
  Image image;
  EXPECT_FALSE(image.Load(dir / "text.dng", imgkit::kFormatRaw));
  EXPECT_FALSE(image.Load(dir / "missing.nef", imgkit::kFormatRaw));
  // A PNG named .heic: type 20 is no kit format, so detection finds the PNG.
  std::filesystem::copy_file(kData / "png24.png", dir / "x.heic");
  EXPECT_TRUE(image.Load(dir / "x.heic", imgkit::kFormatHeic));
  EXPECT_EQ(image.Type(), imgkit::kFormatPng);
}

}  // namespace
