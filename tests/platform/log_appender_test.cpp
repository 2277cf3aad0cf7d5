// The log appender: each log's rule (line end, byte-order mark, rotation), owner-only files, and
// no write through a link or into anything but a regular file.
#include "platform/log_appender.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The archive log's rule and the diagnostic log's, two lines each into a new file.
TEST(LogAppender, EachRuleShapesTheFile) {
  struct Case {
    const char* name;
    platform::LogAppendRule rule;
    std::string expected;
  };
  const Case cases[] = {
      {"lf", {.lineEnd = "\n"}, "one\ntwo\n"},
      {"lf_kept_open", {.lineEnd = "\n", .keepOpen = true}, "one\ntwo\n"},
      {"crlf_bom", {.lineEnd = "\r\n", .byteOrderMark = true, .rotateAbove = 1'048'576},
       "\xEF\xBB\xBFone\r\ntwo\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fnrytest::TempFolder folder;
    const fs::path log = folder.path() / "a.log";
    platform::LogAppender appender(c.rule);
    EXPECT_TRUE(appender.Append(log, "one"));
    EXPECT_TRUE(appender.Append(log, "two"));
    appender.Close();
    EXPECT_EQ(Read(log), c.expected);
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// A file beyond the limit moves to ".1" (replacing an older one) and a new one starts, with its
// own byte-order mark.
TEST(LogAppender, RotatesAboveTheLimit) {
  fnrytest::TempFolder folder;
  const fs::path log = folder.path() / "a.log";
  std::ofstream(folder.path() / "a.log.1") << "older";
  platform::LogAppender appender({.lineEnd = "\r\n", .byteOrderMark = true, .rotateAbove = 8});
  EXPECT_TRUE(appender.Append(log, "0123456789"));
  EXPECT_TRUE(appender.Append(log, "next"));
  EXPECT_EQ(Read(folder.path() / "a.log.1"), "\xEF\xBB\xBF" "0123456789\r\n");
  EXPECT_EQ(Read(log), "\xEF\xBB\xBFnext\r\n");
}

// A link planted at the log's path (to a file elsewhere, or dangling) is not written through,
// also by an appender that keeps its file open; nor is a FIFO.
TEST(LogAppender, NeverFollowsAPlantedLink) {
  fnrytest::TempFolder folder;
  const fs::path target = folder.path() / "victim";
  std::ofstream(target) << "keep";
  for (const bool keepOpen : {false, true}) {
    SCOPED_TRACE(keepOpen);
    const fs::path log = folder.path() / (keepOpen ? "kept.log" : "a.log");
    fs::create_symlink(target, log);
    platform::LogAppender appender({.lineEnd = "\n", .keepOpen = keepOpen});
    EXPECT_FALSE(appender.Append(log, "line"));
    const fs::path dangling = folder.path() / (keepOpen ? "dangling-kept.log" : "dangling.log");
    fs::create_symlink(folder.path() / "nowhere", dangling);
    EXPECT_FALSE(appender.Append(dangling, "line"));
    EXPECT_FALSE(fs::exists(folder.path() / "nowhere"));
  }
  EXPECT_EQ(Read(target), "keep");
  const fs::path fifo = folder.path() / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(platform::LogAppender({}).Append(fifo, "line"));
}

// A kept file removed meanwhile is made again by its name.
TEST(LogAppender, KeptFileRemovedIsMadeAgain) {
  fnrytest::TempFolder folder;
  const fs::path log = folder.path() / "a.log";
  platform::LogAppender appender({.lineEnd = "\n", .keepOpen = true});
  EXPECT_TRUE(appender.Append(log, "one"));
  fs::remove(log);
  EXPECT_TRUE(appender.Append(log, "two"));
  EXPECT_EQ(Read(log), "two\n");
}

}  // namespace
