// The recovery over the fake libpff: where recovered and orphan items are placed, the scan's
// outcomes (missing exports, failures, a fault, progress, cancels) and recovered rows after
// a reopen.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "mail/reader/archive_log.h"
#include "mail/reader/fake/fake_fixture.h"
#include "mail/reader/message_flags.h"
#include "mail/reader/pst_archive.h"
#include "testing/temp_folder.h"

namespace {

using harrowin::PstArchive;
using harrowin::PstMessageInfo;

// The recovery's own lines (and "seh", "reopen", "tree"), elapsed times written as "ms=N".
std::vector<std::string> RecoveryLines() {
  // The group before "ms=" ties the match to the start of a field. "items=1 ms=12" becomes
  // "items=1 ms=N", while the "ms=1" inside "items=1" stays because an "e" stands before it; "$1"
  // puts the matched space back.
  static const std::regex kMs("(^| )ms=[0-9]+");
  std::vector<std::string> lines;
  for (const std::string& line : fnry_test::CapturedLogLines()) {
    // The event is the text before the first space, or the whole line when it has none. It is
    // compared as a whole word, so "recover" does not also let through events that merely begin
    // with it.
    const std::string event = line.substr(0, line.find(' '));
    if (event == "recover" || event == "recover_scan" || event == "out_of_tree" ||
        event == "recover_tree" || event == "seh" || event == "reopen" || event == "tree") {
      lines.push_back(std::regex_replace(line, kMs, "$1ms=N"));
    }
  }
  return lines;
}

// Counts the lines that begin with the prefix; rfind with position 0 tests the start of the line
// alone. Callers can therefore leave off a tail that varies.
int Count(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const auto& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Both numbers are used twice: as the kind handed to fake_pff_add_out_of_tree and as the value
// expected in sourceKind of a placed row.
constexpr int kRecovered = 1;
constexpr int kOrphan = 2;

// Looks up a control entry of the bound fake by name. The entries have C linkage, so nothing
// checks Fn against the real signature: each caller must spell the type exactly as the fake
// defines it. The check is an EXPECT because gtest's fatal assertions need a function that returns
// void.
template <typename Fn>
Fn Control(const char* name) {
  Fn fn = fnry_test::FakeControl<Fn>(name);
  EXPECT_NE(fn, nullptr) << name;
  return fn;
}

// Call it after the scenario is loaded, since loading empties the fake's lists of recovered and
// orphan items. An empty message class leaves the item without a class property.
void AddItem(int kind, int type, uint32_t id, uint32_t parent, const char* name,
             const char* messageClass = "IPM.Note") {
  Control<int (*)(int, int, uint32_t, uint32_t, const char*, const char*)>(
      "fake_pff_add_out_of_tree")(kind, type, id, parent, name, messageClass);
}
// Type 11 is also what the fake gives its ordinary messages, so the item differs from a mail in
// the tree by its list, identifier and parent.
void AddMail(int kind, uint32_t id, uint32_t parent, const char* subject,
             const char* messageClass = "IPM.Note") {
  AddItem(kind, 11, id, parent, subject, messageClass);
}
// Type 14 takes the folder branch in the fake, which never reads the message class; hence the
// null.
void AddFolder(int kind, uint32_t id, uint32_t parent, const char* name) {
  AddItem(kind, 14, id, parent, name, nullptr);
}
// Identifiers follow from the order in which a scenario creates its nodes, so tests ask for them
// instead of writing them down. In "basic" the Inbox is the third node and gets 0x100 + 3 * 0x20 =
// 0x160.
uint32_t IdOf(const char* name) { return Control<uint32_t (*)(const char*)>("fake_pff_identifier_of")(name); }
// The settings hold for each later scan until the next scenario load puts back a scan that
// succeeds at once.
void SetRecovery(int result, const char* text, int fault, int ms, int abortStops) {
  Control<void (*)(int, const char*, int, int, int)>("fake_pff_set_recovery")(result, text, fault,
                                                                               ms, abortStops);
}
// Counts the abort signals since the last scenario load, whether or not the scan obeyed them.
int AbortCalls() { return Control<int (*)()>("fake_pff_abort_calls")(); }
int RecoverCalls() { return Control<int (*)()>("fake_pff_recover_calls")(); }

// Binds the fake, loads "basic" and captures the log for each test. The fake and the log sink are
// process-wide, so a test that runs several cases must reload the scenario and clear the log
// itself before each one.
class RecoveryTest : public ::testing::Test {
 protected:
  // Binding comes first because Control looks its entries up in the bound library. The captured
  // log is cleared last, so a test starts without lines from an earlier one.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(fnry_test::BindFake(Variant(), error)) << error;
    pst_ = work_.path() / "fake.pst";
    // The fake decides by file name and loaded scenario and never reads this content, so any few
    // bytes do.
    std::ofstream(pst_) << "fake";
    ASSERT_EQ(Control<int (*)(const char*)>("fake_pff_load_scenario")("basic"), 1);
    harrowin::SetArchiveLogSink(fnry_test::CaptureLogLine);
    fnry_test::ClearCapturedLog();
  }
  // The sink outlives the fixture unless it is removed here.
  void TearDown() override { harrowin::SetArchiveLogSink(nullptr); }
  // Names the build of the fake to bind. SetUp calls it, not the constructor, so a derived
  // fixture's override takes effect.
  virtual std::string Variant() const { return "full"; }

  // recoverOnOpen has to be set before Open, which runs the recovery. The result is returned as
  // well as checked, so that a caller can stop with ASSERT_TRUE.
  bool Open(PstArchive& archive, bool recover = true) {
    archive.recoverOnOpen = recover;
    std::string error;
    const bool opened = archive.Open(pst_, error, true);
    EXPECT_TRUE(opened) << error;
    return opened;
  }

  // Answers -1 when no folder has that path; the path must match in full, with its parents joined
  // by backslashes.
  static int Row(const PstArchive& archive, const std::string& path) {
    for (const auto& folder : archive.folders) {
      if (folder.path == path) return folder.index;
    }
    return -1;
  }

  // The folder path of each placed message, by subject.
  static std::map<std::string, std::string> Placement(const PstArchive& archive) {
    // Subjects are the keys, so two placed messages with the same subject would show as one. Give
    // the items of a case different subjects.
    std::map<std::string, std::string> placed;
    for (const auto& folder : archive.folders) {
      if (!folder.synthetic) continue;
      // messageIndices holds positions in archive.messages, not copies of the rows.
      for (int32_t index : folder.messageIndices) placed[archive.messages[index].subject] = folder.path;
    }
    return placed;
  }

  // Rows a batch delivers from position 0 (a cancel left set stops a batch after one row).
  static size_t BatchRows(PstArchive& archive, int row) {
    std::vector<PstMessageInfo> rows;
    std::string error;
    int next = 0;
    // The limit of 100 lies far above the number of rows in these scenarios, so a short answer
    // means the batch stopped early. The Inbox of "basic" has four items, one of them of type 3,
    // and the tests expect 3 rows from it.
    EXPECT_TRUE(archive.LoadMessageBatch(row, 0, 100, next, rows, error, false)) << error;
    return rows.size();
  }

  fnrytest::TempFolder work_;
  std::filesystem::path pst_;
};

// The line of a scan that finds nothing. The last field is 0/0 because a scenario load sets the
// fake's progress to zero and most cases leave it there.
const std::string kScanNone = "recover_scan | flags=0x01 items=0 ms=N scanned=0/0";
// The root of "basic" has an empty name, which shows up in paths as "(folder)".
const std::string kTree = "(folder)\\Top of Personal Folders\\Inbox";

// One row of the table. The items run after the scenario load; the map and the lines are compared
// whole, so an extra placement, an extra line or another order fails the case.
struct PlacementCase {
  const char* name;
  std::function<void()> items;
  std::map<std::string, std::string> placed;  // subject -> folder path
  std::vector<std::string> lines;
};

// Every placement rule, one row each: the folders made, each message's folder, the log.
TEST_F(RecoveryTest, PlacementTable) {
  // One lookup serves all the cases: each reload builds the same nodes in the same order, so the
  // Inbox gets the same identifier again.
  const uint32_t inbox = IdOf("Inbox");
  const std::vector<PlacementCase> cases = {
      {"none", [] {}, {}, {kScanNone}},
      {"all rejected",
       [] {
         // The class check minds case: "ipm.note" counts among the rejected.
         AddMail(kRecovered, 0x7F0001, 0, "lower-case class", "ipm.note");
         // An empty subject leaves the subject unset, and clearing the values takes away the size
         // and date that the fake gives each message. The class alone is then not enough to be
         // placed.
         AddMail(kOrphan, 0x7F0002, 0, "", "IPM.Note");
         Control<int (*)(uint32_t)>("fake_pff_clear_values")(0x7F0002);
       },
       {},
       {"recover_scan | flags=0x01 items=1 ms=N scanned=0/0",
        "out_of_tree | orphans: items=1 mail=0 in_tree=0",
        "out_of_tree | recovered: items=1 mail=0 in_tree=0",
        "recover | orphans=1 scanned=1 mail=0 rejected=2 folders=0 lost_found=no ms=N"}},
      {"all in the tree",
       [] { AddMail(kRecovered, IdOf("with attachments"), IdOf("Inbox"), "copy"); },
       {},
       {"recover_scan | flags=0x01 items=1 ms=N scanned=0/0",
        "out_of_tree | recovered: items=1 mail=0 in_tree=1",
        "recover | orphans=0 scanned=1 mail=0 rejected=0 folders=0 lost_found=no ms=N"}},
      {"parent 0, 0x122 or 0x8022",
       [] {
         // The scan's items=2 covers the two recovered items, the orphan is counted apart, and
         // mail=3 is the sum. folders=0 although "Recovered Items" exists: that folder is not part
         // of the number.
         AddMail(kOrphan, 0x7F0010, 0x122, "orphan at the root");
         AddMail(kRecovered, 0x7F0011, 0, "parent zero");
         AddMail(kRecovered, 0x7F0012, 0x8022, "search root");
       },
       {{"orphan at the root", "Recovered Items"},
        {"parent zero", "Recovered Items"},
        {"search root", "Recovered Items"}},
       {"recover_scan | flags=0x01 items=2 ms=N scanned=0/0",
        "out_of_tree | orphans: items=1 mail=1 in_tree=0",
        "out_of_tree | recovered: items=2 mail=2 in_tree=0",
        "recover | orphans=1 scanned=2 mail=3 rejected=0 folders=0 lost_found=no ms=N"}},
      {"parent a tree folder",
       [inbox] { AddMail(kRecovered, 0x7F0020, inbox, "from the inbox"); },
       {{"from the inbox", "Recovered Items\\" + kTree}},
       {"recover_scan | flags=0x01 items=1 ms=N scanned=0/0",
        "out_of_tree | recovered: items=1 mail=1 in_tree=0",
        "recover | orphans=0 scanned=1 mail=1 rejected=0 folders=3 lost_found=no ms=N"}},
      {"parent an out-of-tree folder with a name",
       [inbox] {
         // Of the two items one is a folder, hence items=2 but mail=1. The four folders are
         // "(folder)", "Top of Personal Folders", "Inbox" and "Old Project", the first three being
         // copies of the tree path.
         AddFolder(kRecovered, 0x7F0030, inbox, "Old Project");
         AddMail(kRecovered, 0x7F0031, 0x7F0030, "project mail");
       },
       {{"project mail", "Recovered Items\\" + kTree + "\\Old Project"}},
       {"recover_scan | flags=0x01 items=2 ms=N scanned=0/0",
        "out_of_tree | recovered: items=2 mail=1 in_tree=0",
        "recover | orphans=0 scanned=2 mail=1 rejected=0 folders=4 lost_found=no ms=N"}},
      {"parent 0x8042 without a name",
       [] { AddMail(kRecovered, 0x7F0040, 0x8042, "deleted"); },
       {{"deleted", "Recovered Items\\Lost&Found\\Deleted Items"}},
       {"recover_scan | flags=0x01 items=1 ms=N scanned=0/0",
        "out_of_tree | recovered: items=1 mail=1 in_tree=0",
        "recover | orphans=0 scanned=1 mail=1 rejected=0 folders=1 lost_found=yes ms=N"}},
      {"parent unknown",
       [] { AddMail(kOrphan, 0x7F0050, 0x7F0200, "stray"); },
       {{"stray", "Recovered Items\\Lost&Found\\noname_007f0200"}},
       {"recover_scan | flags=0x01 items=0 ms=N scanned=0/0",
        "out_of_tree | orphans: items=1 mail=1 in_tree=0",
        "recover | orphans=1 scanned=0 mail=1 rejected=0 folders=1 lost_found=yes ms=N"}},
      {"parents in a loop",
       [] {
         // From the mail the chain runs 0x7F0300 (A), 0x7F0301 (B) and back to 0x7F0300. It is cut
         // there, so B hangs under Lost&Found with A below it, and the mail ends in A.
         AddFolder(kRecovered, 0x7F0300, 0x7F0301, "A");
         AddFolder(kRecovered, 0x7F0301, 0x7F0300, "B");
         AddMail(kRecovered, 0x7F0302, 0x7F0300, "looped");
       },
       {{"looped", "Recovered Items\\Lost&Found\\B\\A"}},
       {"recover_scan | flags=0x01 items=3 ms=N scanned=0/0",
        "recover_tree | parent chain loops at nid=0x007f0300 - placed in Lost&Found",
        "out_of_tree | recovered: items=3 mail=1 in_tree=0",
        "recover | orphans=0 scanned=3 mail=1 rejected=0 folders=2 lost_found=yes ms=N"}},
      {"classes that are placed",
       [] {
         // A bare "IPM" passes, as do classes beginning with "IPC." or "REPORT.", and so does a
         // missing class. "IPMX" shares the first letters but has no dot after them, which makes
         // it the one rejected item: mail=4 of 5.
         AddMail(kRecovered, 0x7F0060, 0, "ipm", "IPM");
         AddMail(kRecovered, 0x7F0061, 0, "ipc", "IPC.x");
         AddMail(kRecovered, 0x7F0062, 0, "report", "REPORT.x");
         AddMail(kRecovered, 0x7F0063, 0, "no class", "");
         AddMail(kRecovered, 0x7F0064, 0, "prefix only", "IPMX");
       },
       {{"ipm", "Recovered Items"}, {"ipc", "Recovered Items"}, {"report", "Recovered Items"},
        {"no class", "Recovered Items"}},
       {"recover_scan | flags=0x01 items=5 ms=N scanned=0/0",
        "out_of_tree | recovered: items=5 mail=4 in_tree=0",
        "recover | orphans=0 scanned=5 mail=4 rejected=1 folders=0 lost_found=no ms=N"}},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The load must come before the items are added, since it empties the lists they go to.
    ASSERT_EQ(Control<int (*)(const char*)>("fake_pff_load_scenario")("basic"), 1);
    c.items();
    fnry_test::ClearCapturedLog();
    // An open without recovery gives the number of tree folders to compare with. The log was
    // cleared before it, so the comparison of lines also shows that this open writes none of the
    // recovery's events.
    PstArchive plain;
    ASSERT_TRUE(Open(plain, false));
    const size_t treeFolders = plain.folders.size();
    plain.Close();

    PstArchive archive;
    ASSERT_TRUE(Open(archive));
    EXPECT_EQ(Placement(archive), c.placed);
    EXPECT_EQ(RecoveryLines(), c.lines);
    // The normal tree stays as it was; nothing is left behind when nothing was placed.
    for (size_t i = 0; i < treeFolders; ++i) EXPECT_FALSE(archive.folders[i].synthetic);
    if (c.placed.empty()) {
      EXPECT_EQ(archive.folders.size(), treeFolders);
      EXPECT_EQ(archive.recoveredItemsRow, -1);
      continue;
    }
    // The first row after the tree. The check is fatal because the value is used as an index next,
    // and -1 would mean that nothing was placed.
    ASSERT_EQ(archive.recoveredItemsRow, static_cast<int>(treeFolders));
    const auto& recovered = archive.folders[archive.recoveredItemsRow];
    EXPECT_EQ(recovered.path, "Recovered Items");
    // Row 0 is the root, so the recovered folders hang beside the root's own children.
    EXPECT_EQ(recovered.parent, 0);
    EXPECT_EQ(archive.placedCount, static_cast<int>(c.placed.size()));
    // A synthetic folder is complete from the start: its count, its load position and its list of
    // indices must agree, because GetMessageCount and the batches rely on them.
    for (size_t i = treeFolders; i < archive.folders.size(); ++i) {
      const auto& folder = archive.folders[i];
      EXPECT_EQ(folder.synthetic, 1);
      EXPECT_EQ(folder.allLoaded, 1);
      EXPECT_EQ(folder.count, static_cast<int>(folder.messageIndices.size())) << folder.path;
      EXPECT_EQ(folder.loadPosition, folder.count);
      // The flag must be set for Lost&Found itself and for what lies below it, and for no other
      // synthetic folder.
      EXPECT_EQ(folder.inLostAndFound, folder.path.rfind("Recovered Items\\Lost&Found", 0) == 0);
      EXPECT_EQ(archive.GetMessageCount(static_cast<int>(i)), folder.count);
      for (int32_t index : folder.messageIndices) {
        const PstMessageInfo& row = archive.messages[index];
        // Folder and row point at each other: the index came from this folder, and the row names
        // the folder again.
        EXPECT_EQ(row.folderRow, static_cast<int>(i));
        EXPECT_TRUE(row.sourceKind == kRecovered || row.sourceKind == kOrphan);
        EXPECT_GE(row.indexInSource, 0);
        EXPECT_EQ(row.synthetic, 1);
        EXPECT_TRUE(row.flags & harrowin::kFlagRecovered);
      }
    }
  }
}

// A chain of 65 out-of-tree folders is cut after 64: the rest hangs under Lost&Found.
TEST_F(RecoveryTest, ChainLongerThan64EndsInLostAndFound) {
  // F0 has identifier 0x7F1000 and each folder names the next as its parent. F64 is 0x7F1040, and
  // its own parent 0x7F1041 does not exist, so the length limit has to act before that gap is met.
  for (uint32_t i = 0; i < 65; ++i) {
    const std::string name = "F" + std::to_string(i);
    AddFolder(kRecovered, 0x7F1000 + i, 0x7F1000 + i + 1, name.c_str());
  }
  AddMail(kRecovered, 0x7F2000, 0x7F1000, "deep");
  PstArchive archive;
  ASSERT_TRUE(Open(archive));
  const auto lines = RecoveryLines();
  EXPECT_EQ(Count(lines, "recover_tree | parent chain longer than 64 at nid=0x007f1040 - placed in "
                         "Lost&Found"),
            1);
  // The 64 folders F0 to F63 are kept, with F63 uppermost. F64 is the one past the limit, which is
  // why the log names 0x7F1040 and the path does not contain it.
  const std::string path = Placement(archive)["deep"];
  EXPECT_EQ(path.rfind("Recovered Items\\Lost&Found\\F63\\F62\\", 0), 0u) << path;
  EXPECT_EQ(path.substr(path.size() - 6), "\\F1\\F0");
  // One entry for each kept folder, F0 to F63.
  EXPECT_EQ(archive.recoveredFolderById.size(), 64u);
}

// The placed row carries its source and index, and a walk of the synthetic folder reads it
// from the recovered items.
TEST_F(RecoveryTest, SyntheticFolderWalksLikeAnyOther) {
  AddMail(kRecovered, 0x7F0100, 0, "first");
  AddMail(kOrphan, 0x7F0101, 0, "second");
  PstArchive archive;
  ASSERT_TRUE(Open(archive));
  const int row = archive.recoveredItemsRow;
  ASSERT_GE(row, 0);
  std::vector<std::string> subjects;
  std::string error;
  ASSERT_TRUE(archive.ForEachMessage(
      row, nullptr,
      [&](const PstMessageInfo& info, harrowin::PstEmlSource& source) {
        subjects.push_back(source.subject);
        EXPECT_EQ(source.synthetic, 1);
        EXPECT_EQ(info.sourceKind, source.subject == "first" ? kRecovered : kOrphan);
        return true;
      },
      error))
      << error;
  // The orphan comes first although it was added second: orphans are placed before recovered
  // items.
  EXPECT_EQ(subjects, (std::vector<std::string>{"second", "first"}));
  // Starts at -1 so that the 2 below can only come from the call, which moves past both messages
  // without handing out rows.
  int next = -1;
  std::vector<PstMessageInfo> rows;
  ASSERT_TRUE(archive.LoadMessageBatch(row, 0, 100, next, rows, error, true));
  EXPECT_EQ(next, 2);
  EXPECT_TRUE(rows.empty());
}

TEST_F(RecoveryTest, ScanFailuresAreLoggedWithLibpffsText) {
  // The first case has an error text. In the second the text is empty, so the fake sets no error
  // object and the log has to say that libpff gave no message.
  struct Case {
    int result;
    const char* text;
    std::string line;
  } cases[] = {
      {-1, "libpff_file_recover_items: unable to scan",
       "recover_scan | the recovery scan returned -1: libpff_file_recover_items: unable to scan"},
      {0, "", "recover_scan | the recovery scan returned 0: no message from libpff"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Control<int (*)(const char*)>("fake_pff_load_scenario")("basic"), 1);
    AddMail(kRecovered, 0x7F0100, 0, "never found");
    SetRecovery(c.result, c.text, 0, 0, 0);
    fnry_test::ClearCapturedLog();
    PstArchive archive;
    ASSERT_TRUE(Open(archive));
    // A failed scan leaves the fake's file object without recovered items, so the failure line is
    // followed by the ordinary summary with items=0.
    EXPECT_EQ(RecoveryLines(), (std::vector<std::string>{c.line, kScanNone}));
    EXPECT_EQ(archive.recoveredCount, 0);
    EXPECT_EQ(archive.recoveredItemsRow, -1);
  }
}

// A fault inside the scan: one "seh" line, the file object replaced, the open goes on.
TEST_F(RecoveryTest, FaultInTheScanReopensAndTheOpenGoesOn) {
  AddMail(kRecovered, 0x7F0100, 0, "lost with the fault");
  // The fault strikes before the fake looks at its result, so the 1 passed here is never returned.
  SetRecovery(1, "", 1, 0, 0);
  PstArchive archive;
  ASSERT_TRUE(Open(archive));
  // The order matters: the fault is caught, the file is opened again, the scan step reports 0, and
  // the recovery gives up.
  EXPECT_EQ(RecoveryLines(),
            (std::vector<std::string>{
                "seh | survived a structural exception 0xc0000005 in recover_scan - the damaged "
                "item was skipped",
                "reopen | after a fault in recover_scan the archive was opened again: ok",
                "recover_scan | the recovery scan returned 0: no message from libpff",
                "recover | the recovery scan hit a structural exception - nothing recovered"}));
  EXPECT_EQ(archive.reopenCount(), 1);
  // The plain archive shows how many folders an undamaged open has; the reopened one must match it
  // and still deliver the Inbox rows.
  PstArchive plain;
  ASSERT_TRUE(Open(plain, false));
  EXPECT_EQ(archive.folders.size(), plain.folders.size());
  EXPECT_EQ(BatchRows(archive, Row(archive, kTree)), 3u);
}

TEST_F(RecoveryTest, MissingRootOpensOnTheRecoveredFoldersAlone) {
  AddMail(kRecovered, 0x7F0100, IdOf("Inbox"), "survivor");
  Control<void (*)(int)>("fake_pff_set_root_fails")(1);
  // recoverOnOpen is left at its default here, and without a root this open must fail. The second
  // open, with recovery, gets by on the recovered items.
  PstArchive without;
  std::string error;
  EXPECT_FALSE(without.Open(pst_, error, true));
  EXPECT_EQ(error, "No root folder in PST.");

  PstArchive archive;
  ASSERT_TRUE(Open(archive));
  EXPECT_EQ(Count(RecoveryLines(),
                  "tree | root folder unreachable - continuing on the recovery scan alone"),
            1);
  // With no tree rows before it, "Recovered Items" becomes row 0 and has no parent.
  ASSERT_EQ(archive.recoveredItemsRow, 0);
  EXPECT_EQ(archive.folders[0].parent, -1);
  // The mail's parent is the Inbox, but with no tree to find it in the folder is named by
  // identifier under Lost&Found: 0x160 gives "noname_00000160". Eight digits and the final NUL fit
  // the 16-byte buffer.
  std::map<std::string, std::string> expected = {
      {"survivor", "Recovered Items\\Lost&Found\\noname_" + [] {
         char hex[16];
         std::snprintf(hex, sizeof hex, "%08x", IdOf("Inbox"));
         return std::string(hex);
       }()}};
  EXPECT_EQ(Placement(archive), expected);
}

TEST_F(RecoveryTest, ProgressArrivesAsScan) {
  Control<void (*)(uint64_t, uint64_t)>("fake_pff_set_scan_progress")(5, 10);
  // The scan lasts 300 ms to leave time for at least one progress report while it runs.
  SetRecovery(1, "", 0, 300, 0);
  std::mutex mutex;
  std::vector<std::string> seen;
  PstArchive archive;
  archive.progress = [&](const char* stage, uint64_t done, uint64_t total) {
    // Guards the list in case the callback runs on another thread than the test.
    std::lock_guard<std::mutex> lock(mutex);
    if (std::string(stage) == "scan") seen.push_back(std::to_string(done) + "/" + std::to_string(total));
    return true;
  };
  ASSERT_TRUE(Open(archive));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "5/10");
  EXPECT_EQ(Count(RecoveryLines(), "recover_scan | flags=0x01 items=0 ms=N scanned=5/10"), 1);
  // The callback answered true throughout, so no abort may have been sent.
  EXPECT_EQ(AbortCalls(), 0);
}

