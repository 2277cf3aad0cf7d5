// The real executable over real photographs (Debian's mate-backgrounds): for each command
// line the file it leaves, that file's size, the exit code and the one stderr line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imaging/kit/image.h"
#include "fennary_process.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using imgkit::Image;
using imagingtest::ScratchFolder;

const fs::path kExe = imagingtest::kFennaryExe;
const fs::path kPhotos = "/usr/share/backgrounds/mate/nature";

// Binary mode and stream buffer iterators keep each byte, blanks and zeros included. A path that
// cannot be opened gives an empty string.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The length comes from the view, so zero bytes inside encoded pictures are written too; a file
// already there is replaced.
void WriteBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// "{p}" stands for the pictures' folder, "{o}" for the output folder.
std::string Expand(std::string text, const fs::path& p, const fs::path& o) {
  // The search restarts at the front after each replacement until no marker is left, so a path
  // must not contain its own marker or the loop would not end.
  for (const auto& [key, value] : std::map<std::string, std::string>{{"{p}", p.string()}, {"{o}", o.string()}})
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// One command line with all that it must leave behind. The strings still hold the folder markers,
// because the scratch folder is not known when the table is built; width and height are read only
// when a file is expected.
struct Row {
  std::string name;
  std::vector<std::string> args;
  std::string file;    // expected new file, "" for none
  int width, height;   // of that file
  int exitCode;
  std::string stderrLine;  // the whole of stderr, one line; "" for nothing
  // Set for rows that expect "Permission denied", which root would not get; the default lets the
  // other rows leave it out.
  bool unprivileged = false;
};

// The three photographs (Storm 1920 x 1280, Garden 2560 x 1600, GreenMeadow 1280 x 1024)
// under hard names, cut copies in several formats, and files that each fail one way.
class FennaryPhotoTable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kExe)) GTEST_SKIP() << "fennary is not built";
    if (!fs::exists(kPhotos / "Storm.jpg")) GTEST_SKIP() << "mate-backgrounds is not installed";
    for (const char* d : {"config", "state", "run", "tmp", "p", "o", "o/ro", "nobody/config", "nobody/state",
                          "nobody/run", "nobody/tmp"})
      fs::create_directories(home_ / d);
    // Opens the scratch folder to 0755, since the rows run as nobody have to pass through it to
    // reach the pictures, the outputs and their own home.
    fs::permissions(home_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(home_ / "run", fs::perms::owner_all);
    fs::permissions(home_ / "nobody/run", fs::perms::owner_all);
    const fs::path p = home_ / "p";
    fs::copy_file(kPhotos / "Storm.jpg", p / "storm.jpg");
    fs::copy_file(kPhotos / "Garden.jpg", p / "two  spaces.jpg");
    fs::copy_file(kPhotos / "GreenMeadow.jpg", p / "\"quote.jpg");
    fs::copy_file(kPhotos / "GreenMeadow.jpg", p / "blank .jpg");
    fs::create_directories(p / "link");
    // A second path to the same picture: writing to link/storm.jpg would follow the link and
    // overwrite storm.jpg.
    fs::create_symlink(p / "storm.jpg", p / "link" / "storm.jpg");
    fs::create_directories(p / "folder.jpg");
    WriteBytes(p / "empty.jpg", "");
    WriteBytes(p / "text.jpg", "not a picture\n");
    WriteBytes(p / "huge.jpg", HugeHeader(ReadBytes(kPhotos / "Storm.jpg")));
    fs::copy_file(kPhotos / "Storm.jpg", p / "locked.jpg");
    // Without any mode bits even the owner cannot open it; root still can, which is why its row is
    // marked unprivileged.
    fs::permissions(p / "locked.jpg", fs::perms::none);

    Image photo;
    ASSERT_TRUE(photo.Load(kPhotos / "Storm.jpg"));
    // A quarter of Storm's 1920 x 1280. The rows for half files expect this full 480 x 320,
    // although part of the pixels is gone.
    ASSERT_TRUE(photo.Resample2(480, 320));
    for (const auto& [ext, format] : std::map<std::string, imgkit::ImageType>{
             {"jpg", imgkit::kFormatJpeg}, {"bmp", imgkit::kFormatBmp}, {"gif", imgkit::kFormatGif},
             {"tga", imgkit::kFormatTga}, {"pcx", imgkit::kFormatPcx}, {"ppm", imgkit::kFormatPnm},
             {"ras", imgkit::kFormatRas}, {"png", imgkit::kFormatPng}, {"tif", imgkit::kFormatTiff}}) {
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(photo.Encode(bytes, format)) << ext;
      // Keeps the first half of the encoded bytes, so the header survives and the data breaks off.
      WriteBytes(p / ("half." + ext), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size() / 2));
    }
    ::chmod((home_ / "o/ro").c_str(), 0555);
    ::chmod((home_ / "o").c_str(), 0777);
  }

  // The photograph with its frame header claiming 60000 x 60000 pixels. The walk goes from
  // segment to segment, so a thumbnail's frame header inside the EXIF block is left alone.
  static std::string HugeHeader(std::string jpeg) {
    auto byte = [&](size_t at) { return static_cast<uint8_t>(jpeg.at(at)); };
    // Starts after the two-byte start marker. A segment's big-endian length counts itself but not
    // its marker, hence the extra 2: a segment at 2 with length 16 puts the next one at 2 + 2 + 16
    // = 20. The bound keeps the size fields at i + 5 to i + 8 inside the string.
    for (size_t i = 2; i + 9 < jpeg.size() && byte(i) == 0xFF; i += 2 + (size_t{byte(i + 2)} << 8 | byte(i + 3))) {
      // 0xC0 to 0xC2 are the baseline, extended and progressive frame headers.
      if (byte(i + 1) >= 0xC0 && byte(i + 1) <= 0xC2) {
        // Marker, length and one byte of sample precision come first, so the height is at i + 5
        // and the width at i + 7. 0xEA60 is 60000, high byte first.
        for (size_t at : {i + 5, i + 7}) jpeg[at] = static_cast<char>(0xEA), jpeg[at + 1] = static_cast<char>(0x60);
        return jpeg;
      }
    }
    // A function that returns a value cannot use ASSERT, so the failure is recorded and the
    // picture goes back unchanged.
    ADD_FAILURE() << "no frame header";
    return jpeg;
  }

  platform::ProcessResult Run(const Row& row, const std::vector<std::string>& args) {
    platform::ProcessParams params = imagingtest::FennaryParams(row.unprivileged ? home_ / "nobody" : home_.path(), args);
    // Any other user is already stopped by the mode bits, so the program then runs directly.
    if (row.unprivileged && ::geteuid() == 0) {
      // Root reads every file: the permission rows run as nobody, from a copy it can reach.
      const fs::path exe = home_ / "nobody" / "fennary";
      // Several rows share the fixture, so the copy is made once. The ownership change after it is
      // repeated for each such run and also covers whatever earlier runs left in that home.
      if (!fs::exists(exe)) fs::copy_file(kExe, exe);
      for (const auto& entry : fs::recursive_directory_iterator(home_ / "nobody"))
        (void)::chown(entry.path().c_str(), 65534, 65534);
      (void)::chown((home_ / "nobody").c_str(), 65534, 65534);
      params.program = "/usr/bin/setpriv";
      // Only the program and its arguments are exchanged; the rest of the parameters stays.
      // setpriv replaces itself with the program after "--", so the exit code and stderr are still
      // the program's own. Clearing the groups drops root's supplementary ones.
      params.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", exe.string()};
      params.arguments.insert(params.arguments.end(), args.begin(), args.end());
    }
    return platform::RunProcess(params);
  }

  ScratchFolder home_{"photos"};
};

