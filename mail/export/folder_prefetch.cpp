// Folder workers of a parallel mailbox export.
#include "mail/export/folder_prefetch.h"

#include <algorithm>
#include <new>
#include <utility>

#include "mail/export/export_folder_rules.h"
#include "mail/reader/archive_log.h"
#include "mail/reader/pst_archive.h"
#include "mail/reader/pst_eml_source.h"
#include "mail/reader/pst_message_info.h"
#include "mail/reader/zelq_msg_action.h"

namespace harrowin {

std::vector<std::pair<std::string, std::uint64_t>> TooLargeAttachments(const PstEmlSource& source) {
  std::vector<std::pair<std::string, std::uint64_t>> leftOut;
  for (const ZelqAttachment& attachment : source.attachments) {
    if (attachment.tooLarge) leftOut.emplace_back(attachment.name, attachment.size);
  }
  return leftOut;
}

std::vector<FolderPrefetchSetup::Unit> SplitIntoUnits(const std::vector<int>& rows,
                                                      const std::vector<int>& counts, int workers) {
  constexpr int kUnitMessages = 256;
  constexpr int kEdgeUnitMessages = 64;
  std::uint64_t total = 0;
  for (const int count : counts) total += static_cast<std::uint64_t>(std::max(count, 0));
  const std::uint64_t startEdge = kUnitMessages;
  const std::uint64_t endEdge = static_cast<std::uint64_t>(std::max(workers, 1)) * kUnitMessages;
  std::vector<FolderPrefetchSetup::Unit> units;
  std::uint64_t before = 0;  // messages of the run before the folder
  for (std::size_t i = 0; i < rows.size() && i < counts.size(); ++i) {
    const int count = std::max(counts[i], 0);
    int first = 0;
    do {
      const std::uint64_t at = before + static_cast<std::uint64_t>(first);
      const bool edge = at < startEdge || at + endEdge >= total;
      const int size = edge ? kEdgeUnitMessages : kUnitMessages;
      const bool last = first + size >= count;
      units.push_back({rows[i], first, last ? INT32_MAX : size});
      first += size;
    } while (first < count);
    before += static_cast<std::uint64_t>(count);
  }
  return units;
}

int ExportWorkerCount(int requested, std::size_t folders, unsigned cores,
                      std::uint64_t perWorkerBytes, std::uint64_t physicalBytes) {
  // Each worker makes every message a little dearer (shared caches and memory) and holds its
  // own open of the archive: past eight that no longer paid on the archives measured.
  constexpr int kMaxWorkers = 8;
  int workers = requested > 0 ? std::min(requested, kMaxWorkers)
                              : std::min(static_cast<int>(std::max(1u, cores)), kMaxWorkers);
  workers = std::min<std::uint64_t>(workers, std::max<std::size_t>(1, folders));
  if (perWorkerBytes > 0 && physicalBytes > 0) {
    const std::uint64_t affordable = physicalBytes / 4 / perWorkerBytes;
    workers = static_cast<int>(std::min<std::uint64_t>(workers, std::max<std::uint64_t>(1, affordable)));
  }
  return std::max(1, workers);
}

FolderPrefetch::FolderPrefetch(FolderPrefetchSetup setup) : setup_(std::move(setup)) {
  folders_.reserve(setup_.units.size());
  for (std::size_t i = 0; i < setup_.units.size(); ++i) folders_.push_back(std::make_unique<Folder>());
  for (int i = 0; i < setup_.workers; ++i) returns_.push_back(std::make_unique<Returns>());
  for (int i = 0; i < setup_.workers; ++i) threads_.emplace_back([this, i] { Work(i); });
}

FolderPrefetch::~FolderPrefetch() {
  Stop();
  for (std::thread& thread : threads_) thread.join();
}

WalkRange FolderPrefetch::Range(std::size_t position) const {
  return WalkRange{setup_.units[position].first, setup_.units[position].count};
}

void FolderPrefetch::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  room_.notify_all();
}

