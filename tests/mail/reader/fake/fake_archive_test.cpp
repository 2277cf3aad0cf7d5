// The archive object over the fake libpff: the folder table, batches, sources, recipients,
// attachments, embedded messages, damage flags, and faults inside libpff.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "mail/reader/fake/fake_fixture.h"
#include "mail/reader/archive_log.h"
#include "mail/reader/embedded_message_builder.h"
#include "mail/reader/libpff_api.h"
#include "mail/reader/pst_archive.h"
#include "mail/reader/recovered_message_marker.h"
#include "mail/reader/structural_guard.h"
#include "testing/temp_folder.h"

namespace {

using harrowin::PstArchive;
using harrowin::PstEmlSource;
using harrowin::PstMessageInfo;
using harrowin::ZelqAttachment;
using harrowin::ZelqMsgAction;

int CountLog(const std::string& prefix) { return fnry_test::CountCapturedLog(prefix); }

class FakeArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(fnry_test::BindFake(Variant(), error)) << error;
    pst_ = work_.path() / "fake.pst";
    std::ofstream(pst_) << "fake";
    harrowin::SetArchiveLogSink(fnry_test::CaptureLogLine);
    fnry_test::ClearCapturedLog();
  }
  void TearDown() override {
    harrowin::SetArchiveLogSink(nullptr);
  }
  virtual std::string Variant() const { return "full"; }

  void OpenScenario(PstArchive& archive, const char* scenario) {
    auto load = fnry_test::FakeControl<int (*)(const char*)>("fake_pff_load_scenario");
    ASSERT_NE(load, nullptr);
    ASSERT_EQ(load(scenario), 1);
    std::string error;
    ASSERT_TRUE(archive.Open(pst_, error, true)) << error;
  }

  static int LiveHandles() {
    return fnry_test::FakeControl<int (*)()>("fake_pff_live_handles")();
  }

  static int Row(const PstArchive& archive, const std::string& name) {
    for (const auto& folder : archive.folders) {
      if (folder.name == name) return folder.index;
    }
    return -1;
  }

  static std::vector<PstEmlSource> Walk(PstArchive& archive, int row,
                                        harrowin::WalkCounts* counts = nullptr) {
    std::vector<PstEmlSource> sources;
    std::string error;
    EXPECT_TRUE(archive.ForEachMessage(
        row, nullptr,
        [&sources](const PstMessageInfo&, PstEmlSource& source) {
          sources.push_back(std::move(source));
          return true;
        },
        error, counts))
        << error;
    return sources;
  }

  fnrytest::TempFolder work_;
  std::filesystem::path pst_;
};

TEST_F(FakeArchiveTest, FolderTableNamesPathsAndIdentifiers) {
  PstArchive archive;
  OpenScenario(archive, "basic");
  ASSERT_EQ(archive.folders.size(), 5u);
  EXPECT_EQ(archive.folders[0].name, "(folder)");  // a nameless root
  EXPECT_EQ(archive.folders[0].parent, -1);
  EXPECT_EQ(archive.folders[1].path, "(folder)\\Top of Personal Folders");
  EXPECT_EQ(archive.folders[2].path, "(folder)\\Top of Personal Folders\\Inbox");
  EXPECT_EQ(archive.folders[3].name, "noname_00001234");
  EXPECT_EQ(archive.folders[3].ordinal, 1);
  EXPECT_EQ(archive.folders[4].ordinal, 2);
  EXPECT_EQ(archive.folders[2].count, -1);  // lazy: counted on demand
  EXPECT_EQ(archive.GetMessageCount(2), 4);
  EXPECT_EQ(archive.FolderRowById(0x1234), 3);
  EXPECT_EQ(archive.path, pst_);
}

