// The converter: sizes, switches, crop, canvas, naming and failures.
#include "imaging/command_line_converter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "imaging/kit/image.h"
#include "test_folder.h"

namespace {

using imgkit::Color;
using imgkit::Image;
using imagingtest::ScratchFolder;

// Runs the command line converter on generated pictures and checks sizes, pixels, output names and
// what a failure leaves on disk. MakePicture writes a source, Job points the options at it and at
// an output folder, and Convert runs the conversion and loads the written file back, so the tests
// judge the file and not just the reported result. Each test that touches files has its own
// scratch folder, and separate output folders are created first because the converter refuses a
// missing one. The scaled JPEG test also needs ImageMagick at /usr/bin/convert.
std::filesystem::path MakePicture(const ScratchFolder& dir, const std::string& name, int w, int h, imgkit::ImageType format) {
  Image image;
  EXPECT_TRUE(image.Create(w, h, 24));
  // Red grows with x and green with y, so a shifted or cropped picture differs from the whole one.
  // Blue stays at 90, which none of the canvas colours in CanvasColourAndPadding has, so padding
  // and picture can be told apart.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.SetPixelColor(x, y, Color{static_cast<uint8_t>(x * 255 / w), static_cast<uint8_t>(y * 255 / h), 90, 255});
  const auto path = dir / name;
  EXPECT_TRUE(image.Save(path, format));
  return path;
}

// Counts the direct entries of the folder, subfolders and links included, without descending into
// them.
size_t FileCount(const std::filesystem::path& folder) {
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
  return files;
}

// A job converting `input` into `outFolder`; the tests set the rest.
imaging::ConverterOptions Job(const std::filesystem::path& input, const std::filesystem::path& outFolder) {
  imaging::ConverterOptions o;
  o.in = input.string();
  o.out = outFolder.string();
  return o;
}

// The converter's own report beside the picture read back from disk. After a failed run output is
// still a default Image, so tests assert result.ok before they measure it.
struct Outcome {
  imaging::ConversionResult result;
  Image output;
};

Outcome Convert(imaging::ConverterOptions o) {
  Outcome run;
  run.result = imaging::RunCommandLineConverter(o, imaging::OutputFormatSettings{}, imaging::EffectSettings{});
  if (run.result.ok) {
    EXPECT_TRUE(run.output.Load(run.result.outputPath));
  }
  return run;
}

TEST(CommandLineConverter, TargetSizes) {
  ScratchFolder dir("conv");
  std::filesystem::create_directories(dir / "out");
  // Sizes are text, as on the command line; an empty string or 0 leaves a side open. For "width
  // only", 400 x 200 at width 100 gives 100 * 200 / 400 = 50 for the height. For "canvas", 1000 x
  // 500 is fitted into 500 x 500 as 500 x 250 and then padded to 600 x 600. For "switch sides",
  // the portrait source turns the 800 x 600 box into 600 x 800. A negative side leaves the picture
  // at its own size.
  const struct {
    const char* name;
    int w, h;
    const char *ow, *oh, *cw, *ch;
    bool aspect, notSmaller, switchSides, smartCrop, heightPriority;
    int expectW, expectH;
  } cases[] = {
      {"aspect fits", 4000, 3000, "1024", "768", "", "", true, true, false, false, false, 1024, 768},
      {"not smaller", 800, 600, "1024", "768", "", "", true, true, false, false, false, 800, 600},
      {"switch sides", 3000, 4000, "800", "600", "", "", false, false, true, false, false, 600, 800},
      {"smart crop", 4000, 3000, "800", "800", "", "", false, false, false, true, false, 800, 800},
      {"canvas", 1000, 500, "500", "500", "600", "600", true, false, false, false, false, 600, 600},
      {"canvas fit", 1000, 500, "0", "0", "300", "300", false, false, false, false, false, 300, 300},
      {"keep size", 640, 480, "0", "0", "", "", false, false, false, false, false, 640, 480},
      {"width only", 400, 200, "100", "0", "", "", true, false, false, false, false, 100, 50},
      {"height priority", 400, 200, "0", "50", "", "", true, false, false, false, true, 100, 50},
      {"no aspect", 400, 200, "120", "30", "", "", false, false, false, false, false, 120, 30},
      {"negative", 400, 200, "-5", "30", "", "", false, false, false, false, false, 400, 200},
  };
  // A JPEG may decode shrunk; its sizes are those of the PNG, decoded whole.
  for (const auto& [name, format] : {std::pair{"a.png", imgkit::kFormatPng}, std::pair{"a.jpg", imgkit::kFormatJpeg}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.name);
      const auto input = MakePicture(dir, name, c.w, c.h, format);
      imaging::ConverterOptions o;
      // The quotes are part of the option's text; the converter strips them, since unquotePaths
      // keeps its default here.
      o.in = "\"" + input.string() + "\"";
      o.out = (dir / "out").string();
      o.w = c.ow, o.h = c.oh, o.cw = c.cw, o.ch = c.ch;
      o.aspect = c.aspect, o.notSmaller = c.notSmaller, o.switchSides = c.switchSides;
      o.smartCrop = c.smartCrop, o.heightPriority = c.heightPriority;
      const Outcome run = Convert(o);
      ASSERT_TRUE(run.result.ok) << run.result.error;
      // The cases of one format share this output name, so from the second case on the converter
      // also has to replace an existing file.
      EXPECT_EQ(run.result.outputPath, dir / "out" / name);
      EXPECT_EQ(run.output.Width(), c.expectW);
      EXPECT_EQ(run.output.Height(), c.expectH);
    }
  }
}