bool FolderPrefetch::Claimed(std::size_t position) {
  int expected = 0;
  return !folders_[position]->owner.compare_exchange_strong(expected, 2);
}

std::size_t FolderPrefetch::Budget() const {
  return setup_.queueBytes * static_cast<std::size_t>(std::max(1, setup_.workers));
}

PrefetchedMessage FolderPrefetch::Next(std::size_t position) {
  std::unique_lock<std::mutex> lock(mutex_);
  Folder& folder = *folders_[position];
  if (consuming_ != position) {
    consuming_ = position;
    // This unit's worker may now go past the budget.
    if (workersWaiting_ > 0) room_.notify_all();
  }
  if (folder.queue.empty() && folder.lostReason == nullptr) {
    // Asleep until a batch is queued: a wake per message costs more than the message.
    callerWaiting_ = true;
    ready_.wait(lock, [&] { return WorthWaking(folder); });
    callerWaiting_ = false;
  }
  if (folder.queue.empty()) {
    PrefetchedMessage end;
    end.kind = PrefetchedMessage::Kind::End;
    end.walked = false;
    end.walkError = folder.lostReason;
    return end;
  }
  PrefetchedMessage message = std::move(folder.queue.front());
  folder.queue.pop_front();
  folder.bytes -= message.text.size();
  pending_ -= message.text.size();
  // Waiting workers go on once a quarter of the budget is free again, not after every text.
  const std::size_t budget = Budget();
  if (workersWaiting_ > 0 && (folder.queue.empty() || pending_ <= budget - budget / 4)) {
    room_.notify_all();
  }
  return message;
}

void FolderPrefetch::Abandon(std::size_t position) {
  std::lock_guard<std::mutex> lock(mutex_);
  Folder& folder = *folders_[position];
  folder.abandoned = true;
  pending_ -= folder.bytes;
  folder.bytes = 0;
  folder.queue.clear();
  if (workersWaiting_ > 0) room_.notify_all();
}

void FolderPrefetch::GiveBack(PrefetchedMessage message) {
  if (message.maker < 0 || static_cast<std::size_t>(message.maker) >= returns_.size()) return;
  Returns& returns = *returns_[static_cast<std::size_t>(message.maker)];
  std::lock_guard<std::mutex> lock(returns.mutex);
  if (!returns.ended) returns.given.push_back(std::move(message));
}

// A message that will carry no text takes no spare buffer: the queue's budget counts texts,
// and a large buffer riding on it would go uncounted.
PrefetchedMessage FolderPrefetch::Textless(int worker) {
  PrefetchedMessage message;
  message.maker = worker;
  return message;
}

// A message to fill: one given back (its text and line list keep their buffers), or a new one.
// What is not kept is freed here, on the thread that made it.
PrefetchedMessage FolderPrefetch::Fresh(int worker) {
  constexpr std::size_t kSparesKept = 16;
  constexpr std::size_t kLargestKept = 4u << 20;
  Returns& returns = *returns_[static_cast<std::size_t>(worker)];
  if (returns.spare.empty()) {
    {
      std::lock_guard<std::mutex> lock(returns.mutex);
      returns.spare.swap(returns.given);
    }
    while (returns.spare.size() > kSparesKept) returns.spare.pop_back();
  }
  PrefetchedMessage message;
  while (!returns.spare.empty()) {
    PrefetchedMessage used = std::move(returns.spare.back());
    returns.spare.pop_back();
    if (used.text.capacity() > kLargestKept) continue;
    message.text = std::move(used.text);
    message.text.clear();
    message.logLines = std::move(used.logLines);
    message.logLines.clear();
    break;
  }
  message.maker = worker;
  return message;
}

bool FolderPrefetch::WorthWaking(const Folder& folder) {
  constexpr std::size_t kBatchMessages = 16;
  constexpr std::size_t kBatchBytes = 512u << 10;
  if (folder.lostReason != nullptr) return true;
  if (folder.queue.empty()) return false;
  return folder.queue.size() >= kBatchMessages || folder.bytes >= kBatchBytes ||
         folder.queue.back().kind == PrefetchedMessage::Kind::End;
}

