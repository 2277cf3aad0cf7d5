// One open PST or OST archive: the libpff file, the folder table, the message table, and the
// lock and busy count through which the application's threads share libpff.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mail/reader/archive_hooks.h"
#include "mail/reader/attachment_pieces.h"
#include "mail/reader/message_flags.h"
#include "mail/reader/pff_handles.h"
#include "mail/reader/pst_eml_source.h"
#include "mail/reader/pst_message_info.h"
#include "mail/reader/zelq_attachment.h"
#include "mail/reader/zelq_msg_action.h"

namespace harrowin {

class GuardedStep;
struct PreviewAttachmentArgs;

// One row of the folder table. Names and paths are UTF-8; paths inside the archive use "\".
struct PstFolderInfo {
  int32_t index = -1;
  int32_t parent = -1;  // -1 for the root
  std::string name;
  std::string path;     // the parent's path, "\" and the name; the root's path is its name
  int32_t count = -1;   // sub-messages; -1 = not counted yet
  uint8_t checked = 1;
  int32_t ordinal = 0;  // position among the parent's sub-folders
  uint8_t synthetic = 0;
  uint32_t identifier = 0;
  int32_t failedMessages = 0;
  int32_t failedFolders = 0;
  // libpff answered an error (not "none") for the count of sub-messages or of sub-folders.
  uint8_t messageCountFailed = 0;
  uint8_t subFolderCountFailed = 0;
  // The parent's sub-folder list could not be read, and the row was found among the parent's
  // sub-items (libpff's item tree, built from the node index): ordinal is its sub-item index.
  uint8_t viaItemTree = 0;
  // Set with `count` when the folder is counted: what its message list gives (-1 = not known,
  // all of `count` then), and the sub-item positions of the message nodes in libpff's item tree
  // under the folder that the list did not give (a damaged contents table can read empty while
  // the node index still holds the messages). The walk takes the list's, then these.
  int32_t listedMessages = -1;
  std::vector<int32_t> treeMessages;
  uint8_t inLostAndFound = 0;
  uint8_t allLoaded = 0;
  int32_t loadPosition = 0;
  std::vector<int32_t> messageIndices;
};

// Stage ("tree", "messages", ...), done, total; false cancels.
using ArchiveProgressCallback = std::function<bool(const char* stage, uint64_t done, uint64_t total)>;

// The outcome counts of one folder walk.
struct WalkCounts {
  int visited = 0;       // e-mail messages handed to the filter
  int unopened = 0;      // positions whose item or item type could not be read
  int other = 0;         // items that are not e-mail (contacts, appointments, tasks, ...)
  int untried = 0;       // positions left when the sink ended the walk
};

// The stretch [first, first + count) of a folder's positions that a walk visits; the whole
// folder by default. The export's workers walk a large folder in such stretches.
struct WalkRange {
  int first = 0;
  int count = INT32_MAX;
};

// What ReadAttachments hands over for each attachment.
struct AttachmentReadOptions {
  // Its bytes too; without them only the name, type, content id and size.
  bool readData = true;
  // An attachment too large to hold is handed over marked `tooLarge` (without data) instead of
  // being left out.
  bool reportTooLarge = false;
  // Export walks: attachments that ChooseAttachmentRoute sends in pieces at this threshold
  // (0: none) are read only as far as a first piece (an unreadable one is dropped, as by a
  // whole read) and handed over marked `streamed`, without data.
  uint64_t streamFrom = 0;
};

class PstArchive {
 public:
  PstArchive() = default;
  ~PstArchive();
  PstArchive(const PstArchive&) = delete;
  PstArchive& operator=(const PstArchive&) = delete;

  // --- open, close, folder table ---
  [[nodiscard]] bool Open(const std::filesystem::path& path, std::string& error, bool lazy);
  void Close();
  // From any thread: sets `cancel` and asks libpff to abort the file object being opened or
  // read, so a long Open on another thread returns soon (with an error).
  void SignalAbort();
  [[nodiscard]] bool LoadTree(std::string& error);
  // Resolves a folder row to its libpff item; the caller holds the lock. A synthetic row
  // succeeds with no item.
  [[nodiscard]] bool GetFolderItem(int row, PffItem& out);
  // The batch loader's folder item is one of the kept folder items: the same as
  // ReleaseFolderItems.
  void ReleaseCachedFolder();
  // Drops the folder items that counting and walking keep (with the tables libpff read for
  // them); the export calls it after each folder, so its memory does not grow with the archive.
  void ReleaseFolderItems();
  bool ReportProgress(const char* stage, uint64_t done, uint64_t total);

