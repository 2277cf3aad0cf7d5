// The export with folder workers writes what the serial export writes, file for file; a stop
// in the middle leaves whole messages only; the callbacks reach the caller on its own thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "export_test_support.h"
#include "mail/export/archive_opens_ahead.h"
#include "mail/export/folder_prefetch.h"
#include "mail/export/mailbox_export.h"
#include "mail/reader/archive_log.h"
#include "mail/reader/pst_archive.h"
#include "testing/folder_tree.h"

namespace harrowin {
namespace {

namespace fs = std::filesystem;

// Folders of 700 messages: each goes to the workers in several stretches.
class ParallelExport : public GeneratedArchiveTest<ParallelExport> {
 protected:
  // The four folders of 700 messages alone give 2,800, and the 5 root messages push the count past
  // that, which is why the tests below can demand more than 2,800 messages and stop at the 1,000th
  // with plenty left to write.
  static void SetUpTestSuite() {
    Generate("fnry-parallel", "generated.pst",
             "--seed-number 3 --folders 4 --depth 2 --messages-per-folder 700 "
             "--root-messages 5 --body-size 600 --attachments 1 "
             "--attachment-size 3000");
  }
};

// What one run reports through its callback, and the flag that stops it. Make a new one for each
// run, on the thread that starts the export: `caller` is taken at construction, and `calls` would
// otherwise go on growing from the previous run.
struct Progress {
  std::thread::id caller = std::this_thread::get_id();
  std::vector<std::pair<int, int>> calls;
  // Plain fields, with no lock around them: the callback is expected on a single thread, and this
  // flag records a breach of that.
  bool elsewhere = false;
  int cancelAt = 0;
  // Atomic because the export holds a pointer to it while its workers run, and the callback sets
  // it in the middle of the run.
  std::atomic<bool> cancel{false};
};

// A plain function, so the state travels through the untyped context pointer, which must point to
// a Progress that outlives the export.
void Record(void* context, int processed, int total) {
  auto* progress = static_cast<Progress*>(context);
  if (std::this_thread::get_id() != progress->caller) progress->elsewhere = true;
  progress->calls.emplace_back(processed, total);
  // Compares for equality, so the stop depends on the count passing through the exact number: with
  // `cancelAt` 1000 the flag goes up in the call that reports 1000. Zero leaves the run
  // uncancelled.
  if (progress->cancelAt > 0 && processed == progress->cancelAt) progress->cancel = true;
}

struct RunResult {
  bool ok = false;
  MailboxExportStats stats;
  std::string error;
};

// `alreadyOpen`: the window's way, on an archive it opened (its workers open theirs when
// they start); else the file is opened here, and the workers' opens start beside that.
RunResult ExportWith(const fs::path& archive, const fs::path& destination, MailboxExportOptions options,
               int threads, Progress& progress, bool alreadyOpen = false) {
  // 1 gives the serial run, 0 leaves the number to the export, more asks for that many workers.
  // `options` is a copy, so a test can pass the same object to both of its runs without the
  // pointers of one leaking into the other.
  options.exportThreads = threads;
  options.progress = &Record;
  options.progressContext = &progress;
  options.cancel = &progress.cancel;
  RunResult run;
  if (!alreadyOpen) {
    run.ok = ExportPstFileToMailbox(archive, destination, options, &run.stats, &run.error);
    return run;
  }
  PstArchive open;
  // Both are set before Open. The tree from this archive is compared with one from a serial run
  // that opened the file itself, so both ways have to yield the same messages and folders.
  open.embeddedAsEml = true;
  open.buildRecoveredFolders = true;
  std::string error;
  if (!open.Open(archive, error, true)) {
    // The run ends with `ok` false and the counts at zero, the open error standing where the
    // export's own would.
    run.error = error;
    return run;
  }
  run.ok = ExportPstToMailbox(open, destination, options, &run.stats, &run.error);
  return run;
}

// The archive log's lines without their time stamps. "fnry_source" lines are left out: the
// process's first 20 message sources write one, whichever thread fills them first.
std::vector<std::string> LogLines(const fs::path& log) {
  std::vector<std::string> lines;
  const std::string text = ReadFile(log);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline is kept: `end` becomes the text size, and `start` then lands
    // one past it, which ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // The stamp ends at the first double space; later ones belong to the event. A line without any
    // is kept whole, so an unexpected line shows up as a difference rather than vanishing.
    const std::size_t stamp = line.find("  ");
    const std::string event = stamp == std::string::npos ? line : line.substr(stamp + 2);
    if (!event.starts_with("fnry_source ")) lines.push_back(event);
    start = end + 1;
  }
  return lines;
}

TEST_F(ParallelExport, SameFilesAsTheSerialRun) {
  struct Case {
    const char* name;
    MailboxExportFormat format;
    int flat;
    int threads;
    bool alreadyOpen = false;
  };
  const Case cases[] = {
      {"mbox tree, 2 workers", MailboxExportFormat::Mbox, 0, 2},
      {"mbox tree, the cores", MailboxExportFormat::Mbox, 0, 0},
      {"flat mbox, 8 workers", MailboxExportFormat::Mbox, 1, 8},
      {"eml, 4 workers", MailboxExportFormat::Eml, 0, 4},
      {"mbox tree, 3 workers, archive already open", MailboxExportFormat::Mbox, 0, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTempFolder temp;
    MailboxExportOptions options;
    options.format = c.format;
    options.flatLayout = c.flat;
    Progress serialProgress;
    Progress parallelProgress;
    // The log path holds for the whole process, so it is switched before each run to keep the two
    // logs apart.
    SetArchiveLogPathForTesting(temp.path() / "serial.log");
    const RunResult serial = ExportWith(archive_, temp.path() / "serial", options, 1, serialProgress);
    SetArchiveLogPathForTesting(temp.path() / "parallel.log");
    const RunResult parallel = ExportWith(archive_, temp.path() / "parallel", options, c.threads,
                                          parallelProgress, c.alreadyOpen);
    // Cleared before the assertions, since a failing ASSERT leaves the test at once and the
    // temporary folder that holds the logs goes with it.
    SetArchiveLogPathForTesting({});
    const std::vector<std::string> serialLog = LogLines(temp.path() / "serial.log");
    // Two empty logs would compare equal; this makes sure the next comparison has something to
    // compare.
    EXPECT_GT(serialLog.size(), 2800u);
    // The vectors are compared in order, so workers must not only log the same events but have
    // them written in the serial sequence.
    EXPECT_EQ(LogLines(temp.path() / "parallel.log"), serialLog);
    ASSERT_TRUE(serial.ok) << serial.error;
    ASSERT_TRUE(parallel.ok) << parallel.error;
    EXPECT_GT(serial.stats.messages, 2800);
    EXPECT_EQ(parallel.stats.messages, serial.stats.messages);
    EXPECT_EQ(parallel.stats.failed, serial.stats.failed);
    EXPECT_EQ(parallel.stats.folders, serial.stats.folders);
    EXPECT_EQ(parallel.stats.bytes, serial.stats.bytes);
    const auto serialFiles = fnrytest::ReadFolderTree(temp.path() / "serial");
    // DifferingFiles names the files that differ, so a failure prints which ones; an empty list
    // means the trees match.
    EXPECT_EQ(fnrytest::DifferingFiles(serialFiles,
                                       fnrytest::ReadFolderTree(temp.path() / "parallel")),
              std::vector<std::string>{});
    // The caller sees the same progress, on its own thread.
    EXPECT_EQ(parallelProgress.calls, serialProgress.calls);
    EXPECT_FALSE(parallelProgress.elsewhere);
  }
}

// Damaged and ordinary fixtures: the same files, counts, report and archive log lines with
// workers as without.
TEST(ParallelExportFixtures, SameFilesAndCountsAsTheSerialRun) {
  std::vector<fs::path> archives;
  // The directory iterator does not descend, so the damaged archives need their own entry. Its
  // order is unspecified, which does no harm: each archive is compared with itself.
  for (const char* folder : {"pst", "pst/damaged"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(FNRY_FIXTURES_DIR) / folder)) {
      if (entry.is_regular_file()) archives.push_back(entry.path());
    }
  }
  std::size_t logLines = 0;  // archives that cannot be opened log nothing
  for (const fs::path& archive : archives) {
    for (MailboxExportFormat format : {MailboxExportFormat::Mbox, MailboxExportFormat::Eml}) {
      SCOPED_TRACE(archive.filename().string() +
                   (format == MailboxExportFormat::Eml ? " eml" : " mbox"));
      TestTempFolder temp;
      MailboxExportOptions options;
      options.format = format;
      Progress serialProgress;
      Progress parallelProgress;
      SetArchiveLogPathForTesting(temp.path() / "serial.log");
      const RunResult serial = ExportWith(archive, temp.path() / "a", options, 1, serialProgress);
      SetArchiveLogPathForTesting(temp.path() / "parallel.log");
      const RunResult parallel = ExportWith(archive, temp.path() / "b", options, 4, parallelProgress);
      SetArchiveLogPathForTesting({});
      const std::vector<std::string> serialLog = LogLines(temp.path() / "serial.log");
      EXPECT_EQ(LogLines(temp.path() / "parallel.log"), serialLog);
      logLines += serialLog.size();
      // Compared, not required to be true: an archive that fails in the serial run has to fail
      // with workers too, and with the same error text.
      EXPECT_EQ(parallel.ok, serial.ok);
      EXPECT_EQ(parallel.error, serial.error);
      EXPECT_EQ(parallel.stats.messages, serial.stats.messages);
      EXPECT_EQ(parallel.stats.failed, serial.stats.failed);
      EXPECT_EQ(parallel.stats.other, serial.stats.other);
      EXPECT_EQ(parallel.stats.incomplete, serial.stats.incomplete);
      EXPECT_EQ(parallel.stats.failedFolders, serial.stats.failedFolders);
      EXPECT_EQ(fnrytest::DifferingFiles(fnrytest::ReadFolderTree(temp.path() / "a"),
                                         fnrytest::ReadFolderTree(temp.path() / "b")),
                std::vector<std::string>{});
    }
  }
  // Summed over the whole loop because single archives may log nothing; it keeps the log
  // comparison from passing on empty logs throughout.
  EXPECT_GT(logLines, 50u);
}

// Stopped at the 1,000th message: every mbox file is the serial file cut after a whole
// message, every EML file is the serial one, and the report says the run was stopped.
TEST_F(ParallelExport, StopInTheMiddleLeavesWholeMessages) {
  for (MailboxExportFormat format : {MailboxExportFormat::Mbox, MailboxExportFormat::Eml}) {
    const bool eml = format == MailboxExportFormat::Eml;
    SCOPED_TRACE(eml ? "eml" : "mbox");
    TestTempFolder temp;
    MailboxExportOptions options;
    options.format = format;
    options.flatLayout = 1;
    Progress serialProgress;
    // A full serial run first, as the reference that the stopped tree is measured against below.
    ASSERT_TRUE(ExportWith(archive_, temp.path() / "serial", options, 1, serialProgress).ok);
    Progress progress;
    progress.cancelAt = 1000;
    const RunResult stopped = ExportWith(archive_, temp.path() / "stopped", options, 8, progress);
    // A cancelled run still counts as a success; the stop shows in the message count and in the
    // report.
    EXPECT_TRUE(stopped.ok) << stopped.error;
    // Exactly 1,000, although eight workers read ahead: what they have prepared beyond the stop
    // must be neither written nor counted.
    EXPECT_EQ(stopped.stats.messages, 1000);
    EXPECT_FALSE(progress.elsewhere);

    const fs::path output = temp.path() / "stopped" / (eml ? "generated (EML)" : "generated");
    const std::string check = RunMailboxCheck({eml ? "eml" : "tree", output.string()});
    // The newline is part of the match, so that "messages 10000" would not pass for 1000.
    EXPECT_NE(check.find("messages 1000\n"), std::string::npos) << check;
    EXPECT_NE(check.find("defects 0\n"), std::string::npos) << check;
    const std::string report = ReadFile(output / "export-report.txt");
    EXPECT_TRUE(report.ends_with(" (cancelled)\r\n")) << report;

    const auto whole = fnrytest::ReadFolderTree(temp.path() / "serial");
    for (const auto& [name, bytes] : fnrytest::ReadFolderTree(temp.path() / "stopped")) {
      // The report differs by design, as the stopped one ends in "(cancelled)".
      if (name.ends_with("export-report.txt")) continue;
      const auto serial = whole.find(name);
      // ASSERT rather than EXPECT, because the iterator is dereferenced next.
      ASSERT_NE(serial, whole.end()) << name;
      if (eml) {
        EXPECT_EQ(bytes, serial->second) << name;
      } else {
        // A cut after a whole message: the next serial byte starts a "From " line.
        EXPECT_TRUE(serial->second.starts_with(bytes)) << name;
        // Equal sizes mean the folder was finished before the stop. Otherwise, with a stopped file
        // of 5,000 bytes, the serial bytes 5,000 to 5,004 must read "From ". A file cut in the
        // middle of a message would be a valid prefix too, so the prefix check alone would miss
        // it.
        EXPECT_TRUE(bytes.size() == serial->second.size() ||
                    serial->second.compare(bytes.size(), 5, "From ") == 0)
            << name;
      }
    }
  }
}

// A worker that fails around its walk (here as it starts its second unit), before it queued
// that unit's end: the caller gets the unit's end with the failure instead of waiting for it.
TEST_F(ParallelExport, AWorkerFailingBeforeTheEndOfItsUnitEndsTheUnit) {
  PstArchive archive;
  std::string error;
  ASSERT_TRUE(archive.Open(archive_, error, true)) << error;
  // Ends as the last folder with at least 700 messages; -1 means none was found. A folder this
  // large is needed for the second unit to have messages left after the first 300.
  int row = -1;
  for (const PstFolderInfo& folder : archive.folders) {
    if (archive.GetMessageCount(folder.index) >= 700) row = folder.index;
  }
  ASSERT_GE(row, 0);
  FolderPrefetchSetup setup;
  setup.archivePath = archive_;
  for (const PstFolderInfo& folder : archive.folders) setup.tablePaths.push_back(folder.path);
  // Row, first message, count: messages 0 to 299, then from 300 to the folder's end, which
  // INT32_MAX stands for.
  setup.units = {{row, 0, 300}, {row, 300, INT32_MAX}};
  setup.workers = 2;
  std::atomic<bool> failed{false};
  // Runs on a worker as it takes up a unit. `failed` is declared before `prefetch` and so
  // destroyed after it, which keeps the captured reference valid while workers live.
  setup.unitStarting = [&failed](std::size_t unit) {
    if (unit != 1) return;
    failed = true;
    throw std::bad_alloc();
  };
  FolderPrefetch prefetch(std::move(setup));
  // Waits up to 3,000 times 10 ms, 30 seconds, so a hook that is not reached fails the test
  // instead of hanging it.
  for (int i = 0; i < 3000 && !failed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(failed);
  // The first unit's messages are of no interest here, so it is given up rather than read to its
  // end.
  if (prefetch.Claimed(0)) prefetch.Abandon(0);
  // The worker took the unit before it failed, so it must count as claimed; the caller then reads
  // it like any other unit and learns of the failure from its end.
  ASSERT_TRUE(prefetch.Claimed(1));
  PrefetchedMessage message = prefetch.Next(1);
  while (message.kind != PrefetchedMessage::Kind::End) message = prefetch.Next(1);
  EXPECT_FALSE(message.walked);
  // The text after the prefix is the exception's own what().
  EXPECT_EQ(message.walkError, "export stopped: std::bad_alloc");
}

TEST_F(ParallelExport, OpensAheadAreTakenOnceAndClosedWhenNotNeeded) {
  PstArchive first;
  std::string error;
  ASSERT_TRUE(first.Open(archive_, error, true)) << error;  // loads libpff on this thread
  ArchiveOpensAhead opens(archive_, 3);
  ASSERT_EQ(opens.count(), 3);
  const std::unique_ptr<PstArchive> taken = opens.Take(0);
  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(taken->isOpen);
  EXPECT_EQ(taken->folders.size(), first.folders.size());
  // Taking hands over ownership, so a second request for the same slot gets null.
  EXPECT_EQ(opens.Take(0), nullptr);
  // Gives up slots 1 and 2, which then answer like a slot already taken. Indexes outside the
  // range, 3 and -1, also give null.
  opens.CloseFrom(1);
  EXPECT_EQ(opens.Take(1), nullptr);
  EXPECT_EQ(opens.Take(2), nullptr);
  EXPECT_EQ(opens.Take(3), nullptr);
  EXPECT_EQ(opens.Take(-1), nullptr);

  ArchiveOpensAhead missing(archive_.parent_path() / "missing.pst", 1);
  const std::unique_ptr<PstArchive> failed = missing.Take(0);
  // A failed open is not null: the caller receives an archive object whose `isOpen` is false, so
  // it has to check both.
  ASSERT_NE(failed, nullptr);
  EXPECT_FALSE(failed->isOpen);
}

TEST(SplitIntoUnits, SmallUnitsAtTheStartAndTheEndOfTheRun) {
  using Unit = FolderPrefetchSetup::Unit;
  // As a count it means "to the folder's end", which makes the last unit of a folder independent
  // of the exact message count.
  constexpr int kEnd = INT32_MAX;
  // Order matters as well as content: units are compared position by position, after the sizes.
  const auto same = [](const std::vector<Unit>& a, const std::vector<Unit>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].row != b[i].row || a[i].first != b[i].first || a[i].count != b[i].count) return false;
    }
    return true;
  };
  struct Case {
    const char* name;
    std::vector<int> rows;
    std::vector<int> counts;
    int workers;
    std::vector<Unit> expected;
  };
  // In the third case the 300 messages of row 1 give four units of 64 (256 messages) and a last
  // one for the remaining 44. Row 2 starts past the small units at the run's start, so it begins
  // with 256s, and its last unit holds 20. In the fourth, 4 x 64 and 4 x 256 reach message 1,280;
  // the remaining 320 go in 64s again, so that the workers finish close together.
  const Case cases[] = {
      {"empty and uncounted folders are one unit each", {3, 4}, {0, -1}, 4, {{3, 0, kEnd}, {4, 0, kEnd}}},
      {"a small run is all edge", {1}, {150}, 4, {{1, 0, 64}, {1, 64, 64}, {1, 128, kEnd}}},
      {"the middle goes in 256s; a folder's last unit runs to its end",
       {1, 2},
       {300, 1300},
       1,
       {{1, 0, 64}, {1, 64, 64}, {1, 128, 64}, {1, 192, 64}, {1, 256, kEnd},
        {2, 0, 256}, {2, 256, 256}, {2, 512, 256}, {2, 768, 256}, {2, 1024, 256},
        {2, 1280, kEnd}}},
      {"the end edge grows with the workers",
       {1},
       {1600},
       2,
       {{1, 0, 64}, {1, 64, 64}, {1, 128, 64}, {1, 192, 64}, {1, 256, 256}, {1, 512, 256},
        {1, 768, 256}, {1, 1024, 256}, {1, 1280, 64}, {1, 1344, 64}, {1, 1408, 64},
        {1, 1472, 64}, {1, 1536, kEnd}}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same(SplitIntoUnits(c.rows, c.counts, c.workers), c.expected)) << c.name;
  }
}

