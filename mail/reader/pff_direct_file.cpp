// The guarded direct walk over a libpff file.
#include "mail/reader/pff_direct_file.h"

#include "mail/reader/archive_log.h"
#include "mail/reader/pff_readers.h"
#include "mail/reader/structural_guard.h"

namespace harrowin {
namespace {

// Deeper folder trees are damage, not mail.
constexpr int kMaxHoldsMailDepth = 64;

bool IsMailType(uint8_t type) { return type == 11 || type == 12; }

}  // namespace

const char* OpenFailureSentence(PffDirectFile::OpenFailure failure) {
  switch (failure) {
    case PffDirectFile::OpenFailure::Initialize:
      return "libpff_file_initialize failed.";
    case PffDirectFile::OpenFailure::NoRoot:
      return "no root folder in source.";
    default:
      return "cannot open source (unsupported/encrypted/corrupt).";
  }
}

std::string ReadFolderName(libpff_item_t* folder) {
  const LibpffApi& api = GetLibpffApi();
  if (folder == nullptr) return {};
  return ReadPffString(api.libpff_folder_get_utf8_name_size, api.libpff_folder_get_utf8_name,
                       folder);
}

PffDirectFile::~PffDirectFile() { Close(); }

bool PffDirectFile::OpenFileObject(std::string& libpffText) {
  const LibpffApi& api = GetLibpffApi();
  libpff_file_t* file = nullptr;
  if (PffCall([&](libpff_error_t** e) { return api.libpff_file_initialize(&file, e); }) != 1 ||
      file == nullptr) {
    return false;
  }
  const int access = api.libpff_get_access_flags_read();
  libpff_error_t* openError = nullptr;
  GuardedStep step("file_open");
  const int opened =
      step.Call([&]() { return api.libpff_file_open(file, path_.c_str(), access, &openError); }, -1);
  if (step.faulted()) {
    AbandonPffPointer(reinterpret_cast<const void*>(file));
    AbandonPffPointer(reinterpret_cast<const void*>(openError));
    libpffText = "a fault inside libpff while opening";
    return false;
  }
  if (opened != 1) {
    libpffText = PffErrorText(openError);
    if (openError != nullptr) api.libpff_error_free(&openError);
    PffCall([&](libpff_error_t** e) { return api.libpff_file_free(&file, e); });
    return false;
  }
  if (openError != nullptr) api.libpff_error_free(&openError);
  file_ = file;
  return true;
}

bool PffDirectFile::Open(const std::filesystem::path& path, OpenFailure& failure,
                         std::string& libpffText) {
  Close();
  failure = OpenFailure::None;
  libpffText.clear();
  path_ = path;
  const LibpffApi& api = GetLibpffApi();
  if (api.libpff_file_initialize == nullptr) {
    failure = OpenFailure::Initialize;
    return false;
  }
  // Tell a failed initialisation from a failed open, as the callers' sentences do.
  {
    libpff_file_t* probe = nullptr;
    if (PffCall([&](libpff_error_t** e) { return api.libpff_file_initialize(&probe, e); }) != 1 ||
        probe == nullptr) {
      failure = OpenFailure::Initialize;
      return false;
    }
    PffCall([&](libpff_error_t** e) { return api.libpff_file_free(&probe, e); });
  }
  if (!OpenFileObject(libpffText)) {
    failure = OpenFailure::Open;
    return false;
  }
  if (!ResolveRoot()) {
    failure = OpenFailure::NoRoot;
    Close();
    return false;
  }
  return true;
}

void PffDirectFile::Close() {
  levels_.clear();
  root_.Reset();
  chain_.clear();
  if (file_ != nullptr) {
    const LibpffApi& api = GetLibpffApi();
    PffCall([&](libpff_error_t** e) { return api.libpff_file_close(file_, e); });
    PffCall([&](libpff_error_t** e) { return api.libpff_file_free(&file_, e); });
    file_ = nullptr;
  }
}

bool PffDirectFile::ResolveRoot() {
  const LibpffApi& api = GetLibpffApi();
  if (file_ == nullptr) return false;
  GuardedStep step("direct_root", OnFault, this);
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_file_get_root_folder(file_, root_.out(&epoch_), e);
      }) != 1 ||
      !root_) {
    root_.Abandon();
    return false;
  }
  return true;
}

