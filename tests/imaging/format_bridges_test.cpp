// Format bridges: the argument lists they give the converters (logged by a fake runner),
// their outputs taken and deleted, a hung converter killed, and the real converters on
// generated pictures.
#include "imaging/format_bridges.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "imaging/bridge_log.h"
#include "imaging/heic_exif.h"
#include "imaging/exif_carry_over.h"
#include "picture_fixtures.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using imagingtest::PictureFixtures;

std::vector<uint8_t> EncodedPicture(int w, int h, imgkit::ImageType format) {
  imgkit::Image image;
  EXPECT_TRUE(image.Create(w, h, 24));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.SetPixelColor(x, y, {static_cast<uint8_t>(x * 9), 80, 200, 255});
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(image.Encode(bytes, format));
  return bytes;
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A runner that logs each call's program and argv and writes what `write` says into the
// working folder (a name -> bytes list, "" for the call's last argument).
struct FakeRunner {
  std::mutex lock;
  std::vector<std::vector<std::string>> calls;
  std::function<std::vector<std::pair<std::string, std::vector<uint8_t>>>(const std::vector<std::string>&)> write;

  imaging::BridgeTools Tools(const fs::path& temp) {
    imaging::BridgeTools t;
    t.tempFolder = temp;
    t.find = [](std::string_view name) { return fs::path("/fake") / name; };
    t.run = [this](const platform::ProcessParams& p) {
      std::vector<std::string> call{p.program.filename().string()};
      call.insert(call.end(), p.arguments.begin(), p.arguments.end());
      {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(call);
      }
      if (write)
        for (auto& [name, bytes] : write(p.arguments)) WriteBytes(p.workingFolder / (name.empty() ? p.arguments.back() : name), bytes);
      platform::ProcessResult r;
      r.started = true;
      r.exitCode = 0;
      return r;
    };
    return t;
  }
};

size_t FilesIn(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Each bridge: the program, the argument list (copy and output named as the bridge made
// them, inside the temporary folder), and nothing left behind.
TEST(FormatBridges, ArgumentListsAndCleanUp) {
  imagingtest::ScratchFolder dir("bridges");
  const fs::path temp = dir / "tmp";
  fs::create_directory(temp);
  const auto png = EncodedPicture(40, 20, imgkit::kFormatPng);
  const auto jpg = EncodedPicture(40, 20, imgkit::kFormatJpeg);
  const fs::path src = dir.Write("in.any", "source bytes");
  struct Case {
    const char* name;
    std::function<bool(const imaging::BridgeTools&, imgkit::Image&)> call;
    std::vector<uint8_t> output;
    std::vector<std::string> expected;  // "<copy>" and "<out>" stand for the made names
    const char* copyEnd;
    const char* outEnd;
  } cases[] = {
      {"avif", [&](auto& t, auto& im) { return imaging::LoadAvifViaTool(src, im, true, t); }, png,
       {"avifdec", "--depth", "8", "<copy>", "<out>"}, ".avif", ".tmp.png"},
      {"heif full", [&](auto& t, auto& im) { return imaging::heif2image(src, im, false, nullptr, t); }, jpg,
       {"heif-convert", "-q", "100", "<copy>", "<out>"}, ".heic", ".jpg"},
      {"heif thumbnail", [&](auto& t, auto& im) { return imaging::heif2image(src, im, true, nullptr, t); }, png,
       {"heif-thumbnailer", "<copy>", "<out>"}, ".heic", ".png"},
      {"webp thumbnail",
       [&](auto& t, auto& im) {
         fs::path out;
         imaging::ConvertWebpToPng(src, out, true, t);
         const bool ok = im.Load(out, imgkit::kFormatPng);
         fs::remove(out);
         return ok;
       },
       png, {"dwebp", "<copy>", "-o", "<out>", "-resize", "200", "0"}, ".webp", ".tmp.png"},
      {"webp full",
       [&](auto& t, auto& im) {
         fs::path out;
         imaging::ConvertWebpToPng(src, out, false, t);
         const bool ok = im.Load(out, imgkit::kFormatPng);
         fs::remove(out);
         return ok;
       },
       png, {"dwebp", "<copy>", "-o", "<out>"}, ".webp", ".tmp.png"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner fake;
    const auto output = c.output;
    fake.write = [&](const std::vector<std::string>& args) {
      const std::string out = args[0] == "-q" ? args[3] : (args.size() > 3 && args[1] == "-o" ? args[2] : args.back());
      return std::vector<std::pair<std::string, std::vector<uint8_t>>>{{out, output}};
    };
    imgkit::Image image;
    image.exifOrientation = 6;
    EXPECT_TRUE(c.call(fake.Tools(temp), image));
    EXPECT_EQ(image.Width(), 40);
    ASSERT_EQ(fake.calls.size(), 1u);
    const auto& call = fake.calls[0];
    ASSERT_EQ(call.size(), c.expected.size());
    for (size_t i = 0; i < call.size(); ++i) {
      if (c.expected[i] == "<copy>" || c.expected[i] == "<out>") {
        const std::string end = c.expected[i] == "<copy>" ? c.copyEnd : c.outEnd;
        EXPECT_EQ(call[i].find('/'), std::string::npos) << call[i];
        EXPECT_TRUE(call[i].size() > end.size() && call[i].compare(call[i].size() - end.size(), end.size(), end) == 0)
            << call[i];
      } else {
        EXPECT_EQ(call[i], c.expected[i]);
      }
    }
    if (std::string(c.name).rfind("heif", 0) == 0) {
      EXPECT_EQ(image.exifOrientation, 1);
    }
    EXPECT_EQ(FilesIn(temp), 0u);
  }
}

// No JPEG from the converter: the PNG attempt is taken. A WebP encode leaves the output.
TEST(FormatBridges, HeifFallsBackToPngAndWebpEncodes) {
  imagingtest::ScratchFolder dir("bridges");
  const fs::path temp = dir / "tmp";
  fs::create_directory(temp);
  const auto png = EncodedPicture(12, 8, imgkit::kFormatPng);
  FakeRunner fake;
  fake.write = [&](const std::vector<std::string>& args) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> w;
    if (args.back().ends_with(".png") || args.back().ends_with(".webp")) w.push_back({"", png});
    return w;
  };
  imgkit::Image image;
  EXPECT_TRUE(imaging::heif2image(dir.Write("a.heic", "x"), image, false, nullptr, fake.Tools(temp)));
  ASSERT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(fake.calls[1].size(), 3u);  // no -q for PNG
  EXPECT_TRUE(imaging::ConvertPngToWebp(dir.Write("p.png", "x"), dir / "out.webp", fake.Tools(temp)));
  EXPECT_EQ(fs::file_size(dir / "out.webp"), png.size());
  EXPECT_EQ(fake.calls.back()[0], "cwebp");
  EXPECT_EQ(FilesIn(temp), 0u);
  // An encoder that writes nothing is a failure, not a success.
  fake.write = nullptr;
  EXPECT_FALSE(imaging::ConvertPngToWebp(dir / "p.png", dir / "none.webp", fake.Tools(temp)));
  EXPECT_FALSE(fs::exists(dir / "none.webp"));
}

// heif-convert writes "<name>-1.jpg", "<name>-2.jpg" (and auxiliary pictures) for a
// multi-picture file: the first is loaded and all are deleted.
TEST(FormatBridges, MultiPictureHeifTakesTheFirst) {
  imagingtest::ScratchFolder dir("bridges");
  const fs::path temp = dir / "tmp";
  fs::create_directory(temp);
  FakeRunner fake;
  fake.write = [&](const std::vector<std::string>& args) {
    const std::string stem = fs::path(args.back()).stem().string();
    return std::vector<std::pair<std::string, std::vector<uint8_t>>>{
        {stem + "-1.jpg", EncodedPicture(30, 10, imgkit::kFormatJpeg)},
        {stem + "-2.jpg", EncodedPicture(5, 5, imgkit::kFormatJpeg)},
        {stem + "-depth.png", EncodedPicture(5, 5, imgkit::kFormatPng)}};
  };
  imgkit::Image image;
  EXPECT_TRUE(imaging::heif2image(dir.Write("m.heic", "x"), image, false, nullptr, fake.Tools(temp)));
  EXPECT_EQ(image.Width(), 30);
  EXPECT_EQ(FilesIn(temp), 0u);
}

// A missing program: the load fails and the bridge log says so.
TEST(FormatBridges, MissingConverterIsLogged) {
  imagingtest::ScratchFolder dir("bridges");
  imaging::SetBridgeLogPathForTesting(dir / "tvn_raw.log");
  imaging::BridgeTools tools = imaging::DefaultBridgeTools();
  tools.tempFolder = dir / "tmp";
  fs::create_directory(tools.tempFolder);
  tools.find = [](std::string_view) { return fs::path(); };
  imgkit::Image image;
  EXPECT_FALSE(imaging::LoadImageByType(dir.Write("a.webp", "x"), image, tools));
  EXPECT_FALSE(imaging::LoadImageByType(dir.Write("a.avif", "x"), image, tools));
  imaging::SetBridgeLogPathForTesting({});
  std::ifstream log(dir / "tvn_raw.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("RunCommand: CreateProcess failed"), std::string::npos);
  EXPECT_EQ(FilesIn(tools.tempFolder), 0u);
}

// A converter that hangs after writing part of its output is killed at the deadline,
// reaped, and its output deleted.
TEST(FormatBridges, HungConverterIsKilled) {
  imagingtest::ScratchFolder dir("bridges");
  const fs::path script = dir.Write("hang.sh", "#!/bin/sh\necho partial > \"$4\"\nexec sleep 60\n");
  fs::permissions(script, fs::perms::owner_all);
  imaging::BridgeTools tools = imaging::DefaultBridgeTools();
  tools.tempFolder = dir / "tmp";
  fs::create_directory(tools.tempFolder);
  tools.find = [&](std::string_view) { return script; };
  tools.timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  imgkit::Image image;
  EXPECT_FALSE(imaging::LoadAvifViaTool(dir.Write("a.avif", "x"), image, false, tools));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(FilesIn(tools.tempFolder), 0u);
}

// Eight threads through the bridges at once: every name is their own.
TEST(FormatBridges, EightThreadsKeepApart) {
  imagingtest::ScratchFolder dir("bridges");
  const fs::path temp = dir / "tmp";
  fs::create_directory(temp);
  FakeRunner fake;
  fake.write = [&](const std::vector<std::string>& args) {
    const auto o = std::find(args.begin(), args.end(), "-o");
    return std::vector<std::pair<std::string, std::vector<uint8_t>>>{
        {o != args.end() ? *(o + 1) : args.back(), EncodedPicture(10, 10, imgkit::kFormatPng)}};
  };
  const auto tools = fake.Tools(temp);
  dir.Write("in.webp", "x");
  dir.Write("in.avif", "x");
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) {
        imgkit::Image image;
        const char* ext = (i + k) % 2 ? "webp" : "avif";
        if (imaging::LoadImageByType(dir / ("in." + std::string(ext)), image, tools)) ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
  for (const auto& left : fs::directory_iterator(temp)) ADD_FAILURE() << left.path();
}

// The real converters on generated pictures.
TEST(FormatBridges, RealConverters) {
  const auto& fx = PictureFixtures();
  ASSERT_FALSE(fx.empty());
  imagingtest::ScratchFolder dir("bridges");
  imaging::BridgeTools tools = imaging::DefaultBridgeTools();
  tools.tempFolder = dir / "tmp";
  fs::create_directory(tools.tempFolder);
  struct Case {
    const char* name;
    int width;
  } cases[] = {{"green.avif", 32}, {"green.webp", 200}, {"multi.heic", 32}, {"icon.ico", 512}, {"rgb.psd", 37}};
  for (const auto& c : cases) {
    imgkit::Image image;
    EXPECT_TRUE(imaging::LoadImageByType(fx / c.name, image, tools)) << c.name;
    if (std::string(c.name) != "multi.heic") {
      EXPECT_EQ(image.Width(), c.width) << c.name;
    }
  }
  imgkit::Image full;
  std::vector<uint8_t> exif;
  ASSERT_TRUE(imaging::heif2image(fx / "photo.heic", full, false, &exif, tools));
  EXPECT_EQ(full.Width(), 64);
  EXPECT_EQ(full.exifOrientation, 1);
  // The EXIF item equals exiftool's EXIF block behind the APP1 header.
  const std::string expected = "Exif" + std::string(2, '\0') +
                               imagingtest::CommandOutput("exiftool -b -EXIF '" + (fx / "photo.heic").string() + "'");
  EXPECT_EQ(std::string(exif.begin(), exif.end()), expected);
  // Stored sideways with a rotation box and orientation 6: the converter turns it upright
  // (the top's red on the right), and the EXIF says nothing more is to be turned.
  imgkit::Image turned;
  ASSERT_TRUE(imaging::heif2image(fx / "rotated.heic", turned, false, &exif, tools));
  EXPECT_EQ(turned.Width(), 48);
  EXPECT_EQ(turned.Height(), 64);
  EXPECT_EQ(turned.exifOrientation, 1);
  EXPECT_GT(turned.GetPixelColor(47, 32).r, 200);
  EXPECT_LT(turned.GetPixelColor(0, 32).r, 60);
  EXPECT_EQ(FilesIn(tools.tempFolder), 0u);
}

}  // namespace
