// Tests of the mbox writer: separator dates, mboxrd quoting, conflict rules, full disks.
#include "mail/export/mbox_writer.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/export/export_test_support.h"
#include "mail/export/mbox_from_filter.h"
#include "platform/filetime.h"

namespace harrowin {
namespace {
namespace fs = std::filesystem;

std::uint64_t FileTimeOf(int year, int month, int day, int hour, int minute, int second) {
  platform::CivilTime time;
  time.year = year;
  time.month = month;
  time.day = day;
  time.hour = hour;
  time.minute = minute;
  time.second = second;
  return platform::CivilToFileTime(time).value();
}

TEST(MboxWriter, FormatMboxFromDateTable) {
  EXPECT_EQ(FormatMboxFromDate(0), "Thu Jan  1 00:00:00 1970");
  EXPECT_EQ(FormatMboxFromDate(FileTimeOf(2021, 3, 5, 9, 7, 3)), "Fri Mar  5 09:07:03 2021");
  EXPECT_EQ(FormatMboxFromDate(FileTimeOf(2024, 2, 29, 23, 59, 59)), "Thu Feb 29 23:59:59 2024");
  EXPECT_EQ(FormatMboxFromDate(1), "Mon Jan  1 00:00:00 1601");
  EXPECT_EQ(FormatMboxFromDate(FileTimeOf(2000, 12, 31, 12, 0, 0)), "Sun Dec 31 12:00:00 2000");
  EXPECT_EQ(FormatMboxSeparator(0), "From - Thu Jan  1 00:00:00 1970");
  // Beyond the year 30828 limit of the calendar conversion the date is still written.
  EXPECT_EQ(FormatMboxFromDate(UINT64_MAX), "Sun May 28 05:36:10 60056");
}

// mboxrd quoting of whole texts; the same texts fed one byte at a time give the same bytes.
TEST(MboxWriter, QuotingTableWholeAndByteByByte) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"From me\r\n", ">From me\r\n"},
      {">From x\r\n", ">>From x\r\n"},
      {">>From me\r\n", ">>>From me\r\n"},
      {"From\r\n", "From\r\n"},
      {"Fromage\r\n", "Fromage\r\n"},
      {"From \r\n", ">From \r\n"},
      {" From me\r\n", " From me\r\n"},
      {"a\r\nFrom b\r\nc", "a\r\n>From b\r\nc"},
      {"x From y\nFrom z", "x From y\n>From z"},
      {">>Fro", ">>Fro"},
      {"From", "From"},
      {"\n\nFrom \n", "\n\n>From \n"},
      {"F>rom x\n", "F>rom x\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string whole = "keep:";
    QuoteMboxFromLines(c.in, whole);
    EXPECT_EQ(whole, "keep:" + c.out) << "input: " << c.in;
    MboxFromFilter filter;
    std::string bytewise;
    for (char ch : c.in) filter.Filter(std::string_view(&ch, 1), bytewise);
    filter.Complete(bytewise);
    EXPECT_EQ(bytewise, c.out) << "byte by byte: " << c.in;
  }
}

// A line at a time: ">"* then "From " gains a ">".
std::string ReferenceQuoting(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view line = text.substr(start, end - start);
    const std::size_t marks = line.find_first_not_of('>');
    if (marks != std::string_view::npos && line.substr(marks).starts_with("From ")) out += '>';
    out += line;
    start = end;
  }
  return out;
}

