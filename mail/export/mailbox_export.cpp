// The mailbox export engine.
#include "mail/export/mailbox_export.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <thread>
#include <cstdio>
#include <exception>
#include <new>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "mail/export/archive_opens_ahead.h"
#include "mail/export/export_folder_rules.h"
#include "mail/export/export_report.h"
#include "mail/export/folder_prefetch.h"
#include "mail/export/mbox_writer.h"
#include "mail/export/mime/mime_message_builder.h"
#include "mail/export/output_naming.h"
#include "mail/export/piece_file_writer.h"
#include "mail/reader/archive_log.h"
#include "mail/reader/libpff_api.h"
#include "mail/reader/message_flags.h"
#include "mail/reader/pst_archive.h"
#include "mail/reader/pst_eml_source.h"
#include "mail/reader/pst_message_info.h"
#include "mail/reader/zelq_msg_action.h"
#include "platform/allocator_settings.h"

namespace harrowin {
namespace fs = std::filesystem;

namespace {

constexpr const char* kReportFileName = "export-report.txt";

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

std::uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0
             ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
             : 0;
}

// How many workers' opens of the file at `path` may start before the export has counted its
// folders: those of a parallel run that memory allows, judged from the file's size (a
// worker's open holds less than twice the file), at most the default or the number asked for.
int OpensAheadFor(const fs::path& path, const MailboxExportOptions& options) {
  // A small file opens in a few ms, and its export is likely to run on this thread alone.
  constexpr std::uintmax_t kAheadFromBytes = 4u << 20;
  if (options.exportThreads == 1) return 0;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size < kAheadFromBytes) return 0;
  const std::uint64_t perWorker = (48u << 20) + 2 * static_cast<std::uint64_t>(size);
  const int workers = ExportWorkerCount(options.exportThreads, SIZE_MAX,
                                        std::thread::hardware_concurrency(), perWorker,
                                        PhysicalMemoryBytes());
  return workers < 2 ? 0 : workers;
}

// An archive setting for the length of a run: the archive's own value comes back at its end.
template <typename T>
class RunSetting {
 public:
  RunSetting(T& field, T value) : field_(field), saved_(field) { field_ = value; }
  ~RunSetting() { field_ = saved_; }
  RunSetting(const RunSetting&) = delete;
  RunSetting& operator=(const RunSetting&) = delete;

 private:
  T& field_;
  T saved_;
};

// Hands a worker's message back to its worker once the caller is done with it.
class GivenBackAtEnd {
 public:
  GivenBackAtEnd(FolderPrefetch& prefetch, PrefetchedMessage& message)
      : prefetch_(prefetch), message_(message) {}
  ~GivenBackAtEnd() { prefetch_.GiveBack(std::move(message_)); }
  GivenBackAtEnd(const GivenBackAtEnd&) = delete;
  GivenBackAtEnd& operator=(const GivenBackAtEnd&) = delete;

 private:
  FolderPrefetch& prefetch_;
  PrefetchedMessage& message_;
};

// One run of ExportPstToMailbox: the options, the counters and the per-folder state that
// the walk's filter and sink are bound to.
class MailboxExportRun {
 public:
  MailboxExportRun(PstArchive& archive, const MailboxExportOptions& options,
                   MailboxExportStats& stats, ArchiveOpensAhead* opensAhead)
      : archive_(archive),
        options_(options),
        stats_(stats),
        opensAhead_(opensAhead),
        report_(ArchivePathText()) {
    buildOptions_.addMozillaStatus = options.format == MailboxExportFormat::Mbox;
    buildOptions_.skipAttachments = options.skipAttachments;
  }

  bool Run(const fs::path& destination, std::string* error);

 private:
  struct FolderState {
    std::string path;  // the archive path, for the report
    int row = -1;
    int ok = 0;
    int failedHere = 0;
    bool failed = false;  // a FOLDER FAIL line was written
    int stoppedAt = -1;   // the position whose failed mbox write ended the folder
    MboxWriter writer;
    std::vector<bool> damaged;  // per appended mbox message: carries damage flags
    fs::path emlFolder;
    std::set<std::string> emlNames;
    std::vector<std::pair<std::string, std::uint64_t>> leftOut;  // too-large attachments
  };

