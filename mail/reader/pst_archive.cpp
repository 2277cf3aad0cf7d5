// PstArchive: opening, closing, the folder table and folder resolution.
#include "mail/reader/pst_archive.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <system_error>
#include <thread>

#include <libpff.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/reader/archive_log.h"
#include "mail/reader/message_flags.h"
#include "mail/reader/pff_readers.h"
#include "mail/reader/property_tags.h"
#include "mail/reader/steady_ms.h"
#include "mail/reader/structural_guard.h"
#include "platform/log_appender.h"
#include "platform/paths.h"
#include "platform/utf.h"

namespace harrowin {
namespace {

// Asks the system to bring the whole file into its cache, so that libpff's scattered reads hit
// it. The kernel reads ahead on its own: copying the file through a buffer here cost a
// second's CPU per gigabyte and held the open until the last byte was in.
uint64_t Prewarm(const std::filesystem::path& path) {
  const uint64_t start = SteadyMs();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
  ::close(fd);
  return SteadyMs() - start;
}

// A FIFO or device would block libpff's open (or feed it endless bytes): look at what the path
// is through a descriptor that cannot block, before anything reads it.
bool IsRegularFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // unreadable files keep libpff's own error
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  return regular;
}

constexpr const char* kCannotOpen =
    "Cannot open PST file. The file may use an unsupported format version, be encrypted, or be "
    "corrupt.";

}  // namespace

PstArchive::~PstArchive() { Close(); }

bool PstArchive::OpenFileObject(std::string& error) {
  const LibpffApi& api = GetLibpffApi();
  libpff_file_t* file = nullptr;
  if (PffCall([&](libpff_error_t** e) { return api.libpff_file_initialize(&file, e); }) != 1 ||
      file == nullptr) {
    error = "libpff_file_initialize failed.";
    return false;
  }
  SetAbortTarget(file);
  const int access = api.libpff_get_access_flags_read();
  libpff_error_t* openError = nullptr;
  GuardedStep step("file_open");
  const int opened = step.Call(
      [&]() { return api.libpff_file_open(file, path.c_str(), access, &openError); }, -1);
  if (step.faulted()) {
    SetAbortTarget(nullptr);
    // The file object is in an unknown state: never touch it again.
    AbandonPffPointer(reinterpret_cast<const void*>(file));
    AbandonPffPointer(reinterpret_cast<const void*>(openError));
    error = kCannotOpen;
    return false;
  }
  if (opened != 1) {
    error = PffErrorText(openError);
    if (error.empty()) error = kCannotOpen;
    if (openError != nullptr) api.libpff_error_free(&openError);
    SetAbortTarget(nullptr);
    PffCall([&](libpff_error_t** e) { return api.libpff_file_free(&file, e); });
    return false;
  }
  if (openError != nullptr) api.libpff_error_free(&openError);
  file_ = file;
  asciiCodepage_ = 0;
  return true;
}