// Long texts whose lines start with every kind of head at every offset from a 32-byte block,
// whole and in chunks of several sizes, quote as the line-by-line reference does.
TEST(MboxWriter, QuotingLongTextsMatchesLineByLineReference) {
  const std::vector<std::string> heads = {"From ", ">From ", ">>From x", "Fro", "F", ">", "x", "", "\r", ">F"};
  std::mt19937 random(32);
  std::string text;
  while (text.size() < 20000) {
    text += heads[random() % heads.size()];
    text += std::string(random() % 70, static_cast<char>('a' + random() % 26));
    text += random() % 2 == 0 ? "\n" : "\r\n";
  }
  text += "From the end";
  const std::string expected = ReferenceQuoting(text);
  for (const std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(32), std::size_t(33),
                                  std::size_t(100), text.size()}) {
    for (const bool passThrough : {false, true}) {
      // With passThrough, a chunk the filter says passes unchanged is taken as it is.
      MboxFromFilter filter;
      std::string out;
      for (std::size_t at = 0; at < text.size(); at += chunk) {
        const std::string_view piece = std::string_view(text).substr(at, chunk);
        if (passThrough && filter.PassThrough(piece)) {
          out += piece;
        } else {
          filter.Filter(piece, out);
        }
      }
      filter.Complete(out);
      ASSERT_EQ(out, expected) << "chunks of " << chunk << (passThrough ? ", passed through" : "");
    }
  }
}

TEST(MboxWriter, LaysOutSeparatorsTextsAndEmptyLines) {
  TestTempFolder temp;
  MboxWriter writer;
  std::string error;
  fs::path used;
  ASSERT_TRUE(writer.Open(temp.path() / "Inbox", MailboxConflictRule::Rename, &used, &error));
  EXPECT_EQ(used, temp.path() / "Inbox");
  ASSERT_TRUE(writer.AppendMessage("A: 1\r\n\r\nbody", 0, &error));
  ASSERT_TRUE(writer.AppendMessage("B: 2\r\n\r\nFrom me\r\n", FileTimeOf(2021, 3, 5, 9, 7, 3),
                                   &error));
  ASSERT_TRUE(writer.Close(&error)) << error;
  const std::string expected =
      "From - Thu Jan  1 00:00:00 1970\r\nA: 1\r\n\r\nbody\r\n\r\n"
      "From - Fri Mar  5 09:07:03 2021\r\nB: 2\r\n\r\n>From me\r\n\r\n";
  EXPECT_EQ(ReadFile(used), expected);
  EXPECT_EQ(writer.messageCount(), 2u);
  EXPECT_EQ(writer.committedMessages(), 2u);
  EXPECT_EQ(writer.byteCount(), expected.size());
  EXPECT_FALSE(writer.AppendMessage("x", 0, &error));
  EXPECT_EQ(error, "mbox writer is not open");
}

// Python's mailbox reads what the writer wrote; one ">" taken off restores the body lines.
TEST(MboxWriter, PythonMailboxReadsQuotedMessages) {
  TestTempFolder temp;
  const fs::path file = temp.path() / "box";
  {
    MboxWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(file, MailboxConflictRule::Overwrite, nullptr, &error));
    ASSERT_TRUE(writer.AppendMessage(
        "Subject: one\r\n\r\nFrom me\r\n>From x\r\nplain\r\n", 0, &error));
    ASSERT_TRUE(writer.AppendMessage("Subject: two\r\n\r\nFrom\r\n", 0, &error));
    ASSERT_TRUE(writer.Close(&error));
  }
  const std::string out = RunMailboxCheck({"mbox", file.string()});
  EXPECT_NE(out.find("messages 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("body b'From me\\r\\n>From x\\r\\nplain\\r\\n"), std::string::npos) << out;
  EXPECT_NE(out.find("body b'From\\r\\n"), std::string::npos) << out;
  EXPECT_NE(out.find("defects 0\n"), std::string::npos) << out;
}

TEST(MboxWriter, AppendAddsLineBreakOnlyWhenNeeded) {
  TestTempFolder temp;
  struct Case {
    std::string before;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"old text", "old text\r\n"}, {"old\n", "old\n"}, {"", ""}};
  for (const Case& c : cases) {
    const fs::path file = temp.path() / "box";
    WriteTestFile(file, c.before);
    MboxWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(file, MailboxConflictRule::Append, nullptr, &error));
    ASSERT_TRUE(writer.AppendMessage("M\r\n", 0, &error));
    ASSERT_TRUE(writer.Close(&error));
    EXPECT_EQ(ReadFile(file), c.prefix + "From - Thu Jan  1 00:00:00 1970\r\nM\r\n\r\n")
        << "before: " << c.before;
  }
  // Appending to a missing file creates it; with nothing appended it stays empty.
  MboxWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(temp.path() / "new", MailboxConflictRule::Append, nullptr, &error));
  ASSERT_TRUE(writer.Close(&error));
  EXPECT_TRUE(fs::exists(temp.path() / "new"));
  EXPECT_EQ(fs::file_size(temp.path() / "new"), 0u);
}

