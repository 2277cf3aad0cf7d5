// Damaged and lying input: decoders never read outside their input, never hang, and refuse
// pictures beyond the pixel budget. Run under the sanitizers for the real check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imaging/kit/image.h"
#include "imaging/kit/test_pictures.h"
#include "testing/temp_folder.h"

namespace {

using imgkit::Image;

std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Decodes with the format and with detection; a partial picture is allowed, but when one
// comes back it is well formed.
void DecodeBoth(std::span<const uint8_t> data, imgkit::ImageType format) {
  for (imgkit::ImageType f : {format, imgkit::kFormatUnknown}) {
    Image image;
    if (image.Decode(data, f)) {
      ASSERT_GT(image.Width(), 0);
      ASSERT_GT(image.Height(), 0);
      ASSERT_LE(imgkit::Rgb24Bytes(image.Width(), image.Height()), imgkit::kMaxPixelBytes);
      (void)image.GetPixelColor(image.Width() - 1, image.Height() - 1);
    }
  }
}

struct Source {
  const char* name;
  imgkit::ImageType format;
  Image picture;
  bool handWritten = true;
};

std::vector<Source> Sources() {
  Image mono = kittest::PatternBw(23, 17);
  std::vector<Source> s;
  s.push_back({"bmp24", imgkit::kFormatBmp, kittest::Pattern24(23, 17)});
  s.push_back({"bmp4", imgkit::kFormatBmp, kittest::PatternIndexed(23, 17, 4)});
  s.push_back({"png", imgkit::kFormatPng, kittest::Pattern24(23, 17, true), false});
  s.push_back({"png8", imgkit::kFormatPng, kittest::PatternIndexed(23, 17, 8), false});
  s.push_back({"jpeg", imgkit::kFormatJpeg, kittest::Pattern24(23, 17), false});
  s.push_back({"gif", imgkit::kFormatGif, kittest::PatternIndexed(23, 17, 8), false});
  s.push_back({"tiff", imgkit::kFormatTiff, kittest::Pattern24(23, 17), false});
  s.push_back({"tiffg4", imgkit::kFormatTiff, mono, false});
  s.push_back({"tga", imgkit::kFormatTga, kittest::Pattern24(23, 17, true)});
  s.push_back({"pcx", imgkit::kFormatPcx, kittest::Pattern24(23, 17)});
  s.push_back({"pcx8", imgkit::kFormatPcx, kittest::PatternIndexed(23, 17, 8)});
  s.push_back({"wbmp", imgkit::kFormatWbmp, mono});
  s.push_back({"ico", imgkit::kFormatIco, kittest::Pattern24(23, 17, true)});
  s.push_back({"pnm", imgkit::kFormatPnm, kittest::Pattern24(23, 17)});
  s.push_back({"pgx", imgkit::kFormatPgx, kittest::Pattern24(23, 17)});
  s.push_back({"ras", imgkit::kFormatRas, kittest::PatternIndexed(23, 17, 8)});
  s.push_back({"jp2", imgkit::kFormatJp2, kittest::Pattern24(23, 17), false});
  s.push_back({"jpc", imgkit::kFormatJpc, kittest::Pattern24(23, 17), false});
  s.push_back({"mng", imgkit::kFormatMng, kittest::Pattern24(23, 17), false});
  return s;
}

TEST(DamagedInput, TruncatedFiles) {
  for (Source& s : Sources()) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(s.picture.Encode(bytes, s.format)) << s.name;
    std::vector<size_t> cuts;
    for (size_t n = 0; n < std::min<size_t>(bytes.size(), 80); ++n) cuts.push_back(n);
    for (size_t n = 80; n < bytes.size(); n += std::max<size_t>(1, bytes.size() / 41)) cuts.push_back(n);
    for (size_t n : cuts) {
      // A copy of exactly n bytes, so that the sanitizer sees any read beyond it.
      const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
      SCOPED_TRACE(std::string(s.name) + " cut at " + std::to_string(n));
      DecodeBoth(cut, s.format);
    }
  }
}