bool PstArchive::Open(const std::filesystem::path& archivePath, std::string& error, bool lazyMode) {
  Close();
  error.clear();
  lazy = lazyMode;
  if (archivePath.empty()) {
    error = "PST path empty.";
    return false;
  }
  std::error_code ec;
  if (!std::filesystem::exists(archivePath, ec)) {
    error = "PST file not found.";
    return false;
  }

  if (!IsRegularFile(archivePath)) {
    error = "The archive is not a regular file.";
    return false;
  }

  std::filesystem::path libraryPath;
  if (!LoadLibpff(libraryPath, error)) return false;
  const LibpffApi& api = GetLibpffApi();

  if (api.libpff_check_file_signature != nullptr) {
    GuardedStep step("file_signature");
    const int signature = PffCall([&](libpff_error_t** e) {
      return api.libpff_check_file_signature(archivePath.c_str(), e);
    });
    if (signature == 0) {
      error = "Not a valid PST/OST file (invalid format signature).";
      return false;
    }
  }

  path = archivePath;
  OpenTimes times;
  if (lazy) times.prewarmMs = Prewarm(path);
  const uint64_t openStart = SteadyMs();
  if (!OpenFileObject(error)) {
    path.clear();
    return false;
  }
  const uint64_t treeStart = SteadyMs();
  times.fileOpenMs = treeStart - openStart;
  isOpen = true;
  cancel = false;
  openAborted_ = false;

  if (api.libpff_file_is_corrupted != nullptr) {
    GuardedStep step("file_open", OnArchiveFault, this);
    if (PffCall([&](libpff_error_t** e) { return api.libpff_file_is_corrupted(file_, e); }) == 1) {
      archiveFlags |= kFlagCorruptedArchive;
      corrupted = true;
    }
  }

  if (recoverOnOpen) RecoverItems();

  if (!LoadTree(error)) {
    if (!recoverOnOpen) {
      const std::string reason = error;
      Close();
      error = reason.empty() ? "Nothing could be read from this file." : reason;
      return false;
    }
    ArchiveLog("tree", "root folder unreachable - continuing on the recovery scan alone");
    error.clear();
  }

  if (api.libpff_file_get_number_of_orphan_items != nullptr && file_ != nullptr) {
    int orphans = 0;
    GuardedStep step("file_open", OnArchiveFault, this);
    if (PffCall([&](libpff_error_t** e) {
          return api.libpff_file_get_number_of_orphan_items(file_, &orphans, e);
        }) == 1 &&
        orphans > 0) {
      orphanCount = orphans;
    }
  }
  if (recoverOnOpen || buildRecoveredFolders) BuildRecoveredFolders();

  if (folders.empty()) {
    Close();
    error = "Nothing could be read from this file.";
    return false;
  }
  times.loadTreeMs = SteadyMs() - treeStart;
  WriteTimingLog(times);
  return true;
}

void PstArchive::WriteTimingLog(const OpenTimes& times) const {
  std::string rootError;
  const std::filesystem::path root = platform::TemporaryRoot(rootError);
  if (root.empty()) return;
  char line[160];
  std::snprintf(line, sizeof line, "prewarm=%" PRIu64 "ms file_open=%" PRIu64 "ms LoadTree=%" PRIu64
                "ms folders=%zu lazy=%d",
                times.prewarmMs, times.fileOpenMs, times.loadTreeMs, folders.size(), lazy ? 1 : 0);
  platform::LogAppender appender(platform::LogAppendRule{.lineEnd = "\r\n"});
  (void)appender.Append(root / "kv_pst_open.log", line);  // timings only: a lost line is harmless
}

void PstArchive::Close() {
  {
    std::lock_guard<std::mutex> guard(lock);
    DropFolderItems();
    if (file_ != nullptr) {
      SetAbortTarget(nullptr);
      const LibpffApi& api = GetLibpffApi();
      GuardedStep step("file_close");
      PffCall([&](libpff_error_t** e) { return api.libpff_file_close(file_, e); });
      if (step.faulted()) {
        AbandonPffPointer(reinterpret_cast<const void*>(file_));
      } else {
        PffCall([&](libpff_error_t** e) { return api.libpff_file_free(&file_, e); });
      }
      file_ = nullptr;
      ++epoch_;
    }
  }
  folders.clear();
  messages.clear();
  folderRowById.clear();
  recoveredFolderById.clear();
  parentById.clear();
  nameById.clear();
  recoveredCount = orphanCount = placedCount = rejectedCount = 0;
  recoveredItemsRow = lostAndFoundRow = -1;
  recoveredEpoch_ = rescanFailedEpoch_ = 0;
  corrupted = false;
  archiveFlags = 0;
  path.clear();
  isOpen = false;
}

void PstArchive::SetAbortTarget(libpff_file_t* file) {
  std::lock_guard<std::mutex> guard(abortMutex_);
  abortTarget_ = file;
}