  std::string ArchivePathText() const;
  bool IsSelected(const std::set<std::string>& selected, const std::string& path) const;
  std::vector<std::string> FolderComponents(int row) const;
  void ReportUnreadSubFolders(const PstFolderInfo& row);
  std::size_t CommonPrefix(const std::set<std::string>& selected);
  int TotalMessages(const std::set<std::string>& selected);
  struct Selected {
    int row = 0;
    std::vector<std::string> components;
    std::size_t firstUnit = 0;  // its units in the workers' list
    std::size_t units = 0;
  };
  std::unique_ptr<FolderPrefetch> StartWorkers(std::vector<Selected>& folders);
  void ExportFolder(int row, const std::vector<std::string>& components);
  void ExportFolderInUnits(FolderPrefetch& prefetch, const Selected& selected);
  // One unit, from its worker or walked here; adds to `counts` what a serial walk of the
  // folder would have counted up to the same point. False: the folder ends here.
  bool TakePrefetchedUnit(FolderPrefetch& prefetch, std::size_t position, FolderState& folder,
                          WalkCounts& counts, bool& walked, std::string& walkError);
  bool WalkUnit(int row, WalkRange range, FolderState& folder, WalkCounts& counts, bool& walked,
                std::string& walkError);
  bool PrepareOrCount(int row, const std::vector<std::string>& components, FolderState& folder);
  void FinishFolder(int row, FolderState& folder, bool walked, const std::string& walkError,
                    const WalkCounts& counts);
  bool WriteBuiltMessage(bool built, const std::string& text, const std::string& subject,
                         std::uint32_t flags, std::uint64_t timestamp,
                         const std::vector<std::pair<std::string, std::uint64_t>>& leftOut,
                         int position, FolderState& folder);
  bool PrepareOutput(int row, const std::vector<std::string>& components, FolderState& folder);
  void FinishMbox(FolderState& folder);
  void FailFolder(FolderState& folder, std::string_view reason);

  ZelqMsgAction FilterMailboxExportMessage(const PstMessageInfo& message);
  bool WriteMailboxExportMessage(const PstMessageInfo& message, PstEmlSource& source,
                                 FolderState& folder);
  // The streaming route: the text goes into the file as it is made.
  bool StreamMailboxExportMessage(const PstMessageInfo& message, PstEmlSource& source,
                                  FolderState& folder);
  // A message a worker left to the caller: read again here and written in pieces.
  bool WriteDeferredMessage(int row, int position, FolderState& folder);
  void CountEmlWritten(FolderState& folder, std::uint64_t bytes, std::uint32_t flags);
  // A message that failed alone: nothing of it is in the output.
  void CountFailed(FolderState& folder);

  PstArchive& archive_;
  const MailboxExportOptions& options_;
  MailboxExportStats& stats_;
  ArchiveOpensAhead* opensAhead_;  // for the workers, or null
  ExportReport report_;
  MimeBuildOptions buildOptions_;
  FolderNameTable names_;
  std::map<int, fs::path> mboxPaths_;  // tree layout: the file each exported row really got
  fs::path root_;
  std::string text_;  // message text, reused from message to message
  int total_ = 0;
  int processed_ = 0;
  int folderFailures_ = 0;
  bool cancelled_ = false;
};

std::string MailboxExportRun::ArchivePathText() const { return archive_.path.string(); }

bool MailboxExportRun::IsSelected(const std::set<std::string>& selected,
                                  const std::string& path) const {
  return selected.empty() || selected.count(path) > 0;
}

// The names from the root down through the folder table's parent chain; a "\" inside a
// folder's own name stays part of that name.
std::vector<std::string> MailboxExportRun::FolderComponents(int row) const {
  std::vector<std::string> names;
  const auto& folders = archive_.folders;
  for (int r = row; r >= 0 && r < static_cast<int>(folders.size()) && names.size() <= folders.size();
       r = folders[static_cast<std::size_t>(r)].parent) {
    names.push_back(folders[static_cast<std::size_t>(r)].name);
  }
  return std::vector<std::string>(names.rbegin(), names.rend());
}

// Sub-folders that libpff could not list or open are lost to the export: say so.
void MailboxExportRun::ReportUnreadSubFolders(const PstFolderInfo& row) {
  if (row.subFolderCountFailed == 0 && row.failedFolders == 0) return;
  report_.AddFolderFailure(row.path, row.subFolderCountFailed != 0
                                         ? "the folder's sub-folder list could not be read"
                                         : std::to_string(row.failedFolders) +
                                               " sub-folder(s) could not be opened");
  ++folderFailures_;
}