void FolderPrefetch::MarkLost(std::size_t position, const char* reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  Folder& folder = *folders_[position];
  const bool ended = !folder.queue.empty() && folder.queue.back().kind == PrefetchedMessage::Kind::End;
  if (ended || folder.abandoned) return;
  folder.lostReason = reason;
  if (callerWaiting_ && position == consuming_) ready_.notify_one();
}

// Waits while the texts waiting in all queues exceed the budget, except for the folder the
// caller is taking and for an empty queue (so that every folder can always move on).
void FolderPrefetch::Push(std::size_t position, PrefetchedMessage message) {
  std::unique_lock<std::mutex> lock(mutex_);
  Folder& folder = *folders_[position];
  const std::size_t size = message.text.size();
  const auto goesOn = [&] {
    return stop_ || folder.abandoned || folder.queue.empty() || position == consuming_ ||
           pending_ + size <= Budget();
  };
  if (!goesOn()) {
    ++workersWaiting_;
    room_.wait(lock, goesOn);
    --workersWaiting_;
  }
  if (folder.abandoned || (stop_ && message.kind != PrefetchedMessage::Kind::End)) return;
  folder.bytes += size;
  pending_ += size;
  folder.queue.push_back(std::move(message));
  if (callerWaiting_ && position == consuming_ && WorthWaking(folder)) ready_.notify_one();
}

void FolderPrefetch::Work(int worker) {
  try {
    WorkOn(worker);
  } catch (...) {
    // This worker takes no further folder; the caller walks what is left.
  }
  // The messages given back from now on are freed by the caller; those kept are freed here.
  Returns& returns = *returns_[static_cast<std::size_t>(worker)];
  std::vector<PrefetchedMessage> given;
  {
    std::lock_guard<std::mutex> lock(returns.mutex);
    returns.ended = true;
    given.swap(returns.given);
  }
  returns.spare.clear();
}

void FolderPrefetch::WorkOn(int worker) {
  std::vector<std::string> lines;
  ArchiveLogCapture capture(&lines);
  std::unique_ptr<PstArchive> taken;
  if (setup_.opensAhead != nullptr) taken = setup_.opensAhead->Take(worker);
  PstArchive own;
  PstArchive& archive = taken ? *taken : own;
  archive.embeddedAsEml = setup_.embeddedAsEml;
  archive.hooks = setup_.hooks;
  archive.repairMode = setup_.repairMode;
  archive.inlineAttachmentsOnly = setup_.inlineAttachmentsOnly;
  archive.streamAttachmentsFrom = setup_.streamAttachmentsFrom;
  archive.walkReadsMessageSize = setup_.streamAttachmentsFrom > 0 && !setup_.repairMode;
  std::string error;
  bool usable = taken ? archive.isOpen : archive.Open(setup_.archivePath, error, true);
  // The caller's folder rows must be this file object's rows.
  usable = usable && archive.folders.size() == setup_.tablePaths.size();
  for (std::size_t i = 0; usable && i < archive.folders.size(); ++i) {
    usable = archive.folders[i].path == setup_.tablePaths[i] && !archive.folders[i].synthetic;
  }
  lines.clear();  // the open's lines belong to no message of the run
  int heldRow = -1;
  while (usable && !stop_) {
    const std::size_t position = cursor_.fetch_add(1);
    if (position >= folders_.size()) break;
    int expected = 0;
    if (!folders_[position]->owner.compare_exchange_strong(expected, 1)) continue;
    try {
      if (setup_.unitStarting) setup_.unitStarting(position);
      // A folder's tables serve all its units; another folder's are dropped first.
      if (heldRow != setup_.units[position].row) archive.ReleaseFolderItems();
      heldRow = setup_.units[position].row;
      WalkOne(archive, position, worker, lines);
    } catch (const std::bad_alloc&) {
      // The walk catches what fails inside it; this is what failed around it, maybe before
      // the unit's End was queued, which the caller would wait for forever.
      MarkLost(position, "export stopped: std::bad_alloc");
      throw;
    } catch (...) {
      MarkLost(position, "export stopped");
      throw;
    }
  }
  if (archive.isOpen) archive.Close();
}

