// The EXIF tag dump against exiftool's numbers, over twins of either byte order and over
// hand-built blocks at the edges; orientation composition against drawing.
#include "imaging/exif_dump.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "imaging/exif_orientation.h"
#include "imaging/kit/image.h"
#include "picture_fixtures.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using imaging::ExifRowList;

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A JPEG with the same tags in EXIF blocks of the given byte order, written by exiftool.
fs::path TaggedJpeg(const fs::path& dir, const std::string& order) {
  const fs::path thumb = dir / "thumb.jpg", out = dir / (order + ".jpg");
  const std::string q = "'" + out.string() + "'";
  std::string cmd = "convert -size 16x12 xc:blue '" + thumb.string() + "' && convert -size 32x24 xc:red " + q +
                    " && exiftool -q -overwrite_original -n -ExifByteOrder=" + order +
                    " -Make=Maker1 -Model='Model Two' -Orientation=6 -XResolution=300 -ResolutionUnit=2"
                    " '-DateTimeOriginal=2024:01:02 03:04:05' -ExposureTime=0.004 -FNumber=2.8"
                    " -ShutterSpeedValue=0.004 -FocalLength=50 -MeteringMode=255 -ISO=200 -EXIF:Flash=16"
                    " -LightSource=21 '-ThumbnailImage<=" + thumb.string() + "' " + q;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return out;
}

std::map<std::string, std::string> ByLabel(const ExifRowList& rows) {
  std::map<std::string, std::string> m;
  for (const auto& r : rows) m.emplace(r.label, r.value);  // the first, IFD0's before IFD1's
  return m;
}

TEST(ExifDump, ByteOrderTwinsGiveEqualRowsMatchingExiftool) {
  imagingtest::ScratchFolder dir("exifdump");
  const fs::path ii = TaggedJpeg(dir.path(), "II"), mm = TaggedJpeg(dir.path(), "MM");
  const auto iiBytes = ReadAll(ii), mmBytes = ReadAll(mm);
  ASSERT_NE(iiBytes, mmBytes);
  ExifRowList iiRows, mmRows;
  EXPECT_EQ(imaging::ExifInfoWriter(iiBytes, &iiRows), "");
  imaging::ExifInfoWriter(mmBytes, &mmRows);
  ASSERT_FALSE(iiRows.empty());
  ASSERT_EQ(iiRows.size(), mmRows.size());
  for (size_t i = 0; i < iiRows.size(); ++i) {
    EXPECT_EQ(iiRows[i].label, mmRows[i].label);
    EXPECT_EQ(iiRows[i].value, mmRows[i].value) << iiRows[i].label;
    EXPECT_EQ(iiRows[i].group, mmRows[i].group);
  }
  const auto rows = ByLabel(iiRows);
  auto tool = [&](const char* tag) {
    std::string v = imagingtest::CommandOutput("exiftool -s3 -n -" + std::string(tag) + " '" + ii.string() + "'");
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  };
  auto number = [](const std::string& s) { return std::strtod(s.c_str(), nullptr); };
  // Texts as exiftool reads them.
  EXPECT_EQ(rows.at("Maker"), tool("Make"));
  EXPECT_EQ(rows.at("Model"), tool("Model"));
  EXPECT_EQ(rows.at("Org. dateTime"), tool("DateTimeOriginal"));
  // Numbers as exiftool reads them.
  EXPECT_EQ(number(rows.at("X Resolution")), number(tool("XResolution")));
  EXPECT_EQ(number(rows.at("Iso speed rating")), number(tool("ISO")));
  EXPECT_EQ(number(rows.at("Focal length")), number(tool("FocalLength")));
  EXPECT_EQ(rows.at("Focal length"), "50 mm");
  EXPECT_EQ(number(rows.at("Fnumber")), number(tool("FNumber")));
  EXPECT_EQ(rows.at("Exposure time"), "1/250 seconds");
  EXPECT_DOUBLE_EQ(1.0 / 250, number(tool("ExposureTime")));
  EXPECT_EQ(rows.at("Shutter speed"), "1/250 seconds");
  EXPECT_EQ(rows.at("Metering mode"), " " + tool("MeteringMode"));  // not in the list: the number
  // Named values: the name of exiftool's number.
  EXPECT_EQ(tool("Orientation"), "6");
  EXPECT_EQ(rows.at("Orientation"), "right top");
  EXPECT_EQ(tool("EXIF:Flash"), "16");
  EXPECT_EQ(rows.at("Flash"), "Flash did not fire, compulsory flash mode");
  EXPECT_EQ(rows.at("Light source"), "D65");
  EXPECT_EQ(rows.at("Resolution unit"), "inch L");
  // The thumbnail's frame, as ImageMagick made it.
  EXPECT_EQ(rows.at(" "), "=== Thombnail ===");
  EXPECT_EQ(rows.at("Thombnail size"), "16 x 12 pixels, 3 x 8 bits color");
  for (const auto& r : iiRows) {
    if (r.label == "Maker") {
      EXPECT_EQ(r.group, 3);
    } else if (r.label == "Iso speed rating") {
      EXPECT_EQ(r.group, 4);
    } else if (r.label == "Thombnail size") {
      EXPECT_EQ(r.group, 5);
    }
  }

  // Text mode: the same values, labels padded; numbers without the user's decimal comma.
  const char* before = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = before ? before : "C";
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C"})
    if (std::setlocale(LC_NUMERIC, name)) break;
  const std::string text = imaging::ExifInfoWriter(mmBytes, nullptr);
  std::setlocale(LC_NUMERIC, saved.c_str());
  auto line = [](std::string label, const std::string& value) {
    label.resize(24, ' ');
    return "  " + label + value + "\n";
  };
  EXPECT_NE(text.find(line("Maker", "Maker1")), std::string::npos) << text;
  EXPECT_NE(text.find(line("Fnumber", "2.8")), std::string::npos) << text;
  EXPECT_NE(text.find("=== Thombnail ===\n"), std::string::npos);
  EXPECT_NE(text.find("Thombnail size   16 x 12 pixels, 3 x 8 bits color\n"), std::string::npos);
}

