// Main window: anchors, the preview area, job values, Start and progress.
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include <filesystem>
#include <mutex>

#include "app/core/app_settings.h"
#include "app/core/locale_manager.h"
#include "app/core/start_checks.h"
#include "app/main_window/main_window.h"
#include "app/main_window/window_messages.h"
#include "app/panel/pst_panel.h"
#include "gui/ui_services.h"

namespace app {
namespace {

LayoutRect ToLayout(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }
QRect ToQRect(const LayoutRect& r) { return QRect(r.x, r.y, r.width, r.height); }

// An id without a case of its own gets kFill, as the message list does. A new fixed-size control
// therefore needs a case here, or it is anchored like the list.
Anchor AnchorOf(int id) {
  switch (id) {
    case ids::kOpenFile: case ids::kAddFolder: case ids::kRemoveSelected: case ids::kRemoveAll:
    case ids::kPicture: case ids::kStructured: case ids::kDestinationLabel: case ids::kOffer:
      return Anchor::kLeftBottom;
    case ids::kDestination:
      return Anchor::kLeftBottomStretch;
    case ids::kOptions: case ids::kBrowse: case ids::kStart: case ids::kProgress: case ids::kStatus:
      return Anchor::kRightBottom;
    case ids::kViewThumbnails: case ids::kViewLarge: case ids::kViewSmall: case ids::kViewList:
    case ids::kViewDetails:
      return Anchor::kTopRight;
    case ids::kCount: case ids::kTab:
      return Anchor::kLeftRightBottom;
    default:
      return Anchor::kFill;
  }
}

std::string Raw(const char* key) { return LocaleManager::Instance().GetString(key); }

}  // namespace

// With record set, it rebuilds the anchors from the present rectangles and moves nothing.
// Otherwise it places the controls for the present client size, working from the recorded anchors
// and not from the last positions, so repeated resizing adds up no rounding errors.
void MainWindow::AnchorControls(bool record) {
  if (record) {
    anchors_.clear();
    for (const auto& [id, widget] : controls_) {
      if (id == ids::kFormat) continue;  // lives inside the tab page
      anchors_[id] = RecordAnchor(AnchorOf(id), ToLayout(widget->geometry()), templateClient_.width(),
                                  templateClient_.height());
    }
    return;
  }
  if (client_ == nullptr) return;
  // The ids in anchors_ were copied from controls_, so control(id) finds a widget. The preview
  // host is registered after the recording, has no anchor and is not moved here.
  for (const auto& [id, anchor] : anchors_) {
    control(id)->setGeometry(ToQRect(PlaceAnchored(anchor, client_->width(), client_->height())));
  }
}

// Computed from the anchor instead of read from the widget, so it holds even after
// LayoutPreviewArea has moved the control. An id without an anchor, such as kFormat, gives an
// empty rectangle.
QRect MainWindow::anchoredRect(int id) const {
  const auto it = anchors_.find(id);
  if (it == anchors_.end() || client_ == nullptr) return {};
  return ToQRect(PlaceAnchored(it->second, client_->width(), client_->height()));
}

void MainWindow::LayoutPreviewArea() {
  QWidget* picture = control(ids::kPicture);
  if (picture == nullptr || client_ == nullptr) return;
  // The app:: prefix is needed, since the plain name would find this member function. A rectangle
  // missing from the result leaves that control where it is.
  const PreviewAreaLayout area = app::LayoutPreviewArea(client_->width(), client_->height(), ToLayout(picture->geometry()));
  if (area.tab) tabs_->setGeometry(ToQRect(*area.tab));
  if (area.picture) picture->setGeometry(ToQRect(*area.picture));
}

void MainWindow::SelectPage(int index) {
  // Stored before the early return, because the resize handler calls SelectPage again with this
  // value.
  currentTab_ = index;
  if (index != 0 || tabs_->count() == 0) return;
  tabs_->setCurrentIndex(0);
  convertPage_->show();
}

void MainWindow::ShowBusy(bool on, const QString& text) {
  if (on) {
    progress_->setRange(0, 0);  // marquee
    progress_->show();
    status_->setText(text);
  } else {
    // Leaves the marquee range, so the bar does not come up as a marquee when it is next shown for
    // an export.
    progress_->setRange(0, 100);
    progress_->hide();
    status_->clear();
  }
}

void MainWindow::OnExportProgress(long long done, long long total) {
  const auto view = ExportProgressView(done, total);
  if (!view) return;
  // The range is set before the value, because QProgressBar ignores a value outside its range.
  progress_->setRange(0, 100);
  progress_->setValue(view->position);
  status_->setText(QStringLiteral("%1 / %2").arg(view->shownDone).arg(view->shownTotal));
}

void MainWindow::UpdateExportCount() { panel_->UpdateExportCount(); }

// One button does both jobs: while either kind of export runs, a click cancels it and starts
// nothing.
void MainWindow::OnStartStop() {
  if (panel_->IsExportRunning() || panel_->IsDocumentExportRunning()) {
    panel_->CancelExport();
    return;
  }
  const std::string dest = destination_->currentText().toStdString();
  // The existence test is passed in as a function. The error_code form does not throw, and a path
  // that cannot be examined counts as not existing.
  const StartCheck check = CheckStart(dest, Raw("OVERWRITE_DIR"), panel_->isOpen(), panel_->CheckedMessagesForStart(),
                                      [](const std::string& path) {
                                        std::error_code ec;
                                        return std::filesystem::exists(path, ec);
                                      });
  if (check == StartCheck::kNoDestination) return Warn("ERR_NODEST");
  if (check == StartCheck::kNoFiles) return Warn("ERR_NOFILES");
  SaveJobValues();
  progress_->show();
  {
    // The lock is confined to this block, so it is released before the export starts.
    std::lock_guard<std::recursive_mutex> guard(SettingsMutex());
    ApplyResizePage(job_.resize, Settings());
  }
  progress_->setRange(0, 100);
  progress_->setValue(0);
  panel_->StartExport();
  // StartExport returns nothing that is used here, so the running state tells whether an export
  // began. If not, the bar shown above is hidden again.
  if (!panel_->IsExportRunning()) {
    progress_->hide();
    status_->clear();
  }
}

void MainWindow::OnBrowseDestination() {
  const gui::FolderPick pick = services_.files->PickFolder(this, QString(), QString());
  // Result 0 carries a path and 1 ends without a message. Of the rest, 3 gets the no-path text and
  // other values the general failure text.
  if (pick.result == 0) {
    destination_->addItem(pick.path);
    destination_->setCurrentIndex(destination_->count() - 1);
    return;
  }
  if (pick.result == 1) return;
  services_.boxes->Show(this, gui::MessageBoxService::Kind::kInformation, QString::fromStdString(Raw("APP_NAME")),
                        QString::fromStdString(Raw(pick.result == 3 ? "FOLDER_NO_PATH" : "FOLDER_PICK_FAILED")));
}

// Without a job file the controls keep their state. The lock covers only the read, which also
// works on the shared settings; the controls are filled after it is released.
void MainWindow::LoadJobValues() {
  if (options_.jobValuesFile.empty()) return;
  {
    std::lock_guard<std::recursive_mutex> guard(SettingsMutex());
    app::LoadJobValues(options_.jobValuesFile, Raw("OVERWRITE_DIR"), job_, Settings());
  }
  if (!job_.lastDir.empty()) {
    const QString dir = QString::fromStdString(job_.lastDir);
    destination_->addItem(dir);
    destination_->setCurrentIndex(destination_->count() - 1);
  }
  // A stored index may not fit the present list: with three formats, 0 to 2 are accepted, while 3
  // or the -1 of an empty combo box is ignored.
  if (job_.format >= 0 && job_.format < format_->count()) format_->setCurrentIndex(job_.format);
}

// Reads the destination and format controls, so it may run only once they are built. A failed
// write is ignored, and neither the export start nor the destructor is held up by it.
void MainWindow::SaveJobValues() {
  if (options_.jobValuesFile.empty()) return;
  job_.lastDir = destination_->currentText().toStdString();
  job_.format = format_->currentIndex();
  std::string error;
  std::lock_guard<std::recursive_mutex> guard(SettingsMutex());
  (void)app::SaveJobValues(options_.jobValuesFile, Raw("OVERWRITE_DIR"), job_, Settings(), error);
}

}  // namespace app
