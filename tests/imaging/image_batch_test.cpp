// Output naming and the per-file pipeline over real files: the naming edge list, the
// prompt one at a time, renames that never collide, pages kept in place, EXIF and times
// carried, a full disk, file modes.
#include "imaging/pipeline/image_batch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "imaging/kit/codecs.h"
#include "picture_fixtures.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using imagingtest::PictureFixtures;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

imaging::NamingSettings Naming(const fs::path& destination, const char* format = "JPG (*.jpg) JPEG Bitmap") {
  imaging::NamingSettings n;
  n.destination = destination.string();
  n.formatText = format;
  return n;
}

TEST(OutputNaming, EdgeList) {
  using imaging::BuildOutputPath;
  auto n = Naming("/out");
  EXPECT_EQ(BuildOutputPath("/photos/a.PNG", n), "/out/a.jpg");
  n.formatText = "Use the original format";
  EXPECT_EQ(BuildOutputPath("/photos/a.PNG", n), "/out/a.PNG");
  EXPECT_EQ(imaging::GetOutputImageType("/photos/a.PNG", n), 4);
  n.formatText = "WEBP (*.webp) WebP Image";
  EXPECT_EQ(BuildOutputPath("/photos/a.PNG", n), "/out/a.webp");
  EXPECT_EQ(imaging::GetOutputImageType("/photos/a.PNG", n), 21);
  n.formatText = "ICO (*.ico) Icon";
  EXPECT_EQ(BuildOutputPath("/photos/a.PNG", n), "/out/a.ico");
  EXPECT_EQ(imaging::GetOutputImageType("/photos/a.PNG", n), 3);
  n.formatText = "PDF (*.pdf)";
  EXPECT_EQ(BuildOutputPath("/mail/box.OST", n), "/out/box.pdf");
  n.pstFormat = 1;
  EXPECT_EQ(BuildOutputPath("/mail/box.pst", n), "/out/box.html");
  // Case changes the file name only, per code point; prefix and suffix around the base.
  n = Naming("/Out");
  n.usePrefix = true;
  n.prefix = "x_";
  n.useSuffix = true;
  n.suffix = "_Ä";
  n.fileNameCase = 2;
  EXPECT_EQ(BuildOutputPath("/photos/ärger.png", n), "/Out/X_ÄRGER_Ä.JPG");
  n.fileNameCase = 1;
  EXPECT_EQ(BuildOutputPath("/photos/ÄRGER\xFF.png", n), "/Out/x_ärger\xFF_ä.jpg");
  // Name parts are cut to 255 bytes at a code point, the extension kept.
  n = Naming("/out");
  const std::string longName(300, 'a');
  const fs::path cut = BuildOutputPath("/p/" + longName + ".png", n);
  EXPECT_EQ(cut.filename().string().size(), 255u);
  EXPECT_EQ(cut.extension(), ".jpg");
  EXPECT_EQ(imaging::CutAtCodePoint("aä", 2), "a");
  // Overwrite: beside the input; a type the name does not tell gets its extension.
  n = Naming("Overwrite original files", "Use the original format");
  EXPECT_EQ(BuildOutputPath("/photos/a.png", n), "/photos/a.png");
  EXPECT_EQ(BuildOutputPath("/photos/../photos/b.psd", n), "/photos/b.jpg");
  EXPECT_EQ(BuildOutputPath("/photos/c.dng", n), "/photos/c.jpg");
}

TEST(OutputNaming, FolderStructureAndRenames) {
  imagingtest::ScratchFolder dir("naming");
  auto n = Naming(dir / "out");
  n.useFolderStructure = true;
  const fs::path out = imaging::BuildOutputPath("/photos/sub/a.png", n);
  EXPECT_EQ(out, dir / "out/photos/sub/a.jpg");
  EXPECT_TRUE(fs::is_directory(dir / "out/photos/sub"));
  dir.Write("a.jpg", "x");
  dir.Write("a_new(1).jpg", "x");
  const fs::path renamed = imaging::MakeAutoRenamePath(dir / "a.jpg");
  EXPECT_EQ(renamed, dir / "a_new(2).jpg");
  EXPECT_TRUE(fs::exists(renamed));  // claimed
  EXPECT_EQ(imaging::MakeAutoRenamePath(dir / "a.jpg"), dir / "a_new(3).jpg");
}