TEST_F(FakeArchiveTest, BatchesSkipNonMailAndAdvanceByPositions) {
  PstArchive archive;
  OpenScenario(archive, "basic");
  const int inbox = Row(archive, "Inbox");
  std::vector<PstMessageInfo> rows;
  std::string error;
  int next = -1;
  ASSERT_TRUE(archive.LoadMessageBatch(inbox, 0, 2, next, rows, error, true)) << error;
  EXPECT_EQ(next, 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].subject, "Re: hello");
  EXPECT_EQ(rows[0].senderAddress, "ann@example.com");
  EXPECT_NE(rows[0].date, 0u);
  EXPECT_EQ(rows[1].hasAttachments, 1);
  archive.AppendMessages(inbox, rows, next);
  EXPECT_FALSE(archive.IsFolderFullyLoaded(inbox));  // count still unknown

  rows.clear();
  ASSERT_TRUE(archive.LoadMessageBatch(inbox, next, 100, next, rows, error, true));
  EXPECT_EQ(next, 4);  // the contact at position 2 counts as examined
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].indexInSource, 3);
  EXPECT_EQ(rows[0].flags & harrowin::kFlagEmptyRow, harrowin::kFlagEmptyRow);

  ASSERT_TRUE(archive.LoadAllMessages(inbox, error)) << error;
  EXPECT_TRUE(archive.IsFolderFullyLoaded(inbox));
  EXPECT_EQ(archive.GetFolderMessageIndices(inbox).size(), 3u);
  EXPECT_FALSE(archive.LoadMessageBatch(99, 0, 1, next, rows, error, true));
  EXPECT_EQ(error, "Invalid folder index.");
  archive.ReleaseCachedFolder();
  archive.Close();
  EXPECT_EQ(LiveHandles(), 0);
}

// The panel's count thread counts a folder while the GUI thread appends a batch of it (and
// reads its count to tell whether it is fully loaded): a ThreadSanitizer build reports any
// unguarded access to the count.
TEST_F(FakeArchiveTest, CountOnOneThreadWhileAnotherAppends) {
  PstArchive archive;
  OpenScenario(archive, "basic");
  const int inbox = Row(archive, "Inbox");
  ASSERT_EQ(archive.folders[inbox].count, -1);
  std::thread counter([&] { EXPECT_EQ(archive.GetMessageCount(inbox), 4); });
  std::thread loader([&] { EXPECT_EQ(archive.GetMessageCount(inbox), 4); });
  for (int k = 0; k < 1000; ++k) archive.AppendMessages(inbox, {}, 4);
  counter.join();
  loader.join();
  archive.AppendMessages(inbox, {}, 4);
  EXPECT_TRUE(archive.IsFolderFullyLoaded(inbox));
  archive.ReleaseCachedFolder();
  archive.Close();
}

// Opening a large folder costs as much as reading its first rows: the batches read from the
// item that counting opened, and no second item of the folder stays open beside it.
TEST_F(FakeArchiveTest, BatchesReuseTheFolderItemThatCountingOpened) {
  PstArchive archive;
  OpenScenario(archive, "basic");
  const int inbox = Row(archive, "Inbox");
  ASSERT_EQ(archive.GetMessageCount(inbox), 4);
  const int afterCount = LiveHandles();
  std::vector<PstMessageInfo> rows;
  std::string error;
  int next = -1;
  ASSERT_TRUE(archive.LoadMessageBatch(inbox, 0, 100, next, rows, error, true)) << error;
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(LiveHandles(), afterCount);
  archive.Close();
  EXPECT_EQ(LiveHandles(), 0);
}

