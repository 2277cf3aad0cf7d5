// Every encoder's output decodes back to the same pixels, at every depth it keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "imaging/kit/image.h"
#include "imaging/kit/test_pictures.h"

namespace {

using imgkit::Image;

struct Case {
  const char* name;
  imgkit::ImageType format;
  int bpp;         // source depth (24 = true colour)
  bool alpha;      // source has an alpha plane
  int tolerance;   // largest channel difference allowed
  bool compareAlpha;
};

Image Source(const Case& c) {
  if (c.format == imgkit::kFormatJpeg) {
    // Lossy: a smooth picture, so that the tolerance means something.
    Image smooth;
    EXPECT_TRUE(smooth.Create(37, 23, 24));
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x)
        smooth.SetPixelColor(x, y, imgkit::Color{static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 10), 128, 255});
    return smooth;
  }
  Image image = c.bpp == 24 ? kittest::Pattern24(37, 23, c.alpha) : kittest::PatternIndexed(37, 23, c.bpp);
  // One-bit PCX is black and white only.
  if (c.format == imgkit::kFormatPcx && c.bpp == 1)
    image.SetPalette({imgkit::Color{0, 0, 0, 255}, imgkit::Color{255, 255, 255, 255}});
  return image;
}

TEST(CodecRoundTrip, DecodesWhatItEncodes) {
  const Case cases[] = {
      {"bmp1", imgkit::kFormatBmp, 1, false, 0, false},   {"bmp4", imgkit::kFormatBmp, 4, false, 0, false},
      {"bmp8", imgkit::kFormatBmp, 8, false, 0, false},   {"bmp24", imgkit::kFormatBmp, 24, false, 0, false},
      {"png1", imgkit::kFormatPng, 1, false, 0, false},   {"png4", imgkit::kFormatPng, 4, false, 0, false},
      {"png8", imgkit::kFormatPng, 8, false, 0, false},   {"png24", imgkit::kFormatPng, 24, false, 0, false},
      {"png32", imgkit::kFormatPng, 24, true, 0, true},   {"tga8", imgkit::kFormatTga, 8, false, 0, false},
      {"tga24", imgkit::kFormatTga, 24, false, 0, false}, {"tga32", imgkit::kFormatTga, 24, true, 0, true},
      {"pcx1", imgkit::kFormatPcx, 1, false, 0, false},   {"pcx8", imgkit::kFormatPcx, 8, false, 0, false},
      {"pcx24", imgkit::kFormatPcx, 24, false, 0, false}, {"ico8", imgkit::kFormatIco, 8, false, 0, false},
      {"ico32", imgkit::kFormatIco, 24, true, 0, true},   {"ppm", imgkit::kFormatPnm, 24, false, 0, false},
      {"jpeg", imgkit::kFormatJpeg, 24, false, 12, false},
      {"gif1", imgkit::kFormatGif, 1, false, 0, false},   {"gif4", imgkit::kFormatGif, 4, false, 0, false},
      {"gif8", imgkit::kFormatGif, 8, false, 0, false},   {"tiff4", imgkit::kFormatTiff, 4, false, 0, false},
      {"tiff8", imgkit::kFormatTiff, 8, false, 0, false}, {"tiff24", imgkit::kFormatTiff, 24, false, 0, false},
      {"tiff32", imgkit::kFormatTiff, 24, true, 0, true}, {"ras8", imgkit::kFormatRas, 8, false, 0, false},
      {"ras24", imgkit::kFormatRas, 24, false, 0, false}, {"jp2", imgkit::kFormatJp2, 24, false, 0, false},
      {"jp2a", imgkit::kFormatJp2, 24, true, 0, true},    {"jpc", imgkit::kFormatJpc, 24, false, 0, false},
      {"mng", imgkit::kFormatMng, 24, false, 0, false},   {"mnga", imgkit::kFormatMng, 24, true, 0, true},
  };
  for (const Case& c : cases) {
    const Image source = Source(c);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(source.Encode(bytes, c.format)) << c.name << ": " << source.LastError();
    Image decoded;
    ASSERT_TRUE(decoded.Decode(bytes, c.format)) << c.name << ": " << decoded.LastError();
    EXPECT_EQ(decoded.Type(), c.format) << c.name;
    EXPECT_LE(kittest::MaxDifference(source, decoded, c.compareAlpha), c.tolerance) << c.name;
    // Automatic detection finds the same decoder.
    Image detected;
    ASSERT_TRUE(detected.Decode(bytes, imgkit::kFormatUnknown)) << c.name;
    EXPECT_EQ(detected.Type(), c.format) << c.name;
  }
}