TEST(DamagedInput, FlippedBits) {
  uint32_t seed = 2024;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (Source& s : Sources()) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(s.picture.Encode(bytes, s.format)) << s.name;
    // Library decoders get fewer trials: the hand-written ones are the ones to shake.
    const int trials = s.handWritten ? 160 : 40;
    for (int trial = 0; trial < trials; ++trial) {
      std::vector<uint8_t> damaged = bytes;
      const int flips = 1 + static_cast<int>(next() % 4);
      for (int f = 0; f < flips; ++f) {
        // Headers are where lies hurt most: half of the flips land in the first 64 bytes.
        const size_t limit = (next() & 1) ? std::min<size_t>(64, damaged.size()) : damaged.size();
        damaged[next() % limit] ^= static_cast<uint8_t>(1u << (next() % 8));
      }
      SCOPED_TRACE(std::string(s.name) + " trial " + std::to_string(trial));
      DecodeBoth(damaged, s.format);
    }
  }
}

// A file cut in half: the decoders that can show the rows they had say the picture is only
// partly real; the rest refuse. Whole files are never called partial.
TEST(DamagedInput, HalfFilesAreMarkedPartialOrRefused) {
  const std::set<std::string> partial = {"bmp24", "bmp4", "jpeg", "gif", "tga", "pcx", "pcx8", "pnm", "ras", "pgx"};
  // Large enough that half the file lies well past the headers and tables.
  std::vector<Source> sources = Sources();
  for (Source& s : sources) {
    if (s.picture.Bpp() == 1) continue;
    s.picture = s.picture.Bpp() == 24 ? kittest::Pattern24(160, 120, s.picture.HasAlpha())
                                      : kittest::PatternIndexed(160, 120, s.picture.Bpp());
  }
  for (Source& s : sources) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(s.picture.Encode(bytes, s.format)) << s.name;
    Image whole;
    ASSERT_TRUE(whole.Decode(bytes, s.format)) << s.name;
    EXPECT_FALSE(whole.IsPartial()) << s.name;
    const std::vector<uint8_t> half(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
    Image cut;
    const bool ok = cut.Decode(half, s.format);
    if (partial.count(s.name)) {
      ASSERT_TRUE(ok) << s.name;
      EXPECT_TRUE(cut.IsPartial()) << s.name;
      EXPECT_EQ(cut.Width(), s.picture.Width()) << s.name;
    } else {
      EXPECT_FALSE(ok && cut.Type() == s.format) << s.name;
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(FNRY_IMAGING_DATA)) {
    Image image;
    if (image.Load(entry.path())) {
      EXPECT_FALSE(image.IsPartial()) << entry.path();
    }
  }
}

// Every prefix of every fixture written by another program: each decoder meets a file cut
// inside its header, its palette, its tables and its pixel data, at every byte. Frame 1 is
// asked for too, so that the walk over earlier frames meets the cut as well.
TEST(DamagedInput, EveryTruncationOfEachFixture) {
  const std::map<std::string, imgkit::ImageType> formats = {
      {".bmp", imgkit::kFormatBmp}, {".gif", imgkit::kFormatGif}, {".ico", imgkit::kFormatIco},
      {".j2k", imgkit::kFormatJpc}, {".jp2", imgkit::kFormatJp2}, {".jng", imgkit::kFormatMng},
      {".mng", imgkit::kFormatMng}, {".pbm", imgkit::kFormatPnm}, {".pgm", imgkit::kFormatPnm},
      {".ppm", imgkit::kFormatPnm}, {".pcx", imgkit::kFormatPcx}, {".png", imgkit::kFormatPng},
      {".ras", imgkit::kFormatRas}, {".tga", imgkit::kFormatTga}, {".tif", imgkit::kFormatTiff},
      {".wbmp", imgkit::kFormatWbmp}, {".jpg", imgkit::kFormatJpeg}};
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FNRY_IMAGING_DATA)) {
    const auto found = formats.find(entry.path().extension().string());
    if (found == formats.end()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bytes.empty()) << entry.path();
    ++files;
    for (size_t n = 0; n < bytes.size(); ++n) {
      const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
      SCOPED_TRACE(entry.path().filename().string() + " cut at " + std::to_string(n));
      for (int frame : {0, 1}) {
        Image image;
        image.SetFrame(frame);
        if (image.Decode(cut, found->second)) {
          ASSERT_GT(image.Width(), 0);
          ASSERT_GT(image.Height(), 0);
          (void)image.GetPixelColor(image.Width() - 1, image.Height() - 1);
        }
      }
      // Detection walks every decoder over the same cut; a few cuts per file are enough
      // for the decoders that meet a foreign format.
      if (n % 7 == 0) DecodeBoth(cut, imgkit::kFormatUnknown);
    }
  }
  EXPECT_GE(files, 30u);
}