TEST(ExportWorkerCount, CoresFoldersAndMemoryBoundIt) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  struct Case {
    int requested;
    std::size_t units;
    unsigned cores;
    std::uint64_t perWorker;
    std::uint64_t physical;
    int expected;
  };
  // Zero for the memory figures means they are unknown and sets no bound, as the rows that still
  // reach 8 show. Where they are given, the bound is a quarter of physical memory divided by the
  // need per worker: 4 GiB / 1 GiB = 4, while 4 GiB / 8 GiB rounds down to 0 and is raised to 1.
  const Case cases[] = {
      {1, 40, 16, 0, 0, 1},                  // serial asked for
      {0, 40, 16, 0, 0, 8},                  // the cores, at most 8
      {0, 40, 2, 0, 0, 2},                   // fewer cores
      {8, 40, 16, 0, 0, 8},                  // eight asked for
      {12, 40, 16, 0, 0, 8},                 // more asked than the cap
      {0, 3, 16, 0, 0, 3},                   // fewer units than workers
      {8, 40, 16, kGiB, 16 * kGiB, 4},       // a quarter of 16 GiB holds four of eight
      {0, 40, 16, 8 * kGiB, 16 * kGiB, 1},   // not even one fits: still one
      {0, 0, 0, 0, 0, 1},                    // nothing known
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExportWorkerCount(c.requested, c.units, c.cores, c.perWorker, c.physical),
              c.expected)
        << c.requested << " " << c.units << " " << c.cores;
  }
}

}  // namespace
}  // namespace harrowin