TEST_F(FakeArchiveTest, SourceBodiesRecipientsAndAttachments) {
  PstArchive archive;
  OpenScenario(archive, "basic");
  const auto sources = Walk(archive, Row(archive, "Inbox"));
  ASSERT_EQ(sources.size(), 3u);
  // The stored windows-1252 HTML arrives as UTF-8.
  EXPECT_EQ(sources[0].htmlBody, "<p>caf\xC3\xA9</p>");
  // Identical rows are both kept; an address type alone is dropped.
  ASSERT_EQ(sources[0].recipients.size(), 2u);
  EXPECT_EQ(sources[0].recipients[0].emailAddress, "bob@example.com");
  EXPECT_EQ(sources[0].flags & harrowin::kDamageFlagMask, 0u);

  const auto& attachments = sources[1].attachments;
  ASSERT_EQ(attachments.size(), 2u);
  EXPECT_EQ(attachments[0].name, "a.txt");
  EXPECT_EQ(attachments[0].data, "hello");
  EXPECT_EQ(attachments[1].contentId, "logo@x");
  EXPECT_EQ(attachments[1].isInline, 1);
  EXPECT_EQ(attachments[1].mimeType, "image/png");
  // "empty.bin" has a name but no data.
  EXPECT_EQ(sources[1].flags & harrowin::kDamageFlagMask, harrowin::kFlagAttachmentWithoutData);
  archive.Close();
  EXPECT_EQ(LiveHandles(), 0);
}

// Repair mode removes duplicate recipients and hands each source to the installed marker.
TEST_F(FakeArchiveTest, RepairModeRemovesDuplicatesAndMarks) {
  int marked = 0;
  PstArchive archive;
  archive.hooks.markRecoveredMessage = [&marked](PstEmlSource& source) {
    ++marked;
    source.headers += "X-Marked: yes\r\n";
  };
  archive.repairMode = true;
  OpenScenario(archive, "basic");
  const auto sources = Walk(archive, Row(archive, "Inbox"));
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].recipients.size(), 1u);
  EXPECT_EQ(marked, 3);
  EXPECT_EQ(sources[0].headers, "X-Marked: yes\r\n");
}

// The batch loader yields to a long operation that has announced itself through busy.
TEST_F(FakeArchiveTest, LoaderWaitsWhileBusy) {
  PstArchive archive;
  OpenScenario(archive, "basic");
  std::atomic<bool> released{false};
  std::atomic<bool> loaderDone{false};
  std::optional<harrowin::BusyScope> busy(std::in_place, archive);
  std::thread loader([&]() {
    std::vector<PstMessageInfo> rows;
    std::string error;
    int next = 0;
    EXPECT_TRUE(archive.LoadMessageBatch(Row(archive, "Inbox"), 0, 100, next, rows, error, false));
    EXPECT_TRUE(released.load());  // it ran only after busy went back to 0
    loaderDone = true;
  });
  for (int i = 0; i < 20; ++i) std::this_thread::yield();
  EXPECT_FALSE(loaderDone.load());
  released = true;
  busy.reset();
  loader.join();
  EXPECT_TRUE(loaderDone.load());
}

TEST_F(FakeArchiveTest, FilterAndSinkEndTheWalk) {
  PstArchive archive;
  OpenScenario(archive, "basic");
  const int inbox = Row(archive, "Inbox");
  std::string error;
  int sinkCalls = 0;
  auto sink = [&sinkCalls](const PstMessageInfo&, PstEmlSource&) { return ++sinkCalls < 1; };
  EXPECT_TRUE(archive.ForEachMessage(
      inbox, [](const PstMessageInfo&) { return ZelqMsgAction::Stop; }, sink, error));
  EXPECT_EQ(sinkCalls, 0);
  EXPECT_TRUE(archive.ForEachMessage(inbox, nullptr, sink, error));
  EXPECT_EQ(sinkCalls, 1);  // false ends the walk after the first message
  int filtered = 0;
  std::vector<int> processed;
  EXPECT_TRUE(archive.ForEachMessage(
      inbox,
      [&filtered](const PstMessageInfo& row) {
        ++filtered;
        return row.indexInSource == 0 ? ZelqMsgAction::Process : static_cast<ZelqMsgAction>(7);
      },
      [&processed](const PstMessageInfo& row, PstEmlSource&) {
        processed.push_back(row.indexInSource);
        return true;
      },
      error));
  EXPECT_EQ(filtered, 3);
  EXPECT_EQ(processed, std::vector<int>{0});  // unknown verdicts skip
  // A folder without mail calls neither.
  bool called = false;
  EXPECT_TRUE(archive.ForEachMessage(
      Row(archive, "Sent Items"), [&called](const PstMessageInfo&) { called = true; return ZelqMsgAction::Process; },
      nullptr, error));
  EXPECT_FALSE(called);
  EXPECT_FALSE(archive.IsBusy());
}