// A JPEG shrunk to a quarter or less decodes at 1/4 (200 x 150) before the bicubic step,
// written here as PNG to compare the pixels themselves. The output keeps the full decode's
// size; it stands nearer a filtered reduction (ImageMagick's Catrom over all the pixels):
// on a plasma it differs from the full decode by a few levels, and on a one-pixel
// checkerboard, where the full decode's four-tap bicubic aliases, it matches the filtered one. Sizes the options leave open follow the full
// picture.
TEST(CommandLineConverter, ScaledJpegDecode) {
  ScratchFolder dir("scaled");
  // Mean absolute difference per colour sample, in levels from 0 to 255. The loops run over the
  // size of a, so both pictures must have the same size; the assertions on 190 x 142 come before
  // the first call for that reason.
  const auto meanDifference = [](const Image& a, const Image& b) {
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y)
      for (int x = 0; x < a.Width(); ++x) {
        const Color p = a.GetPixelColor(x, y), q = b.GetPixelColor(x, y);
        sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
      }
    return sum / (a.Width() * a.Height() * 3);
  };
  struct Case {
    const char* name;
    const char* source;
  } cases[] = {{"plasma", "-seed 3 plasma:fractal"}, {"checker", "pattern:gray50"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = dir / (std::string(c.name) + ".jpg");
    // The reference is made from the same JPEG file, so compression losses are common to all three
    // pictures. The exclamation mark makes ImageMagick use exactly 190 x 142 instead of keeping
    // the proportions.
    ASSERT_EQ(std::system(("/usr/bin/convert -size 800x600 " + std::string(c.source) + " -quality 92 '" + input.string() +
                           "' && /usr/bin/convert '" + input.string() + "' -filter Catrom -resize 190x142! '" +
                           (dir / "ref.png").string() + "'").c_str()), 0);
    auto o = Job(input, dir.path());
    o.outformat = "png";
    // 190 of 800 is 0.2375, just under the quarter at which the shrunk decode starts. The height
    // is 190 * 600 / 800 = 142.5, cut to 142.
    o.w = "190", o.h = "0", o.aspect = true, o.interpolation = "5";
    const Outcome run = Convert(o);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    ASSERT_EQ(run.output.Width(), 190);
    ASSERT_EQ(run.output.Height(), 142);
    // The written settings hold the box and not the picture's size: with aspect on and the height
    // open, the height takes the width's 190 although the picture is 142 high.
    EXPECT_EQ(run.result.written.newHeight, 190);
    Image full, reference;
    ASSERT_TRUE(full.Load(input));
    ASSERT_TRUE(full.Resample2(190, 142, imgkit::kBicubicA075, imgkit::kOverflowRepeat, true));
    ASSERT_TRUE(reference.Load(dir / "ref.png"));
    const double toFull = meanDifference(run.output, full), toReference = meanDifference(run.output, reference),
                 fullToReference = meanDifference(full, reference);
    std::printf("%s, mean difference per sample: to the full decode %.2f, to the filtered reduction %.2f (full "
                "decode: %.2f)\n", c.name, toFull, toReference, fullToReference);
    // Zero would mean that the converter had worked from the full decode, so this shows that the
    // shrunk decode took part.
    EXPECT_GT(toFull, 0.0);
    EXPECT_LT(toReference, fullToReference);
    // On the plasma the full decode is still a fair yardstick. On the checkerboard it is itself
    // more than 30 levels away from the reference, so there the output is held to the reference
    // alone.
    if (std::string(c.name) == "plasma") {
      EXPECT_LT(toFull, 8.0);
    } else {
      EXPECT_LT(toReference, 3.0);
      EXPECT_GT(fullToReference, 30.0);
    }
  }
  // Without -aspect the missing height is the picture's own, not the shrunk one's.
  auto o = Job(dir / "plasma.jpg", dir.path());
  // The output goes to the input's own folder and keeps its extension, so without the suffix it
  // would name the input and be refused.
  o.suffix = "open";
  o.w = "100";
  const Outcome open = Convert(o);
  ASSERT_TRUE(open.result.ok) << open.result.error;
  EXPECT_EQ(open.result.written.newHeight, 600);
  EXPECT_EQ(open.output.Height(), 600);
}

