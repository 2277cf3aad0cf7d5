// PstArchive: message rows, batches, lazy counts and message access.
#include "mail/reader/pst_archive.h"

#include "mail/reader/archive_log.h"
#include "mail/reader/message_flags.h"
#include "mail/reader/pff_readers.h"
#include "mail/reader/property_tags.h"
#include "mail/reader/structural_guard.h"
#include "platform/utf.h"

#include <atomic>
#include <set>

namespace harrowin {
namespace {

// Turns a folder's messages into PstMessageInfo rows, lazily and in batches. A position in a
// folder runs first through its message list and then through extra messages found in its item
// tree; counting records both parts, PositionSource tells them apart, GetMessageItem opens the
// item and ReadMessageInfo fills the row. LoadMessageBatch only fills the caller's vector.
// AppendMessages then puts those rows into the shared messages vector and moves the folder's
// loadPosition, so a batch has to be appended before the next one is started from that position.
bool IsMailType(uint8_t type) { return type == 11 || type == 12; }

// A folder's count is written once by whichever thread counts it first (the panel's count
// thread, its loader, the export) while others read it, the GUI thread among them when it
// appends a batch: every such access is atomic.
int32_t LoadCount(PstFolderInfo& folder) {
  return std::atomic_ref<int32_t>(folder.count).load(std::memory_order_acquire);
}
// The release store pairs with the acquire load above: a thread that sees a count of 0 or more
// also sees the listedMessages and treeMessages written before it was stored.
void StoreCount(PstFolderInfo& folder, int32_t count) {
  std::atomic_ref<int32_t>(folder.count).store(count, std::memory_order_release);
}

}  // namespace

// The code page is set on the whole file object, not on the message, so it stays in force for
// later messages until one names another. It has to run before the message's strings are read.
void PstArchive::SetCodepageFor(libpff_item_t* message) {
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_file_set_ascii_codepage == nullptr || file_ == nullptr) return;
  uint32_t codepage = 0;
  // A message that names no code page keeps the current one, and a repeat costs no libpff call:
  // with 1252 in force, messages stating 1252, 1252 and 1251 lead to one call, for 1251.
  if (!ReadItem32(message, 0, kPropMessageCodepage, codepage) || codepage == 0 ||
      static_cast<int>(codepage) == asciiCodepage_) {
    return;
  }
  // libpff refuses code pages it does not know (its strings then keep the previous one); a
  // refused value is not offered again for every message.
  asciiCodepage_ = static_cast<int>(codepage);
  PffCall([&](libpff_error_t** e) {
    return api.libpff_file_set_ascii_codepage(file_, static_cast<int>(codepage), e);
  });
}

// Fills one row from an open item whose type the caller has already checked. A property that
// cannot be read does not fail the row: size, hasAttachments and attachmentCount then keep the
// values the row came with.
void PstArchive::ReadMessageInfo(libpff_item_t* item, int folderRow, int indexInSource,
                                 uint8_t itemType, PstMessageInfo& row) {
  const LibpffApi& api = GetLibpffApi();
  row.folderRow = folderRow;
  row.indexInSource = indexInSource;
  row.itemType = itemType;
  row.flags = archiveFlags;
  row.identifier = GetItemIdentifier(item);
  row.parentIdentifier = GetItemParentIdentifier(item);
  SetCodepageFor(item);
  row.subject = platform::SanitizeUtf8(StripSubjectPrefix(ReadMessageString(item, kPropSubject, StringCodepage())));
  row.senderName = platform::SanitizeUtf8(ReadMessageString(item, kPropSenderName, StringCodepage()));
  row.senderAddress = platform::SanitizeUtf8(ReadMessageString(item, kPropSenderEmailAddress, StringCodepage()));
  row.displayTo = platform::SanitizeUtf8(ReadMessageString(item, kPropDisplayTo, StringCodepage()));
  uint32_t value = 0;
  if (ReadItem32(item, 0, kPropMessageSize, value)) row.size = value;
  row.date = ReadItemFiletime(item, kPropMessageDeliveryTime);
  // A message without a delivery time, such as a draft or a sent one, falls back to its submit
  // time; 0 stands for no date.
  if (row.date == 0) row.date = ReadItemFiletime(item, kPropClientSubmitTime);
  // Only this one bit matters: flags of 0x11 give 1, flags of 0x01 give 0.
  if (ReadItem32(item, 0, kPropMessageFlags, value)) row.hasAttachments = (value & 0x10) ? 1 : 0;
  if (countAttachments) {
    // The flag spares the libpff call for messages without attachments. When the call is made and
    // fails, attachmentCount is left as it was instead of claiming 0.
    if (!row.hasAttachments) {
      row.attachmentCount = 0;
    } else if (api.libpff_message_get_number_of_attachments != nullptr) {
      int count = 0;
      if (PffCall([&](libpff_error_t** e) {
            return api.libpff_message_get_number_of_attachments(item, &count, e);
          }) == 1 &&
          count >= 0) {
        row.attachmentCount = count;
      }
    }
  }
  // The row is flagged, not dropped. Identifiers and attachments do not count here, so an item
  // that has only those is still marked empty.
  if (row.subject.empty() && row.senderName.empty() && row.senderAddress.empty() &&
      row.displayTo.empty() && row.size == 0 && row.date == 0) {
    row.flags |= kFlagEmptyRow;
  }
}

