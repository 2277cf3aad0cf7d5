// Tests of the mailbox export over the fixture archives, checked with Python's mailbox
// and email modules.
#include "mail/export/mailbox_export.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/export/export_test_support.h"
#include "mail/export/output_naming.h"
#include "mail/reader/embedded_message_builder.h"
#include "mail/reader/pst_archive.h"

namespace harrowin {
namespace {
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(FNRY_FIXTURES_DIR) / "pst";

// E-mail message counts of the fixture archives (the fixtures' README).
const std::map<std::string, int>& ReferenceCounts() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  // Archives with a count of 0 are exported as well: a run that finds no e-mail must still succeed
  // and write a well-formed report.
  static const std::map<std::string, int> counts = {
      {"outlook.pst", 2},       {"dist-list.pst", 0},
      {"passworded.pst", 0},    {"sample1.pst", 1},
      {"sample2.pst", 1},       {"submessage.pst", 1},
      {"test_ansi.pst", 0},     {"test_unicode.pst", 0},
      {"testPST_variousBodyTypes.pst", 4},
      {"attachAndInline.pst", 1},
      {"msgInMsg.pst", 1},      {"200 recipients.pst", 1},
      {"user1@test.lab.pst", 6}, {"32-bit.pst", 0},
      {"Empty.pst", 0},
  };
  return counts;
}

// The number N of the checker's line "key N"; -1 when there is none.
int CheckValue(const std::string& output, const std::string& key) {
  // The added newline lets a key on the very first line match the same pattern as later ones,
  // while a key in the middle of a line does not match.
  const std::string text = "\n" + output;
  const std::size_t at = text.find("\n" + key + " ");
  if (at == std::string::npos) return -1;
  // The 2 skips the newline before the key and the space after it. For "messages 14" at the start
  // of the output, at is 0 and the number begins at 0 + 8 + 2 = 10; atoi stops at the end of the
  // line.
  return std::atoi(text.c_str() + at + key.size() + 2);
}

// "OK   <path> : ok=N failed=N" or "EMPTY<path> : ok=N failed=N", then " other=N" (N > 0)
// when the folder held items that are not e-mail.
bool IsFolderResultLine(const std::string& line) {
  // Both prefixes are five characters long, so the path starts at index 5 in either case. "EMPTY"
  // has no space after it.
  if (!line.starts_with("OK   ") && !line.starts_with("EMPTY")) return false;
  // Searching from the end keeps a folder name that itself contains " : ok=" from being taken for
  // the counters. A position of 5 or less means that the path is empty, and the line is rejected.
  const std::size_t counts = line.rfind(" : ok=");
  if (counts == std::string::npos || counts <= 5) return false;
  int ok = -1, failed = -1, other = -1;
  char rest = 0;
  // sscanf returns how many values it filled: "ok=2 failed=0" gives 2 and a following "other=1"
  // gives 3. The final %c is filled only when a character follows the third number, which makes 4
  // and so rejects the line.
  const int fields = std::sscanf(line.c_str() + counts, " : ok=%d failed=%d other=%d%c", &ok,
                                 &failed, &other, &rest);
  return (fields == 2 || (fields == 3 && other > 0)) && ok >= 0 && failed >= 0;
}

// Splits on CR LF and drops the breaks. A break at the very end adds no empty element, so
// "a\r\n\r\nb\r\n" becomes "a", "", "b"; the report checks depend on this when they take the last
// element as the total line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    // A last line without a break runs to the end of the text; start then lands past the size and
    // the loop ends.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

struct ExportOutcome {
  bool ok = false;
  MailboxExportStats stats;
  std::string error;
};

// Every call starts with fresh stats and an empty error, so counts cannot carry over from one run
// to the next. A second run into the same destination still meets the files that the first one
// left there.
ExportOutcome Export(const fs::path& archive, const fs::path& destination,
                     const MailboxExportOptions& options) {
  ExportOutcome outcome;
  outcome.ok =
      ExportPstFileToMailbox(archive, destination, options, &outcome.stats, &outcome.error);
  return outcome;
}

// A flat value of 0 gives the MBOX tree under "Mail"; 1 puts the archive's folder directly in the
// destination, with one ".mbox" file per mail folder. Fields not set here keep their defaults,
// including the conflict rule, which renames.
MailboxExportOptions Options(MailboxExportFormat format, int flat) {
  MailboxExportOptions options;
  options.format = format;
  options.flatLayout = flat;
  return options;
}

// Every fixture exports its reference number of messages in all three layouts, each message
// readable by Python; the report's lines follow the fixed format.
TEST(MailboxExport, FixtureCountsInEveryLayout) {
  for (const auto& [name, expected] : ReferenceCounts()) {
    TestTempFolder temp;
    const std::string stem = PathStem(name);
    struct Layout {
      MailboxExportFormat format;
      int flat;
      const char* mode;
      fs::path output;
      fs::path report;
    };
    // The MBOX tree has its report at the destination root, beside "Mail"; the other two layouts
    // keep it inside the archive's own output folder. The three destinations are separate, so no
    // run meets another's files.
    const std::vector<Layout> layouts = {
        {MailboxExportFormat::Mbox, 0, "tree", temp.path() / "tree/Mail" / stem,
         temp.path() / "tree/export-report.txt"},
        {MailboxExportFormat::Mbox, 1, "tree", temp.path() / "flat" / stem,
         temp.path() / "flat" / stem / "export-report.txt"},
        {MailboxExportFormat::Eml, 0, "eml", temp.path() / "eml" / (stem + " (EML)"),
         temp.path() / "eml" / (stem + " (EML)") / "export-report.txt"},
    };
    for (const Layout& layout : layouts) {
      // Works back from the expected output to the destination to pass in. "tree/Mail/sample1"
      // goes up two levels to "tree", because the export adds "Mail" itself; "flat/sample1" goes
      // up one level to "flat".
      const fs::path destination = layout.output.parent_path().filename() == "Mail"
                                       ? layout.output.parent_path().parent_path()
                                       : layout.output.parent_path();
      const ExportOutcome outcome =
          Export(kFixtures / name, destination, Options(layout.format, layout.flat));
      SCOPED_TRACE(name + " " + layout.output.string());
      EXPECT_TRUE(outcome.ok) << outcome.error;
      EXPECT_EQ(outcome.stats.messages, expected);
      EXPECT_EQ(outcome.stats.failed, 0);
      // The messages are counted again from the written files, so a wrong count in the stats
      // cannot confirm itself.
      const std::string check = RunMailboxCheck({layout.mode, layout.output.string()});
      EXPECT_EQ(CheckValue(check, "messages"), expected) << check;
      EXPECT_EQ(CheckValue(check, "defects"), 0) << check;

      const std::vector<std::string> report = Lines(ReadFile(layout.report));
      // The shortest report has five lines: heading, source, blank, blank, total. Stopping here on
      // a shorter one keeps the fixed indexes below within the vector.
      ASSERT_GE(report.size(), 5u);
      EXPECT_EQ(report[1], "source: " + (kFixtures / name).string());
      EXPECT_EQ(report[2], "");
      // Folder lines lie between the three opening lines and the closing blank and total. With 7
      // lines, i takes 3 and 4; with 5 lines, the loop does not run.
      for (std::size_t i = 3; i + 2 < report.size(); ++i) {
        EXPECT_TRUE(IsFolderResultLine(report[i])) << report[i];
      }
      EXPECT_EQ(report[report.size() - 2], "");
      std::ostringstream total;
      total << "total: folders=" << outcome.stats.folders
            << " messages=" << outcome.stats.messages << " failed=0 skipped=0 bytes="
            << outcome.stats.bytes;
      // The total line follows the same rule as the folder lines: "other" appears only when it is
      // not zero. The comparison is exact, so a new field in the report has to be added here too.
      if (outcome.stats.other != 0) total << " other=" << outcome.stats.other;
      EXPECT_EQ(report.back(), total.str());
    }
  }
}

// The MBOX tree and the EML folders of one archive, file by file, and the report's folder
// lines (empty folders included) against golden listings.
TEST(MailboxExport, GoldenLayoutsOfUserArchive) {
  const fs::path data = fs::path(FNRY_SOURCE_DIR) / "tests/mail/export/data";
  TestTempFolder temp;
  MailboxExportOptions options = Options(MailboxExportFormat::Mbox, 0);
  options.skipEmptyFolders = false;
  ASSERT_TRUE(Export(kFixtures / "user1@test.lab.pst", temp.path() / "tree", options).ok);
  // The same options object is used again, so empty folders stay included in the EML run.
  options.format = MailboxExportFormat::Eml;
  ASSERT_TRUE(Export(kFixtures / "user1@test.lab.pst", temp.path() / "eml", options).ok);

  std::string tree = RunMailboxCheck({"tree", (temp.path() / "tree/Mail").string()});
  const std::vector<std::string> report =
      Lines(ReadFile(temp.path() / "tree/export-report.txt"));
  // The report's folder lines are joined to the file listing, so one golden file covers both. The
  // bounds leave out the source line, whose path depends on where the fixtures are.
  for (std::size_t i = 3; i + 2 < report.size(); ++i) tree += report[i] + "\n";
  EXPECT_EQ(tree, ReadFile(data / "user1_tree.golden"));
  EXPECT_EQ(RunMailboxCheck({"eml", (temp.path() / "eml").string()}),
            ReadFile(data / "user1_eml.golden"));
}

// Nested folders with messages at every depth, from an archive made by the project's own
// generator: the tree puts a folder's file and its ".sbd" folder side by side.
TEST(MailboxExport, NestedTreeFromGeneratedArchive) {
  const fs::path generator = fs::path(FNRY_BINARY_DIR) / "app/tools/archive-gen";
  if (!fs::exists(generator)) GTEST_SKIP() << "archive-gen is not built";
  TestTempFolder temp;
  const fs::path archive = temp.path() / "nested.pst";
  // The single quotes keep a path with spaces as one shell argument. The expected total follows
  // from these numbers: 2 root messages plus 4 folders of 3 messages make 14.
  const std::string command = "'" + generator.string() + "' --out '" + archive.string() +
                              "' --work '" + (temp.path() / "work").string() +
                              "' --folders 4 --depth 2 --messages-per-folder 3 --root-messages 2"
                              " --body-size 300 --attachments 1 --attachment-size 500 >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);

  ASSERT_TRUE(Export(archive, temp.path() / "tree", Options(MailboxExportFormat::Mbox, 0)).ok);
  // With depth 2, Folder 1 holds Folder 2 and Folder 3 holds Folder 4. Each parent is a file with
  // its own messages, and its children are in the ".sbd" folder of the same name.
  EXPECT_EQ(RunMailboxCheck({"tree", (temp.path() / "tree/Mail/nested").string()}),
            "file Top of Personal Folders 2\n"
            "file Top of Personal Folders.sbd/Folder 1 3\n"
            "file Top of Personal Folders.sbd/Folder 3 3\n"
            "file Top of Personal Folders.sbd/Folder 1.sbd/Folder 2 caf\xC3\xA9 3\n"
            "file Top of Personal Folders.sbd/Folder 3.sbd/Folder 4 3\n"
            "files 5\nmessages 14\ndefects 0\n");
  ASSERT_TRUE(Export(archive, temp.path() / "flat", Options(MailboxExportFormat::Mbox, 1)).ok);
  // The flat layout joins the folder path with "-". A child is listed before its parent because
  // "-" sorts before the "." of ".mbox".
  EXPECT_EQ(RunMailboxCheck({"tree", (temp.path() / "flat/nested").string()}),
            "file Top of Personal Folders-Folder 1-Folder 2 caf\xC3\xA9.mbox 3\n"
            "file Top of Personal Folders-Folder 1.mbox 3\n"
            "file Top of Personal Folders-Folder 3-Folder 4.mbox 3\n"
            "file Top of Personal Folders-Folder 3.mbox 3\n"
            "file Top of Personal Folders.mbox 2\n"
            "files 5\nmessages 14\ndefects 0\n");
  ASSERT_TRUE(Export(archive, temp.path() / "eml", Options(MailboxExportFormat::Eml, 0)).ok);
  const std::string eml = RunMailboxCheck({"eml", (temp.path() / "eml").string()});
  EXPECT_EQ(CheckValue(eml, "messages"), 14) << eml;
  EXPECT_EQ(CheckValue(eml, "defects"), 0) << eml;
}

// Embedded messages reach the output as message/rfc822 parts that parse, with the options'
// default hooks and nothing installed before the export.
TEST(MailboxExport, EmbeddedMessagesBecomeMessageParts) {
  // Each of these archives has one embedded message, so the expected count is 1 for all three,
  // even for the one that exports six messages.
  for (const char* name : {"msgInMsg.pst", "user1@test.lab.pst", "submessage.pst"}) {
    for (MailboxExportFormat format : {MailboxExportFormat::Mbox, MailboxExportFormat::Eml}) {
      const bool eml = format == MailboxExportFormat::Eml;
      SCOPED_TRACE(std::string(name) + (eml ? " eml" : " mbox"));
      TestTempFolder temp;
      const ExportOutcome outcome = Export(kFixtures / name, temp.path(), Options(format, 1));
      EXPECT_TRUE(outcome.ok) << outcome.error;
      EXPECT_EQ(outcome.stats.incomplete, 0);
      const std::string check =
          RunMailboxCheck({eml ? "eml" : "tree", temp.path().string(), "--embedded"});
      EXPECT_EQ(CheckValue(check, "embedded"), 1) << check;
      EXPECT_EQ(CheckValue(check, "defects"), 0) << check;
    }
  }
}

// A stop after the third message leaves three whole messages and says so in the report.
TEST(MailboxExport, CancelLeavesOnlyWholeMessages) {
  for (MailboxExportFormat format : {MailboxExportFormat::Mbox, MailboxExportFormat::Eml}) {
    TestTempFolder temp;
    // Declared inside the loop so that each format starts with an unset flag. The options hold
    // only its address, so it has to outlive the export call.
    std::atomic<bool> cancel{false};
    MailboxExportOptions options = Options(format, 1);
    options.cancel = &cancel;
    options.progressContext = &cancel;
    // The lambda captures nothing and reaches the flag through the context pointer. The cast must
    // name the exact type whose address was stored in progressContext. Once set at the third
    // message, the flag stays set.
    options.progress = [](void* context, int processed, int) {
      if (processed == 3) static_cast<std::atomic<bool>*>(context)->store(true);
    };
    const ExportOutcome outcome = Export(kFixtures / "user1@test.lab.pst", temp.path(), options);
    // A cancelled run still returns true; the cancellation shows in the message count and at the
    // end of the report.
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.stats.messages, 3);
    const bool eml = format == MailboxExportFormat::Eml;
    const fs::path output = temp.path() / (eml ? "user1@test.lab (EML)" : "user1@test.lab");
    const std::string check = RunMailboxCheck({eml ? "eml" : "tree", output.string()});
    EXPECT_EQ(CheckValue(check, "messages"), 3) << check;
    const std::string report = ReadFile(output / "export-report.txt");
    EXPECT_TRUE(report.ends_with(" (cancelled)\r\n")) << report;
  }
}

