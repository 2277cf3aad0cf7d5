// PSD reader: ImageMagick's files read as it reads them, hand-built modes by their
// formulas, and damaged or hostile files refused without reading outside anything.
#include "imaging/psd_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "picture_fixtures.h"
#include "test_folder.h"

namespace {

using imagingtest::PictureFixtures;

std::string ReaderRgb(const imaging::PsdReader& r) {
  return std::string(r.Rgb().begin(), r.Rgb().end());
}

void Put16(std::string& s, unsigned v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v >> 16);
  Put16(s, v & 0xFFFF);
}

// A PSD with raw data: header, the given colour-mode data, empty resources and layers.
std::string BuildPsd(int channels, uint32_t w, uint32_t h, int depth, int mode, const std::string& colourData,
                     const std::string& pixels, int compression = 0) {
  std::string s = "8BPS";
  Put16(s, 1);
  s.append(6, '\0');
  Put16(s, channels);
  Put32(s, h);
  Put32(s, w);
  Put16(s, depth);
  Put16(s, mode);
  Put32(s, static_cast<uint32_t>(colourData.size()));
  s += colourData;
  Put32(s, 0);
  Put32(s, 0);
  Put16(s, compression);
  return s + pixels;
}

// ImageMagick writes these; its own reading is the reference (CMYK within 1).
TEST(PsdReader, EqualsImageMagicksReading) {
  const auto& dir = PictureFixtures();
  ASSERT_FALSE(dir.empty());
  for (const char* name : {"rgb.psd", "rgb_raw.psd", "grey.psd", "bitmap.psd", "rgb16.psd", "cmyk.psd"}) {
    SCOPED_TRACE(name);
    imaging::PsdReader reader(dir / name);
    ASSERT_TRUE(reader.Done()) << reader.OpenResult();
    EXPECT_EQ(reader.Width(), 37);
    EXPECT_EQ(reader.Height(), 23);
    const std::string expected = imagingtest::MagickRgb(dir / name);
    const std::string got = ReaderRgb(reader);
    ASSERT_EQ(got.size(), expected.size());
    const int tolerance = std::string(name) == "cmyk.psd" ? 1 : 0;
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i)
      worst = std::max(worst, std::abs(static_cast<uint8_t>(got[i]) - static_cast<uint8_t>(expected[i])));
    EXPECT_LE(worst, tolerance);
  }
}

// ImageMagick cannot read its own indexed PSD back; every pixel must be a palette colour
// close to the picture it was made from.
TEST(PsdReader, IndexedTakesPaletteColours) {
  const auto& dir = PictureFixtures();
  ASSERT_FALSE(dir.empty());
  imaging::PsdReader reader(dir / "indexed.psd");
  ASSERT_TRUE(reader.Done());
  const std::string base = imagingtest::MagickRgb(dir / "base.png");
  const std::string got = ReaderRgb(reader);
  ASSERT_EQ(got.size(), base.size());
  double sum = 0;
  for (size_t i = 0; i < got.size(); ++i) sum += std::abs(static_cast<uint8_t>(got[i]) - static_cast<uint8_t>(base[i]));
  EXPECT_LT(sum / got.size(), 24);
}

TEST(PsdReader, HandBuiltModesFollowTheirFormulas) {
  imagingtest::ScratchFolder dir("psd");
  // Lab: L, a, b planes of two pixels.
  {
    const std::string planes = std::string("\xFF\x40", 2) + std::string("\x80\xC0", 2) + std::string("\x80\x30", 2);
    imaging::PsdReader r(dir.Write("lab.psd", BuildPsd(3, 2, 1, 8, 9, "", planes)));
    ASSERT_TRUE(r.Done());
    auto lab = [](int L, int a, int b, double* rgb) {
      const double l = L * 100 / 255;
      const double fy = (l + 16) / 116, fx = (a - 128) / 500.0 + fy, fz = fy - (b - 128) / 200.0;
      auto inv = [](double f) { return f * f * f > 0.008856 ? f * f * f : (f - 16.0 / 116) / 7.787; };
      const double X = inv(fx) * 0.95047, Y = inv(fy), Z = inv(fz) * 1.08883;
      const double v[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                           0.0557 * X - 0.2040 * Y + 1.0570 * Z};
      for (int i = 0; i < 3; ++i) {
        const double g = v[i] > 0.0031308 ? 1.055 * std::pow(v[i], 1 / 2.4) - 0.055 : 12.92 * v[i];
        rgb[i] = std::trunc(255 * std::fabs(std::min(g, 1.0)));
      }
    };
    double e[3];
    lab(255, 128, 128, e);
    EXPECT_EQ(r.Rgb()[0], e[0]);
    EXPECT_EQ(r.Rgb()[1], e[1]);
    EXPECT_EQ(r.Rgb()[2], e[2]);
    lab(0x40, 0xC0, 0x30, e);
    EXPECT_EQ(r.Rgb()[3], e[0]);
    EXPECT_EQ(r.Rgb()[4], e[1]);
    EXPECT_EQ(r.Rgb()[5], e[2]);
  }
  // Duotone: grey from channel 0; multichannel: the first three channels.
  {
    imaging::PsdReader duo(dir.Write("duo.psd", BuildPsd(1, 2, 1, 8, 8, "", "\x10\xF0")));
    ASSERT_TRUE(duo.Done());
    EXPECT_EQ(ReaderRgb(duo), std::string("\x10\x10\x10\xF0\xF0\xF0"));
    imaging::PsdReader multi(dir.Write("multi.psd", BuildPsd(4, 1, 1, 8, 7, "", "\x01\x02\x03\x04")));
    ASSERT_TRUE(multi.Done());
    EXPECT_EQ(ReaderRgb(multi), std::string("\x01\x02\x03"));
  }
  // Bitmap 10 wide: rows of 2 bytes, set bits black, the last 6 bits ignored.
  {
    imaging::PsdReader bits(dir.Write("bits.psd", BuildPsd(1, 10, 1, 1, 0, "", std::string("\x80\x3F", 2))));
    ASSERT_TRUE(bits.Done());
    EXPECT_EQ(bits.Rgb()[0], 0);
    EXPECT_EQ(bits.Rgb()[3], 255);
    EXPECT_EQ(bits.Rgb()[8 * 3], 255);
    EXPECT_EQ(bits.Rgb()[9 * 3], 255);
  }
  // CMYK with no ink is white; channel count 0 of a grey file means 1.
  {
    imaging::PsdReader white(dir.Write("white.psd", BuildPsd(4, 1, 1, 8, 4, "", "\xFF\xFF\xFF\xFF")));
    ASSERT_TRUE(white.Done());
    EXPECT_EQ(ReaderRgb(white), "\xFF\xFF\xFF");
    imaging::PsdReader grey(dir.Write("grey0.psd", BuildPsd(0, 1, 1, 8, 1, "", "\x42")));
    ASSERT_TRUE(grey.Done());
    EXPECT_EQ(grey.Channels(), 1);
  }
}