TEST(CodecRoundTrip, GifCodeStreamPolicies) {
  // 0 LZW, 1 uncompressed, 2 run-length: all decode to the same indices; runs shrink under 2.
  Image runs;
  EXPECT_TRUE(runs.Create(300, 40, 8));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 300; ++x) runs.SetPixelIndex(x, y, static_cast<uint8_t>((x / 50 + y) % 7));
  const Image pattern = kittest::PatternIndexed(300, 40, 8);
  for (const Image* source : {static_cast<const Image*>(&runs), &pattern}) {
    size_t sizes[3] = {};
    for (int policy = 0; policy < 3; ++policy) {
      Image image = *source;
      image.SetCodecOption(static_cast<uint32_t>(policy), imgkit::kFormatGif);
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(image.Encode(bytes, imgkit::kFormatGif));
      sizes[policy] = bytes.size();
      Image back;
      ASSERT_TRUE(back.Decode(bytes, imgkit::kFormatGif)) << policy;
      EXPECT_EQ(kittest::MaxDifference(*source, back), 0) << "policy " << policy;
    }
    EXPECT_LT(sizes[0], sizes[1]);
    if (source == &runs) {
      EXPECT_LT(sizes[2], sizes[1] / 4);
    }
  }
}

TEST(CodecRoundTrip, GifFromTrueColourKeepsTransparency) {
  Image image = kittest::Pattern24(16, 16, true);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(image.Encode(bytes, imgkit::kFormatGif));
  Image back;
  ASSERT_TRUE(back.Decode(bytes, imgkit::kFormatGif));
  EXPECT_EQ(back.Bpp(), 8);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(back.GetPixelColor(x, y).a == 0, image.AlphaGet(x, y) < 128);
}

TEST(CodecRoundTrip, TiffCompressionCodes) {
  Image mono = kittest::PatternBw(45, 17);
  const Image colour = kittest::Pattern24(45, 17);
  const struct {
    int code;
    const Image* source;
  } cases[] = {{1, &colour}, {5, &colour}, {8, &colour}, {32773, &colour}, {32946, &colour},
               {1, &mono},   {2, &mono},   {3, &mono},   {4, &mono},      {5, &mono},
               {0, &mono},   {0, &colour}};
  for (const auto& c : cases) {
    Image image = *c.source;
    image.SetCodecOption(static_cast<uint32_t>(c.code), imgkit::kFormatTiff);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(image.Encode(bytes, imgkit::kFormatTiff)) << c.code << ": " << image.LastError();
    Image back;
    ASSERT_TRUE(back.Decode(bytes, imgkit::kFormatTiff)) << c.code;
    EXPECT_EQ(kittest::MaxDifference(*c.source, back), 0) << c.code;
  }
  Image jpeg = colour;
  jpeg.SetCodecOption(7, imgkit::kFormatTiff);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(jpeg.Encode(bytes, imgkit::kFormatTiff));
  // Fax codes need a black-and-white picture.
  Image wrong = colour;
  wrong.SetCodecOption(4, imgkit::kFormatTiff);
  EXPECT_FALSE(wrong.Encode(bytes, imgkit::kFormatTiff));
}

TEST(CodecRoundTrip, GreyAndBitmapPnm) {
  Image grey;
  EXPECT_TRUE(grey.Create(9, 4, 8));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) grey.SetPixelIndex(x, y, static_cast<uint8_t>(x * 28 + y));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(grey.Encode(bytes, imgkit::kFormatPnm));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2), "P5");
  Image back;
  ASSERT_TRUE(back.Decode(bytes, imgkit::kFormatPnm));
  EXPECT_EQ(back.Bpp(), 8);
  EXPECT_EQ(kittest::MaxDifference(grey, back), 0);

  Image wbmp = kittest::PatternBw(11, 3);
  ASSERT_TRUE(wbmp.Encode(bytes, imgkit::kFormatWbmp));
  ASSERT_TRUE(back.Decode(bytes, imgkit::kFormatWbmp));
  EXPECT_EQ(kittest::MaxDifference(wbmp, back), 0);
}

TEST(CodecRoundTrip, PgxIsGrey) {
  Image grey;
  EXPECT_TRUE(grey.Create(9, 4, 8));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) grey.SetPixelIndex(x, y, static_cast<uint8_t>(x * 28 + y));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(grey.Encode(bytes, imgkit::kFormatPgx));
  Image back;
  ASSERT_TRUE(back.Decode(bytes, imgkit::kFormatPgx));
  EXPECT_EQ(kittest::MaxDifference(grey, back), 0);
  // Signed 12-bit little-endian samples: -2048 is black, 2047 white.
  std::string file = "PG LM - 12 2 1\n";
  file += std::string("\x00\xF8\xFF\x07", 4);
  ASSERT_TRUE(back.Decode({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, imgkit::kFormatPgx));
  EXPECT_EQ(back.GetPixelColor(0, 0).r, 0);
  EXPECT_EQ(back.GetPixelColor(1, 0).r, 255);
}

