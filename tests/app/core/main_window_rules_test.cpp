// Rules of the main window without widgets: archive paths, Start checks, start routes, job
// values, the folder scan.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/core/app_settings.h"
#include "app/core/archive_path.h"
#include "app/core/folder_scan.h"
#include "app/core/instance_handover.h"
#include "app/core/job_values.h"
#include "app/core/start_checks.h"
#include "app/core/start_route.h"
#include "platform/settings_store.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(MainWindowRules, ArchivePaths) {
  const std::pair<const char*, bool> cases[] = {
      {"/a/b.pst", true}, {"/a/B.PST", true}, {"x.Ost", true}, {"/a/b.pst.txt", false}, {"/a.pst/b", false},
      {"/a/pst", false},  {"/a/.pst", true},  {"", false},     {"/a/b.psts", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(app::IsArchivePath(path), expected) << path;
  EXPECT_EQ(app::AbsoluteAgainst("a/../b.pst", "/home/u"), "/home/u/b.pst");
  EXPECT_EQ(app::AbsoluteAgainst("/x/y/", "/home/u"), "/x/y");
  EXPECT_EQ(app::AbsoluteAgainst("", "/home/u"), "");
}

TEST(MainWindowRules, StartChecks) {
  const auto exists = [](const std::string& p) { return p == "/out"; };
  using app::StartCheck;
  struct Case {
    const char* dest;
    bool open;
    int checked;
    StartCheck expected;
  } cases[] = {
      {"", true, 5, StartCheck::kNoDestination},
      {"/missing", true, 5, StartCheck::kNoDestination},
      {"Overwrite original files", true, 5, StartCheck::kOk},
      {"/out", false, 5, StartCheck::kNoFiles},
      {"/out", true, 0, StartCheck::kNoFiles},
      {"/out", true, 3, StartCheck::kOk},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::CheckStart(c.dest, "Overwrite original files", c.open, c.checked, exists), c.expected) << c.dest;
}

TEST(MainWindowRules, StartRoutes) {
  using app::StartRoute;
  EXPECT_EQ(app::ChooseStartRoute(true, false, true, false), StartRoute::kConvert);
  EXPECT_EQ(app::ChooseStartRoute(false, true, true, true), StartRoute::kHandOver);
  EXPECT_EQ(app::ChooseStartRoute(false, false, false, true), StartRoute::kWindow);
  EXPECT_EQ(app::ChooseStartRoute(false, true, false, false), StartRoute::kUsageOnly);
  EXPECT_EQ(app::ChooseStartRoute(false, false, false, false), StartRoute::kNoDisplay);
  EXPECT_FALSE(app::DisplayAvailable(nullptr, "", nullptr));
  EXPECT_TRUE(app::DisplayAvailable(nullptr, nullptr, "offscreen"));
  EXPECT_TRUE(app::DisplayAvailable(":0", nullptr, nullptr));
}

// A relative path is made absolute before it travels; one that grows past 512 units is
// refused, never cut.
TEST(MainWindowRules, RelativeHandOverPathThatGrowsTooLong) {
  fnrytest::TempFolder folder;
  platform::HandoverTimings timings;
  timings.attempts = 1;
  timings.sleep = [](std::chrono::milliseconds) {};
  std::FILE* err = std::tmpfile();
  const std::string name(400, 'n');
  const std::string relative = name + ".pst";
  const char* argv[] = {"fennary", relative.c_str(), nullptr};
  const fs::path longFolder = "/" + std::string(200, 'w');
  EXPECT_FALSE(app::HandOverCommandLinePath(2, argv, folder / "none.sock", timings, err, longFolder));
  std::rewind(err);
  char buffer[512] = {};
  (void)!std::fread(buffer, 1, sizeof buffer - 1, err);
  EXPECT_NE(std::string(buffer).find("512"), std::string::npos) << buffer;
  std::fclose(err);
}

TEST(MainWindowRules, JobValuesRoundTrip) {
  fnrytest::TempFolder folder;
  const fs::path file = folder / "Fennary.conf";
  app::AppSettings settings;
  app::JobValues values;
  values.lastDir = "/" + std::string(199, 'd');
  values.resize.width = 640;
  values.resize.heightType = 2;
  values.format = 2;
  settings.prefix = "pre";
  settings.canvasWidth = 333;
  std::string error;
  ASSERT_TRUE(app::SaveJobValues(file, "Overwrite original files", values, settings, error)) << error;
  app::AppSettings readSettings;
  app::JobValues read;
  app::LoadJobValues(file, "Overwrite original files", read, readSettings);
  EXPECT_EQ(read.lastDir.size(), 200u);
  EXPECT_EQ(read.lastDir, values.lastDir);
  EXPECT_EQ(read.resize.width, 640u);
  EXPECT_EQ(read.resize.heightType, 2);
  EXPECT_TRUE(read.resize.IsTargetSizeMode());
  EXPECT_EQ(read.format, 2);
  EXPECT_EQ(readSettings.prefix, "pre");
  EXPECT_EQ(readSettings.canvasWidth, 333);

  // The "overwrite originals" entry is neither written nor taken.
  const fs::path other = folder / "Other.conf";
  values.lastDir = "Overwrite original files";
  ASSERT_TRUE(app::SaveJobValues(other, "Overwrite original files", values, settings, error));
  platform::SettingsStore store(other);
  ASSERT_TRUE(store.Load(error));
  EXPECT_EQ(store.Find("LastDir"), nullptr);
  store.SetString("LastDir", "Overwrite original files");
  app::JobValues fromStore;
  app::LoadJobValues(store, "Overwrite original files", fromStore, readSettings);
  EXPECT_TRUE(fromStore.lastDir.empty());
  // A stored width of 0 is ignored.
  store.SetDword("width", 0);
  fromStore.resize.width = 77;
  app::LoadJobValues(store, "Overwrite original files", fromStore, readSettings);
  EXPECT_EQ(fromStore.resize.width, 77u);
}

void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

// Archives at several depths and a link back to a parent: each file comes once and the
// walk ends; a stop request ends it before the next entry.
TEST(MainWindowRules, FolderScanFollowsLinksOnce) {
  fnrytest::TempFolder folder;
  const fs::path root = folder / "tree";
  fs::create_directories(root / "a" / "b" / "c");
  Touch(root / "top.pst");
  Touch(root / "a" / "mid.OST");
  Touch(root / "a" / "b" / "c" / "deep.pst");
  Touch(root / "a" / "notes.txt");
  fs::create_directory_symlink(root, root / "a" / "b" / "loop");
  fs::create_directory_symlink(root / "a" / "b" / "c", root / "shortcut");
  std::atomic<bool> stop{false};
  std::map<std::string, int> seen;
  app::ScanFolder(root, true, stop, [&](const std::string& p) { ++seen[fs::path(p).filename().string()]; });
  EXPECT_EQ(seen, (std::map<std::string, int>{{"top.pst", 1}, {"mid.OST", 1}, {"deep.pst", 1}, {"notes.txt", 1}}));

  std::vector<std::string> first;
  app::ScanFolder(root, true, stop, [&](const std::string& p) {
    first.push_back(p);
    stop = true;
  });
  EXPECT_EQ(first.size(), 1u);

  std::atomic<bool> go{false};
  int shallow = 0;
  app::ScanFolder(root, false, go, [&](const std::string&) { ++shallow; });
  EXPECT_EQ(shallow, 1);  // only top.pst lies directly in the folder
  int missing = 0;
  app::ScanFolder(folder / "nothing", true, go, [&](const std::string&) { ++missing; });
  EXPECT_EQ(missing, 0);
}

}  // namespace