// Onto a full disk: the run fails, and every message it counts is in the output whole.
TEST(MailboxExport, FullDiskCountsOnlyWrittenMessages) {
  for (MailboxExportFormat format : {MailboxExportFormat::Mbox, MailboxExportFormat::Eml}) {
    // The smaller limit leaves no room even for the report, so its text is checked only with the
    // larger one.
    for (rlim_t limit : {rlim_t{64}, rlim_t{6000}}) {
      TestTempFolder temp;
      ExportOutcome outcome;
      {
        // The inner block ends the limit before the checker runs and the report is read. The
        // outcome is declared outside it so that the result is still there afterwards.
        FileSizeLimit full(limit);
        outcome = Export(kFixtures / "user1@test.lab.pst", temp.path(), Options(format, 0));
      }
      const bool eml = format == MailboxExportFormat::Eml;
      SCOPED_TRACE(std::string(eml ? "eml " : "mbox ") + std::to_string(limit));
      const fs::path output =
          eml ? temp.path() / "user1@test.lab (EML)" : temp.path() / "Mail/user1@test.lab";
      const std::string check = RunMailboxCheck({eml ? "eml" : "tree", output.string()});
      // Reading back exactly the counted number shows that a message cut off by the limit is
      // neither counted nor left in the output as an extra one. Together with the failed ones, the
      // count must reach the archive's six.
      EXPECT_EQ(CheckValue(check, "messages"), outcome.stats.messages) << check;
      EXPECT_EQ(outcome.stats.messages + outcome.stats.failed, 6);
      EXPECT_GT(outcome.stats.failed, 0);
      if (outcome.stats.messages == 0) {
        EXPECT_FALSE(outcome.ok);
        // The two formats fail at different points: the EML folders can still be made and only the
        // message files fail, while in MBOX the folder is itself the file that cannot be written.
        EXPECT_EQ(outcome.error, eml ? "no message could be exported"
                                     : "no folder could be written (see export-report.txt)");
      }
      // With room for the report, it names each mbox folder whose final write failed.
      if (!eml && limit > 64) {
        const std::string report = ReadFile(temp.path() / "export-report.txt");
        std::size_t failLines = 0;
        for (const std::string& line : Lines(report)) {
          if (!line.starts_with("FOLDER FAIL ")) continue;
          ++failLines;
          EXPECT_NE(line.find(" : write to the mbox file failed (errno "), std::string::npos)
              << line;
        }
        // Only one failing folder is required, since how many mailboxes hit the limit depends on
        // their sizes.
        EXPECT_GT(failLines, 0u) << report;
        // The space after the failed count matters: without it, "failed=3" would also match
        // "failed=31".
        EXPECT_NE(report.find("messages=" + std::to_string(outcome.stats.messages) +
                              " failed=" + std::to_string(outcome.stats.failed) + " "),
                  std::string::npos)
            << report;
      }
    }
  }
}