// The meaning of indexInSource depends on sourceKind: an index into the recovered items, into the
// orphans, into the folder's raw sub-items, or a position in its message list, which is also the
// branch for kind 0. Only the last two use the folder.
bool PstArchive::GetMessageItem(libpff_item_t* folder, uint8_t sourceKind, int indexInSource,
                                PffItem& out) {
  out.Reset();
  const LibpffApi& api = GetLibpffApi();
  int result = 0;
  if (sourceKind == static_cast<uint8_t>(PstSourceKind::Recovered)) {
    if (api.libpff_file_get_recovered_item_by_index == nullptr || file_ == nullptr) return false;
    // Recovered indexes count only for a file object that has been scanned, so a replaced object
    // is scanned again before the index is used.
    if (!EnsureRecoveredItems()) return false;
    result = PffCall([&](libpff_error_t** e) {
      return api.libpff_file_get_recovered_item_by_index(file_, indexInSource, out.out(&epoch_), e);
    });
  } else if (sourceKind == static_cast<uint8_t>(PstSourceKind::Orphan)) {
    if (api.libpff_file_get_orphan_item_by_index == nullptr || file_ == nullptr) return false;
    result = PffCall([&](libpff_error_t** e) {
      return api.libpff_file_get_orphan_item_by_index(file_, indexInSource, out.out(&epoch_), e);
    });
  } else if (sourceKind == static_cast<uint8_t>(PstSourceKind::ItemTree)) {
    if (folder == nullptr) return false;
    // The index must already be a sub-item index here; OpenFolderMessage does the translation from
    // a folder position.
    result = OpenSubItem(folder, indexInSource, out);
  } else {
    if (folder == nullptr) return false;
    result = PffCall([&](libpff_error_t** e) {
      return api.libpff_folder_get_sub_message(folder, indexInSource, out.out(&epoch_), e);
    });
  }
  // A call that reports success but yields no item counts as a failure too, and the caller gets an
  // empty out in both cases.
  if (result != 1 || !out) {
    out.Reset();
    return false;
  }
  return true;
}

