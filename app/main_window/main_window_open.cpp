// Main window: archive opening on a worker, dropped files, the folder scan, handed-over paths.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/core/archive_path.h"
#include "app/core/folder_scan.h"
#include "app/core/locale_manager.h"
#include "app/main_window/main_window.h"
#include "app/main_window/thumbs_list_ctrl.h"
#include "app/main_window/wait_dialog.h"
#include "app/main_window/window_messages.h"
#include "app/panel/pst_panel.h"
#include "support/diagnostic_log.h"

namespace app {
namespace {

// Runs archive opening and folder scanning on two separate worker threads, so neither blocks the
// window. Each worker holds a weak reference to the mailbox and posts its results there as queued
// calls, which then update the panel, the list and the buttons. Dropped and handed-over paths end
// up in the same two entry points, OpenArchive and AddFolder. A worker must be joined before its
// thread object is reused, and this counter of added archives runs on from one scan to the next.
std::atomic<int> gScannedArchives{0};

// Uses the error_code overload, so a missing or unreadable path gives false instead of an
// exception.
bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

int MainWindow::scannedArchiveCount() { return gScannedArchives.load(); }

// A call made while an open is running is ignored, not queued. The previous thread is joined
// before openThread_ is assigned, because assigning to a joinable std::thread ends the program.
void MainWindow::OpenArchive(const std::string& path) {
  if (!IsArchivePath(path) || opening_) return;
  panel_->Reset();
  JoinOpenThread();
  openingPath_ = path;
  openError_.clear();
  opening_ = true;
  start_->setEnabled(false);
  openButton_->setEnabled(false);
  ShowBusy(true, QString::fromStdString(LocaleManager::Instance().GetString("PST_LOADING_FOLDERS")));
  std::weak_ptr<gui::Mailbox> box = mailbox_;
  PstPanel* panel = panel_.get();
  openRunning_ = true;
  try {
    openThread_ = std::thread([this, box, panel, path] {
      std::string error;
      const bool opened = panel->OpenArchiveFile(path, error);
      if (auto mailbox = box.lock()) {
        mailbox->Post([this, opened, error] { OnArchiveOpened(opened, error); });
      }
      openRunning_ = false;
    });
  } catch (const std::system_error&) {
    // The std::thread constructor throws when no thread can be started. The busy state is undone
    // here, since OnArchiveOpened will not run to do it, and the panel is asked to open the path
    // directly.
    openRunning_ = false;
    opening_ = false;
    ShowBusy(false);
    start_->setEnabled(true);
    openButton_->setEnabled(true);
    panel_->OpenArchive(path);
  }
}

void MainWindow::JoinOpenThread() {
  if (openThread_.joinable()) openThread_.join();
}

void MainWindow::OnArchiveOpened(bool opened, std::string error) {
  JoinOpenThread();
  openError_ = std::move(error);
  opening_ = false;
  ShowBusy(false);
  start_->setEnabled(true);
  openButton_->setEnabled(true);
  support::LogF("archive.open", "ok=%d path=%s", opened ? 1 : 0, openingPath_.c_str());
  if (opened) {
    panel_->OnArchiveOpened();
  } else {
    panel_->ShowError(openError_);
  }
  emit archiveOpenFinished(opened);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  event->acceptProposedAction();
  if (urls.isEmpty()) return;
  // Just the first URL counts. toLocalFile gives an empty string for a URL that is not a local
  // file, and a folder named like an archive is refused.
  const std::string path = urls.first().toLocalFile().toStdString();
  if (!path.empty() && IsArchivePath(path) && !IsFolder(path)) OpenArchive(path);
}

void MainWindow::OpenCommandLinePath() { HandlePath(options_.commandLinePath); }

void MainWindow::HandlePath(const std::string& path) {
  if (path.empty()) return;
  if (IsFolder(path)) {
    AddFolder(path);
  } else if (IsArchivePath(path)) {
    OpenArchive(path);
  }
}

void MainWindow::JoinScanThread() {
  // The flag goes up before the join, or the join would wait for the whole scan. It stays up
  // afterwards, so a new scan has to clear it.
  scanStop_ = true;
  if (scanThread_.joinable()) scanThread_.join();
}

void MainWindow::AddFolder(const std::string& path) {
  // One scan at a time: a new one stops the running one first.
  JoinScanThread();
  scanStop_ = false;
  scanFolder_ = path;
  // A finish call from an earlier scan may still be queued when a new one starts. If scan 1 posted
  // its end and scan 2 has begun, 1 differs from 2 and the wait window stays up.
  const int generation = ++scanGeneration_;
  support::LogF("scan.start", "folder=%s", path.c_str());
  wait_->show();
  wait_->raise();
  std::weak_ptr<gui::Mailbox> box = mailbox_;
  scanThread_ = std::thread([this, box, path, generation] {
    ScanFolder(path, true, scanStop_, [&](const std::string& file) {
      if (auto mailbox = box.lock()) mailbox->Post([this, file] { OnAddFile(file); });
      // The pause holds posting to about 200 files a second.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    if (auto mailbox = box.lock()) {
      mailbox->Post([this, generation] {
        if (generation == scanGeneration_) OnScanFinished();
      });
    }
  });
}

void MainWindow::OnAddFile(const std::string& path) {
  if (!IsArchivePath(path)) return;
  list_->AddFile(QString::fromStdString(path));
  // fetch_add returns the old value, so the count is refreshed on the 1st, 11th, 21st file and so
  // on; OnScanFinished covers the remainder.
  if (gScannedArchives.fetch_add(1) % 10 == 0) UpdateExportCount();
  if (wait_->isVisible()) wait_->setFocus();
}

void MainWindow::OnScanFinished() {
  if (!scanStop_.load()) support::LogF("scan.end", "rows=%d", list_->rowCount());
  scanStop_ = true;
  wait_->hide();
  UpdateExportCount();
  emit scanFinished();
}

}  // namespace app