struct Batch {
  imaging::ImageBatch batch;
  std::atomic<int> prompts{0};
  std::atomic<int> inside{0};
  bool overlapped = false;
  explicit Batch(const imaging::NamingSettings& naming, int answer) {
    batch.settings.naming = naming;
    batch.prompt = [this, answer](const fs::path&) {
      if (inside++ != 0) overlapped = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++prompts;
      --inside;
      return answer;
    };
  }
};

fs::path WritePicture(const fs::path& path, imgkit::ImageType format, int w = 20, int h = 10) {
  imgkit::Image image;
  EXPECT_TRUE(image.Create(w, h, 24));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.SetPixelColor(x, y, {static_cast<uint8_t>(x * 10), 0, 100, 255});
  fs::create_directories(path.parent_path());
  EXPECT_TRUE(image.Save(path, format));
  return path;
}

// Existing outputs with "Skip All": one prompt, every output left byte for byte.
TEST(ImageBatch, SkipAllPromptsOnce) {
  imagingtest::ScratchFolder dir("batch");
  std::vector<fs::path> inputs;
  for (int i = 0; i < 8; ++i) {
    inputs.push_back(WritePicture(dir / ("in/p" + std::to_string(i) + ".png"), imgkit::kFormatPng));
    dir.Write("out/p" + std::to_string(i) + ".jpg", "old " + std::to_string(i));
  }
  Batch b(Naming(dir / "out"), imaging::kSkipAll);
  const auto result = imaging::RunImageBatch(b.batch, inputs, {}, 8);
  EXPECT_EQ(result.succeeded, 8);
  EXPECT_EQ(b.prompts.load(), 1);
  EXPECT_FALSE(b.overlapped);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Read(dir / ("out/p" + std::to_string(i) + ".jpg")), "old " + std::to_string(i));
}

// "Skip" each time: a prompt per file, one at a time across workers.
TEST(ImageBatch, PromptsOneAtATime) {
  imagingtest::ScratchFolder dir("batch");
  std::vector<fs::path> inputs;
  for (int i = 0; i < 6; ++i) {
    inputs.push_back(WritePicture(dir / ("in/p" + std::to_string(i) + ".png"), imgkit::kFormatPng));
    dir.Write("out/p" + std::to_string(i) + ".jpg", "old");
  }
  Batch b(Naming(dir / "out"), imaging::kSkip);
  imaging::RunImageBatch(b.batch, inputs, {}, 6);
  EXPECT_EQ(b.prompts.load(), 6);
  EXPECT_FALSE(b.overlapped);
}

// Sixteen workers renaming onto one name make sixteen files, each a picture.
TEST(ImageBatch, SixteenRenamesNeverCollide) {
  imagingtest::ScratchFolder dir("batch");
  std::vector<fs::path> inputs;
  for (int i = 0; i < 16; ++i) inputs.push_back(WritePicture(dir / ("in" + std::to_string(i) + "/a.png"), imgkit::kFormatPng));
  dir.Write("out/a.jpg", "old");
  Batch b(Naming(dir / "out"), imaging::kRenameAll);
  const auto result = imaging::RunImageBatch(b.batch, inputs, {}, 16);
  EXPECT_EQ(result.succeeded, 16);
  EXPECT_EQ(Read(dir / "out/a.jpg"), "old");
  for (int i = 1; i <= 16; ++i) {
    imgkit::Image image;
    EXPECT_TRUE(image.Load(dir / ("out/a_new(" + std::to_string(i) + ").jpg"), imgkit::kFormatJpeg)) << i;
  }
}

// A three-page TIFF written over itself keeps three transformed pages.
TEST(ImageBatch, MultiPageTiffOverwrittenInPlace) {
  const auto& fx = PictureFixtures();
  ASSERT_FALSE(fx.empty());
  imagingtest::ScratchFolder dir("batch");
  fs::copy_file(fx / "pages.tif", dir / "pages.tif");
  Batch b(Naming("Overwrite original files", "TIF (*.tif) TIFF Bitmap"), imaging::kOverwrite);
  b.batch.settings.size.newWidth = 15;
  b.batch.settings.size.newHeight = 10;
  EXPECT_EQ(imaging::ConvertOneFileWorker(b.batch, dir / "pages.tif"), 0);
  EXPECT_EQ(b.prompts.load(), 1);
  for (int page = 0; page < 3; ++page) {
    imgkit::Image image;
    image.SetFrame(page);
    ASSERT_TRUE(image.Load(dir / "pages.tif", imgkit::kFormatTiff)) << page;
    EXPECT_EQ(image.NumFrames(), 3);
    EXPECT_EQ(image.Width(), 15);
  }
}