void PstArchive::SignalAbort() {
  openAborted_ = true;
  cancel = true;
  SendAbort();
}

void PstArchive::SendAbort() {
  std::lock_guard<std::mutex> guard(abortMutex_);
  if (abortTarget_ == nullptr) return;
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_file_signal_abort == nullptr) return;
  PffCall([&](libpff_error_t** e) { return api.libpff_file_signal_abort(abortTarget_, e); });
}

void PstArchive::ReopenAfterFault(const char* step) {
  // Items and the file object of the old epoch stay untouched for the life of the process.
  SetAbortTarget(nullptr);
  AbandonPffPointer(reinterpret_cast<const void*>(file_));
  file_ = nullptr;
  ++epoch_;
  for (PffItem& item : folderItems_) item.Abandon();
  folderItems_.clear();
  ++reopenCount_;
  std::string error;
  const bool reopened = OpenFileObject(error);
  ArchiveLogF("reopen", "after a fault in %s the archive was opened again: %s", step,
              reopened ? "ok" : error.c_str());
}

void PstArchive::OnArchiveFault(void* owner, const char* step) {
  static_cast<PstArchive*>(owner)->ReopenAfterFault(step);
}

bool PstArchive::ReportProgress(const char* stage, uint64_t done, uint64_t total) {
  if (cancel) return false;
  if (!progress) return true;
  if (progress(stage, done, total)) return true;
  cancel = true;
  return false;
}

bool PstArchive::LoadTree(std::string& error) {
  error.clear();
  DropFolderItems();
  folders.clear();
  messages.clear();
  folderRowById.clear();
  const LibpffApi& api = GetLibpffApi();
  if (file_ == nullptr) {
    error = "No root folder in PST.";
    return false;
  }
  PffItem root;
  {
    GuardedStep step("tree_walk", OnArchiveFault, this);
    if (PffCall([&](libpff_error_t** e) {
          return api.libpff_file_get_root_folder(file_, root.out(&epoch_), e);
        }) != 1 ||
        !root) {
      root.Abandon();
      error = "No root folder in PST.";
      return false;
    }
  }
  foldersCounted = 0;
  messagesExpected = 0;
  messagesScanned = 0;
  if (!lazy && countFoldersFirst) {
    GuardedStep step("folder_count", OnArchiveFault, this);
    foldersCounted = static_cast<uint32_t>(CountTree(root.get(), step));
  }
  if (!root.stale()) {
    GuardedStep step("tree_walk", OnArchiveFault, this);
    AddFolder(root.get(), -1, std::string(), 0, step);
  }
  root.Reset();
  if (folders.empty()) {
    error = "Nothing could be read from this file.";
    return false;
  }
  if (messagesExpected > 0) ReportProgress("messages", messagesExpected, messagesExpected);
  return true;
}

int PstArchive::CountTree(libpff_item_t* folder, GuardedStep& step) {
  const LibpffApi& api = GetLibpffApi();
  int messageCount = 0;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_folder_get_number_of_sub_messages(folder, &messageCount, e);
      }) == 1 &&
      messageCount > 0) {
    messagesExpected += static_cast<uint64_t>(messageCount);
  }
  int result = 1;
  int subCount = 0;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_folder_get_number_of_sub_folders(folder, &subCount, e);
      }) != 1) {
    return result;
  }
  for (int i = 0; i < subCount && !cancel && !step.faulted(); ++i) {
    PffItem sub;
    if (PffCall([&](libpff_error_t** e) {
          return api.libpff_folder_get_sub_folder(folder, i, sub.out(&epoch_), e);
        }) != 1 ||
        !sub) {
      continue;
    }
    result += CountTree(sub.get(), step);
  }
  return result;
}