std::vector<Row> Rows() {
  // With -aspect and a width alone the height follows and is rounded down: 1920 x 1280 at width
  // 100 gives 66.67, so 66, and 1280 x 1024 at width 200 gives 160.
  std::vector<Row> rows = {
    // The original is never replaced: the output names the input itself, or it through a link.
    {"OutputIsTheInput", {"-in", "{p}/storm.jpg", "-out", "{p}", "-w", "100", "-aspect"}, "", 0, 0, 1,
     "The output {p}/storm.jpg is the input picture itself; choose another folder, a -suffix or an -outformat."},
    {"OutputIsTheInputThroughALink", {"-in", "{p}/storm.jpg", "-out", "{p}/link", "-w", "100", "-aspect"}, "", 0, 0, 1,
     "The output {p}/link/storm.jpg is the input picture itself; choose another folder, a -suffix or an -outformat."},
    {"SuffixBesideTheInput", {"-in", "{p}/storm.jpg", "-out", "{o}", "-w", "100", "-aspect", "-suffix", "small"},
     "storm small.jpg", 100, 66, 0, ""},
    // Names as the shell hands them over.
    {"TwoBlanks", {"-in", "{p}/two  spaces.jpg", "-out", "{o}", "-w", "320", "-h", "200"}, "two  spaces.jpg", 320, 200, 0, ""},
    {"QuoteFirst", {"-in", "{p}/\"quote.jpg", "-out", "{o}", "-w", "200", "-aspect", "-outformat", "png"},
     "\"quote.png", 200, 160, 0, ""},
    {"TrailingBlank", {"-in", "{p}/blank .jpg", "-out", "{o}", "-w", "200", "-aspect", "-outformat", "bmp"},
     "blank .bmp", 200, 160, 0, ""},
    // Half files: the decoders that can show the rows they have say so (the loop below); the
    // rest refuse.
    {"HalfPng", {"-in", "{p}/half.png", "-out", "{o}", "-outformat", "bmp"}, "", 0, 0, 1,
     "Cannot load the picture {p}/half.png (not a picture this program reads)."},
    {"HalfTiff", {"-in", "{p}/half.tif", "-out", "{o}", "-outformat", "bmp"}, "", 0, 0, 1,
     "Cannot load the picture {p}/half.tif (not a picture this program reads)."},
    // Each reason of a failure.
    {"Missing", {"-in", "{p}/absent.jpg", "-out", "{o}"}, "", 0, 0, 1,
     "Cannot load the picture {p}/absent.jpg (No such file or directory)."},
    {"NoPermission", {"-in", "{p}/locked.jpg", "-out", "{o}"}, "", 0, 0, 1,
     "Cannot load the picture {p}/locked.jpg (Permission denied).", true},
    {"Folder", {"-in", "{p}/folder.jpg", "-out", "{o}"}, "", 0, 0, 1, "Cannot load the picture {p}/folder.jpg (is a folder)."},
    {"Empty", {"-in", "{p}/empty.jpg", "-out", "{o}"}, "", 0, 0, 1, "Cannot load the picture {p}/empty.jpg (the file is empty)."},
    {"NotAPicture", {"-in", "{p}/text.jpg", "-out", "{o}"}, "", 0, 0, 1,
     "Cannot load the picture {p}/text.jpg (not a picture this program reads)."},
    {"OverPixelLimit", {"-in", "{p}/huge.jpg", "-out", "{o}"}, "", 0, 0, 1,
     "Cannot load the picture {p}/huge.jpg (larger than the 256 MiB pixel limit)."},
    {"OutputFolderMissing", {"-in", "{p}/storm.jpg", "-out", "{o}/absent", "-w", "100", "-aspect"}, "", 0, 0, 1,
     "Cannot write {o}/absent/storm.jpg (No such file or directory)."},
    {"OutputFolderReadOnly", {"-in", "{p}/storm.jpg", "-out", "{o}/ro", "-w", "100", "-aspect"}, "", 0, 0, 1,
     "Cannot write {o}/ro/storm.jpg (Permission denied).", true},
  };
  // Success with a message: exit code 0, a whole picture and one stderr line. The extension
  // doubles as the suffix, giving "half jpg.png", "half bmp.png" and so on; without it all would
  // write half.png and only the first would count as a new file.
  for (const std::string ext : {"jpg", "bmp", "gif", "tga", "pcx", "ppm", "ras"})
    rows.push_back({"Half " + ext, {"-in", "{p}/half." + ext, "-out", "{o}", "-outformat", "png", "-suffix", ext},
                    "half " + ext + ".png", 480, 320, 0, "{p}/half." + ext + ": only part of the picture could be read."});
  return rows;
}