TEST(CodecRoundTrip, SixteenBitPnmSamplesAreScaled) {
  // P6 with maxval 65535: big-endian samples 0xFFFF, 0x8000, 0x0000.
  std::string file = "P6\n1 1\n65535\n";
  file += std::string("\xFF\xFF\x80\x00\x00\x00", 6);
  Image image;
  ASSERT_TRUE(image.Decode({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, imgkit::kFormatPnm));
  EXPECT_EQ(image.GetPixelColor(0, 0), (imgkit::Color{255, 128, 0, 255}));
}

TEST(CodecRoundTrip, DpiTravelsWithTheFile) {
  for (imgkit::ImageType format : {imgkit::kFormatBmp, imgkit::kFormatPng, imgkit::kFormatJpeg, imgkit::kFormatPcx}) {
    Image image = kittest::Pattern24(8, 8);
    image.SetXDPI(300);
    image.SetYDPI(150);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(image.Encode(bytes, format));
    Image back;
    ASSERT_TRUE(back.Decode(bytes, format));
    EXPECT_EQ(back.XDpi(), 300) << format;
    EXPECT_EQ(back.YDpi(), 150) << format;
  }
}

TEST(CodecRoundTrip, UnknownFormatsFailCleanly) {
  const Image image = kittest::Pattern24(4, 4);
  std::vector<uint8_t> bytes;
  for (int format : {0, 16, 19, 20, 21, 22, 23, 99}) {
    EXPECT_FALSE(image.Encode(bytes, static_cast<imgkit::ImageType>(format))) << format;
    EXPECT_TRUE(bytes.empty());
  }
  Image target;
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_FALSE(target.Decode(junk, imgkit::kFormatHeic));
  EXPECT_EQ(target.LastError(), "Decode: Unknown or wrong format");
}

}  // namespace

namespace {

// A placeable metafile, 100 x 50 units at 100 units per inch, drawing one red rectangle.
std::vector<uint8_t> RedRectangleWmf() {
  std::vector<uint8_t> f;
  auto w16 = [&](uint32_t v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
  auto w32 = [&](uint32_t v) { w16(v & 0xFFFF), w16(v >> 16); };
  w32(0x9AC6CDD7);
  w16(0);
  w16(0), w16(0), w16(100), w16(50);  // bounding box
  w16(100);                            // units per inch
  w32(0);
  uint16_t checksum = 0;
  for (size_t i = 0; i < 20; i += 2) checksum ^= static_cast<uint16_t>(f[i] | (f[i + 1] << 8));
  w16(checksum);
  const std::vector<std::vector<uint16_t>> records = {
      {0x020B, 0, 0},                      // SetWindowOrg
      {0x020C, 50, 100},                   // SetWindowExt
      {0x02FC, 0, 0x00FF, 0x0000, 0},      // CreateBrushIndirect: solid, red
      {0x012D, 0},                         // SelectObject
      {0x041B, 50, 50, 0, 0},              // Rectangle: bottom, right, top, left
      {0x0000},                            // end of file
  };
  size_t words = 9;
  size_t maxRecord = 0;
  for (const auto& r : records) {
    words += 2 + r.size();
    maxRecord = std::max(maxRecord, 2 + r.size());
  }
  w16(1), w16(9), w16(0x0300), w32(static_cast<uint32_t>(words)), w16(1), w32(static_cast<uint32_t>(maxRecord)), w16(0);
  for (const auto& r : records) {
    w32(static_cast<uint32_t>(2 + r.size()));
    for (uint16_t v : r) w16(v);
  }
  return f;
}

TEST(Metafiles, WmfPlaysThroughLibwmf) {
  // libwmf plays nothing without its PostScript fonts (Debian: fonts-urw-base35).
  if (!std::filesystem::exists("/usr/share/fonts/type1/urw-base35")) GTEST_SKIP() << "libwmf has no fonts";
  const auto bytes = RedRectangleWmf();
  Image image;
  ASSERT_TRUE(image.Decode(bytes, imgkit::kFormatWmf)) << image.LastError();
  EXPECT_EQ(image.Width(), 96);
  EXPECT_EQ(image.Height(), 48);
  // libwmf fits the drawing's own box to the picture: the middle is the red brush.
  const imgkit::Color middle = image.GetPixelColorTopDown(48, 24);
  EXPECT_EQ(middle, (imgkit::Color{255, 0, 0, 255}));
  // Truncations and damage fail or decode, never crash.
  for (size_t n = 0; n < bytes.size(); ++n) {
    Image cut;
    (void)cut.Decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)), imgkit::kFormatWmf);
  }
}

TEST(Metafiles, EmfAndSkaFailCleanly) {
  // An EMF header record (type 1, "EMF" signature at 40): no reader for it.
  std::vector<uint8_t> emf(108, 0);
  emf[0] = 1;
  emf[40] = ' ', emf[41] = 'E', emf[42] = 'M', emf[43] = 'F';
  Image image;
  EXPECT_FALSE(image.Decode(emf, imgkit::kFormatWmf));
  EXPECT_FALSE(image.Decode(emf, imgkit::kFormatSka));
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(kittest::Pattern24(4, 4).Encode(bytes, imgkit::kFormatWmf));
  EXPECT_FALSE(kittest::Pattern24(4, 4).Encode(bytes, imgkit::kFormatSka));
}

}  // namespace