std::string PstArchive::ReadFolderName(libpff_item_t* folder) {
  const LibpffApi& api = GetLibpffApi();
  return api.HasRawEntries()
             ? ReadStringEntry(folder, 0, kPropDisplayName, StringCodepage())
             : ReadPffString(api.libpff_folder_get_utf8_name_size,
                             api.libpff_folder_get_utf8_name, folder);
}

void PstArchive::AddFolder(libpff_item_t* folder, int parentRow, const std::string& parentPath,
                           int ordinal, GuardedStep& step, bool viaItemTree) {
  const LibpffApi& api = GetLibpffApi();
  const uint32_t identifier = GetItemIdentifier(folder);
  std::string name = ReadFolderName(folder);
  if (step.faulted()) return;
  name = platform::SanitizeUtf8(std::move(name));
  if (name.empty()) {
    char fallback[32];
    if (parentRow >= 0 && identifier != 0) {
      std::snprintf(fallback, sizeof(fallback), "noname_%08x", identifier);
    } else {
      std::snprintf(fallback, sizeof(fallback), "(folder)");
    }
    name = fallback;
  }
  PstFolderInfo info;
  info.index = static_cast<int32_t>(folders.size());
  info.parent = parentRow;
  info.name = name;
  info.path = parentPath.empty() ? name : parentPath + "\\" + name;
  info.ordinal = ordinal;
  info.identifier = identifier;
  info.viaItemTree = viaItemTree ? 1 : 0;
  if (!lazy) {
    int count = 0;
    if (PffCall([&](libpff_error_t** e) {
          return api.libpff_folder_get_number_of_sub_messages(folder, &count, e);
        }) != 1 ||
        count < 0) {
      count = 0;
    }
    info.count = count;
  }
  const int row = info.index;
  const std::string folderPath = info.path;
  folders.push_back(std::move(info));
  if (identifier != 0) folderRowById.emplace(identifier, row);
  if (step.faulted()) return;

  if (!lazy) {
    ReadFolderMessages(folder, row);
    folders[row].allLoaded = 1;
    if (step.faulted()) return;
  }
  if (!ReportProgress("tree", folders.size(), 0)) return;

  int subCount = 0;
  const int subCounted = PffCall([&](libpff_error_t** e) {
    return api.libpff_folder_get_number_of_sub_folders(folder, &subCount, e);
  });
  // An unreadable list, or an empty one beside a damaged hierarchy table, still leaves the
  // sub-folders in the item tree that libpff builds from the node index. An empty list of a
  // folder whose own "has sub-folders" flag reads false is a leaf: the walk over every message
  // of the item tree would be wasted there.
  if (subCounted == -1 || (subCounted == 1 && subCount == 0 && !ReadsAsLeaf(folder))) {
    if (step.faulted()) return;
    if (!AddFoldersFromItemTree(folder, row, folderPath, step) && subCounted == -1) {
      folders[row].subFolderCountFailed = 1;
    }
    return;
  }
  if (subCounted != 1) subCount = 0;
  for (int i = 0; i < subCount && !step.faulted(); ++i) {
    PffItem sub;
    if (PffCall([&](libpff_error_t** e) {
          return api.libpff_folder_get_sub_folder(folder, i, sub.out(&epoch_), e);
        }) != 1 ||
        !sub) {
      if (step.faulted()) return;
      folders[row].failedFolders++;
      continue;
    }
    AddFolder(sub.get(), row, folderPath, i, step);
    sub.Reset();
    if (cancel) break;
  }
}

bool PstArchive::ReadsAsLeaf(libpff_item_t* folder) {
  bool hasSubfolders = true;
  return ReadItemBoolean(folder, 0, kPropSubfolders, hasSubfolders) && !hasSubfolders;
}