std::vector<uint8_t> Fixture(const char* name) {
  std::ifstream in(std::filesystem::path(FNRY_IMAGING_DATA) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void PutBe(std::vector<uint8_t>& d, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) d.at(at + i) = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// Real files from another program whose size fields were changed to 60000 x 60000: the
// library decoders refuse them before they allocate anything.
TEST(DamagedInput, LibraryDecodersRefuseHugeHeaders) {
  constexpr uint32_t kHuge = 60000;
  std::vector<uint8_t> png = Fixture("png24.png");
  PutBe(png, 16, kHuge, 4);
  PutBe(png, 20, kHuge, 4);
  uint32_t crc = 0xFFFFFFFFu;  // the IHDR's CRC over its type and data, so libpng reads on
  for (size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  PutBe(png, 29, ~crc, 4);

  std::vector<uint8_t> jpeg = Fixture("jpeg24.jpg");
  bool sof = false;
  for (size_t i = 2; i + 9 < jpeg.size() && !sof; ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      PutBe(jpeg, i + 5, kHuge, 2);
      PutBe(jpeg, i + 7, kHuge, 2);
      sof = true;
    }
  ASSERT_TRUE(sof);

  std::vector<uint8_t> tiff = Fixture("tiff24.tif");
  ASSERT_EQ(tiff.at(0), 'I');
  auto le = [&](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | tiff.at(at + i);
    return v;
  };
  const size_t ifd = le(4, 4);
  int patched = 0;
  for (uint32_t e = 0; e < le(ifd, 2); ++e) {
    const size_t at = ifd + 2 + 12 * e;
    const uint32_t tag = le(at, 2), type = le(at + 2, 2);
    if (tag != 256 && tag != 257) continue;
    for (int i = 0; i < (type == 3 ? 2 : 4); ++i) tiff.at(at + 8 + i) = static_cast<uint8_t>(kHuge >> (8 * i));
    ++patched;
  }
  ASSERT_EQ(patched, 2);

  const struct {
    const char* name;
    imgkit::ImageType format;
    const std::vector<uint8_t>& data;
  } cases[] = {{"png", imgkit::kFormatPng, png}, {"jpeg", imgkit::kFormatJpeg, jpeg}, {"tiff", imgkit::kFormatTiff, tiff}};
  for (const auto& c : cases) {
    for (imgkit::ImageType format : {c.format, imgkit::kFormatUnknown}) {
      Image image;
      EXPECT_FALSE(image.Decode(c.data, format)) << c.name << " as " << format;
      // The typed attempt fails on the size, not on some other damage.
      const std::string& error = image.LastError();
      if (format) {
        EXPECT_TRUE(error.find("large") != error.npos || error.find("size") != error.npos) << error;
      }
    }
  }
}

// The RAW route reads by path: a camera file cut short is refused or developed, never a crash.
TEST(DamagedInput, TruncatedCameraFile) {
  const std::filesystem::path source = std::filesystem::path(FNRY_IMAGING_DATA) / "pattern.dng";
  std::ifstream in(source, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(bytes.size(), 1000u);
  const fnrytest::TempFolder dir("fnry-cutraw");
  const auto cutPath = dir / "cut.dng";
  for (size_t n : {size_t{0}, size_t{8}, size_t{100}, size_t{300}, bytes.size() / 2, bytes.size() - 1}) {
    {
      std::ofstream out(cutPath, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(n));
    }
    SCOPED_TRACE("cut at " + std::to_string(n));
    Image image;
    if (image.Load(cutPath, imgkit::kFormatRaw)) {
      EXPECT_GT(image.Width(), 0);
      EXPECT_LE(imgkit::Rgb24Bytes(image.Width(), image.Height()), imgkit::kMaxPixelBytes);
    }
  }
}

TEST(DamagedInput, LyingHeaders) {
  auto le16 = [](uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
  auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto bmp = [&](int32_t w, int32_t h, uint16_t bpp, uint32_t compression, uint32_t colors, const std::string& tail) {
    return "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(static_cast<uint32_t>(w)) + le32(static_cast<uint32_t>(h)) +
           le16(1) + le16(bpp) + le32(compression) + le32(0) + le32(0) + le32(0) + le32(colors) + le32(0) + tail;
  };
  const struct {
    const char* name;
    imgkit::ImageType format;
    std::string data;
    bool mayDecode;  // a partial picture is fine; others must be refused
  } cases[] = {
      {"bmp huge", imgkit::kFormatBmp, bmp(30000, 30000, 24, 0, 0, ""), false},
      {"bmp int-min height", imgkit::kFormatBmp, bmp(4, INT32_MIN, 24, 0, 0, ""), false},
      {"bmp rows missing", imgkit::kFormatBmp, bmp(1000, 1000, 8, 0, 0, std::string(10, '\x01')), true},
      {"bmp colour count lies", imgkit::kFormatBmp, bmp(4, 4, 8, 0, 0xFFFFFFFF, "ab"), true},
      {"bmp rle runs off", imgkit::kFormatBmp, bmp(8, 8, 8, 1, 0, std::string("\xFF\x01\x00\x02\xFF\xFF\x00\xFF", 8)), true},
      {"bmp rle4 literal", imgkit::kFormatBmp, bmp(8, 8, 4, 2, 0, std::string("\x00\xFF\x12", 3)), true},
      {"ppm huge", imgkit::kFormatPnm, "P6\n60000 60000\n255\n", false},
      {"ppm plain short", imgkit::kFormatPnm, "P3\n5000 5000\n255\n1 2 3", true},
      {"pgm maxval", imgkit::kFormatPnm, "P5\n2 2\n70000\n", false},
      {"pnm number overflow", imgkit::kFormatPnm, "P6\n99999999999999 2\n255\n", false},
      {"tga huge rle", imgkit::kFormatTga, std::string("\0\0\x0A\0\0\0\0\0\0\0\0\0\xFF\xFF\xFF\xFF\x18\0", 18) + "\xFF\x01\x02\x03", false},
      {"tga colour map past end", imgkit::kFormatTga, std::string("\0\x01\x01\0\0\xFF\x00\x18\0\0\0\0\x04\0\x04\0\x08\0", 18), false},
      {"pcx huge", imgkit::kFormatPcx, std::string("\x0A\x05\x01\x08\0\0\0\0\xFF\xFF\xFF\xFF", 12) + std::string(116, '\0'), false},
      {"ico entry outside", imgkit::kFormatIco, le16(0) + le16(1) + le16(1) + std::string(8, '\0') + le32(40) + le32(9000), false},
      {"ico count lies", imgkit::kFormatIco, le16(0) + le16(1) + le16(500) + std::string(16, '\0'), false},
      {"wbmp huge", imgkit::kFormatWbmp, std::string("\0\0\x83\xFF\x7F\x83\xFF\x7F", 8), false},
      {"ras huge", imgkit::kFormatRas, be32(0x59A66A95) + be32(60000) + be32(60000) + be32(24) + be32(0) + be32(1) + be32(0) + be32(0), false},
      {"ras map lies", imgkit::kFormatRas, be32(0x59A66A95) + be32(4) + be32(4) + be32(8) + be32(0) + be32(2) + be32(1) + be32(768), false},
      {"gif huge screen", imgkit::kFormatGif, std::string("GIF89a\xFF\xFF\xFF\xFF\0\0\0", 13), false},
      {"pgx huge", imgkit::kFormatPgx, "PG ML + 8 60000 60000\n", false},
      {"pgx no newline", imgkit::kFormatPgx, "PG ML + 8 2 2", false},
  };
  for (const auto& c : cases) {
    Image image;
    const bool ok = image.Decode(Bytes(c.data), c.format);
    if (!c.mayDecode) {
      EXPECT_FALSE(ok) << c.name;
    }
    if (ok) {
      EXPECT_LE(imgkit::Rgb24Bytes(image.Width(), image.Height()), imgkit::kMaxPixelBytes) << c.name;
    }
    DecodeBoth(Bytes(c.data), c.format);
  }
}

}  // namespace
