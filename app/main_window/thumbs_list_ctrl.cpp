// The list control.
#include "app/main_window/thumbs_list_ctrl.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QStandardItemModel>
#include <QTableView>

namespace app {

// Stacks a table and a list view over one shared model and one shared selection, and shows one or
// the other depending on the mode. Models are swapped through Bind, whether at construction, by
// SetModel or by AddFile, and files_ stays alive as the model to fall back on. Counting and
// selecting act on whichever model is bound, while AddFile and DeleteAllFiles work on files_ and
// paths_, which have to stay in step row by row.
ThumbsListCtrl::ThumbsListCtrl(QWidget* parent) : QStackedWidget(parent) {
  table_ = new QTableView(this);
  list_ = new QListView(this);
  files_ = new QStandardItemModel(0, 1, this);
  addWidget(table_);
  addWidget(list_);
  table_->setShowGrid(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Bind(files_);
}

void ThumbsListCtrl::OnCreate() {
  list_->setIconSize(QSize(32, 32));
  list_->setUniformItemSizes(true);
  SetViewMode(kDetails, false);
}

// The thumbnails flag matters in kIcon mode alone: 120x95 with it, 32x32 without. Small icons and
// the list use 16x16. Details mode returns early and leaves the list view's settings as they were.
void ThumbsListCtrl::SetViewMode(int mode, bool thumbnails) {
  mode_ = mode;
  if (mode == kDetails) {
    setCurrentWidget(table_);
    return;
  }
  list_->setViewMode(mode == kIcon ? QListView::IconMode : QListView::ListMode);
  list_->setFlow(mode == kList ? QListView::TopToBottom : QListView::LeftToRight);
  list_->setWrapping(true);
  list_->setIconSize(mode == kIcon ? (thumbnails ? QSize(120, 95) : QSize(32, 32)) : QSize(16, 16));
  setCurrentWidget(list_);
}

void ThumbsListCtrl::Bind(QAbstractItemModel* model) {
  // Fetched before setModel, which installs a new selection model without deleting the old one;
  // the old one is released further down.
  QItemSelectionModel* old = table_->selectionModel();
  table_->setModel(model);
  list_->setModel(model);
  // One selection for both views, so switching modes keeps it.
  list_->setSelectionModel(table_->selectionModel());
  // The file rows have one unnamed column; a model of the panel brings its own headers.
  table_->horizontalHeader()->setVisible(model != files_);
  if (old != nullptr && old != table_->selectionModel()) old->deleteLater();
  // A new model brings a new selection model, so the connection has to be made again on each
  // change.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { emit selectionChanged(); });
}

void ThumbsListCtrl::SetModel(QAbstractItemModel* model) { Bind(model != nullptr ? model : files_); }

QAbstractItemModel* ThumbsListCtrl::model() const { return table_->model(); }
QItemSelectionModel* ThumbsListCtrl::selectionModel() const { return table_->selectionModel(); }

void ThumbsListCtrl::AddFile(const QString& path) {
  // A file row stands for no message: the file rows come back into view in its place.
  if (model() != files_) Bind(files_);
  // Appended together with the row below, so paths_ at index i belongs to file row i.
  paths_.append(path);
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  // For "/mail/a.pst" the last slash is at 5 and the row shows "a.pst"; a path without a slash is
  // shown whole.
  auto* item = new QStandardItem(slash >= 0 ? path.mid(slash + 1) : path);
  item->setData(0, Qt::UserRole);
  item->setToolTip(path);
  files_->appendRow(item);
  // The first file is selected at once; later ones leave the user's selection alone.
  if (files_->rowCount() == 1 && model() == files_) {
    const QModelIndex first = files_->index(0, 0);
    selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
}

void ThumbsListCtrl::DeleteAllFiles() {
  // Both stores are emptied together, while a model bound in place of files_ keeps its rows.
  paths_.clear();
  files_->removeRows(0, files_->rowCount());
}

int ThumbsListCtrl::rowCount() const { return model() != nullptr ? model()->rowCount() : 0; }

// Selecting through the table also covers the list view, as they share the selection model.
void ThumbsListCtrl::SelectAll() { table_->selectAll(); }

void ThumbsListCtrl::ClearSelection() { selectionModel()->clearSelection(); }

int ThumbsListCtrl::selectedRowCount() const { return static_cast<int>(selectionModel()->selectedRows().size()); }

}  // namespace app
