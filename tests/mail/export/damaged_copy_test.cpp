// Damaged copies of fixture archives, made by the damage campaign's own generator (seed and copy
// number), exported beside pffexport: we keep at least what pffexport keeps, and every loss
// against the undamaged archive is counted.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/export/export_test_support.h"
#include "mail/export/mailbox_export.h"
#include "mail/reader/pst_archive.h"

namespace harrowin {
namespace {
namespace fs = std::filesystem;

// Messages of folders in pffexport's export: its Message folders outside Attachments folders
// (those are embedded messages). -1 when pffexport is not installed.
int PffexportMessages(const fs::path& archive, const fs::path& work) {
  if (RunShellCommand("command -v pffexport").empty()) return -1;
  const fs::path target = work / "pff";
  RunShellCommand("pffexport -q -f all -t '" + target.string() + "' '" + archive.string() + "' >/dev/null 2>&1");
  int count = 0;
  std::error_code ec;
  const fs::path root = target.string() + ".export";
  if (!fs::exists(root, ec)) return 0;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && name == "Attachments") {
      it.disable_recursion_pending();
    } else if (it->is_directory() && name.size() == 12 && name.starts_with("Message")) {
      ++count;
      it.disable_recursion_pending();
    }
  }
  return count;
}

struct DamagedCopy {
  int number;         // copy of the campaign with seed 12 (bench/damage-campaign --list)
  const char* what;   // the damage and what it did to libpff's answers
  int undamaged;      // messages of the sound archive
  int kept;           // messages we keep
  int incomplete;     // of those, counted incomplete
};

TEST(DamagedCopies, KeepWhatLibpffCanReachAndCountTheRest) {
  const DamagedCopy copies[] = {
      {298, "root folder's heap bit-flipped: its sub-folder list unreadable", 4, 4, 0},
      {1886, "zeroed over the root's properties: the root has no item type", 4, 4, 0},
      {25, "truncated: root's sub-folder list and four message lists unreadable", 6, 2, 0},
      {4507, "B-tree page bit-flipped: the root's sub-folder list empty, its item tree whole", 1,
       1, 0},
      {1623, "message block bit-flipped: an embedded message's attachment kind unreadable", 1, 1,
       1},
      {640, "B-tree page bit-flipped: two message lists and a sub-folder list read empty, the "
       "item tree whole", 2, 2, 0},
      {1333, "B-tree page bit-flipped: every list under the top folder reads empty, the item "
       "tree whole", 6, 6, 0},
      {497, "pages swapped: the root folder reads empty, the folders and messages are libpff's "
       "orphans", 6, 6, 0},
      {5732, "message block bit-flipped: an attachment stored by value reads without data or "
       "name", 2, 2, 1},
      {8016, "message block bit-flipped: a message's class reads empty, so libpff types it "
       "nothing", 2, 1, 0},
  };
  for (const DamagedCopy& copy : copies) {
    SCOPED_TRACE(std::to_string(copy.number) + ": " + copy.what);
    TestTempFolder work;
    const fs::path archive = work.path() / "copy.pst";
    const std::string made = RunShellCommand(std::string("python3 '") + FNRY_SOURCE_DIR +
                                 "/bench/damage-campaign' --seed 12 --make-copy " +
                                 std::to_string(copy.number) + " '" + archive.string() + "'");
    ASSERT_TRUE(fs::exists(archive)) << made;

    MailboxExportOptions options;
    options.format = MailboxExportFormat::Eml;
    MailboxExportStats stats;
    std::string error;
    const bool ok = ExportPstFileToMailbox(archive, work.path() / "out", options, &stats, &error);
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(stats.messages, copy.kept) << made << error;
    EXPECT_EQ(stats.incomplete, copy.incomplete);
    if (stats.messages < copy.undamaged) {
      EXPECT_GT(stats.failed + stats.failedFolders, 0) << "a loss nobody is told of";
    }
    const int pff = PffexportMessages(archive, work.path());
    if (pff >= 0) {
      EXPECT_GE(stats.messages, pff);
    }
  }
}

// Copy 640's two folders whose message lists read empty: the panel's rows come from the item
// tree too, and each such message opens for reading like a listed one.
TEST(DamagedCopies, ItemTreeMessagesListAndReadLikeListedOnes) {
  TestTempFolder work;
  const fs::path archivePath = work.path() / "copy.pst";
  RunShellCommand(std::string("python3 '") + FNRY_SOURCE_DIR +
                  "/bench/damage-campaign' --seed 12 --make-copy 640 '" + archivePath.string() + "'");
  PstArchive archive;
  std::string error;
  ASSERT_TRUE(archive.Open(archivePath, error, true)) << error;
  int listedHere = 0;
  for (const uint32_t identifier : {0x8142u, 0x8282u}) {
    SCOPED_TRACE(identifier);
    int row = -1;
    for (const PstFolderInfo& folder : archive.folders) {
      if (folder.identifier == identifier) row = folder.index;
    }
    ASSERT_GE(row, 0);
    EXPECT_EQ(archive.GetMessageCount(row), 1);
    ASSERT_TRUE(archive.LoadAllMessages(row, error)) << error;
    const std::vector<int> indices = archive.GetFolderMessageIndices(row);
    ASSERT_EQ(indices.size(), 1u);
    const PstMessageInfo& info = archive.messages[static_cast<std::size_t>(indices[0])];
    EXPECT_EQ(info.sourceKind, static_cast<uint8_t>(PstSourceKind::ItemTree));
    EXPECT_EQ(info.indexInSource, 0);  // its position in the folder, not among the sub-items
    PstEmlSource source;
    ASSERT_TRUE(archive.ReadMessageSource(info, source, error)) << error;
    EXPECT_FALSE(source.subject.empty());
    listedHere += archive.folders[static_cast<std::size_t>(row)].listedMessages;
  }
  EXPECT_EQ(listedHere, 0);
}

}  // namespace
}  // namespace harrowin