std::size_t MailboxExportRun::CommonPrefix(const std::set<std::string>& selected) {
  std::vector<std::vector<std::string>> folders;
  for (const PstFolderInfo& row : archive_.folders) {
    if (!IsSelected(selected, row.path) || archive_.GetMessageCount(row.index) <= 0) continue;
    folders.push_back(FolderComponents(row.index));
  }
  return CommonParentPrefixLength(folders);
}

int MailboxExportRun::TotalMessages(const std::set<std::string>& selected) {
  long long total = 0;
  for (const PstFolderInfo& row : archive_.folders) {
    if (!IsSelected(selected, row.path)) continue;
    const int count = archive_.GetMessageCount(row.index);
    if (count > 0) total += count;
  }
  return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

bool MailboxExportRun::Run(const fs::path& destination, std::string* error) {
  const bool tree = options_.format == MailboxExportFormat::Mbox && options_.flatLayout == 0;
  const fs::path base = tree ? JoinPath(destination, "Mail") : destination;
  const std::string suffix = options_.format == MailboxExportFormat::Eml ? " (EML)" : "";
  root_ = JoinPath(base, SanitizeFileNameComponent(PathStem(archive_.path), suffix.size()) +
                             suffix);
  if (!CreateDirectoryTree(root_)) {
    SetError(error, "cannot create the output folder");
    return false;
  }
  const fs::path reportFolder = tree ? destination : root_;
  if (!tree) names_.Reserve(root_, kReportFileName);

  // Attachments that the builder leaves out are not read at all.
  const RunSetting inlineOnly(archive_.inlineAttachmentsOnly,
                              archive_.inlineAttachmentsOnly || options_.skipAttachments);
  // Large attachments go from the archive to the file in pieces.
  const RunSetting streamFrom(archive_.streamAttachmentsFrom,
                              archive_.repairMode ? std::uint64_t{0} : options_.streamAttachmentsFrom);

  const std::set<std::string> selected(options_.folderPaths.begin(), options_.folderPaths.end());
  const std::size_t prefix = CommonPrefix(selected);
  total_ = TotalMessages(selected);

  // The selection runs ahead of the export, so that the workers know the folders; the
  // report's lines still come in table order, a folder's own lines before its result.
  std::vector<Selected> folders;
  std::vector<std::pair<std::size_t, const PstFolderInfo*>> unread;  // before folders[first]
  for (const PstFolderInfo& row : archive_.folders) {
    if (!IsSelected(selected, row.path)) continue;
    std::vector<std::string> components = DropCommonPrefix(FolderComponents(row.index), prefix);
    if (components.empty()) continue;
    unread.emplace_back(folders.size(), &row);
    const std::string& leaf = components.back();
    if (options_.excludeDeletedItems && IsDeletedItemsFolderName(leaf)) continue;
    if (options_.excludeNonMailFolders && IsNonMailFolderName(leaf)) continue;
    const bool unlisted = archive_.GetMessageCount(row.index) < 1 &&
                          archive_.folders[static_cast<std::size_t>(row.index)].messageCountFailed;
    if (archive_.GetMessageCount(row.index) < 1 && options_.skipEmptyFolders && !unlisted) continue;
    folders.push_back({row.index, std::move(components)});
  }
  // Workers read and build ahead; every folder is still opened, written, counted and
  // reported here, in table order.
  const std::unique_ptr<FolderPrefetch> prefetch = StartWorkers(folders);
  // The workers' lines, handed over message by message, reach the log in large writes.
  const ArchiveLogBatch logBatch;
  // Opens no worker will take hold memory for nothing (a large archive's item tree).
  if (opensAhead_ != nullptr) opensAhead_->CloseFrom(prefetch ? prefetch->workers() : 0);
  std::size_t nextUnread = 0;
  for (std::size_t position = 0; position <= folders.size() && !cancelled_; ++position) {
    for (; nextUnread < unread.size() && unread[nextUnread].first <= position; ++nextUnread) {
      if (unread[nextUnread].first == position) ReportUnreadSubFolders(*unread[nextUnread].second);
    }
    if (position == folders.size()) break;
    const Selected& folder = folders[position];
    if (prefetch) {
      ExportFolderInUnits(*prefetch, folder);
    } else {
      ExportFolder(folder.row, folder.components);
    }
  }
  stats_.failedFolders = folderFailures_;

  RemoveEmptySubfolders(root_);
  if (options_.writeReport) {
    report_.AddTotals(stats_, cancelled_);
    std::string reportError;
    if (!WriteWholeFile(JoinPath(reportFolder, kReportFileName), report_.text(), reportError)) {
      stats_.reportFailed = true;
      ArchiveLog("report_fail", reportError.c_str());
    }
  }
  std::array<char, 200> line{};
  std::snprintf(line.data(), line.size(),
                "fmt=%s folders=%d msgs=%d failed=%d skipped=%d failed_folders=%d other=%d",
                options_.format == MailboxExportFormat::Eml ? "eml" : "mbox", stats_.folders,
                stats_.messages, stats_.failed, stats_.skipped, stats_.failedFolders,
                stats_.other);
  ArchiveLog("mail_export", line.data());

  if (stats_.messages != 0 || (stats_.failed == 0 && folderFailures_ == 0)) return true;
  SetError(error, folderFailures_ > 0 ? "no folder could be written (see export-report.txt)"
                                      : "no message could be exported");
  return false;
}

void MailboxExportRun::FailFolder(FolderState& folder, std::string_view reason) {
  report_.AddFolderFailure(folder.path, reason);
  if (!folder.failed) ++folderFailures_;
  folder.failed = true;
}

bool MailboxExportRun::PrepareOutput(int row, const std::vector<std::string>& components,
                                     FolderState& folder) {
  if (options_.format == MailboxExportFormat::Eml) {
    if (CreateEmlFolder(root_, components, row, names_, folder.emlFolder)) return true;
    FailFolder(folder, "cannot create output folder");
    return false;
  }
  // In the tree a renamed parent ("Inbox (2)") takes its sub-folders into its own ".sbd".
  fs::path parentSbd;
  const int parent = archive_.folders[static_cast<std::size_t>(row)].parent;
  if (options_.flatLayout != 1 && components.size() > 1) {
    const auto found = mboxPaths_.find(parent);
    if (found != mboxPaths_.end()) parentSbd = found->second.string() + ".sbd";
  }
  fs::path mboxPath;
  if (!BuildMboxPath(root_, components, options_.flatLayout == 1, row, names_, mboxPath,
                     parentSbd.empty() ? nullptr : &parentSbd)) {
    FailFolder(folder, "cannot build output path");
    return false;
  }
  std::string error;
  fs::path used;
  if (!folder.writer.Open(mboxPath, options_.conflictRule, &used, &error)) {
    FailFolder(folder, error);
    return false;
  }
  if (options_.flatLayout != 1) mboxPaths_[row] = used;
  return true;
}

bool MailboxExportRun::PrepareOrCount(int row, const std::vector<std::string>& components,
                                      FolderState& folder) {
  folder.path = archive_.folders[static_cast<std::size_t>(row)].path;
  folder.row = row;
  if (PrepareOutput(row, components, folder)) return true;
  // Nothing of the folder can be written: its messages are lost, and counted so.
  const int count = archive_.GetMessageCount(row);
  if (count > 0) stats_.failed += count;
  return false;
}

void MailboxExportRun::ExportFolder(int row, const std::vector<std::string>& components) {
  FolderState folder;
  if (!PrepareOrCount(row, components, folder)) return;

  std::string walkError;
  WalkCounts counts;
  const bool walked = archive_.ForEachMessage(
      row, [this](const PstMessageInfo& message) { return FilterMailboxExportMessage(message); },
      [this, &folder](const PstMessageInfo& message, PstEmlSource& source) {
        return WriteMailboxExportMessage(message, source, folder);
      },
      walkError, &counts);
  // The folder's tables are not needed again; keeping them would grow with the archive.
  archive_.ReleaseFolderItems();
  FinishFolder(row, folder, walked, walkError, counts);
}

void MailboxExportRun::FinishFolder(int row, FolderState& folder, bool walked,
                                    const std::string& walkError, const WalkCounts& counts) {
  if (!walked) FailFolder(folder, walkError);
  if (archive_.folders[static_cast<std::size_t>(row)].messageCountFailed) {
    FailFolder(folder, "the folder's message list could not be read");
  }
  // Messages the reader could not open, and those an mbox write failure left untried, are
  // lost to the export: count them.
  const int lost = counts.unopened + counts.untried;
  stats_.failed += lost;
  folder.failedHere += lost;
  stats_.other += counts.other;

  if (options_.format == MailboxExportFormat::Mbox) FinishMbox(folder);
  if (folder.ok > 0) ++stats_.folders;
  report_.AddFolderResult(folder.path, folder.ok, folder.failedHere, counts.other);
  for (const auto& [name, size] : folder.leftOut) report_.AddLeftOutAttachment(name, size);
}

std::unique_ptr<FolderPrefetch> MailboxExportRun::StartWorkers(std::vector<Selected>& folders) {
  if (options_.exportThreads == 1 || archive_.path.empty()) return nullptr;
  // Large folders go in stretches, so that several workers share them and the texts queued
  // ahead of the writer stay few.
  FolderPrefetchSetup setup;
  int largest = 0;
  std::uint64_t messages = 0;
  std::vector<int> rows;
  std::vector<int> counts;
  for (const Selected& folder : folders) {
    const int count = archive_.GetMessageCount(folder.row);
    largest = std::max(largest, count);
    messages += static_cast<std::uint64_t>(std::max(count, 0));
    rows.push_back(folder.row);
    counts.push_back(count);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  setup.units = SplitIntoUnits(rows, counts, ExportWorkerCount(options_.exportThreads, SIZE_MAX, cores, 0, 0));
  std::size_t unit = 0;
  for (Selected& folder : folders) {
    folder.firstUnit = unit;
    while (unit < setup.units.size() && setup.units[unit].row == folder.row) ++unit;
    folder.units = unit - folder.firstUnit;
  }
  // By default a short run stays on this thread: the workers' opens and start cost more than
  // they save below a unit's worth of messages (the fixtures: 0.86x readpst's time serial,
  // 1.16x with workers).
  constexpr std::uint64_t kParallelFromMessages = 256;
  if (setup.units.size() < 2) return nullptr;
  if (options_.exportThreads == 0 && messages < kParallelFromMessages) return nullptr;
  // A worker holds its own libpff file object, the message list of the folder it walks and
  // its share of the queued texts. With the patched libpff a file object grows with the
  // messages (the selected ones stand for the archive's), not the file: its item tree, and
  // while it opens its index tree, measured at about 0.75 KiB a message (a 100,000-message
  // archive: 74 MiB a worker); the message list is about 0.35 KiB a message. At least twice
  // that is allowed for, for archives with more items per message. The system libpff keeps
  // much more (whole tables, every index node read).
  const std::uint64_t perWorker = (16u << 20) + setup.queueBytes + messages * (3u << 9) +
                                  static_cast<std::uint64_t>(largest) * (1u << 10);
  setup.workers = ExportWorkerCount(options_.exportThreads, setup.units.size(), cores, perWorker,
                                    PhysicalMemoryBytes());
  if (setup.workers < 2) return nullptr;
  setup.opensAhead = opensAhead_;
  setup.archivePath = archive_.path;
  setup.embeddedAsEml = archive_.embeddedAsEml;
  setup.hooks = archive_.hooks;
  setup.repairMode = archive_.repairMode;
  setup.inlineAttachmentsOnly = archive_.inlineAttachmentsOnly;
  setup.streamAttachmentsFrom = archive_.streamAttachmentsFrom;
  for (const PstFolderInfo& row : archive_.folders) setup.tablePaths.push_back(row.path);
  setup.buildOptions = buildOptions_;
  setup.dateFrom = options_.dateFrom;
  setup.dateTo = options_.dateTo;
  return std::make_unique<FolderPrefetch>(std::move(setup));
}

// The serial walk of one folder, unit by unit: each unit comes from its worker, or, when no
// worker took it, is walked here on the caller's archive.
void MailboxExportRun::ExportFolderInUnits(FolderPrefetch& prefetch, const Selected& selected) {
  FolderState folder;
  const bool prepared = PrepareOrCount(selected.row, selected.components, folder);
  WalkCounts counts;
  bool walked = true;
  std::string walkError;
  bool going = prepared;
  for (std::size_t unit = selected.firstUnit; unit < selected.firstUnit + selected.units; ++unit) {
    if (!going || cancelled_) {
      if (prefetch.Claimed(unit)) prefetch.Abandon(unit);
      continue;
    }
    going = prefetch.Claimed(unit)
                ? TakePrefetchedUnit(prefetch, unit, folder, counts, walked, walkError)
                : WalkUnit(selected.row, prefetch.Range(unit), folder, counts, walked, walkError);
  }
  archive_.ReleaseFolderItems();
  if (!prepared) return;
  // A failed mbox write leaves the rest of the folder untried, as in a serial walk.
  if (folder.stoppedAt >= 0) {
    counts.untried = std::max(0, archive_.GetMessageCount(selected.row) - folder.stoppedAt - 1);
  }
  FinishFolder(selected.row, folder, walked, walkError, counts);
}

bool MailboxExportRun::WalkUnit(int row, WalkRange range, FolderState& folder, WalkCounts& counts,
                                bool& walked, std::string& walkError) {
  WalkCounts unit;
  walked = archive_.ForEachMessage(
      row, [this](const PstMessageInfo& message) { return FilterMailboxExportMessage(message); },
      [this, &folder](const PstMessageInfo& message, PstEmlSource& source) {
        return WriteMailboxExportMessage(message, source, folder);
      },
      walkError, &unit, range);
  counts.visited += unit.visited;
  counts.unopened += unit.unopened;
  counts.other += unit.other;
  return walked && folder.stoppedAt < 0 && !cancelled_;
}

bool MailboxExportRun::TakePrefetchedUnit(FolderPrefetch& prefetch, std::size_t position,
                                          FolderState& folder, WalkCounts& counts, bool& walked,
                                          std::string& walkError) {
  for (;;) {
    PrefetchedMessage message = prefetch.Next(position);
    const GivenBackAtEnd givenBack(prefetch, message);
    ArchiveLogWriteLines(message.logLines);
    // What the walk counted before this message.
    counts.unopened += message.unopened;
    counts.other += message.other;
    if (message.kind == PrefetchedMessage::Kind::End) {
      walked = message.walked;
      if (!walked) walkError = std::move(message.walkError);
      return walked;
    }
    ++counts.visited;
    // What the filter does in a serial walk, in the same order.
    if (options_.cancel != nullptr && options_.cancel->load()) {
      cancelled_ = true;
      prefetch.Stop();
      break;
    }
    ++processed_;
    if (options_.progress != nullptr) options_.progress(options_.progressContext, processed_, total_);
    if (message.kind == PrefetchedMessage::Kind::Skipped) {
      ++stats_.skipped;
      continue;
    }
    if (message.kind == PrefetchedMessage::Kind::Deferred) {
      if (!WriteDeferredMessage(folder.row, message.position, folder)) break;
      continue;
    }
    if (!WriteBuiltMessage(message.kind == PrefetchedMessage::Kind::Built, message.text,
                           message.subject, message.flags, message.timestamp, message.leftOut,
                           message.position, folder)) {
      break;
    }
  }
  prefetch.Abandon(position);
  return false;
}

// Messages count as written only once they are in the file whole: a failed write cuts the
// file back, and what was still buffered counts as failed.
void MailboxExportRun::FinishMbox(FolderState& folder) {
  const fs::path used = folder.writer.path();
  std::string closeError;
  if (!folder.writer.Close(&closeError)) FailFolder(folder, closeError);
  const std::size_t committed = folder.writer.committedMessages();
  const auto lost = static_cast<int>(folder.writer.lostMessages());
  folder.ok = static_cast<int>(committed);
  folder.failedHere += lost;
  stats_.messages += folder.ok;
  stats_.failed += lost;
  for (std::size_t i = 0; i < committed && i < folder.damaged.size(); ++i) {
    if (folder.damaged[i]) ++stats_.incomplete;
  }
  stats_.bytes += folder.writer.byteCount();
  if (folder.ok == 0 && options_.conflictRule != MailboxConflictRule::Append) {
    std::error_code ignored;
    fs::remove(used, ignored);
  }
}

ZelqMsgAction MailboxExportRun::FilterMailboxExportMessage(const PstMessageInfo& message) {
  if (options_.cancel != nullptr && options_.cancel->load()) {
    cancelled_ = true;
    return ZelqMsgAction::Stop;
  }
  ++processed_;
  if (options_.progress != nullptr) options_.progress(options_.progressContext, processed_, total_);
  if (InExportDateRange(message.date, options_.dateFrom, options_.dateTo)) {
    return ZelqMsgAction::Process;
  }
  ++stats_.skipped;
  return ZelqMsgAction::Skip;
}

bool MailboxExportRun::WriteDeferredMessage(int row, int position, FolderState& folder) {
  bool seen = false;
  bool going = true;
  std::string walkError;
  (void)archive_.ForEachMessage(
      row, [](const PstMessageInfo&) { return ZelqMsgAction::Process; },
      [&](const PstMessageInfo& message, PstEmlSource& source) {
        seen = true;
        going = WriteMailboxExportMessage(message, source, folder);
        return going;
      },
      walkError, nullptr, WalkRange{position, 1});
  if (!seen) {
    // The worker read it, this open of the archive could not.
    CountFailed(folder);
  }
  return going;
}

void MailboxExportRun::CountEmlWritten(FolderState& folder, std::uint64_t bytes,
                                       std::uint32_t flags) {
  stats_.bytes += bytes;
  ++stats_.messages;
  if ((flags & kDamageFlagMask) != 0) ++stats_.incomplete;
  ++folder.ok;
}

void MailboxExportRun::CountFailed(FolderState& folder) {
  ++stats_.failed;
  ++folder.failedHere;
}

namespace {

// Hands the builder's pieces to a writer's own write call.
template <typename WriteCall>
class PieceSink final : public MimeSink {
 public:
  explicit PieceSink(WriteCall write) : write_(std::move(write)) {}
  bool Write(std::string_view bytes) override { return write_(bytes); }

 private:
  WriteCall write_;
};

}  // namespace

bool MailboxExportRun::StreamMailboxExportMessage(const PstMessageInfo& message,
                                                  PstEmlSource& source, FolderState& folder) {
  MimeBuildStats buildStats;
  std::string buildError;
  std::string error;
  const auto leftOut = TooLargeAttachments(source);
  if (options_.format == MailboxExportFormat::Eml) {
    const std::string name = MakeEmlFileName(source.subject, folder.ok + 1, folder.emlNames);
    PieceFileWriter file;
    PieceSink sink([&](std::string_view bytes) { return file.Write(bytes, error); });
    bool written = false;
    try {
      written = file.Open(JoinPath(folder.emlFolder, name), error) &&
                StreamMimeMessage(source, buildOptions_, sink, buildStats, buildError) &&
                file.Finish(error);
    } catch (const std::bad_alloc&) {
      written = false;
    }
    if (!written) {
      CountFailed(folder);  // the writer removes what it wrote of the file
      return true;
    }
    folder.leftOut.insert(folder.leftOut.end(), leftOut.begin(), leftOut.end());
    CountEmlWritten(folder, file.bytes(), source.flags);
    return true;
  }

  MboxWriter& writer = folder.writer;
  const std::size_t appendedBefore = writer.messageCount();
  bool written = false;
  try {
    if (writer.BeginMessage(MessageTimestamp(source), &error)) {
      PieceSink sink([&](std::string_view bytes) { return writer.AppendToMessage(bytes, &error); });
      written = StreamMimeMessage(source, buildOptions_, sink, buildStats, buildError) &&
                writer.EndMessage(&error);
    }
  } catch (const std::bad_alloc&) {
    writer.AbandonMessage();
  }
  if (writer.messageCount() == appendedBefore) {
    // Nothing of it stays in the file: it fails alone.
    CountFailed(folder);
    return true;
  }
  // The damage of streamed attachments is known once they are read.
  folder.damaged.push_back((source.flags & kDamageFlagMask) != 0);
  folder.leftOut.insert(folder.leftOut.end(), leftOut.begin(), leftOut.end());
  if (written) return true;
  // A failed write has cut the file back; FinishMbox counts the messages it lost.
  FailFolder(folder, error);
  folder.stoppedAt = message.indexInSource;
  return false;
}

bool MailboxExportRun::WriteMailboxExportMessage(const PstMessageInfo& message,
                                                 PstEmlSource& source, FolderState& folder) {
  if (source.pieces != nullptr && HasStreamedAttachments(source)) {
    return StreamMailboxExportMessage(message, source, folder);
  }
  MimeBuildStats buildStats;
  std::string buildError;
  bool built = false;
  try {
    built = BuildMimeMessage(source, buildOptions_, text_, buildStats, buildError);
  } catch (const std::bad_alloc&) {
    built = false;
  }
  return WriteBuiltMessage(built, text_, source.subject, source.flags, MessageTimestamp(source),
                           TooLargeAttachments(source), message.indexInSource, folder);
}

bool MailboxExportRun::WriteBuiltMessage(
    bool built, const std::string& text, const std::string& subject, std::uint32_t flags,
    std::uint64_t timestamp, const std::vector<std::pair<std::string, std::uint64_t>>& leftOut,
    int position, FolderState& folder) {
  if (!built) {
    CountFailed(folder);
    return true;
  }
  const bool damaged = (flags & kDamageFlagMask) != 0;
  folder.leftOut.insert(folder.leftOut.end(), leftOut.begin(), leftOut.end());

  if (options_.format == MailboxExportFormat::Eml) {
    const std::string name = MakeEmlFileName(subject, folder.ok + 1, folder.emlNames);
    std::string error;
    if (!WriteWholeFile(JoinPath(folder.emlFolder, name), text, error)) {
      CountFailed(folder);
      return true;
    }
    CountEmlWritten(folder, text.size(), flags);
    return true;
  }

  folder.damaged.push_back(damaged);
  const std::size_t appendedBefore = folder.writer.messageCount();
  std::string error;
  if (!folder.writer.AppendMessage(text, timestamp, &error)) {
    if (folder.writer.messageCount() == appendedBefore) {
      // The message never reached the buffer (it did not fit in memory): like a message
      // that could not be built, it fails alone.
      folder.damaged.pop_back();
      CountFailed(folder);
      return true;
    }
    // A failed write has cut the file back; FinishMbox counts the messages it lost.
    FailFolder(folder, error);
    folder.stoppedAt = position;
    return false;
  }
  return true;
}

bool RunExport(PstArchive& archive, const fs::path& destination,
               const MailboxExportOptions& options, MailboxExportStats* stats, std::string* error,
               ArchiveOpensAhead* opensAhead) {
  MailboxExportStats local;
  MailboxExportStats& counters = stats != nullptr ? *stats : local;
  counters = MailboxExportStats{};
  SetError(error, {});
  if (destination.empty()) {
    SetError(error, "output folder is empty");
    return false;
  }
  if (!archive.isOpen) {
    SetError(error, "archive is not open");
    return false;
  }
  // Without hooks embedded messages would be dropped as unreadable; an owner that gave its
  // archive none gets the export's, before any message is read.
  if (!archive.hooks.buildEmbeddedMessage && !archive.hooks.markRecoveredMessage) {
    archive.hooks = options.archiveHooks;
  }
  bool ok = false;
  try {
    MailboxExportRun run(archive, options, counters, opensAhead);
    ok = run.Run(destination, error);
  } catch (const std::exception& failure) {
    SetError(error, std::string("export stopped: ") + failure.what());
  }
  // The workers' memory, kept free in the allocator during the run, goes back.
  if (options.releaseFreeMemory) platform::ReleaseFreeMemory();
  return ok;
}

}  // namespace

bool ExportPstToMailbox(PstArchive& archive, const fs::path& destination,
                        const MailboxExportOptions& options, MailboxExportStats* stats,
                        std::string* error) {
  return RunExport(archive, destination, options, stats, error, nullptr);
}

bool ExportPstFileToMailbox(const fs::path& archivePath, const fs::path& destination,
                            const MailboxExportOptions& options, MailboxExportStats* stats,
                            std::string* error) {
  if (stats != nullptr) *stats = MailboxExportStats{};
  PstArchive archive;
  archive.embeddedAsEml = true;
  // Messages that libpff finds outside the folder tree (a damaged node index) go to
  // "Recovered Items" instead of being lost unsaid; a sound archive has none.
  archive.buildRecoveredFolders = true;
  archive.hooks = options.archiveHooks;
  std::string openError;
  // The workers' opens go on beside this thread's open and count; the binding they share is
  // loaded first, here.
  std::unique_ptr<ArchiveOpensAhead> opensAhead;
  std::filesystem::path libraryPath;
  if (LoadLibpff(libraryPath, openError)) {
    const int ahead = OpensAheadFor(archivePath, options);
    if (ahead > 0) opensAhead = std::make_unique<ArchiveOpensAhead>(archivePath, ahead);
  }
  if (!archive.Open(archivePath, openError, true)) {
    SetError(error, openError);
    return false;
  }
  const bool ok = RunExport(archive, destination, options, stats, error, opensAhead.get());
  archive.Close();
  return ok;
}

}  // namespace harrowin