void PffDirectFile::Retire(const char* step) {
  // The file object and every item made from it stay untouched for the life of the process.
  AbandonPffPointer(reinterpret_cast<const void*>(file_));
  file_ = nullptr;
  ++epoch_;
  root_.Abandon();
  for (PffItem& item : levels_) item.Abandon();
  levels_.clear();
  // A fault while opening again leaves the file closed rather than looping.
  if (retiring_) return;
  retiring_ = true;
  ++reopenCount_;
  std::string text;
  const bool reopened = OpenFileObject(text) && ResolveRoot();
  ArchiveLogF("reopen", "after a fault in %s the file was opened again: %s", step,
              reopened ? "ok" : (text.empty() ? "failed" : text.c_str()));
  retiring_ = false;
}

void PffDirectFile::OnFault(void* owner, const char* step) {
  static_cast<PffDirectFile*>(owner)->Retire(step);
}

libpff_item_t* PffDirectFile::Level(size_t depth) const {
  if (depth == 0) return root_.get();
  return depth - 1 < levels_.size() ? levels_[depth - 1].get() : nullptr;
}

size_t PffDirectFile::ResolveChain() {
  const LibpffApi& api = GetLibpffApi();
  levels_.clear();
  if (!root_) return 0;
  for (size_t k = 0; k < chain_.size(); ++k) {
    PffItem item;
    bool got = false;
    bool faulted = false;
    {
      GuardedStep step("direct_folder_resolve", OnFault, this);
      got = PffCall([&](libpff_error_t** e) {
              return api.libpff_folder_get_sub_folder(Level(k), chain_[k], item.out(&epoch_), e);
            }) == 1 &&
            item;
      faulted = step.faulted();
      if (faulted) item.Abandon();
    }
    if (faulted) {
      levels_.clear();  // the reopened file starts from its new root; give up this chain
      return 0;
    }
    if (!got) break;
    levels_.push_back(std::move(item));
  }
  return levels_.size();
}

bool PffDirectFile::FolderHoldsMail(libpff_item_t* folder, int depth) {
  const LibpffApi& api = GetLibpffApi();
  if (folder == nullptr || depth > kMaxHoldsMailDepth) return false;
  int messages = 0;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_folder_get_number_of_sub_messages(folder, &messages, e);
      }) == 1) {
    for (int i = 0; i < messages; ++i) {
      PffItem item;
      if (PffCall([&](libpff_error_t** e) {
            return api.libpff_folder_get_sub_message(folder, i, item.out(&epoch_), e);
          }) != 1 ||
          !item) {
        if (GuardedStep::Active() != nullptr && GuardedStep::Active()->faulted()) return false;
        continue;
      }
      if (IsMailType(GetItemType(item.get()))) return true;
    }
  }
  int folders = 0;
  if (PffCall([&](libpff_error_t** e) {
        return api.libpff_folder_get_number_of_sub_folders(folder, &folders, e);
      }) != 1) {
    return false;
  }
  for (int j = 0; j < folders; ++j) {
    if (GuardedStep::Active() != nullptr && GuardedStep::Active()->faulted()) return false;
    PffItem sub;
    if (PffCall([&](libpff_error_t** e) {
          return api.libpff_folder_get_sub_folder(folder, j, sub.out(&epoch_), e);
        }) != 1 ||
        !sub) {
      continue;
    }
    if (FolderHoldsMail(sub.get(), depth + 1)) return true;
  }
  return false;
}

bool PffDirectFile::FindWalkStart(const PffWalkOptions& options) {
  const LibpffApi& api = GetLibpffApi();
  chain_.clear();
  if (!options.findWalkStart || !root_) return true;
  GuardedStep step(options.folderStep, OnFault, this);
  libpff_item_t* root = root_.get();
  int messages = 0;
  int folders = 0;
  PffCall([&](libpff_error_t** e) {
    return api.libpff_folder_get_number_of_sub_messages(root, &messages, e);
  });
  PffCall([&](libpff_error_t** e) {
    return api.libpff_folder_get_number_of_sub_folders(root, &folders, e);
  });
  if (messages > 0 || folders <= 0) return !step.faulted();
  int found = -1;
  int holding = 0;
  for (int j = 0; j < folders && !step.faulted(); ++j) {
    PffItem sub;
    if (PffCall([&](libpff_error_t** e) {
          return api.libpff_folder_get_sub_folder(root, j, sub.out(&epoch_), e);
        }) != 1 ||
        !sub) {
      continue;
    }
    if (FolderHoldsMail(sub.get(), 0)) {
      ++holding;
      found = j;
    }
  }
  if (step.faulted()) return false;
  if (holding == 1) chain_.push_back(found);
  return true;
}