// Palettes shorter than 768 bytes read zeros past their end, never past the buffer.
TEST(PsdReader, ShortPaletteReadsInside) {
  imagingtest::ScratchFolder dir("psd");
  imaging::PsdReader r(dir.Write("pal3.psd", BuildPsd(1, 2, 1, 8, 2, "\x11\x22\x33", std::string("\x00\xFF", 2))));
  ASSERT_TRUE(r.Done());
  EXPECT_EQ(ReaderRgb(r), std::string("\x11\x22\x33\x00\x00\x00", 6));
  imaging::PsdReader none(dir.Write("pal0.psd", BuildPsd(1, 1, 1, 8, 2, "", "\x00")));
  EXPECT_FALSE(none.Done());
  EXPECT_EQ(none.OpenResult(), imaging::kRecoverFormatError);
}

TEST(PsdReader, RefusesWhatItCannotRead) {
  imagingtest::ScratchFolder dir("psd");
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"height 30000", BuildPsd(3, 1, 30000, 8, 3, "", "")},
      {"zip", BuildPsd(3, 1, 1, 8, 3, "", "abc", 2)},
      // 29999 x 29999 x 24 channels claimed by a few bytes: refused before allocating.
      {"huge claim", BuildPsd(24, 29999, 29999, 16, 3, "", "abc")},
      {"short header", "8BPS\x00\x01"},
  };
  for (const auto& c : cases) {
    imaging::PsdReader r(dir.Write("bad.psd", c.bytes));
    EXPECT_FALSE(r.Done()) << c.name;
    imgkit::Image image;
    EXPECT_FALSE(imaging::LoadPsd(dir / "bad.psd", image)) << c.name;
    EXPECT_FALSE(image.IsValid()) << c.name;
  }
  // Colour mode 6 reads as RGB with the channels it has; missing ones read 0.
  imaging::PsdReader six(dir.Write("six.psd", BuildPsd(1, 1, 1, 8, 6, "", "\x7F")));
  ASSERT_TRUE(six.Done());
  EXPECT_EQ(ReaderRgb(six), std::string("\x7F\x00\x00", 3));
}

// Run-length rows that claim more than their row, or a table running short, stay inside.
TEST(PsdReader, PackBitsStaysInItsRow) {
  imagingtest::ScratchFolder dir("psd");
  std::string data;
  Put16(data, 4);                        // row 0: 4 coded bytes
  data += std::string("\x81\x55\x81\x66", 4);  // two runs of 128 bytes for a 3-wide row
  imaging::PsdReader r(dir.Write("rle.psd", BuildPsd(1, 3, 1, 8, 1, "", data, 1)));
  ASSERT_TRUE(r.Done());
  EXPECT_EQ(ReaderRgb(r), std::string(9, '\x55'));
  imgkit::Image image;
  ASSERT_TRUE(imaging::LoadPsd(dir / "rle.psd", image));
  EXPECT_EQ(image.Width(), 3);
  EXPECT_EQ(image.GetPixelColorTopDown(2, 0).r, 0x55);
}

// Truncated and bit-flipped copies of real files fail or read, but never crash (ASan).
TEST(PsdReader, DamagedFilesFailCleanly) {
  const auto& dir = PictureFixtures();
  ASSERT_FALSE(dir.empty());
  imagingtest::ScratchFolder scratch("psd");
  std::mt19937 random(11);
  for (const char* name : {"rgb.psd", "cmyk.psd", "indexed.psd", "rgb16.psd"}) {
    std::ifstream in(dir / name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t cut : {size_t{10}, size_t{30}, bytes.size() / 3, bytes.size() - 1}) {
      imgkit::Image image;
      imaging::LoadPsd(scratch.Write("cut.psd", bytes.substr(0, cut)), image);
    }
    for (int round = 0; round < 40; ++round) {
      std::string flipped = bytes;
      for (int k = 0; k < 4; ++k) flipped[random() % 64] ^= static_cast<char>(1 << (random() % 8));
      flipped[random() % flipped.size()] ^= static_cast<char>(0xFF);
      imgkit::Image image;
      imaging::LoadPsd(scratch.Write("flip.psd", flipped), image);
    }
  }
  SUCCEED();
}

}  // namespace
