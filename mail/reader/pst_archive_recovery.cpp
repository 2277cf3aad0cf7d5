// PstArchive: the recovery scan and the synthetic folders of recovered and orphan items.
#include "mail/reader/pst_archive.h"

#include <optional>

#include "mail/reader/archive_log.h"
#include "mail/reader/message_flags.h"
#include "mail/reader/pff_readers.h"
#include "mail/reader/property_tags.h"
#include "mail/reader/recovery_progress_thread.h"
#include "mail/reader/recovery_rules.h"
#include "mail/reader/steady_ms.h"
#include "mail/reader/structural_guard.h"
#include "platform/utf.h"

namespace harrowin {
namespace {

// Finds deleted and orphaned mail and builds a synthetic folder tree for it. RecoverItems runs the
// libpff scan and must come before BuildRecoveredFolders, which places orphans and scanned items
// through PlaceOutOfTreeItems; that learns folder parents and names first and then attaches
// messages, with RecoverTree making the folders on demand. Recovered indexes are tied to the file
// object that was scanned, so EnsureRecoveredItems repeats the scan when epoch_ has changed.
bool IsMailType(uint8_t type) { return type == 11 || type == 12; }

}  // namespace

// The flag is set before the abort is sent, so code that returns from an interrupted call already
// finds it.
void PstArchive::RequestAbort() {
  cancel = true;
  SendAbort();
}

// Confines a cancel to the recovery step: one raised during the step is cleared so later work goes
// on, while one that was set before it, or an aborted opening, stays in force.
void PstArchive::EndRecoveryStep(bool cancelledBefore) {
  if (cancelledBefore || !cancel || openAborted_) return;
  cancel = false;
  ArchiveLog("recover", "cancelled");
}

bool PstArchive::RecoveryScanProgress(uint64_t& done, uint64_t& total) {
  done = total = 0;
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_file_get_recovery_scan_progress == nullptr) return false;
  // The progress thread reaches the file object the way an abort does, so a reopen on the
  // scanning thread never leaves it holding a retired object.
  std::lock_guard<std::mutex> guard(abortMutex_);
  if (abortTarget_ == nullptr) return false;
  uint64_t d = 0;
  uint64_t t = 0;
  // Read into locals, so a failed call leaves the caller's values at 0.
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_file_get_recovery_scan_progress(abortTarget_, &d, &t, e);
      }) != 1) {
    return false;
  }
  done = d;
  total = t;
  return true;
}

// Returns false only when a structural fault ended the scan. An ordinary libpff failure returns
// true with result other than 1 and the reason in errorText, so callers have to check both.
bool PstArchive::RunRecoveryScan(int& result, int& number, std::string& errorText) {
  const LibpffApi& api = GetLibpffApi();
  result = 0;
  number = 0;
  errorText.clear();
  libpff_file_t* file = file_;
  if (file == nullptr) return true;
  const uint8_t flags = recoveryFlags;
  // Only the two plain libpff calls run inside the guard frames; a fault jumps over nothing
  // that owns memory.
  libpff_error_t* scanError = nullptr;
  libpff_error_t* countError = nullptr;
  int counted = 0;
  GuardedStep step("recover_scan", OnArchiveFault, this);
  result = step.Call([&]() { return api.libpff_file_recover_items(file, flags, &scanError); }, 0);
  if (result == 1 && !step.faulted()) {
    counted = step.Call(
        [&]() { return api.libpff_file_get_number_of_recovered_items(file, &number, &countError); },
        0);
  }
  if (step.faulted()) {
    // Error objects a fault interrupted may be half made.
    AbandonPffPointer(reinterpret_cast<const void*>(scanError));
    AbandonPffPointer(reinterpret_cast<const void*>(countError));
    result = 0;
    number = 0;
    return false;
  }
  // The text is taken before the error object is freed below.
  if (result != 1) errorText = PffErrorText(scanError, 256);
  if (scanError != nullptr) api.libpff_error_free(&scanError);
  if (countError != nullptr) api.libpff_error_free(&countError);
  // A scan that worked but whose items could not be counted is reported as having found none.
  if (counted != 1) number = 0;
  return true;
}