// When no folder's output can be made, the run fails and the report says why per folder.
TEST(MailboxExport, EveryFolderFailingEndsInError) {
  // These four folders hold all six messages of the archive, which is where the expected 4 failed
  // folders and 6 failed messages come from.
  const std::vector<std::string> folders = {"FolderWithSingleMessage",
                                            "FolderWithSingleUnreadMessage",
                                            "FolderWithMessagesWithAttachments",
                                            "FolderWithSampleMessages"};
  for (MailboxExportFormat format : {MailboxExportFormat::Mbox, MailboxExportFormat::Eml}) {
    const bool eml = format == MailboxExportFormat::Eml;
    SCOPED_TRACE(eml ? "eml" : "mbox");
    TestTempFolder temp;
    const fs::path root =
        eml ? temp.path() / "user1@test.lab (EML)" : temp.path() / "Mail/user1@test.lab";
    fs::create_directories(root);
    // A folder where the mbox file should go, a file where the EML folder should go.
    for (const std::string& folder : folders) {
      if (eml) WriteTestFile(root / folder, "in the way");
      else fs::create_directory(root / folder);
    }
    MailboxExportOptions options = Options(format, 0);
    // Overwrite is needed here. The default rule would give a taken name the suffix " (2)" and so
    // could get past the obstacle.
    options.conflictRule = MailboxConflictRule::Overwrite;
    const ExportOutcome outcome = Export(kFixtures / "user1@test.lab.pst", temp.path(), options);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "no folder could be written (see export-report.txt)");
    EXPECT_EQ(outcome.stats.messages, 0);
    // The messages of folders that could not be prepared are lost, and counted so.
    EXPECT_EQ(outcome.stats.failed, 6);
    EXPECT_EQ(outcome.stats.failedFolders, 4);
    const std::string report =
        ReadFile(eml ? root / "export-report.txt" : temp.path() / "export-report.txt");
    for (const std::string& folder : folders) {
      // The EML reason is matched to the end of its line; the MBOX one stops before the errno
      // number, so the test does not fix its value.
      const std::string reason = eml ? " : cannot create output folder\r\n"
                                     : " : cannot create the mbox file (errno ";
      EXPECT_NE(report.find(folder + reason), std::string::npos) << report;
    }
  }
}

