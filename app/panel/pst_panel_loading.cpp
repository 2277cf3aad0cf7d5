// Mail-archive panel: folder counting and message loading on worker threads.
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include <system_error>

#include "app/core/locale_manager.h"
#include "app/main_window/main_window.h"
#include "app/main_window/thumbs_list_ctrl.h"
#include "app/panel/message_list_model.h"
#include "app/panel/pst_panel.h"

namespace app {
namespace {

// A loader step examines at most this many sub-message positions; a run delivers at least
// this many rows (or the rest of the folder).
constexpr int kBatchPositions = 100;
constexpr int kRunRows = 100;

}  // namespace

void PstPanel::StartFolderCount() {
  StopFolderCount();
  if (archive_.folders.empty()) return;
  countStop_ = false;
  const int generation = archiveGeneration_;
  try {
    countThread_ = std::thread([this, generation] { CountThread(generation); });
  } catch (const std::system_error&) {
    // Without the thread the labels keep their bare names until a folder is opened.
  }
}

void PstPanel::CountThread(int generation) {
  const int n = static_cast<int>(archive_.folders.size());
  for (int i = 0; i < n; ++i) {
    if (countStop_) return;
    const int count = archive_.GetMessageCount(i);
    mailbox_->Post([this, generation, i, count] { OnFolderCount(generation, i, count); });
  }
  if (!countStop_) mailbox_->Post([this, generation] { OnFolderCounts(generation, true); });
}

void PstPanel::StopFolderCount() {
  if (!countThread_.joinable()) return;
  countStop_ = true;
  countThread_.join();
}

void PstPanel::OnFolderCount(int generation, int folder, int count) {
  if (generation != archiveGeneration_ || folder < 0 || folder >= static_cast<int>(knownCounts_.size())) return;
  knownCounts_[folder] = count;
  OnFolderCounts(generation, false);
}

void PstPanel::OnFolderCounts(int generation, bool complete) {
  if (generation != archiveGeneration_) return;
  if (complete && countThread_.joinable()) countThread_.join();
  UpdateFolderLabels();
  UpdateExportCount();
  AutoSelectFolder(complete);
  if (complete) emit folderCountsComplete();
}

void PstPanel::StartMessageLoad(int folder) {
  if (loadThread_.joinable()) {
    loadStop_ = true;
    loadThread_.join();
  }
  ++loadGeneration_;
  loadStop_ = false;
  loadingFolder_ = folder;
  loadStart_ = archive_.GetFolderLoadPosition(folder);
  loading_ = true;
  dialog_->ShowBusy(true, QString::fromStdString(LocaleManager::Instance().GetString("PST_LOADING_MESSAGES")));
  const int generation = loadGeneration_;
  const int start = loadStart_;
  try {
    loadThread_ = std::thread([this, generation, folder, start] { LoadThread(generation, folder, start); });
  } catch (const std::system_error&) {
    loading_ = false;
    std::string error;
    (void)archive_.LoadAllMessages(folder, error);
    RebuildMessageList();
    dialog_->ShowBusy(false);
  }
}

void PstPanel::LoadThread(int generation, int folder, int position) {
  const int total = archive_.GetMessageCount(folder);
  int loaded = 0;
  bool end = position >= total;
  while (!end) {
    if (loadStop_ || loaded >= kRunRows) break;
    MessageBatch batch{generation, folder, position, {}};
    std::string error;
    int next = position;
    (void)archive_.LoadMessageBatch(folder, position, kBatchPositions, next, batch.rows, error, true);
    loaded += static_cast<int>(batch.rows.size());
    if (next <= position && batch.rows.empty()) {
      // No progress: this run ends; a later tick tries again from the recorded position.
      end = position >= total;
      break;
    }
    batch.next = next;
    position = next;
    mailbox_->Post([this, b = std::move(batch)]() mutable { OnMessageBatch(std::move(b)); });
    end = position >= total;
  }
  // The empty final batch records the last position and marks the folder fully loaded.
  if (end && !loadStop_) {
    mailbox_->Post([this, generation, folder, position] { OnMessageBatch({generation, folder, position, {}}); });
  }
  mailbox_->Post([this, generation] { OnMessagesLoaded(generation); });
}

void PstPanel::StopMessageLoad() {
  const bool wasLoading = loading_ || loadThread_.joinable();
  if (loadThread_.joinable()) {
    ++loadGeneration_;
    loadStop_ = true;
    loadThread_.join();
  }
  loading_ = false;
  loadingFolder_ = -1;
  // The folder items stay: the count opened them, and opening a large folder again costs as
  // much as its first rows. Closing the archive frees them.
  // Only the loader's own busy display: an export's progress bar stays.
  if (wasLoading) dialog_->ShowBusy(false);
}

void PstPanel::OnMessageBatch(MessageBatch batch) {
  if (batch.generation != loadGeneration_ || batch.folder != selectedFolder_) return;
  const int first = archive_.AppendMessages(batch.folder, batch.rows, batch.next);
  std::vector<int> shown;
  for (int k = 0; k < static_cast<int>(batch.rows.size()); ++k) {
    if (MatchesFilter(batch.rows[k])) shown.push_back(first + k);
  }
  model_->Append(shown);
  UpdateExportCount();
}

void PstPanel::OnMessagesLoaded(int generation) {
  if (generation != loadGeneration_) return;
  loading_ = false;
  if (loadThread_.joinable()) loadThread_.join();
  const int folder = loadingFolder_;
  loadingFolder_ = -1;
  dialog_->ShowBusy(false);
  SizeColumns();
  emit messagesLoaded(folder);
}

void PstPanel::OnScrollTimer() {
  if (selectedFolder_ < 0 || loading_ || archive_.IsFolderFullyLoaded(selectedFolder_)) return;
  QTableView* table = dialog_->list()->table();
  const int n = model_->rowCount();
  const int rowHeight = std::max(1, table->verticalHeader()->defaultSectionSize());
  const int top = std::max(0, table->rowAt(0));
  const int page = std::max(1, table->viewport()->height() / rowHeight);
  if (top + 2 * page >= n) LoadNextBatch();
}

void PstPanel::LoadNextBatch() {
  if (selectedFolder_ < 0 || loading_ || archive_.IsFolderFullyLoaded(selectedFolder_)) return;
  if (loadThread_.joinable()) loadThread_.join();
  StartMessageLoad(selectedFolder_);
}

}  // namespace app