  // --- message rows (the loaders' side) ---
  void ReadMessageInfo(libpff_item_t* item, int folderRow, int indexInSource, uint8_t itemType,
                       PstMessageInfo& row);
  [[nodiscard]] bool LoadMessageBatch(int folderRow, int start, int maxPositions, int& next,
                                      std::vector<PstMessageInfo>& rows, std::string& error,
                                      bool keepCached);
  int AppendMessages(int folderRow, const std::vector<PstMessageInfo>& rows, int next);
  int AppendMessageRows(int folderRow, const std::vector<PstMessageInfo>& rows);
  [[nodiscard]] bool LoadAllMessages(int folderRow, std::string& error);
  int GetMessageCount(int folderRow);
  // The folder's messages: its message list's and the item tree's that the list does not give.
  int CountFolderMessages(libpff_item_t* folder, int folderRow);
  bool IsFolderFullyLoaded(int folderRow) const;
  int GetFolderLoadPosition(int folderRow) const;
  std::vector<int> GetFolderMessageIndices(int folderRow) const;
  [[nodiscard]] bool GetMessageItem(libpff_item_t* folder, uint8_t sourceKind, int indexInSource,
                                    PffItem& out);

  // --- message sources and the folder walk ---
  // Walks the e-mail messages of one folder; `counts` (optional) receives what was visited and
  // how many positions could not be opened, kept current while the walk goes (the filter and
  // the sink may read it). Runs on the export thread under the lock.
  [[nodiscard]] bool ForEachMessage(int folderRow, const PstMessageFilter& filter,
                                    const PstMessageSink& sink, std::string& error,
                                    WalkCounts* counts = nullptr, WalkRange range = {});
  // `subject`, when given, is the message's subject as the walk already read it. With
  // `streamFrom` (see streamAttachmentsFrom), large attachments are only marked `streamed`.
  void FillEmlSource(libpff_item_t* item, PstEmlSource& source,
                     const std::string* subject = nullptr, uint64_t streamFrom = 0);
  [[nodiscard]] bool ReadMessageSource(const PstMessageInfo& row, PstEmlSource& source,
                                       std::string& error);

  // --- attachments ---
  void ReadAttachments(libpff_item_t* message, const ZelqAttachmentCallback& callback,
                       uint32_t* flags, AttachmentReadOptions options);
  [[nodiscard]] bool ReadEmbeddedMessage(libpff_item_t* attachment, ZelqAttachment& out,
                                         uint32_t* flags);
  [[nodiscard]] bool ScanFolderAttachments(int folderRow, const PstMessageFilter& filter,
                                           const ZelqAttachmentCallback& callback,
                                           std::string& error);
  [[nodiscard]] bool ReadMessageAttachments(const PstMessageInfo& row,
                                            const ZelqAttachmentCallback& callback,
                                            std::string& error);

  // --- preview pages (pst_archive_preview.cpp) ---
  // Writes the message's page as <work folder>/pst_preview/<n>/preview.html, a new folder
  // for every call; `context` (may be null) lists and stages attachments. Outputs cleared
  // first; on failure an English sentence, and a folder may remain for the caller to delete.
  [[nodiscard]] bool RenderPreview(const PstMessageInfo& message, const PreviewAttachmentArgs* context,
                                   std::filesystem::path& htmlPath, std::filesystem::path& folderPath,
                                   std::string& error);
  [[nodiscard]] bool RenderPreviewForMessage(const PstMessageInfo& message,
                                             std::filesystem::path& htmlPath,
                                             std::filesystem::path& folderPath, std::string& error);
  [[nodiscard]] bool RenderPreviewByIndex(int index, std::filesystem::path& htmlPath,
                                          std::filesystem::path& folderPath, std::string& error);
  [[nodiscard]] bool RenderPreviewWithAttachments(int index, const PreviewAttachmentArgs& context,
                                                  std::filesystem::path& htmlPath,
                                                  std::filesystem::path& folderPath,
                                                  std::string& error);

