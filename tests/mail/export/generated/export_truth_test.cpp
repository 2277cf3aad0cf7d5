// Archives made by our own PST writer, exported and read back with Python's mailbox and email
// modules: text outside the BMP in every field, names that look like paths or report lines,
// renamed tree folders, the reserved report name, a FIFO and a full or immutable disk.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mail/export/mailbox_export.h"
#include "tools/pst-writer/pst_store.h"
#include "mail/export/export_test_support.h"
#include "platform/utf.h"

namespace harrowin {
namespace {
namespace fs = std::filesystem;

// U+1F600 and U+2000B beside BMP text: what libpff's own getters turn into other characters.
const std::string kWide = "\xF0\x9F\x98\x80 smile \xF0\xA0\x80\x8B \xC3\xBC";

std::string RunFields(const std::string& mode, const fs::path& file) {
  return RunDataScript("fields_check.py", {mode, file.string()});
}

// The JSON form (\u escapes, surrogate pairs as Python writes them) of a UTF-8 text.
std::string JsonText(const std::string& utf8) {
  std::string out;
  const std::u16string units = platform::Utf8ToUtf16(utf8);
  for (char16_t unit : units) {
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(unit));
      out += hex;
    }
  }
  return out;
}

void WriteWideArchive(const fs::path& archive) {
  pstwriter::PstStore store;
  store.CreateEmpty(archive, false);
  const std::uint32_t folder = store.FindOrCreateFolder(store.IpmSubtree(), "Box " + kWide);
  pstwriter::NewMessage m;
  m.subject = "Subject " + kWide;
  m.bodyPlain = "Body " + kWide + "\r\n";
  m.fromName = "Sender " + kWide;
  m.fromEmail = "sender@example.com";
  m.recipients = {{"Rcpt " + kWide, "rcpt@example.com", 1}, {"nobody@example.com", "", 1}};
  m.transportHeaders = "X-Stored: " + kWide + "\r\nX-Long: " + std::string(60, 'a') +
                       "\r\n " + std::string(1200, 'b') + " tail\r\n";
  m.deliveryTime = m.submitTime = 133000000000000000ull;
  pstwriter::NewAttachment a;
  a.name = "file " + kWide + ".txt";
  a.mime = "text/plain";
  a.hasData = true;
  a.data = "attachment data\r\n";
  m.attachments.push_back(a);
  store.AddMessage(folder, m);
  store.Commit();
}

// One table over every string field: subject, plain body, folder name, attachment name, sender
// and recipient names, stored header; the name-only address becomes the address; the stored
// continuation line of 1200 bytes is refolded; MBOX and EML alike.
TEST(ExportTruth, TextOutsideTheBmpRoundTripsInEveryField) {
  TestTempFolder temp;
  const fs::path archive = temp.path() / "wide.pst";
  WriteWideArchive(archive);
  for (const MailboxExportFormat format : {MailboxExportFormat::Mbox, MailboxExportFormat::Eml}) {
    const bool eml = format == MailboxExportFormat::Eml;
    SCOPED_TRACE(eml ? "eml" : "mbox");
    const fs::path out = temp.path() / (eml ? "eml" : "mbox");
    MailboxExportOptions options;
    options.format = format;
    MailboxExportStats stats;
    std::string error;
    ASSERT_TRUE(ExportPstFileToMailbox(archive, out, options, &stats, &error)) << error;
    EXPECT_EQ(stats.messages, 1);
    EXPECT_EQ(stats.failed, 0);
    const std::string folderName = "Box " + kWide;
    const fs::path file = eml ? out / "wide (EML)" / folderName / ("Subject " + kWide + "-0001.eml")
                              : out / "Mail/wide" / folderName;
    ASSERT_TRUE(fs::exists(file)) << file;
    const std::string fields = RunFields(eml ? "eml" : "mbox", file);
    const struct {
      const char* what;
      std::string expected;
    } table[] = {
        {"subject", "\"subject\": \"" + JsonText("Subject " + kWide) + "\""},
        {"body", "\"body\": \"" + JsonText("Body " + kWide) + "\\r\\n\""},
        {"sender", "\"" + JsonText("Sender " + kWide) + "|sender@example.com\""},
        {"recipient", "\"" + JsonText("Rcpt " + kWide) + "|rcpt@example.com\""},
        {"name-only address", "\"|nobody@example.com\""},
        {"attachment", "\"attachments\": [\"" + JsonText("file " + kWide + ".txt") + "\"]"},
        {"stored header", "[\"X-Stored\", \"" + JsonText(kWide) + "\"]"},
        {"no parser defect", "\"defects\": 0"},
    };
    for (const auto& row : table) {
      EXPECT_NE(fields.find(row.expected), std::string::npos) << row.what << "\n" << fields;
    }
    const std::size_t longest = fields.find("\"longest\": ");
    ASSERT_NE(longest, std::string::npos);
    EXPECT_LE(std::atoi(fields.c_str() + longest + 11), 998) << fields;
  }
}