// A GIF of frames with two palettes written over itself keeps every frame's colours.
TEST(ImageBatch, MultiFrameGifOverwrittenInPlace) {
  imagingtest::ScratchFolder dir("batch");
  const fs::path gif = dir / "frames.gif";
  ASSERT_EQ(std::system(("convert -size 20x10 xc:red xc:blue xc:'#00ff00' '" + gif.string() + "'").c_str()), 0);
  Batch b(Naming("Overwrite original files", "GIF (*.gif) Graphics Interchange Format"), imaging::kOverwrite);
  b.batch.settings.size.newWidth = 10;
  b.batch.settings.size.newHeight = 5;
  EXPECT_EQ(imaging::ConvertOneFileWorker(b.batch, gif), 0);
  const imgkit::Color colours[] = {{255, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}};
  for (int frame = 0; frame < 3; ++frame) {
    imgkit::Image image;
    image.SetFrame(frame);
    ASSERT_TRUE(image.Load(gif, imgkit::kFormatGif)) << frame;
    EXPECT_EQ(image.NumFrames(), 3);
    EXPECT_EQ(image.Width(), 10);
    const imgkit::Color c = image.GetPixelColor(3, 2);
    EXPECT_EQ(int(c.r), colours[frame].r) << frame;
    EXPECT_EQ(int(c.g), colours[frame].g) << frame;
    EXPECT_EQ(int(c.b), colours[frame].b) << frame;
  }
}

// A 64 x 48 picture stored sideways, red above and blue below, written turned a quarter
// clockwise: 48 x 64, the red on the right.
void ExpectTurnedUpright(const fs::path& jpeg) {
  imgkit::Image image;
  ASSERT_TRUE(image.Load(jpeg, imgkit::kFormatJpeg));
  EXPECT_EQ(image.Width(), 48);
  EXPECT_EQ(image.Height(), 64);
  EXPECT_GT(image.GetPixelColor(47, 32).r, 200);
  EXPECT_LT(image.GetPixelColor(0, 32).r, 60);
  EXPECT_GT(image.GetPixelColor(0, 32).b, 200);
}

// JPEG to JPEG with no turn keeps the orientation; auto-rotate turns the pixels and says 1;
// the times of the input go with it; the file gets 0644 under umask 022.
TEST(ImageBatch, ExifTimesAndModes) {
  const auto& fx = PictureFixtures();
  ASSERT_FALSE(fx.empty());
  imagingtest::ScratchFolder dir("batch");
  const mode_t old = ::umask(022);
  for (bool rotate : {false, true}) {
    fs::create_directories(dir / (rotate ? "rot" : "kept"));
    Batch b(Naming(dir / (rotate ? "rot" : "kept")), imaging::kOverwrite);
    b.batch.settings.effects.autoRotate = rotate;
    EXPECT_EQ(imaging::ConvertOneFileWorker(b.batch, fx / "photo.jpg"), 0);
    const fs::path out = dir / (rotate ? "rot/photo.jpg" : "kept/photo.jpg");
    const std::string orientation =
        imagingtest::CommandOutput("exiftool -s3 -n -Orientation '" + out.string() + "'");
    EXPECT_EQ(orientation, rotate ? "1\n" : "6\n");
    imgkit::Image image;
    ASSERT_TRUE(image.Load(out, imgkit::kFormatJpeg));
    EXPECT_EQ(image.Width(), rotate ? 48 : 64);
    struct stat a {}, c {};
    ASSERT_EQ(::stat((fx / "photo.jpg").c_str(), &a), 0);
    ASSERT_EQ(::stat(out.c_str(), &c), 0);
    EXPECT_EQ(a.st_mtim.tv_sec, c.st_mtim.tv_sec);
    EXPECT_EQ(c.st_mode & 0777, 0644u);
  }
  // HEIC: converted pixels are turned once and say 1; its EXIF comes along. The rotated
  // file (a rotation box and orientation 6) comes out upright, the top's red on the right,
  // whether or not auto-rotate would turn it again.
  for (bool rotate : {false, true}) {
    const fs::path folder = dir / (rotate ? "heic_rot" : "heic");
    fs::create_directories(folder);
    Batch h(Naming(folder), imaging::kOverwrite);
    h.batch.settings.effects.autoRotate = rotate;
    for (const char* name : {"photo", "rotated"}) {
      SCOPED_TRACE(std::string(name) + (rotate ? " auto-rotate" : ""));
      EXPECT_EQ(imaging::ConvertOneFileWorker(h.batch, fx / (std::string(name) + ".heic")), 0);
      const fs::path out = folder / (std::string(name) + ".jpg");
      EXPECT_EQ(imagingtest::CommandOutput("exiftool -s3 -n -Orientation -Make -DateTimeOriginal '" + out.string() + "'"),
                "1\nTestCam\n2020:01:02 03:04:05\n");
      if (std::string(name) == "rotated") ExpectTurnedUpright(out);
    }
  }
  ::umask(old);
}