TEST(CommandLineConverter, CanvasColourAndPadding) {
  ScratchFolder dir("canvas");
  const auto input = MakePicture(dir, "wide.bmp", 1000, 500, imgkit::kFormatBmp);
  // A colour needs its leading #, otherwise the canvas is white. Bytes are read in pairs of
  // digits, and those not given stay at 255: #12 sets red to 0x12 and leaves green and blue at
  // 255. A bad first pair leaves white, and a fourth byte is ignored, so #0000FF99 is opaque blue.
  const struct {
    const char* cc;
    Color expect;
  } cases[] = {{"#FF0000", {255, 0, 0, 255}}, {"#00ff7f", {0, 255, 127, 255}}, {"00FF00", {255, 255, 255, 255}},
               {"#12", {0x12, 255, 255, 255}}, {"#zz1122", {255, 255, 255, 255}}, {"#0000FF99", {0, 0, 255, 255}}};
  for (const auto& c : cases) {
    imaging::ConverterOptions o;
    o.in = input.string();
    o.out = dir.path().string() + "/";
    // Needed because the output folder is the input's own; the suffix joins the name after a
    // blank.
    o.suffix = "c";
    o.w = "500", o.h = "500", o.aspect = true;
    o.cw = "600", o.ch = "600", o.cc = c.cc;
    const Outcome run = Convert(o);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    EXPECT_EQ(run.result.outputPath, dir / "wide c.bmp");  // no doubled separator
    ASSERT_EQ(run.output.Width(), 600);
    // 500 x 250 padded by 50 left and right, 175 top and bottom.
    EXPECT_EQ(run.output.GetPixelColorTopDown(0, 0), c.expect) << c.cc;
    // Row 174 is the last row of padding and row 175 the first of the picture, so a shift by one
    // pixel fails one of the two checks. Columns 49 and 50 do the same for the left edge.
    EXPECT_EQ(run.output.GetPixelColorTopDown(300, 174), c.expect) << c.cc;
    EXPECT_NE(run.output.GetPixelColorTopDown(300, 175), c.expect) << c.cc;
    EXPECT_EQ(run.output.GetPixelColorTopDown(49, 300), c.expect) << c.cc;
    EXPECT_NE(run.output.GetPixelColorTopDown(50, 300), c.expect) << c.cc;
  }
}