  // --- recovery scan (pst_archive_recovery.cpp) ---
  // Runs libpff's recovery scan; true when it found at least one item.
  bool RecoverItems();
  // Gathers the orphan and recovered e-mail items into synthetic folders.
  void BuildRecoveredFolders();
  // Places the items of one kind (1 recovered, 2 orphan); the number of messages placed.
  int PlaceOutOfTreeItems(uint8_t sourceKind, int count, std::vector<uint32_t>& chain);
  // The synthetic folder row for a folder identifier, made on demand; -1 for Lost&Found.
  int RecoverTree(uint32_t identifier, std::vector<uint32_t>& chain);
  // From any thread: sets `cancel` and asks libpff to abort a running scan. A cancel given to
  // the recovery ends its step only.
  void RequestAbort();

  // Times the file object was replaced after a fault inside libpff.
  int reopenCount() const { return reopenCount_; }

  // --- state read by the panel and the export engine ---
  std::filesystem::path path;
  bool isOpen = false;
  bool lazy = true;
  bool countAttachments = false;
  bool recoverOnOpen = false;
  bool buildRecoveredFolders = false;
  bool countFoldersFirst = false;
  uint64_t messagesExpected = 0;
  uint64_t messagesScanned = 0;
  uint32_t foldersCounted = 0;
  uint8_t recoveryFlags = 1;
  int32_t recoveredCount = 0;
  int32_t orphanCount = 0;
  int32_t placedCount = 0;
  int32_t rejectedCount = 0;
  int32_t recoveredItemsRow = -1;
  int32_t lostAndFoundRow = -1;
  bool repairMode = false;
  bool embeddedAsEml = false;
  // Message sources for an export that leaves attachments out: only the attachments that stay
  // (inline pictures of an HTML body) are read; the others are not touched.
  bool inlineAttachmentsOnly = false;
  // Walks of ForEachMessage (the export's): attachments of this size and up stay in the archive
  // and the sink reads them in pieces through PstEmlSource::pieces; 0 reads every one whole.
  uint64_t streamAttachmentsFrom = 0;
  // The walk fills PstMessageInfo::size (0x0E08) for the filter, which can then leave a large
  // message unread.
  bool walkReadsMessageSize = false;
  bool corrupted = false;
  uint32_t archiveFlags = 0;
  std::map<uint32_t, int32_t> recoveredFolderById;  // folder identifier to synthetic folder row
  std::map<uint32_t, uint32_t> parentById;          // out-of-tree folders: parent identifier
  std::map<uint32_t, std::string> nameById;         // out-of-tree folders: name (UTF-8)
  ArchiveProgressCallback progress;
  ArchiveHooks hooks;  // set by the owner before messages are read
  std::atomic<int32_t> previewCounter{0};
  std::vector<PstFolderInfo> folders;
  std::vector<PstMessageInfo> messages;

  // A long operation (a walk, an export step) is running; the batch loader yields to it.
  bool IsBusy() const { return busy.load() != 0; }
  // SignalAbort or RequestAbort asked the running step to stop.
  bool CancelRequested() const { return cancel.load(); }
  // The folder row of a folder identifier from the tree; -1 when the tree has none.
  int FolderRowById(uint32_t identifier) const;
  // Runs `use` holding the lock (busy raised): the calls above that take libpff items
  // (GetFolderItem, GetMessageItem, ReadMessageInfo, ReadAttachments) run inside it.
  void WithLibpffLock(const std::function<void()>& use);

 private:
  friend class BusyScope;

  struct OpenTimes {
    uint64_t prewarmMs = 0;
    uint64_t fileOpenMs = 0;
    uint64_t loadTreeMs = 0;
  };

