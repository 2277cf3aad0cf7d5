// An orphan made from a real archive: a copy of outlook.pst whose node index names a missing
// folder as the parent of one message. Debian's libpff reports it as an orphan; the recovery
// places it in "Recovered Items", and the export writes it once, as pffexport sees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mail/export/mailbox_export.h"
#include "mail/reader/libpff_api.h"
#include "mail/reader/pst_archive.h"
#include "mail/export/export_test_support.h"
#include "tools/pst-writer/pst_format.h"

namespace harrowin {
namespace {

const std::filesystem::path kOutlook = std::filesystem::path(FNRY_FIXTURES_DIR) / "pst" / "outlook.pst";

// The node B-tree leaf page that the header's root reaches (the stale copy at 0x4C00 is left
// alone), the entry of message node 0x200024, and a parent that names no folder.
constexpr std::uint64_t kLeafPage = 0x6E00;
constexpr int kEntry = 6;
constexpr std::uint32_t kMessageNid = 0x200024;
constexpr std::uint32_t kMissingParent = 0x7FFF22;

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// Copies outlook.pst to `target` with the message's nidParent changed and the page's CRC
// (offset 500, over the first 496 bytes) computed again.
void MakeOrphanCopy(const std::filesystem::path& target) {
  std::string bytes = ReadFile(kOutlook);
  ASSERT_GT(bytes.size(), kLeafPage + 512);
  const std::size_t entry = kLeafPage + kEntry * 32;
  ASSERT_EQ(static_cast<unsigned char>(bytes[kLeafPage + 496]), 0x81u);  // a node B-tree page
  ASSERT_EQ(Le32(bytes, entry), kMessageNid);
  ASSERT_EQ(Le32(bytes, kLeafPage + 500), pstwriter::ComputeCrc(bytes.data() + kLeafPage, 496));
  std::memcpy(bytes.data() + entry + 24, &kMissingParent, sizeof kMissingParent);
  const std::uint32_t crc = pstwriter::ComputeCrc(bytes.data() + kLeafPage, 496);
  std::memcpy(bytes.data() + kLeafPage + 500, &crc, sizeof crc);
  WriteTestFile(target, bytes);
}

std::vector<std::filesystem::path> EmlFilesBelow(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".eml") files.push_back(entry.path());
  }
  return files;
}

class OrphanExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path loaded;
    std::string error;
    ASSERT_TRUE(LoadLibpff(loaded, error)) << error;
    pst_ = temp_.path() / "orphan.pst";
    MakeOrphanCopy(pst_);
  }
  TestTempFolder temp_;
  std::filesystem::path pst_;
};

// Without the switches the folder table is the fixture's; only the orphan count tells.
TEST_F(OrphanExportTest, WithoutTheSwitchesOnlyTheOrphanCountChanges) {
  PstArchive original;
  PstArchive copy;
  std::string error;
  ASSERT_TRUE(original.Open(kOutlook, error, true)) << error;
  ASSERT_TRUE(copy.Open(pst_, error, true)) << error;
  EXPECT_EQ(original.orphanCount, 0);
  EXPECT_EQ(copy.orphanCount, 1);
  ASSERT_EQ(copy.folders.size(), original.folders.size());
  for (size_t i = 0; i < copy.folders.size(); ++i) {
    EXPECT_EQ(copy.folders[i].path, original.folders[i].path);
    EXPECT_EQ(copy.folders[i].synthetic, 0);
  }
  EXPECT_EQ(copy.recoveredItemsRow, -1);
}

TEST_F(OrphanExportTest, ExportedOnceFromRecoveredItems) {
  PstArchive archive;
  archive.buildRecoveredFolders = true;
  archive.embeddedAsEml = true;
  std::string error;
  ASSERT_TRUE(archive.Open(pst_, error, true)) << error;
  ASSERT_GE(archive.recoveredItemsRow, 0);
  const PstFolderInfo& recovered = archive.folders[archive.recoveredItemsRow];
  EXPECT_EQ(recovered.path, "Recovered Items");
  ASSERT_EQ(recovered.messageIndices.size(), 1u);
  EXPECT_EQ(archive.messages[recovered.messageIndices[0]].sourceKind, 2);
  EXPECT_EQ(archive.placedCount, 1);

  // The old folder still lists the message but cannot open it.
  int unopened = 0;
  for (size_t row = 0; row < archive.folders.size(); ++row) {
    if (archive.folders[row].synthetic) continue;
    WalkCounts counts;
    ASSERT_TRUE(archive.ForEachMessage(static_cast<int>(row), nullptr, nullptr, error, &counts));
    unopened += counts.unopened;
  }
  EXPECT_EQ(unopened, 1);

  MailboxExportOptions options;
  options.format = MailboxExportFormat::Eml;
  MailboxExportStats stats;
  const auto out = temp_.path() / "out";
  std::filesystem::create_directories(out);
  ASSERT_TRUE(ExportPstToMailbox(archive, out, options, &stats, &error)) << error;
  EXPECT_EQ(stats.messages, 2);
  EXPECT_EQ(stats.failed, 1);
  EXPECT_EQ(EmlFilesBelow(out).size(), 2u);
  const auto placed = EmlFilesBelow(out / "orphan (EML)" / "Recovered Items");
  ASSERT_EQ(placed.size(), 1u);

  // pffexport writes the same orphan into its ".orphans" folder.
  if (std::system("command -v pffexport >/dev/null 2>&1") != 0) GTEST_SKIP() << "pffexport missing";
  const auto target = temp_.path() / "pff";
  const std::string command = "pffexport -q -m all -t '" + target.string() + "' '" + pst_.string() +
                              "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto attachments = temp_.path() / "pff.orphans" / "Message00001" / "Attachments";
  ASSERT_TRUE(std::filesystem::is_directory(attachments));
  const std::string report = RunDataScript("attachments_check.py", {placed[0].string(), attachments.string()});
  EXPECT_EQ(report, "defects 0\nattachments 11\nfiles 11\nequal 11\n");
}

}  // namespace
}  // namespace harrowin