// A DNG stored sideways: LibRaw develops it upright (the mosaic's red top on the right),
// auto-rotate turns nothing more, and the preview's EXIF comes along saying 1 with the
// batch's resolution.
TEST(ImageBatch, RawExifCarriedOver) {
  const auto& fx = PictureFixtures();
  ASSERT_FALSE(fx.empty());
  imagingtest::ScratchFolder dir("batch");
  for (bool rotate : {false, true}) {
    SCOPED_TRACE(rotate ? "auto-rotate" : "as developed");
    const fs::path folder = dir / (rotate ? "rot" : "kept");
    fs::create_directories(folder);
    Batch b(Naming(folder), imaging::kOverwrite);
    b.batch.settings.effects.autoRotate = rotate;
    b.batch.settings.output.xDpi = b.batch.settings.output.yDpi = 200;
    EXPECT_EQ(imaging::ConvertOneFileWorker(b.batch, fx / "photo.dng"), 0);
    const fs::path out = folder / "photo.jpg";
    EXPECT_EQ(imagingtest::CommandOutput("exiftool -s3 -n -Orientation -XResolution -YResolution -ResolutionUnit -Make "
                                         "-Model -DateTimeOriginal -Artist '" + out.string() + "'"),
              "1\n200\n200\n2\nTestCam\nT1\n2020:01:02 03:04:05\nPreview\n");
    ExpectTurnedUpright(out);
  }
}

// Overwriting a PSD original with "Use the original format": JPEG data under a .jpg name,
// the PSD kept. A file that cannot be decoded writes nothing and fails.
TEST(ImageBatch, OverwriteKeepsNamesTruthful) {
  const auto& fx = PictureFixtures();
  ASSERT_FALSE(fx.empty());
  imagingtest::ScratchFolder dir("batch");
  fs::copy_file(fx / "rgb.psd", dir / "rgb.psd");
  Batch b(Naming("Overwrite original files", "Use the original format"), imaging::kOverwrite);
  EXPECT_EQ(imaging::ConvertOneFileWorker(b.batch, dir / "rgb.psd"), 0);
  EXPECT_EQ(Read(dir / "rgb.psd"), Read(fx / "rgb.psd"));
  imgkit::Image image;
  EXPECT_TRUE(image.Load(dir / "rgb.jpg", imgkit::kFormatJpeg));
  dir.Write("broken.png", "not a picture");
  EXPECT_EQ(imaging::ConvertOneFileWorker(b.batch, dir / "broken.png"), 1);
  EXPECT_EQ(Read(dir / "broken.png"), "not a picture");
}

// A disk that fills up during the write (RLIMIT_FSIZE in a child): the original stays,
// no partial file, exit 1.
TEST(ImageBatch, FullDiskKeepsTheOriginal) {
  imagingtest::ScratchFolder dir("batch");
  const fs::path input = WritePicture(dir / "big.bmp", imgkit::kFormatBmp, 600, 400);
  const std::string original = Read(input);
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {100'000, 100'000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    imaging::ImageBatch batch;
    batch.settings.naming = Naming("Overwrite original files", "BMP (*.bmp) Windows Bitmap");
    batch.prompt = [](const fs::path&) { return imaging::kOverwrite; };
    ::_exit(imaging::ConvertOneFileWorker(batch, input));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Read(input), original);
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "big.bmp");
}