// A JPEG of a hand-built TIFF block: IFD0 at 8 with `entries` (tag, type, count, 4-byte
// value field), followed by `extra` bytes, in the given order.
struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};
std::vector<uint8_t> HandJpeg(bool little, const std::vector<Entry>& entries, uint32_t next = 0,
                              const std::vector<uint8_t>& extra = {}, uint32_t ifd0 = 8) {
  std::vector<uint8_t> t;
  auto u16 = [&](uint16_t v) {
    if (little) t.insert(t.end(), {uint8_t(v), uint8_t(v >> 8)});
    else t.insert(t.end(), {uint8_t(v >> 8), uint8_t(v)});
  };
  auto u32 = [&](uint32_t v) {
    if (little) u16(uint16_t(v)), u16(uint16_t(v >> 16));
    else u16(uint16_t(v >> 16)), u16(uint16_t(v));
  };
  t.push_back(little ? 'I' : 'M');
  t.push_back(little ? 'I' : 'M');
  u16(42);
  u32(ifd0);
  u16(uint16_t(entries.size()));
  for (const Entry& e : entries) {
    u16(e.tag), u16(e.type), u32(e.count);
    // A SHORT inline value sits in the field's first two bytes.
    if (e.type == 3 && e.count == 1) u16(uint16_t(e.value)), u16(0);
    else u32(e.value);
  }
  u32(next);
  t.insert(t.end(), extra.begin(), extra.end());
  while (t.size() < 40) t.push_back(0);
  std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xE1};
  const size_t len = t.size() + 8;
  j.push_back(uint8_t(len >> 8));
  j.push_back(uint8_t(len));
  for (char c : std::string("Exif\0\0", 6)) j.push_back(uint8_t(c));
  j.insert(j.end(), t.begin(), t.end());
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

