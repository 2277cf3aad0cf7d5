// Mail-archive panel frame.
#include "app/panel/pst_panel.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <map>

#include "app/core/locale_manager.h"
#include "app/core/text_format.h"
#include "app/main_window/main_window.h"
#include "app/main_window/thumbs_list_ctrl.h"
#include "app/main_window/window_messages.h"

namespace app {
namespace {

QString Text(const char* key) { return QString::fromStdString(LocaleManager::Instance().GetString(key)); }

}  // namespace

PstPanel::PstPanel(MainWindow* dialog) : QObject(dialog), dialog_(dialog) {}

PstPanel::~PstPanel() = default;

void PstPanel::CreateControls() {
  for (int id : {ids::kAddFolder, ids::kRemoveSelected, ids::kRemoveAll, ids::kViewThumbnails, ids::kViewLarge,
                 ids::kViewSmall, ids::kViewList, ids::kViewDetails, ids::kPicture, ids::kStructured, ids::kTab}) {
    if (QWidget* w = dialog_->control(id)) w->hide();
  }
  tree_ = new QTreeWidget(dialog_);
  tree_->setObjectName(QStringLiteral("3101"));
  tree_->setHeaderHidden(true);
  tree_->show();
  ReloadTexts();
}

void PstPanel::SetupMessageList() {}

void PstPanel::ReloadTexts() {
  if (auto* open = qobject_cast<QPushButton*>(dialog_->control(ids::kOpenFile))) open->setText(Text("PST_OPEN_FILE"));
  UpdateExportCount();
}

void PstPanel::Layout() {
  QWidget* list = dialog_->control(ids::kList);
  if (tree_ == nullptr || list == nullptr) return;
  // Until the export options take the room below the list, tree and list reach down to
  // the count label, which sits just above the destination row.
  QRect area = dialog_->anchoredRect(ids::kList);
  const QRect below = dialog_->anchoredRect(ids::kStructured);
  if (QWidget* count = dialog_->control(ids::kCount)) {
    const QRect c = dialog_->anchoredRect(ids::kCount);
    count->setGeometry(c.x(), below.bottom() - c.height(), c.width(), c.height());
    area.setBottom(below.bottom() - c.height() - 4);
  }
  const int treeWidth = std::max(200, area.width() * 3 / 10);
  tree_->setGeometry(area.x(), area.y(), treeWidth, area.height());
  list->setGeometry(area.x() + treeWidth + 6, area.y(), std::max(0, area.width() - treeWidth - 6), area.height());
}

void PstPanel::Reset() {
  StopDocumentExport();
  StopMailboxExport();
  StopMessageLoad();
  StopFolderCount();
  archive_.Close();
  if (tree_ != nullptr) tree_->clear();
  dialog_->list()->DeleteAllFiles();
  UpdateExportCount();
}

bool PstPanel::OpenArchiveFile(const std::string& path, std::string& error) {
  return archive_.Open(path, error, true);
}

void PstPanel::OpenArchive(const std::string& path) {
  Reset();
  std::string error;
  if (OpenArchiveFile(path, error)) {
    OnArchiveOpened();
  } else {
    ShowError(error);
  }
}

void PstPanel::OnArchiveOpened() {
  if (tree_ == nullptr) return;
  tree_->clear();
  std::map<int, QTreeWidgetItem*> items;
  for (const harrowin::PstFolderInfo& folder : archive_.folders) {
    QTreeWidgetItem* parent = folder.parent >= 0 && items.count(folder.parent) ? items[folder.parent] : nullptr;
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    item->setText(0, QString::fromStdString(folder.name));
    item->setCheckState(0, folder.checked ? Qt::Checked : Qt::Unchecked);
    items[folder.index] = item;
  }
  tree_->expandToDepth(1);
  UpdateExportCount();
}

void PstPanel::ShowError(const std::string& text) {
  dialog_->services().boxes->Show(dialog_, gui::MessageBoxService::Kind::kWarning, Text("WARING"),
                                  QString::fromStdString(text));
}

void PstPanel::AbortOpen() { archive_.SignalAbort(); }

int PstPanel::CountCheckedMessages() const { return 0; }

void PstPanel::UpdateExportCount() {
  auto* label = qobject_cast<QLabel*>(dialog_->control(ids::kCount));
  if (label == nullptr) return;
  const std::string format = LocaleManager::Instance().GetString("PST_EXPORT_COUNT");
  label->setText(QString::fromStdString(
      FormatText(format, BaseDefaultText("PST_EXPORT_COUNT"), {FormatArg::Number(CountCheckedMessages())})));
}

}  // namespace app