// Rename keeps the first run's files, Append doubles them, Overwrite replaces them.
TEST(MailboxExport, ConflictRulesOnSecondRun) {
  TestTempFolder temp;
  const fs::path archive = kFixtures / "user1@test.lab.pst";
  const fs::path root = temp.path() / "Mail/user1@test.lab";
  // Counts from disk on each call and covers the whole tree, so files renamed to " (2)" are
  // included.
  auto messagesInTree = [&] {
    return CheckValue(RunMailboxCheck({"tree", root.string()}), "messages");
  };
  MailboxExportOptions options = Options(MailboxExportFormat::Mbox, 0);
  ASSERT_TRUE(Export(archive, temp.path(), options).ok);
  ASSERT_TRUE(Export(archive, temp.path(), options).ok);
  EXPECT_EQ(messagesInTree(), 12);  // the second run went to "<name> (2)" files
  options.conflictRule = MailboxConflictRule::Overwrite;
  ASSERT_TRUE(Export(archive, temp.path(), options).ok);
  // Overwrite replaces the files with the original names and leaves the " (2)" files alone: 6 + 6
  // is still 12.
  EXPECT_EQ(messagesInTree(), 12);
  options.conflictRule = MailboxConflictRule::Append;
  ASSERT_TRUE(Export(archive, temp.path(), options).ok);
  // Append adds six messages to the files with the original names, so they hold 12, and the " (2)"
  // files still hold 6. The steps build on each other, so changing their order changes the
  // expected totals.
  EXPECT_EQ(messagesInTree(), 18);
}