// Besides returning the total, this records in the folder how it splits, which PositionSource
// depends on. With 10 listed messages and tree entries {12, 15} it returns 12. A synthetic folder
// is answered from its own indices without touching libpff.
int PstArchive::CountFolderMessages(libpff_item_t* folder, int folderRow) {
  if (ValidRow(folderRow) && folders[folderRow].synthetic) {
    return static_cast<int>(folders[folderRow].messageIndices.size());
  }
  if (folder == nullptr) return 0;
  const LibpffApi& api = GetLibpffApi();
  int count = 0;
  const int result = PffCall([&](libpff_error_t** e) {
    return api.libpff_folder_get_number_of_sub_messages(folder, &count, e);
  });
  // A failed count is noted but does not end the work: listed becomes 0 and the item tree may
  // still supply the messages.
  if (result == -1 && ValidRow(folderRow)) folders[folderRow].messageCountFailed = 1;
  const int listed = result == 1 && count > 0 ? count : 0;
  if (!ValidRow(folderRow)) return listed;
  std::vector<int32_t> extra = FindTreeMessages(folder, folderRow, listed);
  PstFolderInfo& info = folders[folderRow];
  info.listedMessages = listed;
  info.treeMessages = std::move(extra);
  // Added in 64 bits and then capped, because two large int parts could overflow an int.
  const long long total = static_cast<long long>(listed) + static_cast<long long>(info.treeMessages.size());
  return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

// Returns the sub-item indices, not the identifiers, of messages that the item tree holds and the
// message list lacks. The caller's active guard, if there is one, covers the reading.
std::vector<int32_t> PstArchive::FindTreeMessages(libpff_item_t* folder, int row, int listed) {
  const LibpffApi& api = GetLibpffApi();
  std::vector<int32_t> found;
  if (api.libpff_item_get_number_of_sub_items == nullptr || api.libpff_item_get_sub_item == nullptr ||
      api.libpff_folder_get_number_of_sub_associated_contents == nullptr) {
    return found;
  }
  // A sound folder's sub-items are its sub-folders, messages and associated contents: the cheap
  // counts come first, and only a folder whose item tree holds more is looked through.
  int subItems = 0;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_item_get_number_of_sub_items(folder, &subItems, e);
      }) != 1 ||
      subItems <= listed) {
    return found;
  }
  long long known = listed;
  // Adds one count to known and tells whether sub-items are still unexplained. With 8 sub-items, 5
  // listed messages, 2 sub-folders and 1 associated item, known goes 5, 7, 8 and the search ends
  // without opening anything. A count that fails adds nothing, so the folder is searched rather
  // than skipped.
  const auto add = [&](auto getCount) {
    int value = 0;
    if (PffCall([&](libpff_error_t** e) { return getCount(folder, &value, e); }) == 1 && value > 0) {
      known += value;
    }
    return subItems > known;
  };
  if (!add(api.libpff_folder_get_number_of_sub_folders) ||
      !add(api.libpff_folder_get_number_of_sub_associated_contents)) {
    return found;
  }

  GuardedStep* step = GuardedStep::Active();
  const auto faulted = [step] { return step != nullptr && step->faulted(); };
  std::set<uint32_t> listedIds;
  // A listed message that cannot be opened leaves its identifier out of the set, so its entry in
  // the item tree is taken as an extra message if it opens there.
  for (int position = 0; position < listed && !faulted(); ++position) {
    PffItem message;
    if (GetMessageItem(folder, 0, position, message)) listedIds.insert(GetItemIdentifier(message.get()));
  }
  for (int i = 0; i < subItems && !faulted(); ++i) {
    PffItem sub;
    if (OpenSubItem(folder, i, sub) != 1 || !sub) continue;
    // The node type, the identifier's low five bits (4 = message), says what a sub-item is
    // without reading its properties.
    const uint32_t identifier = GetItemIdentifier(sub.get());
    // For example, 0x200024 & 0x1F is 0x04, a message; it is kept only if the list did not already
    // give that identifier.
    if ((identifier & 0x1F) == 0x04 && listedIds.count(identifier) == 0) found.push_back(i);
  }
  // After a fault the partial result is dropped, so the folder is not counted from half a search.
  if (faulted()) return {};
  if (!found.empty()) {
    ArchiveLogF("walk", "folder=%d: the message list gives %d, the item tree holds %zu more - "
                "taken from there", row, listed, found.size());
  }
  return found;
}

// Opens a message by the position its row stores. For the item tree that position is translated
// into a sub-item index through the folder's recorded split; other kinds pass through unchanged.
bool PstArchive::OpenFolderMessage(libpff_item_t* folder, int folderRow, uint8_t sourceKind,
                                   int indexInSource, PffItem& out) {
  if (sourceKind == static_cast<uint8_t>(PstSourceKind::ItemTree)) {
    if (!ValidRow(folderRow)) return false;
    const auto [kind, subItem] = PositionSource(folders[folderRow], indexInSource);
    // If the position no longer falls in the tree part, opening fails instead of returning
    // whatever list message has that number.
    if (kind != sourceKind) {
      out.Reset();
      return false;
    }
    indexInSource = subItem;
  }
  return GetMessageItem(folder, sourceKind, indexInSource, out);
}

// With 10 listed messages and treeMessages {12, 15}, position 3 is list message 3, position 10 is
// sub-item 12 and position 11 is sub-item 15.
std::pair<uint8_t, int> PstArchive::PositionSource(const PstFolderInfo& folder, int position) {
  const int listed = folder.listedMessages;
  // A negative listedMessages means the split is not known, so each position is taken as one in
  // the message list.
  if (listed < 0 || position < listed) {
    return {static_cast<uint8_t>(PstSourceKind::SubMessage), position};
  }
  const std::size_t extra = static_cast<std::size_t>(position - listed);
  // A position past both parts is handed on as a list position, and opening it decides the
  // outcome.
  if (extra >= folder.treeMessages.size()) return {static_cast<uint8_t>(PstSourceKind::SubMessage), position};
  return {static_cast<uint8_t>(PstSourceKind::ItemTree), folder.treeMessages[extra]};
}