void FolderPrefetch::WalkOne(PstArchive& archive, std::size_t position, int worker,
                             std::vector<std::string>& lines) {
  const Folder& folder = *folders_[position];
  WalkCounts counts;  // kept current by the walk
  WalkCounts told;    // what earlier messages of this unit passed on
  const auto passOn = [&](PrefetchedMessage& message) {
    message.unopened = counts.unopened - told.unopened;
    message.other = counts.other - told.other;
    told = counts;
    // The lines go with the message; the list keeps the (emptied) buffer the message brought.
    message.logLines.swap(lines);
    lines.clear();
  };
  std::size_t ownLines = 0;  // where the log lines of the message being read begin
  // A message that carries no text: one left out by the dates, or one the caller reads itself,
  // in pieces (Deferred).
  const auto pushUnread = [&](const PstMessageInfo& row, PrefetchedMessage::Kind kind) {
    PrefetchedMessage message = Textless(worker);
    message.date = row.date;
    message.kind = kind;
    message.position = row.indexInSource;
    passOn(message);
    Push(position, std::move(message));
  };
  const auto filter = [&](const PstMessageInfo& row) {
    if (stop_ || folder.abandoned) return ZelqMsgAction::Stop;
    ownLines = lines.size();
    if (InExportDateRange(row.date, setup_.dateFrom, setup_.dateTo)) {
      // A message as large as a streamed attachment is deferred before its attachments are
      // read here (and read again by the caller); a smaller one may still be, below.
      if (!archive.walkReadsMessageSize || row.size < setup_.streamAttachmentsFrom) return ZelqMsgAction::Process;
      pushUnread(row, PrefetchedMessage::Kind::Deferred);
      return ZelqMsgAction::Skip;
    }
    pushUnread(row, PrefetchedMessage::Kind::Skipped);
    return ZelqMsgAction::Skip;
  };
  const auto sink = [&](const PstMessageInfo& row, PstEmlSource& source) {
    if (HasStreamedAttachments(source)) {
      // The caller's own reading of it logs what this one did.
      lines.resize(std::min(lines.size(), ownLines));
      pushUnread(row, PrefetchedMessage::Kind::Deferred);
      return !stop_;
    }
    PrefetchedMessage message = Fresh(worker);
    message.date = row.date;
    MimeBuildStats buildStats;
    std::string buildError;
    bool built = false;
    try {
      built = BuildMimeMessage(source, setup_.buildOptions, message.text, buildStats, buildError);
    } catch (const std::bad_alloc&) {
      built = false;
    }
    if (!built) message.text.clear();
    message.kind = built ? PrefetchedMessage::Kind::Built : PrefetchedMessage::Kind::BuildFailed;
    message.subject = source.subject;
    message.flags = source.flags;
    message.timestamp = MessageTimestamp(source);
    message.leftOut = TooLargeAttachments(source);
    message.position = row.indexInSource;
    passOn(message);
    Push(position, std::move(message));
    return !stop_;
  };
  PrefetchedMessage end = Textless(worker);
  end.kind = PrefetchedMessage::Kind::End;
  try {
    const FolderPrefetchSetup::Unit& unit = setup_.units[position];
    end.walked = archive.ForEachMessage(unit.row, filter, sink, end.walkError, &counts,
                                        WalkRange{unit.first, unit.count});
  } catch (const std::exception& failure) {
    end.walked = false;
    end.walkError = std::string("export stopped: ") + failure.what();
  } catch (...) {
    end.walked = false;
    end.walkError = "export stopped";
  }
  passOn(end);
  Push(position, std::move(end));
}

}  // namespace harrowin