bool PstArchive::AddFoldersFromItemTree(libpff_item_t* folder, int row, const std::string& path,
                                        GuardedStep& step) {
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_item_get_number_of_sub_items == nullptr || api.libpff_item_get_sub_item == nullptr) {
    return false;
  }
  int count = 0;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_item_get_number_of_sub_items(folder, &count, e);
      }) != 1) {
    return false;
  }
  int found = 0;
  for (int i = 0; i < count && !step.faulted() && !cancel; ++i) {
    PffItem sub;
    if (OpenSubItem(folder, i, sub) != 1 || !sub) {
      if (step.faulted()) return true;
      folders[row].failedFolders++;  // it may have been a folder: the loss is told
      continue;
    }
    // The node type (the low five bits of the identifier: 2 = folder, 3 = search folder) says
    // what an item is without reading its properties, which may be the damaged part.
    const uint32_t identifier = GetItemIdentifier(sub.get());
    const uint32_t nodeType = identifier & 0x1F;
    const bool isFolder = identifier != 0
                              ? nodeType == 0x02 || nodeType == 0x03
                              : GetItemType(sub.get(), nullptr) == LIBPFF_ITEM_TYPE_FOLDER;
    if (!isFolder) continue;
    ++found;
    AddFolder(sub.get(), row, path, i, step, true);
  }
  if (found > 0 || folders[row].failedFolders > 0) {
    ArchiveLogF("tree", "folder=%d: sub-folder list unreadable or empty - %d sub-folder(s) found "
                "among %d sub-items", row, found, count);
  }
  return true;
}

int PstArchive::OpenSubFolder(libpff_item_t* parent, int row, PffItem& out) {
  const LibpffApi& api = GetLibpffApi();
  const PstFolderInfo& info = folders[static_cast<size_t>(row)];
  if (info.viaItemTree) return OpenSubItem(parent, info.ordinal, out);
  return PffCall([&](libpff_error_t** e) {
    return api.libpff_folder_get_sub_folder(parent, info.ordinal, out.out(&epoch_), e);
  });
}

int PstArchive::OpenSubItem(libpff_item_t* parent, int index, PffItem& out) {
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_item_get_sub_item == nullptr) return -1;
  return PffCall([&](libpff_error_t** e) {
    return api.libpff_item_get_sub_item(parent, index, out.out(&epoch_), e);
  });
}

bool PstArchive::GetFolderItem(int row, PffItem& out) {
  out.Reset();
  if (!isOpen || !ValidRow(row) || file_ == nullptr) return false;
  if (folders[row].synthetic) return true;
  const LibpffApi& api = GetLibpffApi();

  std::vector<int> chain;  // rows from the row up to (not including) the root
  for (int r = row; r >= 0 && folders[r].parent >= 0; r = folders[r].parent) {
    chain.push_back(r);
    if (chain.size() > folders.size()) break;  // a cycle cannot come from the walk, but be sure
  }

  GuardedStep step("folder_resolve", OnArchiveFault, this);
  const char* failedStep = nullptr;
  int level = -1;
  int failedOrdinal = -1;
  PffItem current;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_file_get_root_folder(file_, current.out(&epoch_), e);
      }) != 1 ||
      !current) {
    failedStep = "root";
  } else {
    for (size_t k = chain.size(); k-- > 0;) {
      PffItem sub;
      if (OpenSubFolder(current.get(), chain[k], sub) != 1 || !sub) {
        failedStep = "sub_folder";
        level = static_cast<int>(chain.size() - 1 - k);
        failedOrdinal = folders[static_cast<size_t>(chain[k])].ordinal;
        break;
      }
      current = std::move(sub);
    }
  }
  if (failedStep == nullptr && !step.faulted()) {
    out = std::move(current);
    return true;
  }
  current.Reset();
  if (step.faulted()) return false;

  const uint32_t identifier = folders[row].identifier;
  if (identifier != 0 && api.libpff_file_get_item_by_identifier != nullptr) {
    PffItem byId;
    if (PffCall([&](libpff_error_t** e) {
          return api.libpff_file_get_item_by_identifier(file_, identifier, byId.out(&epoch_), e);
        }) == 1 &&
        byId) {
      ArchiveLogF("resolve_by_nid",
                  "folder_index=%d nid=0x%08x step=%s level=%d ordinal=%d - chain broken, reached "
                  "the folder by identifier",
                  row, identifier, failedStep, level, failedOrdinal);
      out = std::move(byId);
      return true;
    }
  }
  std::string ordinals;
  for (size_t k = chain.size(); k-- > 0;) {
    if (!ordinals.empty()) ordinals += ",";
    ordinals += std::to_string(folders[static_cast<size_t>(chain[k])].ordinal);
  }
  std::string detail = "folder_index=" + std::to_string(row) +
                       " folders=" + std::to_string(folders.size()) +
                       " depth=" + std::to_string(chain.size()) + " ordinals=[" + ordinals +
                       "] step=" + (failedStep ? failedStep : "fault");
  if (level >= 0) detail += " level=" + std::to_string(level) + " ordinal=" + std::to_string(failedOrdinal);
  ArchiveLog("zelq_resolve_fail", detail.c_str());
  return false;
}

