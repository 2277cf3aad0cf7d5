// Diagnostic log: line format, BOM and CRLF, rotation limit, cuts, forged breaks, threads
// and the choice of folder.
#include "support/diagnostic_log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "testing/as_ordinary_user.h"
#include "testing/read_file.h"
#include "testing/temp_folder.h"

using namespace support;

namespace {

// The lines of a log without its BOM, each without its CRLF; fails on a bare LF or CR.
std::vector<std::string> Lines(const std::string& content) {
  std::string body = content;
  if (body.rfind("\xEF\xBB\xBF", 0) == 0) body.erase(0, 3);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < body.size()) {
    const auto end = body.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line: " << body.substr(start);
      break;
    }
    lines.push_back(body.substr(start, end - start));
    EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos) << lines.back();
    start = end + 2;
  }
  return lines;
}

// Splits "YYYY-MM-DD hh:mm:ss | support_tests 1.6 | <event> | <text>" into event and text;
// false when the line has another shape.
bool ParseLine(const std::string& line, std::string& event, std::string& text) {
  const std::string shape = "dddd-dd-dd dd:dd:dd | support_tests 1.6 | ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                    : line[i] == shape[i];
    if (!ok) return false;
  }
  const std::string rest = line.substr(shape.size());
  const auto bar = rest.find(" | ");
  if (bar == std::string::npos) return false;
  event = rest.substr(0, bar);
  text = rest.substr(bar + 3);
  return true;
}

// Start-up code may point the log somewhere (or log) while static objects are still being
// made; the diagnostic log's own state must not be made again over it afterwards. The path
// is set here, in this file's static initialisation (which runs before the library's), and
// read back once main() runs, before any test.
const std::filesystem::path kEarlyPath = "/nonexistent-fnry-early/kestrelvin.log";
std::filesystem::path gPathSeenAtStart;

class EarlyPathEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gPathSeenAtStart = GetLogFilePath();
    SetLogFilePathForTesting({});
  }
};

[[maybe_unused]] ::testing::Environment* const kEarlyPathEnvironment = [] {
  SetLogFilePathForTesting(kEarlyPath);
  return ::testing::AddGlobalTestEnvironment(new EarlyPathEnvironment);
}();

TEST(DiagnosticLogStart, PathSetDuringStaticInitialisationSurvives) {
  EXPECT_EQ(gPathSeenAtStart, kEarlyPath);
}

class DiagnosticLogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogFilePathForTesting(path_); }
  void TearDown() override { SetLogFilePathForTesting({}); }
  // The text field of every line.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& line : Lines(fnrytest::ReadFile(path_))) {
      const auto bar = line.rfind(" | ");
      texts.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
    }
    return texts;
  }

  fnrytest::TempFolder temp_{"fnry-log"};
  const std::filesystem::path folder_ = temp_.path();
  const std::filesystem::path path_ = folder_ / "kestrelvin.log";
};