  int CountTree(libpff_item_t* folder, GuardedStep& step);
  void AddFolder(libpff_item_t* folder, int parentRow, const std::string& parentPath, int ordinal,
                 GuardedStep& step, bool viaItemTree = false);
  // The folder's "has sub-folders" flag reads false (an empty sub-folder list is then no damage).
  static bool ReadsAsLeaf(libpff_item_t* folder);
  // The sub-folders of a folder whose own sub-folder list cannot be read, found among its
  // sub-items; false when those cannot be listed either.
  bool AddFoldersFromItemTree(libpff_item_t* folder, int row, const std::string& path,
                              GuardedStep& step);
  // Opens the sub-folder of `parent` that `row` names (by sub-folder or sub-item position).
  int OpenSubFolder(libpff_item_t* parent, int row, PffItem& out);
  // The sub-item of `parent` at `index` in libpff's item tree: libpff's result, -1 when this
  // libpff cannot list sub-items.
  int OpenSubItem(libpff_item_t* parent, int index, PffItem& out);
  void ReadFolderMessages(libpff_item_t* folder, int row);
  // The sub-item positions of message nodes under `folder` that its message list (`listed`
  // messages) does not give; looked for only when the folder has more sub-items than its
  // sub-folders, messages and associated contents together.
  std::vector<int32_t> FindTreeMessages(libpff_item_t* folder, int row, int listed);
  // The source of a folder's message position (see PstFolderInfo::treeMessages): its kind and
  // the index to open it by (the sub-item position for the item tree's).
  static std::pair<uint8_t, int> PositionSource(const PstFolderInfo& folder, int position);
  // GetMessageItem for a message of a folder row; an item-tree message is named by its position
  // in the folder, like a listed one.
  bool OpenFolderMessage(libpff_item_t* folder, int folderRow, uint8_t sourceKind,
                         int indexInSource, PffItem& out);
  bool OpenFileObject(std::string& error);
  void SetAbortTarget(libpff_file_t* file);
  // libpff_file_signal_abort on the file object being opened or read, when there is one.
  void SendAbort();
  // The folder's name as libpff stores it (UTF-8, unsanitised); empty when unreadable.
  std::string ReadFolderName(libpff_item_t* folder);
  // libpff's recovery scan and its item count in the guarded step "recover_scan"; false after a
  // fault. `errorText` receives libpff's message when the scan answers other than 1.
  bool RunRecoveryScan(int& result, int& number, std::string& errorText);
  // Recovered items live only on the file object that ran the scan: after a reopen the scan
  // runs again before one is opened. False when that scan fails.
  bool EnsureRecoveredItems();
  // The scan's (done, total) from libpff; false when unavailable or failing.
  bool RecoveryScanProgress(uint64_t& done, uint64_t& total);
  // Appends a synthetic folder row under `parent` (-1: none) and returns its row.
  int AppendSyntheticFolder(int parent, const std::string& name, uint32_t identifier,
                            uint8_t inLostAndFound);
  // Ends a recovery step: a cancel given during it (not before it, nor to the whole open) is
  // cleared and logged.
  void EndRecoveryStep(bool cancelledBefore);
  // After a fault inside libpff: retires the file object (and every item made from it) and
  // opens the archive again into a fresh one, keeping the tables.
  void ReopenAfterFault(const char* step);
  // The fault handler of the archive's guarded steps.
  static void OnArchiveFault(void* owner, const char* step);
  void WaitUntilNotBusy() const;
  // Like GetFolderItem, but the item stays in a per-row cache for the life of the file object
  // and is reached from its cached parent, so counting, walking and reading a folder open it
  // (and read its tables) once. `out` is borrowed; it is null for a synthetic row. A folder
  // whose chain is broken takes GetFolderItem's full resolution (and its log line) once, and is
  // cached from there.
  bool CachedFolderItem(int row, libpff_item_t*& out);
  void DropFolderItems();
  // Receives each accepted e-mail message of a walk; false ends the walk.
  using MessageVisitor = std::function<bool(const PstMessageInfo& row, libpff_item_t* message)>;
  // The folder walk shared by the export and the attachment scan: raises busy, holds the lock,
  // builds the work list, reads each e-mail message's row and asks the filter.
  // ReadAttachments with a callback that may take the attachment's data (no second copy).
  using AttachmentTaker = std::function<void(ZelqAttachment& attachment)>;
  // With `inlineOf`, only attachments that the message builder keeps inline in that source's
  // HTML body are read; the declared sizes of the others add to `passedBytes`.
  void TakeAttachments(libpff_item_t* message, const AttachmentTaker& take, uint32_t* flags,
                       AttachmentReadOptions options, const PstEmlSource* inlineOf = nullptr,
                       uint64_t* passedBytes = nullptr);
  // Whether the first bytes of an attachment can be read.
  bool AttachmentReadable(libpff_item_t* attachment, uint64_t declared);
  // Reads the streamed attachments of one open message for the walk's sink.
  class MessagePieces final : public AttachmentPieces {
   public:
    MessagePieces(PstArchive& archive, libpff_item_t* message, uint32_t* flags)
        : archive_(archive), message_(message), flags_(flags), epoch_(archive.epoch_) {}
    bool Read(const ZelqAttachment& attachment, const AttachmentPieceSink& sink) override;
    // Keeps the attachment item the walk sized and probed: opening it again would read its
    // values and the list of its data blocks once more.
    void Keep(int index, uint64_t declared, PffItem item) {
      keptBytes_ += declared;
      kept_.emplace_back(index, std::move(item));
    }
    // A kept item's block list takes memory with its data (about 90 MB a GiB): before the next
    // attachment is opened, items of more than `budget` bytes of data are let go (and opened
    // again to be read), so that no two large lists are held at once.
    void ReleaseBeyond(uint64_t budget) {
      if (keptBytes_ <= budget) return;
      kept_.clear();
      keptBytes_ = 0;
    }

