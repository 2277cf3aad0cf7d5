// Folder workers of a parallel mailbox export: each opens the archive file again (its own
// libpff file object), takes stretches of folders (units) in table order, walks them and
// builds every message's text; the calling thread takes the results unit by unit, in order,
// and does all counting, progress, writing and logging, so the output is a serial run's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mail/export/archive_opens_ahead.h"
#include "mail/export/mime/mime_message_builder.h"
#include "mail/reader/archive_hooks.h"
#include "mail/reader/pst_archive.h"
#include "mail/reader/pst_eml_source.h"

namespace harrowin {

// One message of a walk as a worker saw it, or the end of the folder.
struct PrefetchedMessage {
  // Deferred: a message with attachments that are read in pieces; the worker holds no text
  // of it, and the caller reads and writes it itself at its turn.
  enum class Kind { Skipped, Built, BuildFailed, Deferred, End };
  Kind kind = Kind::End;
  std::uint64_t date = 0;       // the row's date, for the caller's filter
  std::string text;             // Built: the message text
  std::string subject;          // Built: the source's subject, for EML names
  std::uint32_t flags = 0;      // Built: the source's flags
  std::uint64_t timestamp = 0;  // Built: the mbox separator time
  std::vector<std::pair<std::string, std::uint64_t>> leftOut;  // Built: too-large attachments
  int position = -1;            // the message's position in its folder
  std::vector<std::string> logLines;  // archive log lines written meanwhile, in order
  // Positions the walk passed since the previous message: unreadable ones and non-mail items.
  int unopened = 0;
  int other = 0;
  // End only:
  bool walked = true;
  std::string walkError;
  int maker = -1;  // the worker that made it, to which it goes back
};

// The attachments of a source that were left out as too large, by name and size, for the
// report.
std::vector<std::pair<std::string, std::uint64_t>> TooLargeAttachments(const PstEmlSource& source);

struct FolderPrefetchSetup {
  std::filesystem::path archivePath;
  bool embeddedAsEml = false;
  ArchiveHooks hooks;  // the caller's archive's, for the same embedded and recovered messages
  bool repairMode = false;
  bool inlineAttachmentsOnly = false;
  std::uint64_t streamAttachmentsFrom = 0;
  std::vector<std::string> tablePaths;  // the caller's folder table, to check each open against
  // The units to walk, in export order: a folder row and a stretch of its positions.
  struct Unit {
    int row = 0;
    int first = 0;
    int count = 0;  // INT32_MAX: to the folder's end
  };
  std::vector<Unit> units;
  MimeBuildOptions buildOptions;
  std::uint64_t dateFrom = 0;
  std::uint64_t dateTo = 0;
  int workers = 1;
  std::size_t queueBytes = 32u << 20;  // per folder, before its worker waits
  // Opens of the archive started earlier: worker i takes open i; the others open it here.
  ArchiveOpensAhead* opensAhead = nullptr;
  // Tests: runs on a worker as it starts a unit, after claiming it.
  std::function<void(std::size_t unit)> unitStarting;
};

// The units for folders of `counts[i]` messages, in export order: stretches of 256 messages,
// but of 64 where they start in the run's first 256 messages, so that the caller starts
// writing soon, or in its last 256 messages per worker, so that the workers end close
// together. A folder's last unit runs to the folder's end; a folder of no messages (or an
// unknown count) is one unit.
std::vector<FolderPrefetchSetup::Unit> SplitIntoUnits(const std::vector<int>& rows,
                                                      const std::vector<int>& counts, int workers);

// The number of workers for `requested` (0: the cores, at most 8; asked for, at most 8), the
// number of folders and the memory a worker may need (`perWorkerBytes`): all workers together
// stay within a quarter of `physicalBytes`. At least 1.
int ExportWorkerCount(int requested, std::size_t folders, unsigned cores,
                      std::uint64_t perWorkerBytes, std::uint64_t physicalBytes);

class FolderPrefetch {
 public:
  explicit FolderPrefetch(FolderPrefetchSetup setup);
  ~FolderPrefetch();  // stops and joins the workers
  FolderPrefetch(const FolderPrefetch&) = delete;
  FolderPrefetch& operator=(const FolderPrefetch&) = delete;

  // For the unit at `position`: true when a worker walks it; false when the caller must walk
  // it itself (no worker took it yet, or none could open the archive). After false the unit
  // is the caller's and no worker touches it.
  bool Claimed(std::size_t position);
  // The next message of a claimed unit, waiting for its worker; the last one is End.
  PrefetchedMessage Next(std::size_t position);
  // The caller takes no more of this unit (a failed write, a stop): its worker skips the rest.
  void Abandon(std::size_t position);
  // The stretch of the unit at `position`, for a caller that walks it itself.
  WalkRange Range(std::size_t position) const;
  int workers() const { return setup_.workers; }
  // Stops every worker at its next message (a cancelled run).
  void Stop();
  // A message the caller is done with goes back to the worker that made it, which frees it or
  // builds the next message into its buffers: a block freed on another thread than the one
  // that made it takes the maker's allocator lock, against the maker's own work.
  void GiveBack(PrefetchedMessage message);

 private:
  struct Folder {
    std::atomic<int> owner{0};  // 0 free, 1 a worker, 2 the caller
    std::deque<PrefetchedMessage> queue;
    std::size_t bytes = 0;
    std::atomic<bool> abandoned{false};  // set under mutex_; the worker's walk reads it without
    // Its worker failed before queuing the unit's End (mutex_): the caller ends it with this.
    const char* lostReason = nullptr;
  };
  // The messages given back to one worker.
  struct Returns {
    std::mutex mutex;
    std::vector<PrefetchedMessage> given;  // by the caller (mutex)
    std::vector<PrefetchedMessage> spare;  // the worker's own, to fill again
    bool ended = false;  // the worker takes no more (mutex): what comes is freed at once
  };
  void Work(int worker);
  void WorkOn(int worker);
  void Push(std::size_t position, PrefetchedMessage message);
  // The caller waiting on `folder` can go on: a batch of messages, or the end, is queued.
  static bool WorthWaking(const Folder& folder);
  void MarkLost(std::size_t position, const char* reason);
  void WalkOne(PstArchive& archive, std::size_t position, int worker,
               std::vector<std::string>& lines);
  PrefetchedMessage Fresh(int worker);
  PrefetchedMessage Textless(int worker);
  std::size_t Budget() const;

  FolderPrefetchSetup setup_;
  std::vector<std::unique_ptr<Folder>> folders_;  // by unit
  std::mutex mutex_;
  // Each side is woken only when it can move: the caller when its unit got a batch, the
  // workers when the queued texts fell well below the budget, a queue ran empty, the caller
  // moved to another unit, or the run stopped.
  std::condition_variable ready_;
  std::condition_variable room_;
  bool callerWaiting_ = false;  // guarded by mutex_
  int workersWaiting_ = 0;      // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> cursor_{0};
  std::size_t consuming_ = 0;  // the position the caller waits on (guarded by mutex_)
  std::size_t pending_ = 0;    // bytes of text waiting in all queues (guarded by mutex_)
  std::vector<std::unique_ptr<Returns>> returns_;  // by worker
  std::vector<std::thread> threads_;
};

}  // namespace harrowin