// Rename takes the first free numbered name and never touches the existing files.
TEST(MboxWriter, RenameAndOverwrite) {
  TestTempFolder temp;
  const fs::path file = temp.path() / "Inbox.mbox";
  WriteTestFile(file, "first");
  WriteTestFile(temp.path() / "Inbox.mbox (2)", "second");
  MboxWriter writer;
  std::string error;
  fs::path used;
  ASSERT_TRUE(writer.Open(file, MailboxConflictRule::Rename, &used, &error));
  EXPECT_EQ(used, temp.path() / "Inbox.mbox (3)");
  ASSERT_TRUE(writer.AppendMessage("M", 0, &error));
  ASSERT_TRUE(writer.Close(&error));
  EXPECT_EQ(ReadFile(file), "first");
  EXPECT_EQ(ReadFile(temp.path() / "Inbox.mbox (2)"), "second");

  ASSERT_TRUE(writer.Open(file, MailboxConflictRule::Overwrite, &used, &error));
  EXPECT_EQ(used, file);
  ASSERT_TRUE(writer.Close(&error));
  EXPECT_EQ(fs::file_size(file), 0u);

  EXPECT_FALSE(writer.Open(temp.path() / "missing/box", MailboxConflictRule::Rename, &used,
                           &error));
  EXPECT_TRUE(error.starts_with("cannot create the mbox file (errno ")) << error;
}

// With the name and every numbered name taken, Rename gives up instead of writing over one.
TEST(MboxWriter, RenameWithEveryNameTakenFails) {
  TestTempFolder temp;
  const fs::path file = temp.path() / "Inbox";
  WriteTestFile(file, "kept");
  for (int k = 2; k <= 9999; ++k) {
    WriteTestFile(temp.path() / ("Inbox (" + std::to_string(k) + ")"), "kept");
  }
  MboxWriter writer;
  std::string error;
  EXPECT_FALSE(writer.Open(file, MailboxConflictRule::Rename, nullptr, &error));
  EXPECT_TRUE(error.starts_with("cannot create the mbox file (errno ")) << error;
  EXPECT_FALSE(writer.isOpen());
  EXPECT_EQ(ReadFile(file), "kept");
  EXPECT_EQ(ReadFile(temp.path() / "Inbox (9999)"), "kept");
}