TEST(ExifDump, EdgeCases) {
  ExifRowList rows;
  // No APP1, and a stream that is no JPEG.
  const std::vector<uint8_t> bare = {0xFF, 0xD8, 0xFF, 0xD9};
  EXPECT_EQ(imaging::ExifInfoWriter(bare, nullptr), "");
  EXPECT_EQ(imaging::ExifInfoWriter(std::vector<uint8_t>{1, 2, 3}, &rows), "");
  EXPECT_TRUE(rows.empty());

  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    // Orientation 9 is "undefined"; Metering mode 255 shows the number.
    rows.clear();
    imaging::ExifInfoWriter(HandJpeg(little, {{0x0112, 3, 1, 9}, {0x9207, 3, 1, 255}}), &rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].value, "undefined");
    EXPECT_EQ(rows[1].value, " 255");

    // IFD0 past the block's end: no rows.
    rows.clear();
    imaging::ExifInfoWriter(HandJpeg(little, {{0x0112, 3, 1, 1}}, 0, {}, 5000), &rows);
    EXPECT_TRUE(rows.empty());

    // An entry whose value passes the end ends the dump; the rows before it stay.
    rows.clear();
    imaging::ExifInfoWriter(HandJpeg(little, {{0x0112, 3, 1, 1}, {0x010F, 2, 100, 4000}, {0x9207, 3, 1, 2}}),
                            &rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label, "Orientation");

    // A maker note that is an IFD whose entry is a maker note pointing at itself: one
    // level is shown, then the dump ends.
    // IFD0 at 8 with one entry: 8 + 2 + 12 + 4 = 26 is where the maker note starts.
    std::vector<uint8_t> note;
    auto put16 = [&](uint16_t v) { little ? note.insert(note.end(), {uint8_t(v), uint8_t(v >> 8)})
                                         : note.insert(note.end(), {uint8_t(v >> 8), uint8_t(v)}); };
    auto put32 = [&](uint32_t v) { little ? (put16(uint16_t(v)), put16(uint16_t(v >> 16)))
                                         : (put16(uint16_t(v >> 16)), put16(uint16_t(v))); };
    put16(2);
    put16(0x927C), put16(7), put32(30), put32(26);
    put16(0x0112), put16(3), put32(1), put32(little ? 3 : 3u << 16);
    put32(0);
    rows.clear();
    imaging::ExifInfoWriter(HandJpeg(little, {{0x927C, 7, uint32_t(note.size()), 26}}, 0, note), &rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].group, 6);
    EXPECT_EQ(rows[0].value, "bottom right");

    // A thumbnail IFD whose JPEG offset and length lie outside the block: no size row.
    // IFD1 at 26 (two entries: 26 + 2 + 24 + 4 = 56 bytes).
    note.clear();
    put16(2);
    put16(0x0201), put16(4), put32(1), put32(20);
    put16(0x0202), put16(4), put32(1), put32(0xFFFFFFF0u);
    put32(0);
    rows.clear();
    imaging::ExifInfoWriter(HandJpeg(little, {{0x0112, 3, 1, 1}}, 26, note), &rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].value, "=== Thombnail ===");

    // A slot tag of another type is a format error and stores nothing.
    rows.clear();
    imaging::ExifInfoWriter(HandJpeg(little, {{0x8769, 2, 4, 0}}), &rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value, "format error 0002");

    // A zero denominator gives the largest double; an unknown type a format error.
    std::vector<uint8_t> rational(8, 0);
    rational[little ? 0 : 3] = 7;
    rows.clear();
    imaging::ExifInfoWriter(HandJpeg(little, {{0x011A, 5, 1, 38}, {0x0110, 13, 1, 0}}, 0, rational), &rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].value, "1.79769e+308");
    EXPECT_EQ(rows[1].value, "format error 000D");
  }
}

// Damaged copies of a real block never read outside it (the sanitizer build checks).
TEST(ExifDump, DamagedBlocksFailCleanly) {
  imagingtest::ScratchFolder dir("exifdamage");
  const auto bytes = ReadAll(TaggedJpeg(dir.path(), "II"));
  ASSERT_GT(bytes.size(), 200u);
  for (size_t cut = 0; cut < 600 && cut < bytes.size(); cut += 7) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
    ExifRowList rows;
    imaging::ExifInfoWriter(part, &rows);
    imaging::ExifInfoWriter(part, nullptr);
  }
  std::srand(24);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> copy = bytes;
    for (int k = 0; k < 4; ++k) copy[20 + std::rand() % 480] ^= uint8_t(1 << (std::rand() % 8));
    ExifRowList rows;
    imaging::ExifInfoWriter(copy, &rows);
  }
}