// Messages outside the date range are skipped; a run that writes nothing leaves no files.
TEST(MailboxExport, DateRangeSkipsAndLeavesNoEmptyFiles) {
  TestTempFolder temp;
  MailboxExportOptions options = Options(MailboxExportFormat::Mbox, 0);
  // A start this close to the top of the 64-bit range lies after every message in the archive, so
  // all six are skipped.
  options.dateFrom = 0xFFFFFFFFFFFFFF00ULL;
  const ExportOutcome outcome = Export(kFixtures / "user1@test.lab.pst", temp.path(), options);
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.stats.messages, 0);
  EXPECT_EQ(outcome.stats.skipped, 6);
  // is_empty throws when the path does not exist, so this line also requires that the archive's
  // folder was created.
  EXPECT_TRUE(fs::is_empty(temp.path() / "Mail/user1@test.lab"));
  const std::string report = ReadFile(temp.path() / "export-report.txt");
  // A folder whose messages were all skipped is reported as EMPTY. The leading line break ties the
  // match to the start of a line.
  EXPECT_NE(report.find("\r\nEMPTY"), std::string::npos) << report;
  EXPECT_EQ(report.find("\r\nOK   "), std::string::npos) << report;
}

// The skip switches leave their folders out of the report, but not their sub-folders.
TEST(MailboxExport, ExclusionSwitches) {
  auto reportOf = [](bool deleted, bool nonMail) {
    TestTempFolder temp;
    MailboxExportOptions options = Options(MailboxExportFormat::Mbox, 0);
    // Empty folders have to be listed here; otherwise a missing line could mean an empty folder
    // instead of an excluded one.
    options.skipEmptyFolders = false;
    options.excludeDeletedItems = deleted;
    options.excludeNonMailFolders = nonMail;
    // EXPECT is used because ASSERT needs a function that returns void, and this lambda returns
    // the report text.
    EXPECT_TRUE(Export(kFixtures / "user1@test.lab.pst", temp.path(), options).ok);
    return ReadFile(temp.path() / "export-report.txt");
  };
  const std::string top = "\\Top of Outlook data file\\";
  const std::string deletedOnly = reportOf(true, false);
  // The " :" after the name marks the end of the path. Without it, the line of the sub-folder
  // "Deleted Items\Contacts" would match as well.
  EXPECT_EQ(deletedOnly.find(top + "Deleted Items :"), std::string::npos) << deletedOnly;
  EXPECT_NE(deletedOnly.find(top + "Deleted Items\\Contacts :"), std::string::npos);
  EXPECT_NE(deletedOnly.find(top + "Outbox :"), std::string::npos);
  const std::string both = reportOf(true, true);
  EXPECT_EQ(both.find(top + "Deleted Items\\Contacts :"), std::string::npos) << both;
  EXPECT_EQ(both.find(top + "Outbox :"), std::string::npos);
  EXPECT_EQ(both.find(top + "Quick Step Settings :"), std::string::npos);
  // A mail folder that keeps its two messages shows that the switches did not simply empty the
  // report.
  EXPECT_NE(both.find(top + "FolderWithSampleMessages : ok=2"), std::string::npos);
}

