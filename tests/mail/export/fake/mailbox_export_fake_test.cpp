// The mailbox export over the fake libpff: messages the reader cannot open count as failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "mail/export/mailbox_export.h"
#include "mail/reader/fake/fake_fixture.h"
#include "mail/reader/pst_archive.h"
#include "testing/read_file.h"
#include "testing/temp_folder.h"

namespace harrowin {
namespace {

TEST(MailboxExportFake, UnopenedMessagesCountAsFailed) {
  std::string error;
  ASSERT_TRUE(fnry_test::BindFake("full", error)) << error;
  auto load = fnry_test::FakeControl<int (*)(const char*)>("fake_pff_load_scenario");
  ASSERT_NE(load, nullptr);
  ASSERT_EQ(load("unopenable"), 1);
  fnrytest::TempFolder work;
  const auto pst = work.path() / "fake.pst";
  std::ofstream(pst) << "fake";

  for (MailboxExportFormat format : {MailboxExportFormat::Mbox, MailboxExportFormat::Eml}) {
    SCOPED_TRACE(format == MailboxExportFormat::Eml ? "eml" : "mbox");
    PstArchive archive;
    ASSERT_TRUE(archive.Open(pst, error, true)) << error;
    MailboxExportOptions options;
    options.format = format;
    options.flatLayout = 1;
    const auto destination = work.path() / (format == MailboxExportFormat::Eml ? "eml" : "mbox");
    MailboxExportStats stats;
    EXPECT_TRUE(ExportPstToMailbox(archive, destination, options, &stats, &error)) << error;
    EXPECT_EQ(stats.messages, 2);
    EXPECT_EQ(stats.failed, 1);
    const std::string report = fnrytest::ReadFile(
        destination / (format == MailboxExportFormat::Eml ? "fake (EML)" : "fake") / "export-report.txt");
    EXPECT_NE(report.find("Inbox : ok=2 failed=1\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("messages=2 failed=1 "), std::string::npos) << report;
  }
}

// Every -1 answer of libpff shows in the totals: an unreadable item type fails its message,
// an unreadable body or attachment makes its message incomplete, an unreadable message or
// sub-folder list fails the folder; non-mail items count as other=. Read whole, the 3 GiB
// attachment is too large and named under its folder's line; read in pieces (the export's
// default) it is tried, and since not one byte of it can be read, it is dropped as damaged.
TEST(MailboxExportFake, ErrorAnswersAreCountedNotHidden) {
  std::string error;
  ASSERT_TRUE(fnry_test::BindFake("full", error)) << error;
  auto load = fnry_test::FakeControl<int (*)(const char*)>("fake_pff_load_scenario");
  ASSERT_NE(load, nullptr);
  fnrytest::TempFolder work;
  const auto pst = work.path() / "fake.pst";
  std::ofstream(pst) << "fake";

  for (const bool whole : {true, false})
  for (MailboxExportFormat format : {MailboxExportFormat::Mbox, MailboxExportFormat::Eml}) {
    const bool eml = format == MailboxExportFormat::Eml;
    SCOPED_TRACE(std::string(eml ? "eml" : "mbox") + (whole ? ", whole reads" : ", pieces"));
    ASSERT_EQ(load("lossy"), 1);
    PstArchive archive;
    archive.embeddedAsEml = true;  // as the main window sets it
    ASSERT_TRUE(archive.Open(pst, error, true)) << error;
    MailboxExportOptions options;
    options.format = format;
    options.flatLayout = 1;
    if (whole) options.streamAttachmentsFrom = 0;
    const auto destination = work.path() / (eml ? "eml" : "mbox") / (whole ? "whole" : "pieces");
    MailboxExportStats stats;
    EXPECT_TRUE(ExportPstToMailbox(archive, destination, options, &stats, &error)) << error;
    // Inbox: fine, body fails, attachment fails, attachment kind fails, huge written; no type
    // failed; two non-mail. Lost: in lost; Below: below.
    EXPECT_EQ(stats.messages, 7);
    EXPECT_EQ(stats.failed, 1);
    EXPECT_EQ(stats.incomplete, 4);
    EXPECT_EQ(stats.other, 2);
    EXPECT_EQ(stats.failedFolders, 2);
    const std::string report =
        fnrytest::ReadFile(destination / (eml ? "fake (EML)" : "fake") / "export-report.txt");
    for (const std::string& line : {
             std::string("OK   root\\Inbox : ok=5 failed=1 other=2\r\n") +
                 (whole ? "left out: huge.iso (3221225472 bytes, too large)\r\n" : "FOLDER FAIL"),
             std::string("FOLDER FAIL root\\Inbox\\Broken : the folder's message list could not "
                         "be read\r\nEMPTYroot\\Inbox\\Broken : ok=0 failed=0\r\n"),
             std::string("FOLDER FAIL root\\Lost : the folder's sub-folder list could not be "
                         "read\r\n"),
             std::string("\r\ntotal: folders=3 messages=7 failed=1 skipped=0 bytes="),
         }) {
      EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    }
    EXPECT_NE(report.find(" other=2\r\n", report.find("total:")), std::string::npos) << report;
  }
}

// Without attachments the export reads only the inline picture the HTML body shows: not one
// byte of the other attachments comes from libpff.
TEST(MailboxExportFake, SkippedAttachmentsAreNotRead) {
  std::string error;
  ASSERT_TRUE(fnry_test::BindFake("full", error)) << error;
  auto load = fnry_test::FakeControl<int (*)(const char*)>("fake_pff_load_scenario");
  auto bytesRead = fnry_test::FakeControl<uint64_t (*)()>("fake_pff_attachment_bytes_read");
  ASSERT_NE(load, nullptr);
  ASSERT_NE(bytesRead, nullptr);
  fnrytest::TempFolder work;
  const auto pst = work.path() / "fake.pst";
  std::ofstream(pst) << "fake";

  struct Case {
    MailboxExportFormat format;
    bool skip;
    int threads;
    uint64_t read;
  };
  const Case cases[] = {
      {MailboxExportFormat::Mbox, true, 1, 4},    {MailboxExportFormat::Mbox, true, 4, 4},
      {MailboxExportFormat::Eml, true, 1, 4},     {MailboxExportFormat::Mbox, false, 1, 3004},
      {MailboxExportFormat::Eml, false, 4, 3004},
  };
  int run = 0;
  for (const Case& c : cases) {
    const bool eml = c.format == MailboxExportFormat::Eml;
    SCOPED_TRACE(std::string(eml ? "eml" : "mbox") + (c.skip ? " skip" : " all") + " threads " +
                 std::to_string(c.threads));
    ASSERT_EQ(load("inline_and_plain"), 1);
    PstArchive archive;
    ASSERT_TRUE(archive.Open(pst, error, true)) << error;
    MailboxExportOptions options;
    options.format = c.format;
    options.flatLayout = 1;
    options.skipAttachments = c.skip;
    options.exportThreads = c.threads;
    const auto destination = work.path() / std::to_string(run++);
    MailboxExportStats stats;
    ASSERT_TRUE(ExportPstToMailbox(archive, destination, options, &stats, &error)) << error;
    EXPECT_EQ(stats.messages, 2);
    EXPECT_EQ(bytesRead(), c.read);

    std::string written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(destination)) {
      if (entry.is_regular_file() && entry.path().filename() != "export-report.txt") {
        written += fnrytest::ReadFile(entry.path());
      }
    }
    EXPECT_NE(written.find("iVBORw=="), std::string::npos);  // the picture's base64
    EXPECT_EQ(written.find("report.pdf") != std::string::npos, !c.skip);
    EXPECT_EQ(written.find("cited.png") != std::string::npos, !c.skip);
  }
}

}  // namespace
}  // namespace harrowin
