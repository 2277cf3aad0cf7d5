// The real executable: conversions from its command line, with no display, and the usage text.
#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/kit/image.h"
#include "fennary_process.h"
#include "test_folder.h"

namespace {

using imgkit::Color;
using imgkit::Image;
using imagingtest::ScratchFolder;

const std::filesystem::path kExe = imagingtest::kFennaryExe;

// Takes the arguments by value so that they can be moved on; the scratch folder's path goes along
// as the home the process is set up with.
platform::ProcessResult RunFennary(const ScratchFolder& home, std::vector<std::string> args) {
  return platform::RunProcess(imagingtest::FennaryParams(home.path(), std::move(args)));
}

// The name may hold a subfolder, such as "in dir/c.jpg", which must exist already: SetUp makes it.
// A failed step is recorded without stopping, so the path comes back even when no picture was
// written. Red and green are x and y cut to eight bits, so column 256 starts again at 0.
std::filesystem::path MakeJpeg(const ScratchFolder& dir, const std::string& name, int w, int h) {
  Image image;
  EXPECT_TRUE(image.Create(w, h, 24));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.SetPixelColor(x, y, Color{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 60, 255});
  const auto path = dir / name;
  EXPECT_TRUE(image.Save(path, imgkit::kFormatJpeg));
  return path;
}

class FennaryCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, so a tree without the
    // executable reports skips instead of failures.
    if (!std::filesystem::exists(kExe)) GTEST_SKIP() << "fennary is not built";
    for (const char* d : {"config", "state", "run", "tmp", "in dir", "out dir"})
      std::filesystem::create_directories(home_ / d);
    // Replaces the mode that the umask gave with 0700, owner only.
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
  }
  ScratchFolder home_{"exe"};
};

TEST_F(FennaryCommandLine, ConvertsWithSpacesInNames) {
  const auto input = MakeJpeg(home_, "in dir/my photo.jpg", 400, 300);
  // With -aspect, 200 x 200 is a box to fit into: 400 x 300 is halved to 200 x 150. The suffix
  // follows the stem after a blank, giving "my photo small.png".
  const auto r = RunFennary(home_, {"-in", input.string(), "-out", (home_ / "out dir").string(), "-w", "200", "-h",
                                    "200", "-aspect", "-outformat", "png", "-suffix", "small"});
  ASSERT_TRUE(r.ExitedWith(0)) << r.stderrText << r.spawnError;
  Image out;
  ASSERT_TRUE(out.Load(home_ / "out dir" / "my photo small.png"));
  EXPECT_EQ(out.Type(), imgkit::kFormatPng);
  EXPECT_EQ(out.Width(), 200);
  EXPECT_EQ(out.Height(), 150);
  EXPECT_TRUE(r.stdoutText.empty());
}

TEST_F(FennaryCommandLine, CanvasColourFromTheCommandLine) {
  const auto input = MakeJpeg(home_, "in dir/c.jpg", 100, 50);
  const auto r = RunFennary(home_, {"-in", input.string(), "-out", (home_ / "out dir").string(), "-cw", "120",
                                    "-ch", "120", "-cc", "#FF0000", "-outformat", "bmp"});
  ASSERT_TRUE(r.ExitedWith(0)) << r.stderrText;
  Image out;
  ASSERT_TRUE(out.Load(home_ / "out dir" / "c.bmp"));
  EXPECT_EQ(out.Width(), 120);
  // The 100 x 50 picture cannot fill the 120 x 120 canvas. Its top left pixel must show the canvas
  // colour, so a picture placed in that corner would fail here.
  EXPECT_EQ(out.GetPixelColorTopDown(0, 0), (Color{255, 0, 0, 255}));
}

// The runs fail on the input, the format, the output folder and the size in turn. They share one
// output folder, so a single check at the end covers them all, and it also fails if "absent" was
// created.
TEST_F(FennaryCommandLine, FailuresExitNonZeroAndLeaveNothing) {
  const auto input = MakeJpeg(home_, "in dir/f.jpg", 40, 30);
  const std::vector<std::vector<std::string>> runs = {
      {"-in", (home_ / "in dir" / "missing.jpg").string(), "-out", (home_ / "out dir").string()},
      {"-in", input.string(), "-out", (home_ / "out dir").string(), "-outformat", "webp"},
      {"-in", input.string(), "-out", (home_ / "out dir" / "absent").string()},
      {"-in", input.string(), "-out", (home_ / "out dir").string(), "-w", "90000", "-h", "90000"},
  };
  for (const auto& args : runs) {
    const auto r = RunFennary(home_, args);
    // A process that could not be started must not pass as one that ran and refused its arguments.
    EXPECT_TRUE(r.started);
    EXPECT_NE(r.exitCode, 0) << args[1];
    EXPECT_FALSE(r.stderrText.empty());
  }
  EXPECT_TRUE(std::filesystem::is_empty(home_ / "out dir"));
}

TEST_F(FennaryCommandLine, UsageText) {
  // Asked for alone, caused by a missing -out, and asked for after a complete pair. None of the
  // named inputs exists, so exit code 0 also shows that the usage text comes before any loading.
  const std::vector<std::vector<std::string>> runs = {{"-help"}, {"-in", "x.jpg"}, {"-in", "a", "-out", "b", "-help"}};
  for (const auto& args : runs) {
    const auto r = RunFennary(home_, args);
    ASSERT_TRUE(r.ExitedWith(0));
    // Searching backwards from position 0 can match only there, so this tests how the text begins.
    EXPECT_EQ(r.stdoutText.rfind("Usage of command line converter:\nfennary -in \"inputFile\" -out \"outputFolder\" [options]\n", 0), 0u);
    EXPECT_NE(r.stdoutText.find("-suffix Suffix:\tRename output file - add a suffix\n"), std::string::npos);
    EXPECT_NE(r.stdoutText.find("3) fennary -in \"/home/user/in/file.jpg\" -out \"/home/user/results\" -aspect -w 800 -h 600 -cw 800 -ch 600 -cc #FFFFFF\n"),
              std::string::npos);
  }
}

}  // namespace