// One selected folder lands directly in the output root under its own name.
TEST(MailboxExport, SelectedFolderNamedByItsLeaf) {
  PstArchive archive;
  std::string error;
  ASSERT_TRUE(archive.Open(kFixtures / "user1@test.lab.pst", error, true)) << error;
  std::string selected;
  // The selection works with full paths, so the path is taken from the opened archive instead of
  // being written out here. If several folders shared this name, the last one would be used.
  for (const PstFolderInfo& row : archive.folders) {
    if (row.name == "FolderWithSampleMessages") selected = row.path;
  }
  ASSERT_FALSE(selected.empty());
  TestTempFolder temp;
  MailboxExportOptions options = Options(MailboxExportFormat::Mbox, 0);
  options.folderPaths = {selected};
  MailboxExportStats stats;
  ASSERT_TRUE(ExportPstToMailbox(archive, temp.path(), options, &stats, &error)) << error;
  EXPECT_EQ(stats.messages, 2);
  EXPECT_EQ(stats.folders, 1);
  // The parent "Top of Outlook data file" does not appear in the output path, and no ".sbd" folder
  // is made for it.
  const fs::path file = temp.path() / "Mail/user1@test.lab/FolderWithSampleMessages";
  EXPECT_EQ(CheckValue(RunMailboxCheck({"mbox", file.string()}), "messages"), 2);
}