// A message handed in pieces gives the bytes of the same message appended whole, however
// the pieces fall: across "From " heads, line ends and the 256 KiB flushes.
TEST(MboxWriter, PiecesWriteWhatAppendMessageWrites) {
  std::string large;
  for (int i = 0; large.size() < 3 * MboxWriter::kFlushThreshold; ++i) {
    large += i % 7 == 0 ? ">From line " : i % 5 == 0 ? "From line " : "plain line ";
    large += std::to_string(i) + (i % 3 == 0 ? "\n" : "\r\n");
  }
  // Lines that start like quoted ones but are not: large pieces of it go straight to the file.
  std::string unquoted;
  for (int i = 0; unquoted.size() < 3 * MboxWriter::kFlushThreshold; ++i) {
    unquoted += i % 7 == 0 ? ">Fro line " : i % 5 == 0 ? "Fromage " : "QUJD line ";
    unquoted += std::to_string(i) + "\r\n";
  }
  const std::vector<std::string> texts = {
      "A: 1\r\n\r\nFrom me\r\n>From x\r\nFromage\r\nFrom",
      "", "x", ">>From me\r\nFro", "B: 2\r\n\r\nbody\r\n", large, unquoted, unquoted + "From the end",
  };
  TestTempFolder temp;
  for (const std::size_t pieceSize : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(5),
                                      std::size_t(64), std::size_t(100000), std::size_t(300000),
                                      std::string::npos}) {
    SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
    const fs::path whole = temp.path() / "whole";
    const fs::path pieces = temp.path() / "pieces";
    std::string error;
    MboxWriter a;
    MboxWriter b;
    ASSERT_TRUE(a.Open(whole, MailboxConflictRule::Overwrite, nullptr, &error));
    ASSERT_TRUE(b.Open(pieces, MailboxConflictRule::Overwrite, nullptr, &error));
    for (const std::string& text : texts) {
      ASSERT_TRUE(a.AppendMessage(text, 7, &error)) << error;
      ASSERT_TRUE(b.BeginMessage(7, &error)) << error;
      for (std::size_t at = 0; at < text.size(); at += pieceSize) {
        ASSERT_TRUE(b.AppendToMessage(std::string_view(text).substr(at, pieceSize), &error)) << error;
      }
      ASSERT_TRUE(b.EndMessage(&error)) << error;
    }
    ASSERT_TRUE(a.Close(&error));
    ASSERT_TRUE(b.Close(&error));
    EXPECT_TRUE(ReadFile(pieces) == ReadFile(whole));
    EXPECT_EQ(b.byteCount(), a.byteCount());
    EXPECT_EQ(b.committedMessages(), texts.size());
  }
}

// A message given up half-way leaves nothing of itself, also when pieces of it were in the
// file already, and the line break an appended file was owed is still owed.
TEST(MboxWriter, AbandonedMessageLeavesNoTrace) {
  TestTempFolder temp;
  const fs::path file = temp.path() / "box";
  WriteTestFile(file, "old text without line feed");
  MboxWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(file, MailboxConflictRule::Append, nullptr, &error));
  for (const std::size_t size : {std::size_t(10), 2 * MboxWriter::kFlushThreshold}) {
    ASSERT_TRUE(writer.BeginMessage(0, &error));
    ASSERT_TRUE(writer.AppendToMessage(std::string(size, 'x'), &error));
    writer.AbandonMessage();
  }
  EXPECT_EQ(writer.messageCount(), 0u);
  ASSERT_TRUE(writer.AppendMessage("A: 1\r\n\r\nbody\r\n", 0, &error));
  ASSERT_TRUE(writer.BeginMessage(0, &error));
  ASSERT_TRUE(writer.AppendToMessage(std::string(2 * MboxWriter::kFlushThreshold, 'y'), &error));
  ASSERT_TRUE(writer.Close(&error));  // closing gives up the unfinished message
  EXPECT_EQ(ReadFile(file),
            "old text without line feed\r\nFrom - Thu Jan  1 00:00:00 1970\r\nA: 1\r\n\r\nbody\r\n\r\n");
  EXPECT_EQ(writer.committedMessages(), 1u);
  EXPECT_EQ(writer.byteCount(), fs::file_size(file) - 26);
}

