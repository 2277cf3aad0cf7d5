// Test doubles of the desktop services: they record what was asked and answer from a script.
#pragma once

#include <QStringList>
#include <QUrl>

#include <deque>
#include <vector>

#include "gui/ui_services.h"

namespace gui {

class RecordingMessageBoxes final : public MessageBoxService {
 public:
  struct Shown {
    Kind kind;
    QString title;
    QString text;
  };
  void Show(QWidget*, Kind kind, const QString& title, const QString& text) override {
    shown.push_back({kind, title, text});
  }
  std::vector<Shown> shown;
};

class ScriptedFileDialogs final : public FileDialogService {
 public:
  QString OpenFile(QWidget*, const QString& title, const QString& filter, const QString& suffix) override {
    asked.push_back({title, filter, suffix});
    if (files.empty()) return {};
    QString next = files.front();
    files.pop_front();
    return next;
  }
  FolderPick PickFolder(QWidget*, const QString&, const QString&) override {
    if (folders.empty()) return {};
    FolderPick next = folders.front();
    folders.pop_front();
    return next;
  }
  struct Asked {
    QString title, filter, suffix;
  };
  std::vector<Asked> asked;
  std::deque<QString> files;
  std::deque<FolderPick> folders;
};

class RecordingUrlOpener final : public UrlOpener {
 public:
  bool Open(const QUrl& url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<QUrl> opened;
};

// All three doubles together, as a window takes them.
struct FakeUiServices {
  RecordingMessageBoxes boxes;
  ScriptedFileDialogs files;
  RecordingUrlOpener urls;
  UiServices services() { return UiServices{&boxes, &files, &urls}; }
};

}  // namespace gui