// A fault inside libpff while one message's body is read: one "seh" line, the step ends
// keeping what it had, the archive is opened again and the walk goes on.
TEST_F(FakeArchiveTest, FaultInBodyEndsOnlyThatMessage) {
  PstArchive archive;
  OpenScenario(archive, "fault_body");
  const int opensBefore = fnry_test::FakeControl<int (*)()>("fake_pff_opens")();
  const int faultsBefore = harrowin::GetStructuralExceptionCount();
  const int inbox = Row(archive, "Inbox");
  const auto sources = Walk(archive, inbox);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].plainBody, "one");
  EXPECT_EQ(sources[1].subject, "faulty");  // read before the fault
  EXPECT_TRUE(sources[1].htmlBody.empty());
  EXPECT_EQ(sources[2].plainBody, "three");
  EXPECT_EQ(archive.reopenCount(), 1);
  EXPECT_EQ(fnry_test::FakeControl<int (*)()>("fake_pff_opens")(), opensBefore + 1);
  EXPECT_EQ(CountLog("seh | survived a structural exception 0xc0000005 in message_body"), 1);
  EXPECT_EQ(CountLog("reopen | "), 1);

  // The same fault again: counted, not logged again.
  EXPECT_EQ(Walk(archive, inbox).size(), 3u);
  EXPECT_EQ(harrowin::GetStructuralExceptionCount(), faultsBefore + 2);
  EXPECT_EQ(CountLog("seh | "), 1);
  EXPECT_EQ(archive.folders.size(), 2u);  // the folder table stays
}

// A fault in the middle of an attachment's data: the bytes read stay, the rest is zeros.
TEST_F(FakeArchiveTest, FaultInAttachmentKeepsTheBytesRead) {
  PstArchive archive;
  OpenScenario(archive, "fault_attachment");
  const auto sources = Walk(archive, Row(archive, "Inbox"));
  ASSERT_EQ(sources.size(), 2u);
  ASSERT_EQ(sources[0].attachments.size(), 1u);
  EXPECT_EQ(sources[0].attachments[0].data, std::string(10, 'A') + std::string(90, '\0'));
  EXPECT_EQ(sources[0].flags & 0x810u, 0x810u);
  ASSERT_EQ(sources[1].attachments.size(), 1u);
  EXPECT_EQ(sources[1].attachments[0].data, "fine");
  EXPECT_EQ(CountLog("seh | survived a structural exception 0xc0000005 in attachment_read"), 1);
}

// A fault in the tree walk keeps the folders added before it.
TEST_F(FakeArchiveTest, FaultInTreeWalkKeepsEarlierFolders) {
  PstArchive archive;
  OpenScenario(archive, "fault_tree");
  ASSERT_EQ(archive.folders.size(), 3u);
  EXPECT_EQ(archive.folders[1].name, "A");
  EXPECT_EQ(archive.folders[2].name, "B");
  EXPECT_EQ(CountLog("seh | survived a structural exception 0xc0000005 in tree_walk"), 1);
  // The fresh file object serves later reads.
  EXPECT_EQ(archive.GetMessageCount(1), 0);
  EXPECT_TRUE(archive.isOpen);
}

