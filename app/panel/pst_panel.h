// The mail-archive panel: the main window's archive side (folder tree, message list model,
// export). This is its frame: the entry points the window calls, the archive's open, close
// and error parts, and a plain folder tree.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <string>

#include "mail/reader/pst_archive.h"

class QTreeWidget;

namespace app {

class MainWindow;

class PstPanel : public QObject {
  Q_OBJECT
 public:
  explicit PstPanel(MainWindow* dialog);
  ~PstPanel() override;

  // Hides the picture controls, relabels the open button and builds the panel's controls.
  void CreateControls();
  void SetupMessageList();
  void ReloadTexts();
  // Places the panel's controls inside the list's area.
  void Layout();

  // Stops running work, closes the archive and empties the tree and the list.
  void Reset();
  // Worker side of an open: the archive in its lazy mode. Any thread.
  [[nodiscard]] bool OpenArchiveFile(const std::string& path, std::string& error);
  // The GUI-thread fallback: reset, open, then the tree or the error box.
  void OpenArchive(const std::string& path);
  // After a successful open on the worker: the folder tree.
  void OnArchiveOpened();
  // The warning box captioned "WARING".
  void ShowError(const std::string& text);
  // From any thread: makes a running open give up soon.
  void AbortOpen();

  bool isOpen() const { return archive_.isOpen; }
  int CountCheckedMessages() const;
  void UpdateExportCount();
  // The export side; the window's Start and Stop go through these.
  bool IsExportRunning() const { return false; }
  void CancelExport() {}
  bool StartExport() { return false; }
  void StopDocumentExport() {}
  void StopMailboxExport() {}
  void StopMessageLoad() {}
  void StopFolderCount() {}

  harrowin::PstArchive& archive() { return archive_; }
  QTreeWidget* tree() const { return tree_; }

 private:
  MainWindow* dialog_;
  harrowin::PstArchive archive_;
  QTreeWidget* tree_ = nullptr;
};

}  // namespace app