// A cancel given to the recovery ends the recovery step only: the tree is whole afterwards and
// batches deliver all their rows.
TEST_F(RecoveryTest, CancelledRecoveryLeavesTheTreeWhole) {
  PstArchive plain;
  ASSERT_TRUE(Open(plain, false));
  const size_t treeFolders = plain.folders.size();
  plain.Close();

  // Each case sets up the fake, answers the progress calls in its own way to cancel, and checks
  // what that cancel left behind.
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::function<bool(PstArchive&, const std::string&)> answer;
    std::function<void(PstArchive&)> check;
  } cases[] = {
      {"false answer to scan",
       [] {
         // The scan does not obey aborts here and runs its full 700 ms, so the signal has to be
         // sent repeatedly: at least two must arrive.
         Control<void (*)(uint64_t, uint64_t)>("fake_pff_set_scan_progress")(1, 4);
         SetRecovery(1, "", 0, 700, 0);
       },
       [](PstArchive&, const std::string& stage) { return stage != "scan"; },
       [](PstArchive&) { EXPECT_GE(AbortCalls(), 2); }},
      {"RequestAbort during the scan",
       [] {
         // This scan obeys aborts. It would last 2000 ms, but ends with -1 soon after
         // RequestAbort, although the callback itself answers true.
         Control<void (*)(uint64_t, uint64_t)>("fake_pff_set_scan_progress")(1, 4);
         SetRecovery(1, "", 0, 2000, 1);
       },
       [](PstArchive& archive, const std::string& stage) {
         if (stage == "scan") archive.RequestAbort();
         return true;
       },
       [](PstArchive& archive) {
         EXPECT_GE(AbortCalls(), 1);
         EXPECT_EQ(Count(RecoveryLines(), "recover_scan | the recovery scan returned -1: "
                                          "libpff_file_recover_items: aborted"),
                   1);
         EXPECT_EQ(archive.recoveredCount, 0);
       }},
      {"false answer to out_of_tree_shape",
       [] {
         // Two items, and the cancel falls between them: the one already placed stays, so the
         // count is 1.
         AddMail(kRecovered, 0x7F0100, 0, "one");
         AddMail(kRecovered, 0x7F0101, 0, "two");
       },
       [](PstArchive&, const std::string& stage) { return stage != "out_of_tree_shape"; },
       [](PstArchive& archive) { EXPECT_EQ(archive.placedCount, 1); }},
      {"false answer to out_of_tree_meta",
       [] {
         AddMail(kOrphan, 0x7F0100, 0, "one");
         AddMail(kOrphan, 0x7F0101, 0, "two");
       },
       [](PstArchive&, const std::string& stage) { return stage != "out_of_tree_meta"; },
       [](PstArchive& archive) { EXPECT_EQ(archive.placedCount, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Control<int (*)(const char*)>("fake_pff_load_scenario")("basic"), 1);
    c.setup();
    fnry_test::ClearCapturedLog();
    PstArchive archive;
    archive.progress = [&archive, &c](const char* stage, uint64_t, uint64_t) {
      return c.answer(archive, stage);
    };
    ASSERT_TRUE(Open(archive));
    c.check(archive);
    EXPECT_EQ(Count(RecoveryLines(), "recover | cancelled"), 1);
    size_t normal = 0;
    // Synthetic folders are left out because the last two cases place a message before they stop.
    for (const auto& folder : archive.folders) normal += folder.synthetic ? 0 : 1;
    EXPECT_EQ(normal, treeFolders);
    EXPECT_EQ(BatchRows(archive, Row(archive, kTree)), 3u);
  }
}

// A cancel during the tree walk keeps its effect: the walk stops below the root.
TEST_F(RecoveryTest, CancelDuringTheTreeWalkKeepsItsEffect) {
  PstArchive archive;
  // False goes to the "tree" stage alone. The single folder left is the root, and the recovery
  // itself must not report a cancel.
  archive.progress = [](const char* stage, uint64_t, uint64_t) { return std::string(stage) != "tree"; };
  ASSERT_TRUE(Open(archive));
  EXPECT_EQ(archive.folders.size(), 1u);
  EXPECT_EQ(Count(RecoveryLines(), "recover | cancelled"), 0);
}

// Recovered items live on the file object that found them: after a reopen the scan runs
// again before the next one is opened; when that scan fails, the rest count as unopened.
TEST_F(RecoveryTest, RecoveredRowsAfterAReopen) {
  for (bool rescanFails : {false, true}) {
    SCOPED_TRACE(rescanFails ? "rescan fails" : "rescan works");
    ASSERT_EQ(Control<int (*)(const char*)>("fake_pff_load_scenario")("basic"), 1);
    AddMail(kRecovered, 0x7F0100, 0, "faults");
    AddMail(kRecovered, 0x7F0101, 0, "after the fault");
    // The fault is put on the first message's HTML body, so the walk survives it, reopens the file
    // and then needs the second message from a new file object.
    Control<int (*)(uint32_t)>("fake_pff_set_fault_on_html")(0x7F0100);
    fnry_test::ClearCapturedLog();
    PstArchive archive;
    ASSERT_TRUE(Open(archive));
    // Set after the open, so the first scan succeeds and the failure meets only the scan that
    // follows the reopen.
    if (rescanFails) SetRecovery(-1, "the scan is gone", 0, 0, 0);
    std::vector<std::string> subjects;
    harrowin::WalkCounts counts;
    std::string error;
    ASSERT_TRUE(archive.ForEachMessage(
        archive.recoveredItemsRow, nullptr,
        [&](const PstMessageInfo&, harrowin::PstEmlSource& source) {
          subjects.push_back(source.subject);
          return true;
        },
        error, &counts))
        << error;
    // One fault gives one reopen, and two scans in all: the one during Open and the one after the
    // reopen.
    EXPECT_EQ(archive.reopenCount(), 1);
    EXPECT_EQ(RecoverCalls(), 2);
    const auto lines = RecoveryLines();
    if (rescanFails) {
      // The faulting message is still delivered, since the fault costs it its body and not its
      // row. The second cannot be fetched without a successful scan and is counted instead.
      EXPECT_EQ(subjects, (std::vector<std::string>{"faults"}));
      EXPECT_EQ(counts.unopened, 1);
      EXPECT_EQ(Count(lines, "recover | the file object was replaced and scanning it again failed "
                             "(-1: the scan is gone) - recovered messages count as failed"),
                1);
    } else {
      EXPECT_EQ(subjects, (std::vector<std::string>{"faults", "after the fault"}));
      EXPECT_EQ(Count(lines, "recover | the file object was replaced - scanned again: items=2"), 1);
    }
  }
}

// Runs against the build that has the required libpff entries only, which lacks the recovery
// functions. The control entries exist in that build too, so the inherited SetUp works unchanged.
class RecoveryWithoutExportsTest : public RecoveryTest {
 protected:
  std::string Variant() const override { return "required"; }
};

TEST_F(RecoveryWithoutExportsTest, ScanIsSwitchedOff) {
  PstArchive archive;
  ASSERT_TRUE(Open(archive));
  // A single line and no scan line: the recovery is given up before it starts, while the normal
  // tree still opens.
  EXPECT_EQ(RecoveryLines(), (std::vector<std::string>{
                                 "recover | libpff.so.1 has no recovery exports - recovery disabled"}));
  EXPECT_EQ(archive.recoveredItemsRow, -1);
  EXPECT_GT(archive.folders.size(), 1u);
}

}  // namespace
