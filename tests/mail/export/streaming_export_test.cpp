// Attachments read in pieces and written as they are encoded give the files of the export
// that reads them whole: serial and with folder workers, MBOX and EML.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export_test_support.h"
#include "mail/export/mailbox_export.h"
#include "testing/folder_tree.h"

namespace harrowin {
namespace {

namespace fs = std::filesystem;

// Attachments of 1.2 MB: above the default threshold, and over a piece boundary of the
// reader (1 MiB, not a whole number of base64 groups).
class StreamingExport : public GeneratedArchiveTest<StreamingExport> {
 protected:
  static void SetUpTestSuite() {
    Generate("fnry-streaming", "big-attachments.pst",
             "--seed-number 5 --folders 2 --depth 1 --messages-per-folder 8 "
             "--root-messages 2 --body-size 3000 --html-percent 50 "
             "--attachments 1 --attachment-size 1200000");
  }
};

// Three attachments of 1.1 MB on a message: several streamed ones of one message, each read
// through the item the walk kept for it.
class StreamingExportSeveral : public GeneratedArchiveTest<StreamingExportSeveral> {
 protected:
  static void SetUpTestSuite() {
    Generate("fnry-streaming-several", "several-attachments.pst",
             "--seed-number 6 --folders 2 --depth 1 --messages-per-folder 4 "
             "--root-messages 1 --body-size 2000 --html-percent 50 "
             "--attachments 3 --attachment-size 1100000");
  }
};

void ExpectPiecesGiveTheFilesOfWholeReads(const fs::path& archive, int messages) {
  for (const MailboxExportFormat format : {MailboxExportFormat::Mbox, MailboxExportFormat::Eml}) {
    const bool eml = format == MailboxExportFormat::Eml;
    SCOPED_TRACE(eml ? "eml" : "mbox");
    TestTempFolder temp;
    MailboxExportOptions options;
    options.format = format;
    options.exportThreads = 1;
    options.streamAttachmentsFrom = 0;
    MailboxExportStats wholeStats;
    std::string error;
    ASSERT_TRUE(ExportPstFileToMailbox(archive, temp.path() / "whole", options, &wholeStats, &error))
        << error;
    EXPECT_EQ(wholeStats.messages, messages);
    const auto wholeFiles = fnrytest::ReadFolderTree(temp.path() / "whole");
    struct Case {
      const char* name;
      std::uint64_t from;
      int threads;
    };
    const Case cases[] = {
        {"default threshold, serial", kDefaultStreamAttachmentsFrom, 1},
        {"default threshold, 4 workers", kDefaultStreamAttachmentsFrom, 4},
        // The messages are larger than the threshold, their attachments are not: the workers
        // leave them to the caller unread, which reads them whole.
        {"threshold just above the attachments, 4 workers", 1200001, 4},
        {"every attachment in pieces", 1, 1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      options.streamAttachmentsFrom = c.from;
      options.exportThreads = c.threads;
      MailboxExportStats stats;
      const fs::path out = temp.path() / c.name;
      ASSERT_TRUE(ExportPstFileToMailbox(archive, out, options, &stats, &error)) << error;
      EXPECT_EQ(stats.messages, wholeStats.messages);
      EXPECT_EQ(stats.incomplete, 0);
      EXPECT_EQ(stats.bytes, wholeStats.bytes);
      EXPECT_EQ(fnrytest::DifferingFiles(wholeFiles, fnrytest::ReadFolderTree(out)),
                std::vector<std::string>{});
      fs::remove_all(out);
    }
  }
}

TEST_F(StreamingExport, PiecesGiveTheFilesOfWholeReads) { ExpectPiecesGiveTheFilesOfWholeReads(archive_, 18); }

TEST_F(StreamingExportSeveral, PiecesGiveTheFilesOfWholeReads) {
  ExpectPiecesGiveTheFilesOfWholeReads(archive_, 9);
}

}  // namespace
}  // namespace harrowin