// A new file starts with the BOM; each line has the stamp, name, version, event, text, CRLF.
TEST_F(DiagnosticLogTest, NewFileGetsBomAndCrlfLines) {
  Log("app.start", "first");
  Log(nullptr, nullptr);
  const std::string content = fnrytest::ReadFile(path_);
  ASSERT_EQ(content.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(content.find("\xEF\xBB\xBF", 3), std::string::npos);
  const auto lines = Lines(content);
  ASSERT_EQ(lines.size(), 2u);
  std::string event, text;
  ASSERT_TRUE(ParseLine(lines[0], event, text)) << lines[0];
  EXPECT_EQ(event, "app.start");
  EXPECT_EQ(text, "first");
  ASSERT_TRUE(ParseLine(lines[1], event, text)) << lines[1];
  EXPECT_EQ(event, "");
  EXPECT_EQ(text, "");
  EXPECT_EQ(GetProgramBaseName(), "support_tests");
  EXPECT_EQ(GetProgramVersion(), "1.6");
  EXPECT_EQ(GetLogFolder(), folder_);
}

// Exactly 1 MiB stays; one byte more moves the file to ".1" (replacing an older one) and the
// line starts a new file with its own BOM.
TEST_F(DiagnosticLogTest, RotatesOnlyBeyondOneMebibyte) {
  const std::string older = path_.string() + ".1";
  std::ofstream(older) << "stale generation";
  std::ofstream(path_, std::ios::binary) << std::string(1'048'576, 'a');
  Log("ev", "at the limit");
  EXPECT_EQ(fnrytest::ReadFile(older), "stale generation");
  EXPECT_GT(std::filesystem::file_size(path_), 1'048'576u);

  std::filesystem::resize_file(path_, 1'048'577);
  Log("ev", "beyond the limit");
  EXPECT_EQ(std::filesystem::file_size(older), 1'048'577u);
  const std::string fresh = fnrytest::ReadFile(path_);
  EXPECT_EQ(fresh.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(Texts(), std::vector<std::string>{"beyond the limit"});
}

// A line break in event or text becomes a blank: outside text cannot forge a second line.
TEST_F(DiagnosticLogTest, ForgedLineBreakStaysOnOneLine) {
  Log("harr\nowin", "open failed\r\n2026-01-01 00:00:00 | fennary 1.6 | crash | forged\rend");
  const auto lines = Lines(fnrytest::ReadFile(path_));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("| harr owin |"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("open failed  2026-01-01 00:00:00 | fennary 1.6 | crash | forged end"),
            std::string::npos)
      << lines[0];
}

// LogF keeps 1,023 code points and never cuts inside one; a null format writes nothing.
TEST_F(DiagnosticLogTest, LogFCutsAtCodePointsNotBytes) {
  const std::string eAcute = "\xC3\xA9";
  const std::string euro = "\xE2\x82\xAC";
  std::string accents;
  for (int i = 0; i < 2000; ++i) accents += eAcute;
  std::string fourBytes;
  for (int i = 0; i < 1100; ++i) fourBytes += "\xF0\x9F\x98\x80";
  LogF("ev", "%s", std::string(2000, 'z').c_str());
  LogF("ev", "%s", accents.c_str());
  LogF("ev", "%s%s%s", std::string(1022, 'q').c_str(), euro.c_str(), euro.c_str());
  LogF("ev", "%s", fourBytes.c_str());  // longer than the format buffer itself
  LogF("ev", nullptr);
  LogF("ev", "count=%d name=%s", 42, "x");

  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], std::string(1023, 'z'));
  std::string expectedAccents;
  for (int i = 0; i < 1023; ++i) expectedAccents += eAcute;
  EXPECT_EQ(texts[1], expectedAccents);
  EXPECT_EQ(texts[2], std::string(1022, 'q') + euro);
  EXPECT_EQ(texts[3], fourBytes.substr(0, 1023 * 4));
  EXPECT_EQ(texts[4], "count=42 name=x");
}

// Two threads logging at once give complete lines only, none lost.
TEST_F(DiagnosticLogTest, ThreadsWriteWholeLines) {
  constexpr int kPerThread = 400;
  auto writer = [](char tag) {
    const std::string text(300, tag);
    for (int i = 0; i < kPerThread; ++i) Log("thread", text.c_str());
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 2u * kPerThread);
  int as = 0;
  for (const auto& text : texts) {
    ASSERT_TRUE(text == std::string(300, 'a') || text == std::string(300, 'b')) << text;
    as += text[0] == 'a';
  }
  EXPECT_EQ(as, kPerThread);
}

// A writable executable folder gets an empty log at once; otherwise the state folder.
TEST_F(DiagnosticLogTest, ChoosesExecutableFolderElseStateFolder) {
  const auto exe = folder_ / "bin";
  const auto state = folder_ / "state";
  std::filesystem::create_directories(exe);
  EXPECT_EQ(FindLogFilePath(exe, state, "fennary"), exe / "kestrelvin.log");
  EXPECT_TRUE(std::filesystem::exists(exe / "kestrelvin.log"));
  EXPECT_EQ(std::filesystem::file_size(exe / "kestrelvin.log"), 0u);
  EXPECT_FALSE(std::filesystem::exists(state));

  const auto missing = folder_ / "no-such-folder";
  EXPECT_EQ(FindLogFilePath(missing, state, "fennary"), state / "kestrelvin" / "fennary" / "kestrelvin.log");
  EXPECT_TRUE(std::filesystem::is_directory(state / "kestrelvin" / "fennary"));
  EXPECT_EQ(FindLogFilePath(missing, state, ""), state / "kestrelvin" / "Product" / "kestrelvin.log");
  EXPECT_TRUE(FindLogFilePath(missing, "", "fennary").empty());
}

// An executable folder that takes no file sends the log to the state folder.
TEST_F(DiagnosticLogTest, ReadOnlyExecutableFolderUsesStateFolder) {
  const auto state = folder_ / "state";
  const auto readOnly = folder_ / "ro";
  std::filesystem::create_directories(readOnly);
  ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);
  EXPECT_TRUE(fnrytest::AsOrdinaryUser(folder_, [&] {
    return FindLogFilePath(readOnly, state, "fennary") == state / "kestrelvin" / "fennary" / "kestrelvin.log" &&
           !std::filesystem::exists(readOnly / "kestrelvin.log");
  }));
}

// With no usable path nothing is written and nothing fails.
TEST_F(DiagnosticLogTest, UnopenableFileDropsTheLine) {
  SetLogFilePathForTesting(folder_ / "missing-folder" / "kestrelvin.log");
  Log("ev", "lost");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing-folder"));
}

}  // namespace