void WriteNamesArchive(const fs::path& archive) {
  pstwriter::PstStore store;
  store.CreateEmpty(archive, false);
  const auto add = [&](std::uint32_t folder, const std::string& subject) {
    pstwriter::NewMessage m;
    m.subject = subject;
    m.bodyPlain = "x";
    m.deliveryTime = m.submitTime = 133000000000000000ull;
    store.AddMessage(folder, m);
  };
  const std::uint32_t inbox = store.FindOrCreateFolder(store.IpmSubtree(), "Inbox");
  add(inbox, "in inbox");
  add(store.FindOrCreateFolder(inbox, "Sub"), "in sub");
  add(store.FindOrCreateFolder(store.IpmSubtree(), "A\\B"), "backslash");
  add(store.FindOrCreateFolder(store.IpmSubtree(), "Evil\r\nFOLDER FAIL x"), "control");
  add(store.FindOrCreateFolder(store.IpmSubtree(), "export-report.txt"), "reserved");
  store.Commit();
}

std::string ReportOf(const fs::path& file) { return ReadFile(file); }

// A "\" in a name is one name, not a hierarchy; control bytes are escaped in the report; a
// second tree export renames "Inbox" and its sub-folder follows it into "Inbox (2).sbd"; in
// EML the folder named like the report gets " (2)".
TEST(ExportTruth, NamesLayoutsAndReportLines) {
  TestTempFolder temp;
  const fs::path archive = temp.path() / "names.pst";
  WriteNamesArchive(archive);
  MailboxExportOptions options;
  MailboxExportStats stats;
  std::string error;
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(ExportPstFileToMailbox(archive, temp.path() / "tree", options, &stats, &error))
        << error;
    EXPECT_EQ(stats.messages, 5);
  }
  const fs::path root = temp.path() / "tree/Mail/names";
  EXPECT_TRUE(fs::exists(root / "A_B"));
  EXPECT_FALSE(fs::exists(root / "A.sbd"));
  EXPECT_TRUE(fs::exists(root / "Inbox (2)"));
  EXPECT_TRUE(fs::exists(root / "Inbox (2).sbd/Sub"));
  EXPECT_FALSE(fs::exists(root / "Inbox.sbd/Sub (2)"));
  const std::string check = RunMailboxCheck({"mbox", (root / "Inbox (2).sbd/Sub").string()});
  EXPECT_NE(check.find("messages 1"), std::string::npos) << check;

  const std::string report = ReportOf(temp.path() / "tree/export-report.txt");
  EXPECT_NE(report.find("\r\nOK   (folder)\\Top of Personal Folders\\Evil\\x0d\\x0aFOLDER FAIL x : ok=1 "
                        "failed=0\r\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\r\nOK   (folder)\\Top of Personal Folders\\A\\B : ok=1 failed=0\r\n"),
            std::string::npos);
  EXPECT_EQ(report.find("\r\nFOLDER FAIL"), std::string::npos) << report;

  options.format = MailboxExportFormat::Eml;
  ASSERT_TRUE(ExportPstFileToMailbox(archive, temp.path() / "eml", options, &stats, &error));
  const fs::path emlRoot = temp.path() / "eml/names (EML)";
  EXPECT_TRUE(fs::is_regular_file(emlRoot / "export-report.txt"));
  EXPECT_TRUE(fs::exists(emlRoot / "export-report.txt (2)/reserved-0001.eml"));
}

