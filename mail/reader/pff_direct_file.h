// A PST or OST file read straight through libpff (without the archive object), for the
// engine's conversion, collection and diagnostic walks. Every libpff call runs in a guarded
// step: a fault skips the message or folder being read, is logged as "seh" once per step and
// code, retires the file object, opens the file again and lets the walk go on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/reader/pff_handles.h"

namespace harrowin {

// What a walk hands out; the walker owns the order and the guarding.
class PffWalkVisitor {
 public:
  virtual ~PffWalkVisitor() = default;
  // Asked before each folder and each message; false ends the walk.
  virtual bool KeepGoing() { return true; }
  // A folder below the walk's start (`path`: names below the start joined with "\", "Folder"
  // for an unnamed one). False leaves it out.
  virtual bool EnterFolder(const std::string& name, const std::string& path) {
    (void)name;
    (void)path;
    return true;
  }
  // Between a folder's messages and its sub-folders (also for the start folder).
  virtual void BeginSubFolders() {}
  // After an entered folder; `complete` is false when the walk ended inside it.
  virtual void LeaveFolder(bool complete) { (void)complete; }
  // One e-mail item (type 11 or 12) at `index` among its folder's sub-messages, inside the
  // message step. Reads after a fault give their fallbacks; the walker then discards it.
  virtual void ReadMessage(libpff_item_t* message, int index, const std::string& folderPath) = 0;
  // The message was read without a fault; false ends the walk.
  virtual bool CommitMessage() = 0;
  // The message step faulted: what ReadMessage gathered is to be dropped.
  virtual void DiscardMessage() {}
};

struct PffWalkOptions {
  // Start in the one mail-bearing sub-folder of a root without messages.
  bool findWalkStart = true;
  // Leave out folders whose tree holds no e-mail item.
  bool skipMaillessFolders = true;
  // Names of the two guarded steps, as the "seh" log line gives them.
  const char* folderStep = "direct_folder";
  const char* messageStep = "direct_message";
};

class PffDirectFile {
 public:
  enum class OpenFailure { None, Initialize, Open, NoRoot };

  PffDirectFile() = default;
  ~PffDirectFile();
  PffDirectFile(const PffDirectFile&) = delete;
  PffDirectFile& operator=(const PffDirectFile&) = delete;

  // libpff must be loaded. On failure `failure` tells which step failed and `libpffText` holds
  // libpff's own text for a failed open (may be empty).
  [[nodiscard]] bool Open(const std::filesystem::path& path, OpenFailure& failure,
                          std::string& libpffText);
  void Close();

  // Walks the folder tree; returns the number of faults survived.
  int Walk(PffWalkVisitor& visitor, const PffWalkOptions& options);

  int reopenCount() const { return reopenCount_; }
  const uint64_t* epoch() const { return &epoch_; }

 private:
  bool OpenFileObject(std::string& libpffText);
  bool ResolveRoot();
  // Makes levels_ the folders of chain_ (from the root); answers how many levels it reached.
  size_t ResolveChain();
  void WalkFolder(PffWalkVisitor& visitor, const PffWalkOptions& options, size_t depth,
                  const std::string& path, bool& stopped);
  bool FindWalkStart(const PffWalkOptions& options);
  bool FolderHoldsMail(libpff_item_t* folder, int depth);
  void Retire(const char* step);
  static void OnFault(void* owner, const char* step);
  libpff_item_t* Level(size_t depth) const;

  std::filesystem::path path_;
  libpff_file_t* file_ = nullptr;
  uint64_t epoch_ = 1;
  bool retiring_ = false;
  int reopenCount_ = 0;
  PffItem root_;
  // Sub-folder positions from the root to the folder being walked, and their items.
  std::vector<int> chain_;
  std::vector<PffItem> levels_;
  size_t startDepth_ = 0;
};

// The English end of the sentence for an open failure, to follow the caller's prefix:
// "libpff_file_initialize failed.", "no root folder in source." or
// "cannot open source (unsupported/encrypted/corrupt).".
const char* OpenFailureSentence(PffDirectFile::OpenFailure failure);

// A folder's UTF-8 name; empty when it has none or it cannot be read.
std::string ReadFolderName(libpff_item_t* folder);

}  // namespace harrowin