// Read in pieces during the walk's sink, the same attachment gives the same bytes and flags:
// what came before the fault, then zeros; the next message is read from the fresh file object.
TEST_F(FakeArchiveTest, FaultInAttachmentPiecesKeepsTheBytesRead) {
  PstArchive archive;
  OpenScenario(archive, "fault_attachment");
  archive.streamAttachmentsFrom = 1;
  std::vector<std::string> data;
  std::vector<uint32_t> flags;
  std::string error;
  ASSERT_TRUE(archive.ForEachMessage(
      Row(archive, "Inbox"), nullptr,
      [&](const PstMessageInfo&, PstEmlSource& source) {
        EXPECT_NE(source.pieces, nullptr);
        for (const ZelqAttachment& attachment : source.attachments) {
          EXPECT_TRUE(attachment.streamed);
          EXPECT_TRUE(attachment.data.empty());
          std::string bytes;
          EXPECT_TRUE(source.pieces->Read(attachment, [&bytes](std::string_view piece) {
            bytes.append(piece);
            return true;
          }));
          data.push_back(bytes);
        }
        flags.push_back(source.flags);
        return true;
      },
      error))
      << error;
  EXPECT_EQ(data, (std::vector<std::string>{std::string(10, 'A') + std::string(90, '\0'), "fine"}));
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0] & 0x810u, 0x810u);
  EXPECT_EQ(flags[1] & harrowin::kDamageFlagMask, 0u);
  EXPECT_EQ(CountLog("seh | survived a structural exception 0xc0000005 in attachment_read"), 1);
}

// In pieces, a 3 GiB attachment is no longer too large; one that gives no byte at all is
// dropped as the whole read drops it.
TEST_F(FakeArchiveTest, HugeAttachmentInPiecesIsTriedNotLeftOut) {
  PstArchive archive;
  OpenScenario(archive, "big_attachment");
  archive.streamAttachmentsFrom = 1u << 20;
  const auto sources = Walk(archive, Row(archive, "Inbox"));
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_TRUE(sources[0].attachments.empty());
  EXPECT_EQ(sources[0].flags & 0x808u, 0x808u);
}

// A fault while an export walk counts a folder's messages ends that folder's walk only.
TEST_F(FakeArchiveTest, FaultInTheWalksCountEndsOnlyThatFolder) {
  PstArchive archive;
  OpenScenario(archive, "fault_count");
  harrowin::WalkCounts counts;
  EXPECT_TRUE(Walk(archive, Row(archive, "Bad"), &counts).empty());
  EXPECT_EQ(counts.visited, 0);
  EXPECT_EQ(CountLog("seh | survived a structural exception 0xc0000005 in message_count"), 1);
  EXPECT_EQ(archive.reopenCount(), 1);
  const auto sources = Walk(archive, Row(archive, "Good"));
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].plainBody, "y");
}

TEST_F(FakeArchiveTest, HugeAttachmentIsNotRead) {
  PstArchive archive;
  OpenScenario(archive, "big_attachment");
  const int inbox = Row(archive, "Inbox");
  const auto sources = Walk(archive, inbox);
  ASSERT_EQ(sources.size(), 1u);
  // The export's source names it (for the report) without its data.
  ASSERT_EQ(sources[0].attachments.size(), 1u);
  EXPECT_TRUE(sources[0].attachments[0].tooLarge);
  EXPECT_TRUE(sources[0].attachments[0].data.empty());
  EXPECT_EQ(sources[0].attachments[0].name, "huge.iso");
  EXPECT_EQ(sources[0].flags & harrowin::kFlagAttachmentIncomplete, harrowin::kFlagAttachmentIncomplete);

  // Metadata only, and reported as too large when asked.
  archive.WithLibpffLock([&] {
    harrowin::PffItem folder;
    ASSERT_TRUE(archive.GetFolderItem(inbox, folder));
    harrowin::PffItem message;
    ASSERT_TRUE(archive.GetMessageItem(folder.get(), 0, 0, message));
    std::vector<ZelqAttachment> seen;
    auto collect = [&seen](const ZelqAttachment& a) { seen.push_back(a); };
    archive.ReadAttachments(message.get(), collect, nullptr,
                            {.readData = false, .reportTooLarge = false});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].size, 3ull << 30);
    EXPECT_TRUE(seen[0].data.empty());
    seen.clear();
    uint32_t flags = 0;
    archive.ReadAttachments(message.get(), collect, &flags,
                            {.readData = true, .reportTooLarge = true});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].tooLarge, 1);
    EXPECT_EQ(flags, harrowin::kFlagAttachmentIncomplete);
  });
}