// Reads the whole message list at once and appends straight to messages, without consulting the
// item tree. After a fault the rows read so far stay.
void PstArchive::ReadFolderMessages(libpff_item_t* folder, int row) {
  const LibpffApi& api = GetLibpffApi();
  int count = 0;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_folder_get_number_of_sub_messages(folder, &count, e);
      }) != 1) {
    folders[row].failedMessages = 0;
    return;
  }
  GuardedStep* step = GuardedStep::Active();
  for (int i = 0; i < count; ++i) {
    if (step != nullptr && step->faulted()) return;
    ++messagesScanned;
    PffItem message;
    if (!GetMessageItem(folder, 0, i, message)) {
      // Only items that cannot be opened count as failed; items of a non-mail type are passed over
      // without a trace.
      folders[row].failedMessages++;
    } else {
      const uint8_t type = GetItemType(message.get());
      if (IsMailType(type)) {
        PstMessageInfo info;
        ReadMessageInfo(message.get(), row, i, type, info);
        folders[row].messageIndices.push_back(static_cast<int32_t>(messages.size()));
        messages.push_back(std::move(info));
      }
    }
    if (messagesScanned % 64 == 0) ReportProgress("messages", messagesScanned, messagesExpected);
  }
}

// Reads up to maxPositions positions from start. The limit is on positions, not rows: 50 positions
// with 2 non-mail items give 48 rows and next = start + 50. On a false return next still equals
// start and no row was added.
bool PstArchive::LoadMessageBatch(int folderRow, int start, int maxPositions, int& next,
                                  std::vector<PstMessageInfo>& rows, std::string& error,
                                  bool keepCached) {
  error.clear();
  next = start;
  if (!isOpen || !ValidRow(folderRow)) {
    error = "Invalid folder index.";
    return false;
  }
  // The rows of a synthetic folder are already in messages, so none are returned and next points
  // past the end.
  if (folders[folderRow].synthetic) {
    next = static_cast<int>(folders[folderRow].messageIndices.size());
    return true;
  }
  WaitUntilNotBusy();
  std::lock_guard<std::mutex> guard(lock);

  // Declared at function level because folder may point into it and is used until the batch ends.
  PffItem local;
  libpff_item_t* folder = nullptr;
  if (keepCached) {
    // The item that counting opened serves the batches too: opening a large folder again
    // costs as much as reading its first rows.
    if (!CachedFolderItem(folderRow, folder)) folder = nullptr;
  } else if (GetFolderItem(folderRow, local)) {
    folder = local.get();
  }
  if (folder == nullptr) {
    error = "Folder item unavailable.";
    return false;
  }

  // The rows of a damaged archive are read under the guard too: a fault ends the batch after
  // the faulting position, and the next batch resolves the folder afresh.
  GuardedStep step("message_row", OnArchiveFault, this);
  const int known = LoadCount(folders[folderRow]);
  // A folder not counted yet is counted for the bound only; the result is not stored in its count.
  const int bound = known >= 0 ? known : CountFolderMessages(folder, folderRow);
  int position = start;
  int examined = 0;
  while (position < bound && examined < maxPositions && !step.faulted()) {
    PffItem message;
    bool added = false;
    const uint8_t kind = PositionSource(folders[folderRow], position).first;
    if (OpenFolderMessage(folder, folderRow, kind, position, message)) {
      const uint8_t type = GetItemType(message.get());
      if (IsMailType(type)) {
        PstMessageInfo info;
        // The row keeps the folder position even for an item-tree message, which is why
        // OpenFolderMessage translates it again on each opening.
        ReadMessageInfo(message.get(), folderRow, position, type, info);
        info.sourceKind = kind;
        // A fault while the properties were read may have left the row half filled, so it is not
        // handed out.
        if (!step.faulted()) {
          info.synthetic = folders[folderRow].synthetic;
          rows.push_back(std::move(info));
          added = true;
        }
      }
    }
    // Moves on whether or not the item could be opened, so a bad position is not tried again by
    // the next batch.
    ++position;
    ++examined;
    // Tested after the position has moved, so next already covers the row just added and a later
    // batch does not repeat it.
    if (added && cancel) break;
  }
  next = position;
  return true;
}