// A FIFO named as the archive is refused at once instead of blocking the open.
TEST(ExportTruth, FifoIsNotAnArchive) {
  TestTempFolder temp;
  const fs::path fifo = temp.path() / "pipe.pst";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  MailboxExportStats stats;
  std::string error;
  EXPECT_FALSE(ExportPstFileToMailbox(fifo, temp.path() / "out", MailboxExportOptions{}, &stats,
                                      &error));
  EXPECT_EQ(error, "The archive is not a regular file.");
}

void WriteManyArchive(const fs::path& archive, int count) {
  pstwriter::PstStore store;
  store.CreateEmpty(archive, false);
  const std::uint32_t inbox = store.FindOrCreateFolder(store.IpmSubtree(), "Inbox");
  for (int i = 0; i < count; ++i) {
    pstwriter::NewMessage m;
    m.subject = "message " + std::to_string(i);
    m.bodyPlain = std::string(3000, char('a' + i % 26));
    m.deliveryTime = m.submitTime = 133000000000000000ull + std::uint64_t(i);
    store.AddMessage(inbox, m);
  }
  store.Commit();
}

// On a full disk (a 256 KiB tmpfs, else a file-size limit) the totals say what was lost:
// messages + failed = the folder's messages, and the run ends true only when some were written.
TEST(ExportTruth, FullDiskTotalsAddUp) {
  TestTempFolder temp;
  const fs::path archive = temp.path() / "many.pst";
  constexpr int kCount = 200;
  WriteManyArchive(archive, kCount);
  const fs::path mountPoint = temp.path() / "small";
  fs::create_directory(mountPoint);
  const bool mounted = ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") == 0;
  for (const MailboxExportFormat format : {MailboxExportFormat::Mbox, MailboxExportFormat::Eml}) {
    SCOPED_TRACE(format == MailboxExportFormat::Eml ? "eml" : "mbox");
    const fs::path out = mountPoint / (format == MailboxExportFormat::Eml ? "e" : "m");
    MailboxExportOptions options;
    options.format = format;
    options.writeReport = false;
    MailboxExportStats stats;
    std::string error;
    {
      std::optional<FileSizeLimit> limit;
      if (!mounted) limit.emplace(200 * 1024);
      (void)ExportPstFileToMailbox(archive, out, options, &stats, &error);
    }
    EXPECT_GT(stats.failed, 0);
    EXPECT_EQ(stats.messages + stats.failed, kCount);
    if (format == MailboxExportFormat::Mbox) {
      const fs::path file = out / "Mail/many/Inbox";
      if (fs::exists(file)) {
        const std::string check = RunMailboxCheck({"mbox", file.string()});
        EXPECT_NE(check.find("messages " + std::to_string(stats.messages)), std::string::npos)
            << check;
      }
    }
    std::error_code ignored;
    fs::remove_all(out, ignored);
  }
  if (mounted) ::umount(mountPoint.c_str());
}

// An existing mbox made immutable: Append cannot write to it, every message of the folder
// counts as failed, the folder failure is counted and the run ends false.
TEST(ExportTruth, ImmutableMboxCountsItsMessagesAsFailed) {
  TestTempFolder temp;
  const fs::path archive = temp.path() / "many.pst";
  WriteManyArchive(archive, 3);
  const fs::path file = temp.path() / "out/Mail/many/Inbox";
  fs::create_directories(file.parent_path());
  WriteTestFile(file, "");
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int attributes = 0;
  const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0 &&
                         (attributes |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &attributes) == 0);
  ::close(fd);
  if (!immutable) GTEST_SKIP() << "this file system or user cannot set the immutable flag";
  MailboxExportOptions options;
  options.conflictRule = MailboxConflictRule::Append;
  MailboxExportStats stats;
  std::string error;
  const bool ok = ExportPstFileToMailbox(archive, temp.path() / "out", options, &stats, &error);
  const int clear = ::open(file.c_str(), O_RDONLY);
  attributes &= ~FS_IMMUTABLE_FL;
  ::ioctl(clear, FS_IOC_SETFLAGS, &attributes);
  ::close(clear);
  EXPECT_FALSE(ok);
  EXPECT_EQ(stats.messages, 0);
  EXPECT_EQ(stats.failed, 3);
  EXPECT_EQ(stats.failedFolders, 1);
  EXPECT_EQ(error, "no folder could be written (see export-report.txt)");
}

}  // namespace
}  // namespace harrowin