   private:
    PstArchive& archive_;
    libpff_item_t* message_;
    uint32_t* flags_;
    uint64_t epoch_;  // the message belongs to this file object
    std::vector<std::pair<int, PffItem>> kept_;
    uint64_t keptBytes_ = 0;
  };
  // The pieces of the message whose source is being filled, which keep its streamed items.
  MessagePieces* keptPieces_ = nullptr;
  // Raises busy, holds the lock, opens the message of a row and hands it to `use`.
  bool WithMessage(const PstMessageInfo& row, const std::function<void(libpff_item_t*)>& use,
                   std::string& error);
  bool WalkFolder(int folderRow, const PstMessageFilter& filter, const MessageVisitor& visit,
                  std::string& error, WalkCounts* counts, WalkRange range = {});
  void SetCodepageFor(libpff_item_t* message);
  // The code page of 8-bit string properties: the current message's, else windows-1252.
  uint32_t StringCodepage() const { return asciiCodepage_ > 0 ? uint32_t(asciiCodepage_) : 1252; }
  // False when a fault retired the item while the bodies were read.
  bool FillBodies(libpff_item_t* item, PstEmlSource& source);
  bool ZeroFilledBlocks(uint32_t& count);
  bool ValidRow(int row) const { return row >= 0 && row < static_cast<int>(folders.size()); }
  void WriteTimingLog(const OpenTimes& times) const;

  // The lock through which the application's threads share libpff, the count of long
  // operations under way, and the stop request of the running step.
  std::mutex lock;
  std::atomic<int32_t> busy{0};
  std::atomic<bool> cancel{false};
  std::map<uint32_t, int32_t> folderRowById;
  libpff_file_t* file_ = nullptr;
  // The file object that SignalAbort may reach; guarded by abortMutex_ so it is never
  // signalled after being freed.
  libpff_file_t* abortTarget_ = nullptr;
  std::mutex abortMutex_;
  std::atomic<bool> openAborted_{false};  // SignalAbort: the whole open is cancelled
  uint64_t recoveredEpoch_ = 0;       // the file epoch whose object holds the recovered items
  uint64_t rescanFailedEpoch_ = 0;    // the epoch in which scanning them again failed
  uint64_t epoch_ = 1;  // bumped whenever the file object is retired
  std::vector<PffItem> folderItems_;  // by folder row; see CachedFolderItem
  int reopenCount_ = 0;
  int asciiCodepage_ = 0;
};

// Appends the kept recipient rows of a message and returns the number of rows libpff gave.
int ReadRecipients(libpff_item_t* item, std::vector<PstRecipient>& rows, bool removeDuplicates,
                   uint32_t codepage = 1252);

// Raises the archive's busy count for its life (long operations announce themselves with it).
class BusyScope {
 public:
  explicit BusyScope(PstArchive& archive) : archive_(archive) { archive_.busy.fetch_add(1); }
  ~BusyScope() { archive_.busy.fetch_sub(1); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  PstArchive& archive_;
};

}  // namespace harrowin