int PffDirectFile::Walk(PffWalkVisitor& visitor, const PffWalkOptions& options) {
  const int faultsBefore = GetStructuralExceptionCount();
  if (!root_ && !ResolveRoot()) return 0;
  if (!FindWalkStart(options)) chain_.clear();
  startDepth_ = chain_.size();
  if (ResolveChain() < startDepth_) {
    chain_.clear();
    startDepth_ = 0;
    levels_.clear();
  }
  bool stopped = false;
  WalkFolder(visitor, options, startDepth_, std::string(), stopped);
  levels_.clear();
  return GetStructuralExceptionCount() - faultsBefore;
}

void PffDirectFile::WalkFolder(PffWalkVisitor& visitor, const PffWalkOptions& options,
                               size_t depth, const std::string& path, bool& stopped) {
  const LibpffApi& api = GetLibpffApi();
  // The folder's own item must still be reachable after a reopen.
  auto reachable = [&]() { return file_ != nullptr && Level(depth) != nullptr; };
  auto reresolve = [&]() {
    chain_.resize(depth);
    return ResolveChain() >= depth && reachable();
  };
  if (!reachable()) return;

  int messages = 0;
  bool faulted = false;
  {
    GuardedStep step(options.folderStep, OnFault, this);
    libpff_item_t* folder = Level(depth);
    PffCall([&](libpff_error_t** e) {
      return api.libpff_folder_get_number_of_sub_messages(folder, &messages, e);
    });
    faulted = step.faulted();
  }
  if (faulted) {
    messages = 0;
    if (!reresolve()) return;
  }
  for (int i = 0; i < messages; ++i) {
    if (!visitor.KeepGoing()) {
      stopped = true;
      return;
    }
    bool read = false;
    {
      GuardedStep step(options.messageStep, OnFault, this);
      PffItem item;
      libpff_item_t* folder = Level(depth);
      if (PffCall([&](libpff_error_t** e) {
            return api.libpff_folder_get_sub_message(folder, i, item.out(&epoch_), e);
          }) == 1 &&
          item && IsMailType(GetItemType(item.get()))) {
        visitor.ReadMessage(item.get(), i, path);
        read = true;
      }
      faulted = step.faulted();
    }
    if (faulted) {
      if (read) visitor.DiscardMessage();
      if (!reresolve()) return;
      continue;
    }
    if (read && !visitor.CommitMessage()) {
      stopped = true;
      return;
    }
  }

  visitor.BeginSubFolders();
  int folders = 0;
  {
    GuardedStep step(options.folderStep, OnFault, this);
    libpff_item_t* folder = Level(depth);
    PffCall([&](libpff_error_t** e) {
      return api.libpff_folder_get_number_of_sub_folders(folder, &folders, e);
    });
    faulted = step.faulted();
  }
  if (faulted) {
    reresolve();
    return;
  }
  for (int j = 0; j < folders; ++j) {
    if (!visitor.KeepGoing()) {
      stopped = true;
      return;
    }
    if (!reachable()) return;
    chain_.resize(depth);
    levels_.resize(depth);
    std::string name;
    bool got = false;
    bool holds = true;
    {
      GuardedStep step(options.folderStep, OnFault, this);
      PffItem sub;
      libpff_item_t* folder = Level(depth);
      got = PffCall([&](libpff_error_t** e) {
              return api.libpff_folder_get_sub_folder(folder, j, sub.out(&epoch_), e);
            }) == 1 &&
            sub;
      if (got) {
        name = ReadFolderName(sub.get());
        if (options.skipMaillessFolders) holds = FolderHoldsMail(sub.get(), 0);
      }
      faulted = step.faulted();
      if (!faulted && got) levels_.push_back(std::move(sub));
    }
    if (faulted) {
      if (!reresolve()) return;
      continue;
    }
    if (!got || !holds) continue;
    chain_.push_back(j);
    const std::string shown = name.empty() ? std::string("Folder") : name;
    const std::string childPath = path.empty() ? shown : path + "\\" + shown;
    if (!visitor.EnterFolder(shown, childPath)) continue;
    WalkFolder(visitor, options, depth + 1, childPath, stopped);
    visitor.LeaveFolder(!stopped);
    if (stopped) return;
  }
  chain_.resize(depth);
  if (levels_.size() > depth) levels_.resize(depth);
}

}  // namespace harrowin