TEST_F(FennaryPhotoTable, EachCommandLine) {
  const fs::path p = home_ / "p", o = home_ / "o";
  // Contents before the first run, compared after the last. The locked picture is left out because
  // an ordinary user cannot read it.
  std::map<fs::path, std::string> before;
  for (const auto& entry : fs::directory_iterator(p))
    if (entry.is_regular_file() && entry.path().filename() != "locked.jpg") before[entry.path()] = ReadBytes(entry.path());
  // Root without setpriv cannot give up its rights, so the permission rows are passed over there.
  const bool canDropRoot = ::geteuid() != 0 || fs::exists("/usr/bin/setpriv");

  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    if (row.unprivileged && !canDropRoot) continue;
    std::vector<std::string> args;
    for (const auto& a : row.args) args.push_back(Expand(a, p, o));
    // The output folder is not emptied between rows, so each run is judged by the paths it adds.
    std::set<fs::path> existing;
    for (const auto& entry : fs::recursive_directory_iterator(o)) existing.insert(entry.path());

    const auto r = Run(row, args);
    ASSERT_TRUE(r.started) << r.spawnError;
    EXPECT_EQ(r.exitCode, row.exitCode) << r.stderrText;
    // An expected message gains its line end here, while an expected silence stays wholly empty.
    // The comparison is exact, so any further warning fails the row.
    const std::string line = row.stderrLine.empty() ? "" : Expand(row.stderrLine, p, o) + "\n";
    EXPECT_EQ(r.stderrText, line);
    EXPECT_EQ(r.stdoutText, "");

    std::vector<fs::path> added;
    for (const auto& entry : fs::recursive_directory_iterator(o))
      if (!existing.count(entry.path())) added.push_back(entry.path());
    if (row.file.empty()) {
      // The streamed part is evaluated only when the check fails, so front() is not called on an
      // empty list.
      EXPECT_TRUE(added.empty()) << added.front();
      continue;
    }
    // Stops the test unless there is exactly one new file, as front() below relies on it.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added.front(), o / row.file);
    Image out;
    ASSERT_TRUE(out.Load(o / row.file)) << out.LastError();
    // Even a picture made from half a file must itself be complete.
    EXPECT_FALSE(out.IsPartial());
    EXPECT_EQ(out.Width(), row.width);
    EXPECT_EQ(out.Height(), row.height);
  }
  // No input was touched, least of all the photograph that the first rows aimed at.
  for (const auto& [path, bytes] : before) EXPECT_TRUE(ReadBytes(path) == bytes) << path;
}

}  // namespace
