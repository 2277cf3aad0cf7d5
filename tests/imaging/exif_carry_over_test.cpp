// EXIF carry-over: blocks read from JPEG and HEIF, patched, inserted, and read back by
// exiftool; the segment rules at their edges; file times.
#include "imaging/exif_carry_over.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "imaging/heic_exif.h"
#include "imaging/kit/image.h"
#include "picture_fixtures.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using imagingtest::CommandOutput;
using imagingtest::PictureFixtures;

std::vector<uint8_t> Jpeg(int w, int h) {
  imgkit::Image image;
  EXPECT_TRUE(image.Create(w, h, 24));
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(image.Encode(bytes, imgkit::kFormatJpeg));
  return bytes;
}

std::string Tag(const fs::path& file, const char* tag) {
  std::string v = CommandOutput("exiftool -s3 -n -" + std::string(tag) + " '" + file.string() + "'");
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

// Both byte orders: the block is found, patched (orientation 1 unless kept, DPI), and
// exiftool reads the new JPEG's tags.
TEST(ExifCarryOver, PatchedBlockReadsBack) {
  const auto& fx = PictureFixtures();
  ASSERT_FALSE(fx.empty());
  imagingtest::ScratchFolder dir("exif");
  for (const char* name : {"photo.jpg", "photo_mm.jpg", "photo.heic", "photo.dng"}) {
    for (bool keep : {false, true}) {
      SCOPED_TRACE(std::string(name) + (keep ? " kept" : " turned"));
      std::vector<uint8_t> block;
      ASSERT_TRUE(imaging::ReadExifBlock(fx / name, block));
      std::vector<uint8_t> jpeg = Jpeg(8, 8);
      ASSERT_TRUE(imaging::InjectExif(jpeg, block, 150, keep, "out.jpg"));
      const fs::path out = dir / "out.jpg";
      std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
      EXPECT_EQ(Tag(out, "Orientation"), keep ? "6" : "1");
      EXPECT_EQ(Tag(out, "XResolution"), "150");
      EXPECT_EQ(Tag(out, "ResolutionUnit"), "2");
      EXPECT_EQ(Tag(out, "Make"), "TestCam");
      EXPECT_EQ(Tag(out, "DateTimeOriginal"), "2020:01:02 03:04:05");
      imgkit::Image back;
      ASSERT_TRUE(back.Load(out, imgkit::kFormatJpeg));
      EXPECT_EQ(back.Width(), 8);
    }
  }
}

// A DNG's block is its JPEG preview's own, as exiftool finds it in the extracted preview.
TEST(ExifCarryOver, RawBlockIsThePreviews) {
  const auto& fx = PictureFixtures();
  ASSERT_FALSE(fx.empty());
  std::vector<uint8_t> block;
  ASSERT_TRUE(imaging::ReadExifBlock(fx / "photo.dng", block));
  const std::string expected =
      "Exif" + std::string(2, '\0') +
      CommandOutput("exiftool -b -PreviewImage '" + (fx / "photo.dng").string() + "' | exiftool -b -EXIF -");
  EXPECT_EQ(std::string(block.begin(), block.end()), expected);
  // A file that is no RAW, under a RAW name, has none.
  imagingtest::ScratchFolder dir("exif");
  EXPECT_FALSE(imaging::ReadExifBlock(dir.Write("fake.dng", "II*\0junk"), block));
  EXPECT_TRUE(block.empty());
}

TEST(ExifCarryOver, SegmentRules) {
  std::vector<uint8_t> block = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  // A JPEG without EXIF gives none.
  std::vector<uint8_t> found;
  const auto plain = Jpeg(4, 4);
  EXPECT_FALSE(imaging::FindExifInJpeg(plain, found));
  // Inserted after APP0; a second insertion replaces the first APP1.
  std::vector<uint8_t> jpeg = plain;
  ASSERT_TRUE(imaging::InsertExifSegment(jpeg, block));
  const size_t once = jpeg.size();
  EXPECT_EQ(once, plain.size() + block.size() + 4);
  ASSERT_TRUE(imaging::InsertExifSegment(jpeg, block));
  EXPECT_EQ(jpeg.size(), once);
  ASSERT_TRUE(imaging::FindExifInJpeg(jpeg, found));
  EXPECT_EQ(found, block);
  // 65534 bytes would pass the 16-bit length with its own two.
  std::vector<uint8_t> big(65534, 0);
  std::copy(block.begin(), block.end(), big.begin());
  EXPECT_FALSE(imaging::InsertExifSegment(jpeg, big));
  big.resize(65533);
  EXPECT_TRUE(imaging::InsertExifSegment(jpeg, big));
  // Not a JPEG, or an empty block: nothing changes.
  std::vector<uint8_t> junk = {1, 2, 3, 4, 5};
  EXPECT_FALSE(imaging::InsertExifSegment(junk, block));
  EXPECT_FALSE(imaging::InsertExifSegment(jpeg, {}));
  // A patch of an unsound block is silent.
  std::vector<uint8_t> bad = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  const auto before = bad;
  imaging::PatchExif(bad, 300, false);
  EXPECT_EQ(bad, before);
}

// Truncated and bit-flipped HEIF and JPEG files: false or a sound block, never a crash.
TEST(ExifCarryOver, DamagedFilesFailCleanly) {
  const auto& fx = PictureFixtures();
  ASSERT_FALSE(fx.empty());
  for (const char* name : {"photo.heic", "photo.jpg", "multi.heic"}) {
    std::ifstream in(fx / name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t cut = 0; cut < bytes.size(); cut += 7) {
      std::vector<uint8_t> block;
      const std::span<const uint8_t> part(bytes.data(), cut);
      imaging::ReadHeicExifFromBytes(part, block);
      imaging::FindExifInJpeg(part, block);
    }
    for (size_t at = 0; at < std::min<size_t>(bytes.size(), 600); ++at) {
      std::vector<uint8_t> flipped = bytes, block;
      flipped[at] ^= 0xA5;
      if (imaging::ReadHeicExifFromBytes(flipped, block)) {
        EXPECT_GE(block.size(), 14u);
      }
      if (imaging::FindExifInJpeg(flipped, block)) {
        imaging::PatchExif(block, 72, false);
      }
    }
  }
}

TEST(ExifCarryOver, FileTimesCopied) {
  imagingtest::ScratchFolder dir("exif");
  const fs::path a = dir.Write("a", "1"), b = dir.Write("b", "2");
  const struct timespec times[2] = {{1'000'000'000, 5}, {1'100'000'000, 7}};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
  ASSERT_TRUE(imaging::CopyFileTimes(a, b));
  struct stat st {};
  ASSERT_EQ(::stat(b.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'100'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 7);
  EXPECT_EQ(st.st_atim.tv_sec, 1'000'000'000);
  EXPECT_FALSE(imaging::CopyFileTimes(dir / "missing", b));
}

}  // namespace