TEST_F(FakeArchiveTest, GrowingZeroFilledCountMarksTheMessage) {
  PstArchive archive;
  OpenScenario(archive, "zero_filled");
  const auto sources = Walk(archive, Row(archive, "Inbox"));
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].flags & 0x810u, 0x810u);
  EXPECT_EQ(sources[1].flags & harrowin::kDamageFlagMask, 0u);
}

TEST_F(FakeArchiveTest, EmbeddedMessagesNestFourLevelsDeep) {
  std::vector<std::string> built;
  PstArchive archive;
  archive.hooks.buildEmbeddedMessage =
      [&built](const PstEmlSource& source, std::string& text, std::string&) {
        built.push_back(source.subject);
        text = "Subject: " + source.subject + "\r\n";
        for (const auto& a : source.attachments) text += "X-Part: " + a.name + "\r\n";
        return true;
      };
  archive.embeddedAsEml = true;
  OpenScenario(archive, "nested");
  const auto sources = Walk(archive, Row(archive, "Inbox"));
  ASSERT_EQ(sources.size(), 2u);
  // Levels 1 to 4 are built (innermost first); level 5 stays out of level 4.
  EXPECT_EQ(built, (std::vector<std::string>{"level 4", "level 3", "level 2", "level 1", ""}));
  ASSERT_EQ(sources[0].attachments.size(), 1u);
  EXPECT_EQ(sources[0].attachments[0].name, "level 1.eml");
  EXPECT_EQ(sources[0].attachments[0].mimeType, "message/rfc822");
  EXPECT_EQ(sources[0].flags & harrowin::kFlagAttachmentIncomplete, harrowin::kFlagAttachmentIncomplete);
  ASSERT_EQ(sources[1].attachments.size(), 1u);
  EXPECT_EQ(sources[1].attachments[0].name, "Attached message.eml");
  EXPECT_EQ(sources[1].flags & harrowin::kDamageFlagMask, 0u);

  // Without a builder an embedded message cannot be built.
  archive.hooks.buildEmbeddedMessage = nullptr;
  const auto bare = Walk(archive, Row(archive, "Inbox"));
  EXPECT_TRUE(bare[1].attachments.empty());
  EXPECT_EQ(bare[1].flags & harrowin::kFlagAttachmentIncomplete, harrowin::kFlagAttachmentIncomplete);
}

TEST_F(FakeArchiveTest, OrphanItemsAreCountedAndReachable) {
  PstArchive archive;
  OpenScenario(archive, "orphans");
  EXPECT_EQ(archive.orphanCount, 2);
  archive.WithLibpffLock([&] {
    harrowin::PffItem item;
    ASSERT_TRUE(archive.GetMessageItem(nullptr, 2, 1, item));
    PstMessageInfo row;
    archive.ReadMessageInfo(item.get(), -1, 1, 11, row);
    EXPECT_EQ(row.subject, "orphan two");
    EXPECT_FALSE(archive.GetMessageItem(nullptr, 2, 5, item));
  });
}

TEST_F(FakeArchiveTest, BodiesFromRtfAndCodepages) {
  PstArchive archive;
  OpenScenario(archive, "bodies");
  const auto sources = Walk(archive, Row(archive, "Inbox"));
  ASSERT_EQ(sources.size(), 6u);
  EXPECT_EQ(sources[0].htmlBody, "<html><body>caf\xC3\xA9 \xE2\x82\xAC<br></body></html>");
  EXPECT_EQ(sources[0].flags & harrowin::kFlagBodyMissing, 0u);
  EXPECT_EQ(sources[1].plainBody, "Hello\r\nWorld");
  EXPECT_EQ(sources[2].htmlBody, "<b>\xC3\xBC" "ber</b>");
  EXPECT_EQ(sources[3].flags & harrowin::kFlagBodyMissing, harrowin::kFlagBodyMissing);  // 5000 bytes
  EXPECT_EQ(sources[4].flags & harrowin::kFlagBodyMissing, 0u);                         // 4000 bytes
  EXPECT_EQ(sources[5].htmlBody, "<p>\xC2\x81\xC3\xA9</p>");  // ISO-8859-1 after windows-1252 failed
  // libpff reads the strings of an ANSI archive in the message's own code page.
  EXPECT_EQ(fnry_test::FakeControl<int (*)()>("fake_pff_codepage")(), 28591);
}