TEST(CommandLineConverter, OutputNames) {
  // The extension follows the format cut to three letters, so jpeg gives jpe and webp gives web.
  // An unknown or empty format keeps the input's extension, and an input without one stays
  // without. Just the last dot counts, so a.b.c keeps its whole name. These folders need not
  // exist, since the test compares paths and converts nothing.
  const struct {
    const char *in, *out, *format, *suffix, *expect;
  } cases[] = {
      {"/in/a.jpg", "/res", "", "", "/res/a.jpg"},
      {"/in/a.jpg", "/res/", "png", "", "/res/a.png"},
      {"/in/a.jpg", "\"/res\"", "jpeg", "", "/res/a.jpe"},
      {"/in/a.jpg", "/res", "tiff", "", "/res/a.tif"},
      {"/in/a.jpg", "/res", "webp", "", "/res/a.web"},
      {"/in/a.jpg", "/res", "xyz", "", "/res/a.jpg"},
      {"/in/a.jpg", "/res", "", "small", "/res/a small.jpg"},
      {"/in/my pics/b c.png", "/out dir", "", "", "/out dir/b c.png"},
      {"/in/noext", "/res", "", "", "/res/noext"},
      {"/in.d/a.b.c", "/res", "", "", "/res/a.b.c"},
  };
  for (const auto& c : cases) {
    imaging::ConverterOptions o;
    o.out = c.out;
    o.outformat = c.format;
    o.suffix = c.suffix;
    EXPECT_EQ(imaging::MakeCommandLineOutputPath(c.in, o).string(), c.expect) << c.in << " " << c.format;
  }
  // Values from argv keep their quotes and blanks: they are part of the folder's name.
  imaging::ConverterOptions o;
  o.out = "\"/res \"";
  o.unquotePaths = false;
  EXPECT_EQ(imaging::MakeCommandLineOutputPath("/in/a.jpg", o).string(), "\"/res \"/a.jpg");
  o.in = " a.jpg";
  EXPECT_EQ(o.InputPath(), " a.jpg");
}

