// The recovery scan over every real fixture: nothing crashes, damaged files fail as they do
// without it, the folder table stays as it was, and every recovered e-mail is found still in
// the tree.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mail/reader/archive_log.h"
#include "mail/reader/fake/fake_fixture.h"
#include "mail/reader/libpff_api.h"
#include "mail/reader/pst_archive.h"

namespace {

const std::filesystem::path kPstDir = std::filesystem::path(FNRY_FIXTURES_DIR) / "pst";

struct Outcome {
  bool opened = false;
  std::string error;
  std::vector<std::string> paths;
  std::vector<std::string> lines;  // "out_of_tree" and "recover" lines
};

Outcome OpenWith(const std::filesystem::path& pst, bool recover) {
  fnry_test::ClearCapturedLog();
  harrowin::SetArchiveLogSink(fnry_test::CaptureLogLine);
  Outcome outcome;
  harrowin::PstArchive archive;
  archive.recoverOnOpen = recover;
  outcome.opened = archive.Open(pst, outcome.error, true);
  harrowin::SetArchiveLogSink(nullptr);
  for (const auto& folder : archive.folders) outcome.paths.push_back(folder.path);
  for (const auto& line : fnry_test::CapturedLogLines()) {
    if (line.rfind("out_of_tree", 0) == 0 || line.rfind("recover ", 0) == 0) {
      outcome.lines.push_back(line);
    }
  }
  return outcome;
}

std::vector<std::filesystem::path> Fixtures() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kPstDir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(RealRecovery, EveryFixtureOpensAsWithoutTheScan) {
  std::filesystem::path loaded;
  std::string error;
  ASSERT_TRUE(harrowin::LoadLibpff(loaded, error)) << error;
  // Debian's libpff scans the whole file (flag 1) and finds these items; each e-mail among
  // them is still reachable by its identifier.
  const std::map<std::string, std::string> expected = {
      {"sample1.pst", "out_of_tree | recovered: items=3 mail=0 in_tree=2"},
      {"submessage.pst", "out_of_tree | recovered: items=14 mail=0 in_tree=1"},
  };
  int files = 0;
  for (const auto& pst : Fixtures()) {
    const std::string name = pst.filename().string();
    SCOPED_TRACE(name);
    ++files;
    const Outcome plain = OpenWith(pst, false);
    const Outcome recovered = OpenWith(pst, true);
    EXPECT_EQ(recovered.opened, plain.opened);
    EXPECT_EQ(recovered.error, plain.error);
    EXPECT_EQ(recovered.paths, plain.paths);
    for (const auto& line : recovered.lines) {
      EXPECT_EQ(line.find("Recovered Items"), std::string::npos);
      if (line.rfind("out_of_tree", 0) == 0) {
        EXPECT_NE(line.find(" mail=0 "), std::string::npos) << line;
      }
    }
    auto it = expected.find(name);
    if (it != expected.end()) {
      EXPECT_NE(std::find(recovered.lines.begin(), recovered.lines.end(), it->second),
                recovered.lines.end())
          << ::testing::PrintToString(recovered.lines);
    }
  }
  EXPECT_GE(files, 18);
}

}  // namespace