// A write that fails in the middle of a message in pieces: the file is cut back to the last
// whole message, and that message counts as lost with those still buffered.
// Pieces of 100,000 bytes go through the buffer; those of 300,000 straight to the file.
TEST(MboxWriter, FailedWriteInsideAMessageCutsBack) {
  for (const std::size_t pieceSize : {std::size_t(100000), std::size_t(300000)}) {
    SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
    TestTempFolder temp;
    const fs::path file = temp.path() / "box";
    MboxWriter writer;
    std::string error;
    bool failed = false;
    {
      FileSizeLimit limit(700000);  // the second flush fits, the third does not
      ASSERT_TRUE(writer.Open(file, MailboxConflictRule::Overwrite, nullptr, &error));
      ASSERT_TRUE(writer.AppendMessage(std::string(300000, 'a'), 0, &error));
      ASSERT_TRUE(writer.AppendMessage("small\r\n", 0, &error));
      ASSERT_TRUE(writer.BeginMessage(0, &error));
      for (int i = 0; i < 10 && !failed; ++i) {
        failed = !writer.AppendToMessage(std::string(pieceSize, 'b'), &error);
      }
      EXPECT_TRUE(failed);
      EXPECT_FALSE(writer.EndMessage(&error));  // the message is gone
      ASSERT_TRUE(writer.Close(&error)) << error;
    }
    EXPECT_EQ(writer.committedMessages(), 2u);
    EXPECT_EQ(writer.lostMessages(), 1u);
    EXPECT_EQ(fs::file_size(file), writer.byteCount());
    const std::string separator = "From - Thu Jan  1 00:00:00 1970\r\n";
    EXPECT_TRUE(ReadFile(file) ==
                separator + std::string(300000, 'a') + "\r\n\r\n" + separator + "small\r\n\r\n");
  }
}

// A write that fails part-way leaves only whole messages: the file is cut back to the last
// message written whole, the rest counts as lost and Close reports the failure.
TEST(MboxWriter, FailedFlushCutsBackToLastWholeMessage) {
  TestTempFolder temp;
  const fs::path file = temp.path() / "box";
  const std::string big(100000, 'x');
  const std::string text = "Subject: s\r\n\r\n" + big + "\r\n";
  MboxWriter writer;
  std::string error;
  bool appendFailed = false;
  std::size_t appended = 0;
  bool closed = true;
  std::string closeError;
  {
    FileSizeLimit limit(700000);  // the third 256 KiB flush does not fit
    ASSERT_TRUE(writer.Open(file, MailboxConflictRule::Overwrite, nullptr, &error));
    for (int i = 0; i < 12 && !appendFailed; ++i) {
      appendFailed = !writer.AppendMessage(text, 0, &error);
      ++appended;
    }
    closed = writer.Close(&closeError);
  }
  EXPECT_TRUE(appendFailed);
  EXPECT_TRUE(error.starts_with("write to the mbox file failed (errno ")) << error;
  EXPECT_TRUE(closed) << closeError;  // nothing was left to write
  const std::size_t perMessage = fs::file_size(file) / writer.committedMessages();
  EXPECT_EQ(writer.committedMessages() + writer.lostMessages(), appended);
  EXPECT_GT(writer.lostMessages(), 0u);
  EXPECT_EQ(fs::file_size(file), writer.byteCount());
  EXPECT_EQ(fs::file_size(file), perMessage * writer.committedMessages());
  const std::string out = RunMailboxCheck({"mbox", file.string()});
  EXPECT_NE(out.find("messages " + std::to_string(writer.committedMessages()) + "\n"),
            std::string::npos)
      << out;
}

// The final flush in Close fails: Close says so and the appended file is as it was.
TEST(MboxWriter, FailedCloseReportsAndRestoresAppendedFile) {
  TestTempFolder temp;
  const fs::path file = temp.path() / "box";
  WriteTestFile(file, "old text without line feed");
  MboxWriter writer;
  std::string error;
  bool closed = true;
  {
    FileSizeLimit limit(40);
    ASSERT_TRUE(writer.Open(file, MailboxConflictRule::Append, nullptr, &error));
    ASSERT_TRUE(writer.AppendMessage("Subject: s\r\n\r\nbody\r\n", 0, &error));
    closed = writer.Close(&error);
  }
  EXPECT_FALSE(closed);
  EXPECT_TRUE(error.starts_with("write to the mbox file failed (errno ")) << error;
  EXPECT_EQ(writer.lostMessages(), 1u);
  EXPECT_EQ(writer.committedMessages(), 0u);
  EXPECT_EQ(ReadFile(file), "old text without line feed");
}

}  // namespace
}  // namespace harrowin
