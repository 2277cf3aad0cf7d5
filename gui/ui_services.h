// The desktop services the windows use through interfaces, so tests can answer for the user:
// message boxes, file and folder choosers, and opening addresses and files.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace gui {

class MessageBoxService {
 public:
  enum class Kind { kInformation, kWarning, kError };
  virtual ~MessageBoxService() = default;
  // Modal, OK button only.
  virtual void Show(QWidget* parent, Kind kind, const QString& title, const QString& text) = 0;
};

// The outcome of a folder choice: 0 chosen (path set), 1 cancelled, 2 the chooser failed,
// 3 the folder has no local path.
struct FolderPick {
  int result = 1;
  QString path;
  bool checked = true;
};

class FileDialogService {
 public:
  virtual ~FileDialogService() = default;
  // One existing file; empty when cancelled.
  virtual QString OpenFile(QWidget* parent, const QString& title, const QString& filter,
                           const QString& defaultSuffix) = 0;
  virtual FolderPick PickFolder(QWidget* parent, const QString& title, const QString& checkText) = 0;
};

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual bool Open(const QUrl& url) = 0;
};

struct UiServices {
  MessageBoxService* boxes = nullptr;
  FileDialogService* files = nullptr;
  UrlOpener* urls = nullptr;
};

// The real services (QMessageBox, QFileDialog, the desktop's opener); process-wide.
UiServices DesktopUiServices();

}  // namespace gui