TEST(CommandLineConverter, FailuresLeaveNoFile) {
  ScratchFolder dir("fail");
  const auto input = MakePicture(dir, "p.png", 64, 48, imgkit::kFormatPng);
  // Every block starts from fresh options that would convert, so the failure comes from what that
  // block changes.
  auto base = [&] { return Job(input, dir / "out"); };
  std::filesystem::create_directories(dir / "out");
  {
    imaging::ConverterOptions o = base();
    o.outformat = "webp";  // no kit encoder
    EXPECT_FALSE(Convert(o).result.ok);
  }
  {
    imaging::ConverterOptions o = base();
    o.in = (dir / "missing.png").string();
    EXPECT_FALSE(Convert(o).result.ok);
  }
  {
    imaging::ConverterOptions o = base();
    o.out = (dir / "nowhere").string();
    EXPECT_FALSE(Convert(o).result.ok);
  }
  {
    imaging::ConverterOptions o = base();
    // Without its quotes and blanks this is an empty folder name, which is refused.
    o.out = "\"  \"";
    EXPECT_FALSE(Convert(o).result.ok);
  }
  {
    imaging::ConverterOptions o = base();
    // At three bytes a pixel this picture would take 30,000,000,000 bytes.
    o.w = "100000", o.h = "100000";
    EXPECT_FALSE(Convert(o).result.ok);
  }
  {
    imaging::ConverterOptions o = base();
    // Here the picture keeps its 64 x 48 and the canvas alone is too large, which tests a later
    // step than the case before.
    o.cw = "60000", o.ch = "60000";
    EXPECT_FALSE(Convert(o).result.ok);
  }
  {
    // The derived width (64 x 2e9 / 48) is beyond the int range: still refused, not wrapped
    // to a negative side that would leave the picture unresized and report success.
    imaging::ConverterOptions o = base();
    // 64 * 2,000,000,000 / 48 is about 2,666,666,667, above the int limit of 2,147,483,647.
    o.h = "2000000000", o.aspect = true, o.heightPriority = true;
    EXPECT_FALSE(Convert(o).result.ok);
  }
  {
    std::filesystem::copy_file(input, dir / "x.heic");
    imaging::ConverterOptions o = base();
    o.in = (dir / "x.heic").string();
    // The kit detects the PNG inside by its content, but has no HEIC encoder for the output.
    EXPECT_FALSE(Convert(o).result.ok);
  }
  // One check for all the blocks: a partial or temporary file left behind by a failed run would
  // show up here.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

// Reads in binary so that every byte counts in a comparison. A file that cannot be opened gives an
// empty string, which differs from the bytes of a real picture.
std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An output path that names the input file (itself, through a symbolic link, or a hard
// link) is refused and the input keeps every byte; another name beside it is fine.
TEST(CommandLineConverter, OutputOverTheInputIsRefused) {
  ScratchFolder dir("same");
  const auto input = MakePicture(dir, "self.png", 64, 48, imgkit::kFormatPng);
  const std::string before = FileBytes(input);
  std::filesystem::create_directories(dir / "sym");
  std::filesystem::create_directories(dir / "hard");
  std::filesystem::create_symlink(input, dir / "sym" / "self.png");
  std::filesystem::create_hard_link(input, dir / "hard" / "self.png");
  // In each folder self.png leads to the same file. The hard link is an ordinary entry with a path
  // of its own, so comparing path texts or resolving links would not detect it.
  for (const auto& folder : {dir.path(), dir / "sym", dir / "hard"}) {
    imaging::ConverterOptions o = Job(input, folder);
    // Half the size, so a conversion that did write over the input would change its bytes.
    o.w = "32", o.h = "24";
    const Outcome run = Convert(o);
    EXPECT_FALSE(run.result.ok) << folder;
    EXPECT_NE(run.result.error.find("is the input picture itself"), std::string::npos) << run.result.error;
    EXPECT_EQ(FileBytes(input), before) << folder;
  }
  // Replacing the link by a new file would leave the input's bytes alone and pass the comparison
  // above, so the link itself is checked too.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "sym" / "self.png"));
  imaging::ConverterOptions o = Job(input, dir.path());
  o.w = "32", o.h = "24", o.suffix = "small";
  const Outcome run = Convert(o);
  ASSERT_TRUE(run.result.ok) << run.result.error;
  EXPECT_EQ(run.output.Width(), 32);
  EXPECT_EQ(FileBytes(input), before);
  EXPECT_EQ(FileCount(dir.path()), 4u);  // self.png, sym, hard, self small.png
}

// The output path is the input itself, and the output type has no encoder: the conversion
// fails and the input keeps every byte.
TEST(CommandLineConverter, FailedOutputOverTheInputLeavesItIntact) {
  ScratchFolder dir("samefail");
  const auto png = MakePicture(dir, "p.png", 64, 48, imgkit::kFormatPng);
  // With no outformat the output takes its name from the input, so it becomes self.web in the same
  // folder, which is the input. The content is still a PNG, and the load further down depends on
  // its being recognised by content.
  const auto input = dir / "self.web";
  std::filesystem::rename(png, input);
  const auto before = std::filesystem::file_size(input);
  imaging::ConverterOptions o = Job(input, dir.path());
  o.w = "32", o.h = "24";
  const Outcome run = Convert(o);
  EXPECT_EQ(run.result.outputPath, input);
  EXPECT_FALSE(run.result.ok);
  EXPECT_EQ(std::filesystem::file_size(input), before);
  Image back;
  ASSERT_TRUE(back.Load(input));
  EXPECT_EQ(back.Width(), 64);
  // The input is the one entry left, so no temporary file stays behind either.
  EXPECT_EQ(FileCount(dir.path()), 1u);
}

TEST(CommandLineConverter, EveryInterpolationMethod) {
  ScratchFolder dir("methods");
  const auto input = MakePicture(dir, "m.png", 90, 60, imgkit::kFormatPng);
  std::filesystem::create_directories(dir / "out");
  for (int method = 0; method <= 19; ++method) {
    imaging::ConverterOptions o = Job(input, dir / "out");
    // The ratio is not a whole number, so the methods have to interpolate: the height is 41 * 60 /
    // 90 = 27.33, cut to 27.
    o.w = "41", o.h = "0", o.aspect = true;
    o.interpolation = std::to_string(method);  // 0 and 19 are outside the table: bilinear
    const Outcome run = Convert(o);
    ASSERT_TRUE(run.result.ok) << method;
    EXPECT_EQ(run.output.Width(), 41) << method;
    EXPECT_EQ(run.output.Height(), 27) << method;
  }
}

TEST(CommandLineConverter, WrittenSettings) {
  ScratchFolder dir("written");
  const auto input = MakePicture(dir, "s.png", 40, 20, imgkit::kFormatPng);
  std::filesystem::create_directories(dir / "out");
  imaging::ConverterOptions o = Job(input, dir / "out");
  o.w = "10", o.interpolation = "13", o.aspect = true, o.smartCrop = true;
  // A canvas needs both sides. With the height at 0 useCanvas ends up false, yet the colour is
  // still parsed and reported.
  o.cw = "5", o.ch = "0", o.cc = "#010203";
  // Called directly and not through Convert, as just the reported settings matter here.
  const imaging::ConversionResult r =
      imaging::RunCommandLineConverter(o, imaging::OutputFormatSettings{}, imaging::EffectSettings{});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.written.newWidth, 10);
  // The height was left open, so with aspect on it takes the width's value; the picture itself
  // would be 10 x 5.
  EXPECT_EQ(r.written.newHeight, 10);
  EXPECT_EQ(r.written.interpolation, 13);
  EXPECT_TRUE(r.written.smartCrop);
  EXPECT_FALSE(r.written.useCanvas);
  EXPECT_EQ(r.written.canvasColor, (Color{1, 2, 3, 255}));
}

TEST(ConverterHelpers, TextHelpers) {
  EXPECT_EQ(imaging::UnquoteAndTrim("\" a b \""), "a b");
  EXPECT_EQ(imaging::UnquoteAndTrim("\"x"), "x");
  // The quote stands before a blank and not at the very end, so it stays, even though trimming
  // then makes it the last character.
  EXPECT_EQ(imaging::UnquoteAndTrim("  y\" "), "y\"");
  // Digits are taken in pairs, and the single a left over at the end is dropped.
  EXPECT_EQ(imaging::ParseHexBytes("FF00a"), (std::vector<uint8_t>{0xFF, 0x00}));
  // The first pair is already invalid, and parsing stops there instead of going on to 22.
  EXPECT_EQ(imaging::ParseHexBytes("1g22"), std::vector<uint8_t>{});
  // Leading blanks are skipped and reading ends at the first character that is no digit, so a unit
  // after the number does no harm. Text without a number gives 0.
  EXPECT_EQ(imaging::ReadInteger("  -42px"), -42);
  EXPECT_EQ(imaging::ReadInteger("px"), 0);
  EXPECT_EQ(imaging::ReadInteger("+7"), 7);
  // Too large a number is held at the int maximum instead of wrapping, so an oversized option
  // stays oversized and cannot turn negative.
  EXPECT_EQ(imaging::ReadInteger("99999999999"), 2147483647);
}

}  // namespace