// Returns true only if at least one item was found.
bool PstArchive::RecoverItems() {
  const bool cancelledBefore = cancel;
  recoveredCount = 0;
  const LibpffApi& api = GetLibpffApi();
  if (!api.HasRecovery()) {
    ArchiveLogF("recover", "%s has no recovery exports - recovery disabled", kLibpffName);
    return false;
  }
  const uint64_t start = SteadyMs();
  std::optional<RecoveryProgressThread> reporter;
  // The thread is started only if someone listens and this libpff can report progress; otherwise
  // the scan runs without it.
  if (progress && api.libpff_file_get_recovery_scan_progress != nullptr) {
    RecoveryProgressThread::Hooks hooks;
    hooks.poll = [this](uint64_t& done, uint64_t& total) { return RecoveryScanProgress(done, total); };
    hooks.progress = progress;
    hooks.cancel = &cancel;
    hooks.abort = [this] { SendAbort(); };
    reporter.emplace(std::move(hooks));
  }

  int result = 0;
  int number = 0;
  std::string errorText;
  const bool completed = RunRecoveryScan(result, number, errorText);
  if (result != 1) {
    ArchiveLogF("recover_scan", "the recovery scan returned %d: %s", result,
                errorText.empty() ? "no message from libpff" : errorText.c_str());
  }
  reporter.reset();  // joined: nothing reads the scan any more

  bool found = false;
  if (completed) {
    recoveredCount = number > 0 ? number : 0;
    // Ties the recovered indexes to the current file object; EnsureRecoveredItems compares this
    // value later.
    if (recoveredCount > 0) recoveredEpoch_ = epoch_;
    uint64_t done = 0;
    uint64_t total = 0;
    RecoveryScanProgress(done, total);
    ArchiveLogF("recover_scan", "flags=0x%02x items=%d ms=%llu scanned=%llu/%llu",
                static_cast<unsigned>(recoveryFlags), recoveredCount,
                static_cast<unsigned long long>(SteadyMs() - start),
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
    found = recoveredCount > 0;
  } else {
    ArchiveLog("recover", "the recovery scan hit a structural exception - nothing recovered");
  }
  EndRecoveryStep(cancelledBefore);
  return found;
}

// Scanned at epoch 1 and reopened at epoch 2, the first recovered message opened triggers one new
// scan, which sets recoveredEpoch_ to 2; later calls return at once. With nothing recovered there
// is nothing to repeat.
bool PstArchive::EnsureRecoveredItems() {
  if (recoveredCount <= 0 || recoveredEpoch_ == 0 || recoveredEpoch_ == epoch_) return true;
  // A failed rescan is remembered for this file object, so each further recovered message fails
  // quickly instead of starting another long scan.
  if (rescanFailedEpoch_ == epoch_) return false;
  int result = 0;
  int number = 0;
  std::string errorText;
  const bool completed = RunRecoveryScan(result, number, errorText);
  // A rescan that finds nothing is a failure too, because existing rows hold indexes into the
  // scan's results.
  if (completed && result == 1 && number > 0) {
    recoveredEpoch_ = epoch_;
    ArchiveLogF("recover", "the file object was replaced - scanned again: items=%d", number);
    return true;
  }
  rescanFailedEpoch_ = epoch_;
  ArchiveLogF("recover",
              "the file object was replaced and scanning it again failed (%d: %s) - recovered "
              "messages count as failed",
              completed ? result : 0,
              !completed ? "structural exception"
              : errorText.empty() ? "no message from libpff" : errorText.c_str());
  return false;
}

// Returns the new folder's row. A child's path is its parent's path, a backslash and its name, so
// the parent must already be in folders. The append can move the vector's elements, so references
// into folders do not survive this call.
int PstArchive::AppendSyntheticFolder(int parent, const std::string& name, uint32_t identifier,
                                      uint8_t inLostAndFound) {
  PstFolderInfo info;
  info.index = static_cast<int32_t>(folders.size());
  info.parent = parent;
  info.name = name;
  info.path = parent >= 0 ? folders[parent].path + "\\" + name : name;
  info.synthetic = 1;
  info.identifier = identifier;
  info.count = 0;
  info.inLostAndFound = inLostAndFound;
  // Marked as loaded with a known count of 0, so lazy loading and counting leave it alone;
  // messages are attached directly.
  info.allLoaded = 1;
  folders.push_back(std::move(info));
  return static_cast<int>(folders.size()) - 1;
}

// Starts by dropping the results of an earlier build from the maps and counters, even when there
// is nothing to place.
void PstArchive::BuildRecoveredFolders() {
  const bool cancelledBefore = cancel;
  placedCount = rejectedCount = 0;
  recoveredItemsRow = lostAndFoundRow = -1;
  recoveredFolderById.clear();
  parentById.clear();
  nameById.clear();
  if (orphanCount <= 0 && recoveredCount <= 0) return;

  const uint64_t start = SteadyMs();
  PstFolderInfo recovered;
  recovered.index = static_cast<int32_t>(folders.size());
  // Hangs under the first folder, or becomes a root when there are no folders.
  recovered.parent = folders.empty() ? -1 : 0;
  recovered.name = recovered.path = kRecoveredItemsName;
  recovered.synthetic = 1;
  recovered.count = 0;
  recovered.allLoaded = 1;
  folders.push_back(std::move(recovered));
  recoveredItemsRow = static_cast<int32_t>(folders.size()) - 1;

  std::vector<uint32_t> chain;
  // Orphans go first, and the parents and names they reveal stay in the maps, so recovered items
  // can use them too.
  if (orphanCount > 0) {
    placedCount += PlaceOutOfTreeItems(static_cast<uint8_t>(PstSourceKind::Orphan), orphanCount, chain);
  }
  if (recoveredCount > 0) {
    placedCount +=
        PlaceOutOfTreeItems(static_cast<uint8_t>(PstSourceKind::Recovered), recoveredCount, chain);
  }
  // The empty root is removed only while it is the last row; removing it from the middle would
  // shift the rows behind it.
  if (placedCount == 0 && recoveredItemsRow == static_cast<int32_t>(folders.size()) - 1) {
    folders.pop_back();
    recoveredItemsRow = -1;
  }
  ArchiveLogF("recover", "orphans=%d scanned=%d mail=%d rejected=%d folders=%zu lost_found=%s ms=%llu",
              orphanCount, recoveredCount, placedCount, rejectedCount, recoveredFolderById.size(),
              lostAndFoundRow >= 0 ? "yes" : "no",
              static_cast<unsigned long long>(SteadyMs() - start));
  EndRecoveryStep(cancelledBefore);
}

// Makes two passes because a message can come before the folder it belongs to: all parents and
// names must be known before the first RecoverTree call. Returns the number of messages placed.
int PstArchive::PlaceOutOfTreeItems(uint8_t sourceKind, int count, std::vector<uint32_t>& chain) {
  const LibpffApi& api = GetLibpffApi();
  const uint64_t total = count > 0 ? static_cast<uint64_t>(count) : 0;

  // Shape pass: what the out-of-tree folders tell of their parents and names.
  for (int i = 0; i < count; ++i) {
    {
      // Out-of-tree items are the damaged ones: each is read under the guard of its own.
      GuardedStep step("recover_place", OnArchiveFault, this);
      PffItem item;
      // In this pass only items of type 14 are used, as folders.
      if (GetMessageItem(nullptr, sourceKind, i, item) && GetItemType(item.get()) == 14) {
        const uint32_t identifier = GetItemIdentifier(item.get());
        if (identifier != 0) {
          const uint32_t parent = GetItemParentIdentifier(item.get());
          std::string name = platform::SanitizeUtf8(ReadFolderName(item.get()));
          if (!step.faulted()) {
            // If an identifier occurs twice, the later parent replaces the earlier one, while an
            // empty name does not erase a name already known.
            parentById[identifier] = parent;
            if (!name.empty()) nameById[identifier] = std::move(name);
          }
        }
      }
    }
    // The guard and the item are gone by now, so the progress callback runs outside them.
    if (cancel) break;
    if (progress && !progress("out_of_tree_shape", static_cast<uint64_t>(i) + 1, total)) {
      cancel = true;
      break;
    }
  }

  // Message pass.
  int placed = 0;
  int inTree = 0;
  for (int i = 0; i < count; ++i) {
    GuardedStep step("recover_place", OnArchiveFault, this);
    PffItem item;
    if (!GetMessageItem(nullptr, sourceKind, i, item)) continue;
    const uint8_t type = GetItemType(item.get());
    if (!IsMailType(type)) continue;
    PstMessageInfo row;
    // The folder row is provisional; it is replaced once RecoverTree has found or made the proper
    // one.
    ReadMessageInfo(item.get(), recoveredItemsRow, i, type, row);
    row.flags |= kFlagRecovered;
    row.sourceKind = sourceKind;
    row.synthetic = 1;
    const std::string messageClass = ReadMessageString(item.get(), kPropMessageClass, StringCodepage());
    bool stillInTree = false;
    // An item that can still be opened by its identifier is in the normal tree and would show up
    // twice. Without an identifier or the lookup function this cannot be told, and the item is
    // treated as missing from the tree.
    if (row.identifier != 0 && api.libpff_file_get_item_by_identifier != nullptr && file_ != nullptr) {
      PffItem found;
      stillInTree = PffCall([&](libpff_error_t** e) {
                      return api.libpff_file_get_item_by_identifier(file_, row.identifier,
                                                                    found.out(&epoch_), e);
                    }) == 1 &&
                    found;
    }
    // Checked before the counters, so a faulted item is neither placed nor counted as rejected.
    if (step.faulted()) continue;
    if (stillInTree) {
      ++inTree;
    } else if (IsBlankOutOfTreeRow(row) || !IsRecoverableMessageClass(messageClass)) {
      ++rejectedCount;
    } else {
      chain.clear();
      int folder = RecoverTree(row.parentIdentifier, chain);
      if (folder < 0) folder = recoveredItemsRow;
      row.folderRow = folder;
      // Taken only after RecoverTree, which can grow folders and so invalidate an earlier
      // reference.
      PstFolderInfo& target = folders[folder];
      target.messageIndices.push_back(static_cast<int32_t>(messages.size()));
      messages.push_back(std::move(row));
      // Both follow the number of messages attached, which keeps the synthetic folder counted and
      // fully loaded.
      target.count = target.loadPosition = static_cast<int32_t>(target.messageIndices.size());
      ++placed;
    }
    if (!ReportProgress("out_of_tree_meta", static_cast<uint64_t>(i) + 1, total)) break;
  }

  ArchiveLogF("out_of_tree", "%s: items=%d mail=%d in_tree=%d",
              sourceKind == static_cast<uint8_t>(PstSourceKind::Orphan) ? "orphans" : "recovered",
              count, placed, inTree);
  return placed;
}

// Returns the row of the recovered folder for an identifier, making its ancestors first. If B's
// parent is A and nothing is known of A, then A goes into Lost&Found and B under A. A result of -1
// means the chain cannot be followed, and the calling level then uses Lost&Found.
int PstArchive::RecoverTree(uint32_t identifier, std::vector<uint32_t>& chain) {
  if (recoveredItemsRow < 0) return -1;
  if (IsRecoveredItemsIdentifier(identifier)) return recoveredItemsRow;
  // Each folder is made once; later messages with the same parent reuse its row.
  if (auto made = recoveredFolderById.find(identifier); made != recoveredFolderById.end()) {
    return made->second;
  }
  // chain holds only the identifiers being resolved right now. If A and B name each other as
  // parent, A leads to B and B back to A, which is refused; B then lands in Lost&Found with A
  // below it.
  for (uint32_t seen : chain) {
    if (seen == identifier) {
      ArchiveLogF("recover_tree", "parent chain loops at nid=0x%08x - placed in Lost&Found",
                  identifier);
      return -1;
    }
  }
  if (chain.size() >= kMaxRecoveryChain) {
    ArchiveLogF("recover_tree", "parent chain longer than %zu at nid=0x%08x - placed in Lost&Found",
                kMaxRecoveryChain, identifier);
    return -1;
  }

  chain.push_back(identifier);
  std::string name;
  int parent = -1;
  if (auto tree = folderRowById.find(identifier); tree != folderRowById.end()) {
    // A folder of the normal tree: mirrored under "Recovered Items".
    const PstFolderInfo& folder = folders[tree->second];
    name = folder.name;
    // The name and the parent's identifier are copied before the recursion, since it can append
    // folders and leave this reference dangling.
    const uint32_t parentIdentifier = folder.parent >= 0 ? folders[folder.parent].identifier : 0;
    parent = RecoverTree(parentIdentifier, chain);
  } else {
    auto recorded = nameById.find(identifier);
    name = OutOfTreeFolderName(identifier, recorded != nameById.end() ? recorded->second : "");
    if (auto up = parentById.find(identifier); up != parentById.end()) {
      parent = RecoverTree(up->second, chain);
    }
  }
  // Takes back the push above, so siblings that share an ancestor are not mistaken for a loop.
  chain.pop_back();

  if (parent < 0) {
    // Made on first need and then shared, so an archive whose chains all resolve has no Lost&Found
    // folder.
    if (lostAndFoundRow < 0) {
      lostAndFoundRow = AppendSyntheticFolder(recoveredItemsRow, kLostAndFoundName, 0, 1);
    }
    parent = lostAndFoundRow;
  }
  // The Lost&Found mark passes from parent to child, so a whole branch below it carries the mark.
  const int row = AppendSyntheticFolder(parent, name, identifier, folders[parent].inLostAndFound);
  recoveredFolderById[identifier] = row;
  return row;
}

}  // namespace harrowin