// An unreadable input, in a child that dropped to nobody: nothing written, exit 1.
TEST(ImageBatch, UnreadableInputFails) {
  imagingtest::ScratchFolder dir("batch");
  const fs::path input = WritePicture(dir / "in/locked.png", imgkit::kFormatPng);
  fs::create_directories(dir / "out");
  ::chmod(input.c_str(), 0);
  ::chmod(dir.path().c_str(), 0777);
  ::chmod((dir / "out").c_str(), 0777);
  ::chmod((dir / "in").c_str(), 0755);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(9);
    imaging::ImageBatch batch;
    batch.settings.naming = Naming(dir / "out");
    ::_exit(imaging::ConvertOneFileWorker(batch, input));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(fs::exists(dir / "out/locked.jpg"));
  ::chmod(dir.path().c_str(), 0700);
}

// A JPEG shrunk to a quarter or less decodes scaled in the DCT: the size is the one
// asked for and the pixels stay close to a full decode resampled.
TEST(ImageBatch, ScaledJpegDecode) {
  imagingtest::ScratchFolder dir("batch");
  const fs::path input = dir / "in/big.jpg";
  fs::create_directories(dir / "in");
  ASSERT_EQ(std::system(("/usr/bin/convert -size 800x600 -seed 3 plasma:fractal -quality 92 '" + input.string() + "'").c_str()), 0);
  fs::create_directories(dir / "out");
  Batch b(Naming(dir / "out"), imaging::kOverwrite);
  b.batch.settings.size.newWidth = 190;
  b.batch.settings.page.keepAspect = true;
  ASSERT_EQ(imaging::ConvertOneFileWorker(b.batch, input), 0);
  imgkit::Image scaled, full;
  ASSERT_TRUE(scaled.Load(dir / "out/big.jpg", imgkit::kFormatJpeg));
  EXPECT_EQ(scaled.Width(), 190);
  EXPECT_EQ(scaled.Height(), 142);
  ASSERT_TRUE(full.Load(input, imgkit::kFormatJpeg));
  imaging::ApplyImageTransforms(full, b.batch.settings);
  ASSERT_EQ(full.Width(), 190);
  double sum = 0;
  for (int y = 0; y < 142; ++y)
    for (int x = 0; x < 190; ++x) {
      const auto a = scaled.GetPixelColor(x, y), c = full.GetPixelColor(x, y);
      sum += std::abs(a.r - c.r) + std::abs(a.g - c.g) + std::abs(a.b - c.b);
    }
  // Measured: about 6 levels of 255 on average for this plasma (DCT scaling averages
  // 4 x 4 blocks before the bicubic step, which sees fewer samples).
  EXPECT_LT(sum / (190 * 142 * 3), 8.0);
}

// The transform step: canvas fitting and padding, target-size mode leaves the size alone.
TEST(ImageBatch, TransformSizes) {
  struct Case {
    int w, h, canvasW, canvasH, ew, eh;
  } cases[] = {{1000, 500, 800, 600, 800, 600}, {1279, 500, 1280, 1024, 1280, 1024}, {100, 50, 200, 100, 200, 100}};
  for (const auto& c : cases) {
    imgkit::Image image;
    ASSERT_TRUE(image.Create(c.w, c.h, 24));
    imaging::BatchSettings s;
    s.size.useCanvas = true;
    s.size.canvasWidth = c.canvasW;
    s.size.canvasHeight = c.canvasH;
    s.size.newWidth = c.w;
    s.size.newHeight = c.h;
    imaging::ApplyImageTransforms(image, s);
    EXPECT_EQ(image.Width(), c.ew) << c.w;
    EXPECT_EQ(image.Height(), c.eh) << c.w;
  }
  imgkit::Image image;
  ASSERT_TRUE(image.Create(300, 200, 24));
  imaging::BatchSettings s;
  s.targetFileSizeMode = true;
  s.size.newWidth = 10;
  s.size.newHeight = 10;
  imaging::ApplyImageTransforms(image, s);
  EXPECT_EQ(image.Width(), 300);
}

}  // namespace