// Messages that cannot be opened are counted, not skipped without a trace.
TEST_F(FakeArchiveTest, WalkCountsMessagesThatCannotBeOpened) {
  PstArchive archive;
  OpenScenario(archive, "unopenable");
  harrowin::WalkCounts counts;
  const auto sources = Walk(archive, Row(archive, "Inbox"), &counts);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[1].plainBody, "3");
  EXPECT_EQ(counts.visited, 2);
  EXPECT_EQ(counts.unopened, 1);
}

// A sink that throws leaves the archive's lock and busy count released.
TEST_F(FakeArchiveTest, ThrowingSinkReleasesLockAndBusy) {
  PstArchive archive;
  OpenScenario(archive, "basic");
  std::string error;
  EXPECT_THROW((void)archive.ForEachMessage(
                   Row(archive, "Inbox"), nullptr,
                   [](const PstMessageInfo&, PstEmlSource&) -> bool { throw std::runtime_error("x"); },
                   error),
               std::runtime_error);
  EXPECT_FALSE(archive.IsBusy());
  bool relocked = false;
  archive.WithLibpffLock([&] { relocked = true; });  // would hang if the lock were still held
  EXPECT_TRUE(relocked);
  EXPECT_EQ(harrowin::GuardedStep::Active(), nullptr);
  archive.Close();
  EXPECT_EQ(LiveHandles(), 0);
}

// A folder whose ordinal chain broke is reached by its identifier once, with one line, and is
// cached from there like any other folder.
TEST_F(FakeArchiveTest, BrokenOrdinalChainFallsBackOnTheIdentifier) {
  PstArchive archive;
  OpenScenario(archive, "basic");
  const int sent = Row(archive, "Sent Items");
  ASSERT_EQ(fnry_test::FakeControl<int (*)(const char*)>("fake_pff_drop_last_subfolder")(
                "Top of Personal Folders"),
            1);
  EXPECT_EQ(archive.GetMessageCount(sent), 0);
  EXPECT_EQ(CountLog("resolve_by_nid | folder_index=4 nid=0x"), 1);
  std::string error;
  EXPECT_TRUE(archive.ForEachMessage(sent, nullptr, nullptr, error)) << error;
  EXPECT_TRUE(archive.ForEachMessage(sent, nullptr, nullptr, error)) << error;
  EXPECT_EQ(CountLog("resolve_by_nid | "), 1);
  EXPECT_EQ(CountLog("zelq_resolve_fail"), 0);
  // Dropped with the other folder items, it is resolved again.
  archive.ReleaseFolderItems();
  EXPECT_TRUE(archive.ForEachMessage(sent, nullptr, nullptr, error)) << error;
  EXPECT_EQ(CountLog("resolve_by_nid | "), 2);
  // Without the identifier the resolution fails and says where.
  archive.ReleaseFolderItems();
  archive.folders[sent].identifier = 0;
  EXPECT_FALSE(archive.ForEachMessage(sent, nullptr, nullptr, error));
  EXPECT_EQ(error, "Folder item unavailable.");
  EXPECT_EQ(CountLog("zelq_resolve_fail | folder_index=4 folders=5 depth=2 ordinals=[0,2] "
                     "step=sub_folder level=1 ordinal=2"),
            1);
}

