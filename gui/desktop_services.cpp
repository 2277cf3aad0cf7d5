// The real desktop services.
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>

#include "gui/ui_services.h"
#include "platform/process_runner.h"
#include "support/diagnostic_log.h"

namespace gui {
namespace {

class QtMessageBoxes final : public MessageBoxService {
 public:
  void Show(QWidget* parent, Kind kind, const QString& title, const QString& text) override {
    const QMessageBox::Icon icon = kind == Kind::kInformation ? QMessageBox::Information
                                   : kind == Kind::kWarning   ? QMessageBox::Warning
                                                              : QMessageBox::Critical;
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
  }
};

class QtFileDialogs final : public FileDialogService {
 public:
  QString OpenFile(QWidget* parent, const QString& title, const QString& filter,
                   const QString& defaultSuffix) override {
    QFileDialog dialog(parent, title, QString(), filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
  }

  FolderPick PickFolder(QWidget* parent, const QString& title, const QString& checkText) override {
    FolderPick pick;
    QFileDialog dialog(parent, title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    QCheckBox* check = nullptr;
    if (!checkText.isEmpty()) {
      // The check box needs Qt's own dialog; a native one has no room for it.
      dialog.setOption(QFileDialog::DontUseNativeDialog, true);
      check = new QCheckBox(checkText, &dialog);
      check->setChecked(true);
      if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) grid->addWidget(check, grid->rowCount(), 0, 1, -1);
    }
    if (dialog.exec() != QDialog::Accepted) return pick;  // 1: cancelled
    pick.checked = check == nullptr || check->isChecked();
    const QList<QUrl> urls = dialog.selectedUrls();
    pick.path = urls.isEmpty() ? QString() : urls.first().toLocalFile();
    if (pick.path.isEmpty()) {
      pick.result = 3;
      // No system codes exist here; the fields stay for the log's readers.
      support::LogF("folder.pick.fail", "result=%d init=0x%08X create=0x%08X show=0x%08X path=0x%08X", 3, 0u, 0u, 0u, 0u);
      return pick;
    }
    pick.result = 0;
    return pick;
  }
};

class DesktopUrlOpener final : public UrlOpener {
 public:
  // Web and mail addresses go to xdg-open exactly as given; files keep Qt's opener.
  bool Open(const QUrl& url) override {
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https" || scheme == "mailto") {
      std::string error;
      return platform::OpenUrlWithDesktop(url.toString(QUrl::FullyEncoded).toStdString(), error);
    }
    return QDesktopServices::openUrl(url);
  }
};

}  // namespace

UiServices DesktopUiServices() {
  static QtMessageBoxes boxes;
  static QtFileDialogs files;
  static DesktopUrlOpener urls;
  return UiServices{&boxes, &files, &urls};
}

}  // namespace gui