TEST(ExifDump, RoundSignificant) {
  EXPECT_DOUBLE_EQ(imaging::RoundSignificant(250.7, 2), 250);
  EXPECT_DOUBLE_EQ(imaging::RoundSignificant(-0.01234, 2), -0.012);
  EXPECT_DOUBLE_EQ(imaging::RoundSignificant(49.996, 4), 50.0);
  EXPECT_EQ(imaging::RoundSignificant(0, 3), 0);
}

TEST(ExifOrientation, ComposeEdges) {
  EXPECT_EQ(imaging::ComposeOrientation(1, 6), 3);
  EXPECT_EQ(imaging::ComposeOrientation(6, 2), 1);
  EXPECT_EQ(imaging::ComposeOrientation(2, 0), 6);  // 0 counts as 1
  EXPECT_EQ(imaging::ComposeOrientation(3, 9), 9);
  EXPECT_EQ(imaging::ComposeOrientation(8, 5), 5);
  EXPECT_EQ(imaging::ComposeOrientation(0, 5), 5);
}

imgkit::Image Canvas(int w, int h) {
  imgkit::Image c;
  EXPECT_TRUE(c.Create(w, h, 24));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) c.SetPixelColor(x, y, imgkit::Color{0, 0, 0, 0});
  return c;
}

bool SamePixels(const imgkit::Image& a, const imgkit::Image& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (!(a.GetPixelColor(x, y) == b.GetPixelColor(x, y))) return false;
  return true;
}

// Drawing by the composed orientation shows what turning the drawn picture shows.
TEST(ExifOrientation, DrawingComposedEqualsTurningTheDrawing) {
  imgkit::Image source = Canvas(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      source.SetPixelColor(x, y, imgkit::Color{uint8_t(x * 40), uint8_t(y * 80), uint8_t(x * y * 10 + 5), 0});
  auto draw = [&](int orientation) {
    const bool swap = orientation >= 5;
    imgkit::Image out = Canvas(swap ? 3 : 5, swap ? 5 : 3);
    const imaging::DrawBox box = imaging::DrawBitmapOriented(out, source, 0, 0, out.Width(), out.Height(), orientation);
    EXPECT_EQ(box, (imaging::DrawBox{0, 0, out.Width(), out.Height()}));
    return out;
  };
  // Orientation 6 turns the stored picture right.
  imgkit::Image turned = draw(1);
  ASSERT_TRUE(turned.RotateRight());
  EXPECT_TRUE(SamePixels(draw(6), turned));

  for (int orientation = 1; orientation <= 8; ++orientation)
    for (int op = 1; op <= 7; ++op) {
      SCOPED_TRACE(testing::Message() << "orientation " << orientation << " op " << op);
      imgkit::Image shown = draw(orientation);
      bool ok = false;
      switch (op) {
        case 1: case 2: ok = shown.RotateRight(); break;
        case 3: ok = shown.Rotate180(); break;
        case 4: case 5: ok = shown.RotateLeft(); break;
        case 6: ok = shown.Mirror(); break;
        case 7: ok = shown.Flip(); break;
      }
      ASSERT_TRUE(ok);
      EXPECT_TRUE(SamePixels(draw(imaging::ComposeOrientation(op, orientation)), shown));
    }
}

TEST(ExifOrientation, DrawFitsCentresAndFills) {
  imgkit::Image source = Canvas(40, 20);
  imgkit::Image out = Canvas(100, 100);
  // Fitted without enlarging, centred.
  EXPECT_EQ(imaging::DrawBitmapOriented(out, source, 0, 0, 100, 100, 1), (imaging::DrawBox{30, 40, 70, 60}));
  // Exchanged sides for 5-8, shrunk to the box keeping proportions.
  EXPECT_EQ(imaging::DrawBitmapOriented(out, source, 0, 0, 100, 10, 6), (imaging::DrawBox{47, 0, 52, 10}));
  EXPECT_EQ(imaging::DrawBitmapOriented(out, source, 10, 10, 30, 90, 3 | imaging::kDrawFill),
            (imaging::DrawBox{10, 10, 30, 90}));
  EXPECT_EQ(imaging::DrawBitmapOriented(out, source, 0, 0, 100, 100, 9), imaging::DrawBox{});
  // A box partly outside the target draws only the inside.
  EXPECT_EQ(imaging::DrawBitmapOriented(out, source, 80, 90, 160, 130, 1), (imaging::DrawBox{100, 100, 140, 120}));
}

}  // namespace