// The timing log is written for a successful open only, into the private temporary root.
TEST_F(FakeArchiveTest, TimingLogForSuccessfulOpens) {
  fnrytest::TempFolder tmp;
  const char* saved = std::getenv("TMPDIR");
  const std::string savedValue = saved ? saved : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  const auto log = tmp.path() / ("fennary-" + std::to_string(getuid())) / "kv_pst_open.log";
  {
    auto load = fnry_test::FakeControl<int (*)(const char*)>("fake_pff_load_scenario");
    ASSERT_EQ(load("basic"), 1);
    PstArchive archive;
    std::string error;
    const auto notPst = work_.path() / "notpst.pst";
    std::ofstream(notPst) << "x";
    EXPECT_FALSE(archive.Open(notPst, error, true));
  }
  EXPECT_FALSE(std::filesystem::exists(log));
  PstArchive archive;
  OpenScenario(archive, "basic");
  if (saved) setenv("TMPDIR", savedValue.c_str(), 1); else unsetenv("TMPDIR");
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line)) << log;
  EXPECT_EQ(line.rfind("prewarm=", 0), 0u) << line;
  EXPECT_NE(line.find("ms folders=5 lazy=1\r"), std::string::npos) << line;
}

TEST_F(FakeArchiveTest, OpenFailures) {
  auto load = fnry_test::FakeControl<int (*)(const char*)>("fake_pff_load_scenario");
  ASSERT_EQ(load("basic"), 1);
  auto liveFiles = fnry_test::FakeControl<int (*)()>("fake_pff_live_files");
  const int filesBefore = liveFiles();
  PstArchive archive;
  std::string error;
  const auto notPst = work_.path() / "notpst.pst";
  std::ofstream(notPst) << "x";
  EXPECT_FALSE(archive.Open(notPst, error, true));
  EXPECT_EQ(error, "Not a valid PST/OST file (invalid format signature).");
  const auto unopenable = work_.path() / "unopenable.pst";
  std::ofstream(unopenable) << "x";
  EXPECT_FALSE(archive.Open(unopenable, error, true));
  EXPECT_EQ(error,
            "Cannot open PST file. The file may use an unsupported format version, be encrypted, "
            "or be corrupt.");
  EXPECT_FALSE(archive.isOpen);
  EXPECT_EQ(liveFiles(), filesBefore);  // the failed open released its file object
  // Close on a closed archive keeps the switches.
  archive.embeddedAsEml = true;
  archive.Close();
  EXPECT_TRUE(archive.embeddedAsEml);
  std::string message;
  PstEmlSource source;
  EXPECT_FALSE(archive.ReadMessageSource(PstMessageInfo{}, source, message));
  EXPECT_EQ(message, "Archive is not open.");
}

// A libpff with only the 22 required entries opens and reads; attachments, recipients and
// dates are simply absent.
class RequiredOnlyArchiveTest : public FakeArchiveTest {
 protected:
  std::string Variant() const override { return "required"; }
};

TEST_F(RequiredOnlyArchiveTest, OpensAndReadsWithoutOptionalEntries) {
  PstArchive archive;
  OpenScenario(archive, "basic");
  const int inbox = Row(archive, "Inbox");
  std::vector<PstMessageInfo> rows;
  std::string error;
  int next = 0;
  ASSERT_TRUE(archive.LoadMessageBatch(inbox, 0, 100, next, rows, error, false)) << error;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].date, 0u);
  EXPECT_EQ(rows[0].identifier, 0u);
  EXPECT_EQ(rows[0].subject, "Re: hello");
  const auto sources = Walk(archive, inbox);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_TRUE(sources[0].recipients.empty());
  EXPECT_TRUE(sources[1].attachments.empty());
  EXPECT_EQ(sources[1].plainBody, "see attached");
  EXPECT_EQ(CountLog("fnry_source | libpff has no attachment API"), 1);
  EXPECT_FALSE(archive.ScanFolderAttachments(inbox, nullptr, nullptr, error));
  EXPECT_EQ(error, "This libpff build does not support reading attachments.");
  EXPECT_FALSE(archive.ReadMessageAttachments(rows[0], nullptr, error));
  EXPECT_EQ(error, "This libpff build does not support reading attachments.");
}

}  // namespace
