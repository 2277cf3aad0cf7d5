// The archive log's line format, its sink and the choice of its folder.
#include "mail/reader/archive_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "mail/reader/fake/fake_fixture.h"
#include "testing/temp_folder.h"

namespace {

std::mutex gMutex;
std::vector<std::string> gLines;

void CaptureSink(const char* tag, const char* line) {
  std::lock_guard<std::mutex> lock(gMutex);
  gLines.push_back(std::string(tag) + ":" + line);
}

// The log goes into `folder`, and the sink's lines into gLines (emptied).
void LogIntoWithSink(const fnrytest::TempFolder& folder) {
  harrowin::SetArchiveLogPathForTesting(folder.path() / "harrowin.log");
  harrowin::SetArchiveLogSink(CaptureSink);
  std::lock_guard<std::mutex> lock(gMutex);
  gLines.clear();
}

TEST(ArchiveLog, LineTextCleansTheDetail) {
  EXPECT_EQ(harrowin::ArchiveLogLine("event", nullptr), "event");
  EXPECT_EQ(harrowin::ArchiveLogLine("event", ""), "event");
  EXPECT_EQ(harrowin::ArchiveLogLine(nullptr, "x"), "? | x");
  // Control bytes are escaped so that no detail forges a line; trailing blanks and
  // backslashes go, repeatedly.
  EXPECT_EQ(harrowin::ArchiveLogLine("e", "a\r\nb \\ \\"), "e | a\\x0d\\x0ab");
  EXPECT_EQ(harrowin::ArchiveLogLine("e", "tab\there\x7f"), "e | tab\\x09here\\x7f");
}

TEST(ArchiveLog, SinkReceivesTagAndLineAndTheFileGetsATimePrefix) {
  fnrytest::TempFolder folder;
  LogIntoWithSink(folder);
  harrowin::ArchiveLog("unit.test", "detail here");
  harrowin::ArchiveLogW(u"unit.wide", u"gr\u00fc\u00dfe");
  harrowin::SetArchiveLogSink(nullptr);
  {
    std::lock_guard<std::mutex> lock(gMutex);
    ASSERT_EQ(gLines.size(), 2u);
    EXPECT_EQ(gLines[0], "harrowin:unit.test | detail here");
    EXPECT_EQ(gLines[1], "harrowin:unit.wide | gr\xC3\xBC\xC3\x9F" "e");
  }
  const std::filesystem::path path = harrowin::ArchiveLogPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.filename(), "harrowin.log");
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) {
    if (line.find("unit.test") != std::string::npos) last = line;
  }
  // "YYYY-M-D h:m:s  event | detail"
  ASSERT_NE(last.find("  unit.test | detail here"), std::string::npos) << last;
  EXPECT_EQ(last.find("  unit.test"), last.size() - std::string("  unit.test | detail here").size());
  EXPECT_TRUE(isdigit(static_cast<unsigned char>(last[0])));
  EXPECT_EQ(last[4], '-');
}

// The log file stays open between lines; removed meanwhile, it is made again by its name.
TEST(ArchiveLog, RemovedFileIsMadeAgain) {
  fnrytest::TempFolder folder;
  harrowin::SetArchiveLogPathForTesting(folder.path() / "harrowin.log");
  harrowin::ArchiveLog("unit.before", "one");
  const std::filesystem::path path = harrowin::ArchiveLogPath();
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove(path);
  harrowin::ArchiveLog("unit.after", "two");
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("  unit.after | two"), std::string::npos) << lines[0];
}

// In a batch, handed-over lines wait and any other line writes them first: the file keeps
// the order of the lines, the sink gets each at once, and the batch's end writes the rest.
TEST(ArchiveLog, BatchKeepsTheOrderOfTheLines) {
  fnrytest::TempFolder folder;
  LogIntoWithSink(folder);
  const auto fileLines = [&] {
    std::ifstream in(folder.path() / "harrowin.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("  ") + 2));
    return lines;
  };
  {
    const harrowin::ArchiveLogBatch batch;
    harrowin::ArchiveLogWriteLines({"handed | 1", "handed | 2"});
    {
      std::lock_guard<std::mutex> lock(gMutex);
      EXPECT_EQ(gLines.size(), 2u);
    }
    harrowin::ArchiveLog("own", "3");
    EXPECT_EQ(fileLines(), (std::vector<std::string>{"handed | 1", "handed | 2", "own | 3"}));
    harrowin::ArchiveLogWriteLines({"handed | 4"});
    // Enough handed-over lines are written without waiting for the batch's end.
    std::vector<std::string> many(2000, std::string(60, 'x'));
    harrowin::ArchiveLogWriteLines(many);
    EXPECT_GE(fileLines().size(), 4u + many.size() / 2);
    harrowin::ArchiveLogWriteLines({"handed | 5"});
  }
  harrowin::SetArchiveLogSink(nullptr);
  const std::vector<std::string> lines = fileLines();
  ASSERT_EQ(lines.size(), 2005u);
  EXPECT_EQ(lines[3], "handed | 4");
  EXPECT_EQ(lines[4], std::string(60, 'x'));
  EXPECT_EQ(lines.back(), "handed | 5");
  std::lock_guard<std::mutex> lock(gMutex);
  EXPECT_EQ(gLines.size(), 2005u);
}

// A folder that cannot be written sends the log to the per-user state folder; the probe file
// is never left behind.
TEST(ArchiveLog, FolderChoice) {
  fnrytest::TempFolder exe;
  fnrytest::TempFolder state;
  EXPECT_EQ(harrowin::ResolveArchiveLogFolder(exe.path(), state.path()), exe.path());
  EXPECT_FALSE(std::filesystem::exists(exe.path() / ".harrowin_log_probe"));
  EXPECT_EQ(harrowin::ResolveArchiveLogFolder("", state.path()),
            state.path() / "kestrelvin" / "Harrowin");
  EXPECT_TRUE(std::filesystem::is_directory(state.path() / "kestrelvin" / "Harrowin"));
  EXPECT_EQ(harrowin::ResolveArchiveLogFolder("", ""), std::filesystem::path());
  if (geteuid() != 0) {
    std::filesystem::permissions(exe.path(), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec);
    EXPECT_EQ(harrowin::ResolveArchiveLogFolder(exe.path(), state.path()),
              state.path() / "kestrelvin" / "Harrowin");
    std::filesystem::permissions(exe.path(), std::filesystem::perms::owner_all);
  }
  EXPECT_EQ(harrowin::ResolveArchiveLogFolder(exe.path() / "missing", state.path()),
            state.path() / "kestrelvin" / "Harrowin");
}

}  // namespace
