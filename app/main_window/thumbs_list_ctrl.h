// The main window's list control: one replaceable item model shown as details in a table
// (grid, whole-row selection) or in the other modes in a list view. Without a model of its
// own it keeps file rows (AddFile): the path, and the file name in column 0.
#pragma once

#include <QStackedWidget>
#include <QStringList>

class QAbstractItemModel;
class QItemSelectionModel;
class QListView;
class QStandardItemModel;
class QTableView;

namespace app {

class ThumbsListCtrl : public QStackedWidget {
  Q_OBJECT
 public:
  enum ViewMode { kIcon = 0, kDetails = 1, kSmallIcons = 2, kList = 3 };

  explicit ThumbsListCtrl(QWidget* parent = nullptr);

  // The image lists' sizes and the view's defaults.
  void OnCreate();
  void SetViewMode(int mode, bool thumbnails);
  int viewMode() const { return mode_; }

  // Installs `model` for both views (nullptr: back to the file rows). Not owned.
  void SetModel(QAbstractItemModel* model);
  QAbstractItemModel* model() const;
  QItemSelectionModel* selectionModel() const;

  void AddFile(const QString& path);
  virtual void DeleteAllFiles();
  const QStringList& paths() const { return paths_; }
  int rowCount() const;
  void SelectAll();
  void ClearSelection();
  int selectedRowCount() const;

  QTableView* table() const { return table_; }
  QListView* listView() const { return list_; }

 signals:
  void selectionChanged();

 private:
  void Bind(QAbstractItemModel* model);

  QTableView* table_ = nullptr;
  QListView* list_ = nullptr;
  QStandardItemModel* files_ = nullptr;
  QStringList paths_;
  int mode_ = kDetails;
};

}  // namespace app