void PstArchive::ReleaseCachedFolder() { ReleaseFolderItems(); }

void PstArchive::ReleaseFolderItems() {
  std::lock_guard<std::mutex> guard(lock);
  DropFolderItems();
}

void PstArchive::DropFolderItems() {
  for (PffItem& item : folderItems_) {
    if (item.stale()) {
      item.Abandon();
    } else {
      item.Reset();
    }
  }
  folderItems_.clear();
}

bool PstArchive::CachedFolderItem(int row, libpff_item_t*& out) {
  out = nullptr;
  if (!isOpen || !ValidRow(row) || file_ == nullptr) return false;
  if (folders[row].synthetic) return true;
  if (folderItems_.size() != folders.size()) {
    DropFolderItems();
    folderItems_.resize(folders.size());
  }
  PffItem& slot = folderItems_[static_cast<size_t>(row)];
  if (slot && !slot.stale()) {
    out = slot.get();
    return true;
  }
  if (slot.stale()) slot.Abandon();

  const LibpffApi& api = GetLibpffApi();
  const int parent = folders[row].parent;
  PffItem item;
  {
    GuardedStep step("folder_resolve", OnArchiveFault, this);
    if (parent < 0) {
      if (PffCall([&](libpff_error_t** e) {
            return api.libpff_file_get_root_folder(file_, item.out(&epoch_), e);
          }) != 1) {
        item.Reset();
      }
    } else if (!folders[parent].synthetic && parent != row) {
      libpff_item_t* parentItem = nullptr;
      if (CachedFolderItem(parent, parentItem) && parentItem != nullptr && !step.faulted()) {
        if (OpenSubFolder(parentItem, row, item) != 1) item.Reset();
      }
    }
    if (step.faulted()) {
      item.Abandon();
      return false;
    }
  }
  // A broken chain takes the full resolution, with its fallback by identifier and its log line;
  // what it reaches is cached like any other folder, so the line comes once per file object.
  if (!item && !GetFolderItem(row, item)) {
    item.Reset();
    return false;
  }
  if (!item) return false;
  if (item.stale()) {
    item.Abandon();
    return false;
  }
  if (folderItems_.size() != folders.size()) {  // a fault reopened the file meanwhile
    DropFolderItems();
    folderItems_.resize(folders.size());
  }
  folderItems_[static_cast<size_t>(row)] = std::move(item);
  out = folderItems_[static_cast<size_t>(row)].get();
  return true;
}

void PstArchive::WaitUntilNotBusy() const {
  while (busy.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int PstArchive::FolderRowById(uint32_t identifier) const {
  const auto found = folderRowById.find(identifier);
  return found == folderRowById.end() ? -1 : found->second;
}

void PstArchive::WithLibpffLock(const std::function<void()>& use) {
  BusyScope busyScope(*this);
  std::lock_guard<std::mutex> guard(lock);
  use();
}

}  // namespace harrowin