// Returns the size of messages before the append, which is the index of the first new row. next is
// a folder position and may be larger than the number of rows appended.
int PstArchive::AppendMessages(int folderRow, const std::vector<PstMessageInfo>& rows, int next) {
  const int before = static_cast<int>(messages.size());
  if (!ValidRow(folderRow)) return before;
  PstFolderInfo& folder = folders[folderRow];
  for (const PstMessageInfo& row : rows) {
    // The index is taken before the push, when the size is still the index of the row to come.
    folder.messageIndices.push_back(static_cast<int32_t>(messages.size()));
    messages.push_back(row);
  }
  folder.loadPosition = next;
  const int count = LoadCount(folder);
  // An uncounted folder has a negative count and is not marked here; LoadAllMessages finds its end
  // another way.
  if (count >= 0 && next >= count) folder.allLoaded = 1;
  return before;
}

// Appends rows as above but leaves loadPosition and allLoaded alone, so lazy loading goes on from
// where it was.
int PstArchive::AppendMessageRows(int folderRow, const std::vector<PstMessageInfo>& rows) {
  const int before = static_cast<int>(messages.size());
  if (!ValidRow(folderRow)) return before;
  for (const PstMessageInfo& row : rows) {
    folders[folderRow].messageIndices.push_back(static_cast<int32_t>(messages.size()));
    messages.push_back(row);
  }
  return before;
}

// Loads from the folder's current loadPosition to its end. If a batch fails, the rows appended
// before it stay.
bool PstArchive::LoadAllMessages(int folderRow, std::string& error) {
  error.clear();
  if (!isOpen || !ValidRow(folderRow)) {
    error = "Invalid folder index.";
    return false;
  }
  while (!folders[folderRow].allLoaded) {
    const int start = folders[folderRow].loadPosition;
    std::vector<PstMessageInfo> rows;
    int next = start;
    if (!LoadMessageBatch(folderRow, start, 0x7FFFFFFF, next, rows, error, false)) return false;
    AppendMessages(folderRow, rows, next);
    // Ends the loop for an uncounted folder: with 3 messages the first batch stops at 3 without
    // marking it, and the second starts at 3, brings nothing and marks it. A fault during counting
    // ends the loop in the same way.
    if (next == start && rows.empty()) folders[folderRow].allLoaded = 1;
  }
  return true;
}

// Counts a folder on first use and answers from the stored value afterwards. The count is checked
// before and after taking the lock, so a known count never waits.
int PstArchive::GetMessageCount(int folderRow) {
  if (!ValidRow(folderRow)) return 0;
  const int known = LoadCount(folders[folderRow]);
  if (known >= 0) return known;
  if (!isOpen) {
    // With the archive closed, 0 is stored as the count, and later calls return it at once.
    StoreCount(folders[folderRow], 0);
    return 0;
  }
  WaitUntilNotBusy();
  std::lock_guard<std::mutex> guard(lock);
  // Another thread may have counted the folder while this one waited.
  if (const int counted = LoadCount(folders[folderRow]); counted >= 0) return counted;
  int count = 0;
  libpff_item_t* folder = nullptr;
  if (CachedFolderItem(folderRow, folder)) {
    GuardedStep step("message_count", OnArchiveFault, this);
    count = CountFolderMessages(folder, folderRow);
    if (step.faulted()) folders[folderRow].messageCountFailed = 1;
  } else {
    folders[folderRow].messageCountFailed = 1;  // the folder itself cannot be reached
  }
  // Stored after a failure as well, so a damaged folder is not counted on each call;
  // messageCountFailed tells such a count from a real one.
  StoreCount(folders[folderRow], count < 0 ? 0 : count);
  return count < 0 ? 0 : count;
}

// An invalid row reports as loaded, so a caller that loads until this is true comes to an end.
bool PstArchive::IsFolderFullyLoaded(int folderRow) const {
  return !ValidRow(folderRow) || folders[folderRow].allLoaded != 0;
}

int PstArchive::GetFolderLoadPosition(int folderRow) const {
  return ValidRow(folderRow) ? folders[folderRow].loadPosition : 0;
}

// Gives a copy of the folder's indices into messages; rows appended later do not show up in it.
std::vector<int> PstArchive::GetFolderMessageIndices(int folderRow) const {
  if (!ValidRow(folderRow)) return {};
  return std::vector<int>(folders[folderRow].messageIndices.begin(),
                          folders[folderRow].messageIndices.end());
}

}  // namespace harrowin