TEST(MailboxExport, RefusesUnusableInputs) {
  MailboxExportStats stats;
  // A leftover value put in on purpose: the zero expected below shows that the stats are reset
  // even when the call is refused at once.
  stats.messages = 7;
  std::string error;
  PstArchive closed;
  // Both inputs are unusable here, and the error names the output folder, so that check comes
  // first. The next call passes a valid folder and so reaches the check for an open archive.
  EXPECT_FALSE(ExportPstToMailbox(closed, "", MailboxExportOptions{}, &stats, &error));
  EXPECT_EQ(error, "output folder is empty");
  EXPECT_EQ(stats.messages, 0);
  TestTempFolder temp;
  EXPECT_FALSE(ExportPstToMailbox(closed, temp.path(), MailboxExportOptions{}, &stats, &error));
  EXPECT_EQ(error, "archive is not open");

  const ExportOutcome damaged = Export(kFixtures / "damaged/truncated-in-header.bin",
                                       temp.path(), MailboxExportOptions{});
  EXPECT_FALSE(damaged.ok);
  // The wording for a damaged archive is left open; the test only requires that some reason is
  // given.
  EXPECT_FALSE(damaged.error.empty());

  // A regular file already has the destination's name, so the directory cannot be created and the
  // run stops with that error.
  WriteTestFile(temp.path() / "blocked", "a file where the output folder should go");
  const ExportOutcome blocked =
      Export(kFixtures / "sample1.pst", temp.path() / "blocked", MailboxExportOptions{});
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.error, "cannot create the output folder");
}

}  // namespace
}  // namespace harrowin
