// The file-exists dialog and its cross-thread prompt.
#include "imaging/ui/file_exist_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "gui/mailbox.h"

namespace imaging {
namespace {

QString Text(const TextLookup& lookup, const char* key, const char* fallback) {
  if (lookup) {
    const QString text = lookup(key, fallback);
    if (!text.isEmpty()) return text;
  }
  return QString::fromUtf8(fallback);
}

}  // namespace

CFileExistDlg::CFileExistDlg(QWidget* parent, const TextLookup& lookup) : QDialog(parent) {
  setWindowTitle(Text(lookup, "FILE_EXISTS", "File Exists"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(Text(lookup, "IDC_STATIC_EXISTS", "The file below has already existed."), this));
  path_ = new QLabel(this);
  path_->setObjectName("path");
  path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  path_->setWordWrap(true);
  layout->addWidget(path_);
  layout->addWidget(new QLabel(Text(lookup, "IDC_STATIC_WOULDOVER", "Would you like to overwrite it?"), this));
  auto* row1 = new QHBoxLayout;
  auto* row2 = new QHBoxLayout;
  struct Button {
    const char* name;
    const char* key;
    const char* fallback;
    int answer;
    QHBoxLayout* row;
  } buttons[] = {
      {"over", "OVER", "Overwirte", kOverwrite, row1},
      {"overAll", "IDC_OVERALL", "Overwirte All", kOverwriteAll, row1},
      {"rename", "IDC_REMAME", "Rename", kRename, row1},
      {"renameAll", "IDC_REMAMEALL", "Rename All", kRenameAll, row2},
      {"skip", "SKIP", "Skip", kSkip, row2},
      {"skipAll", "IDC_SKIPALL", "Skip All", kSkipAll, row2},
  };
  for (const auto& b : buttons) {
    auto* button = new QPushButton(Text(lookup, b.key, b.fallback), this);
    button->setObjectName(b.name);
    button->setAutoDefault(false);
    if (b.answer == kOverwrite) button->setDefault(true);
    const int answer = b.answer;
    connect(button, &QPushButton::clicked, this, [this, answer] { Choose(answer); });
    b.row->addWidget(button);
  }
  layout->addLayout(row1);
  layout->addLayout(row2);
}

void CFileExistDlg::SetPath(const QString& path) { path_->setText(path); }

void CFileExistDlg::Choose(int answer) {
  answer_ = answer;
  if (answer == kSkip) reject();
  else accept();
}

FileExistPrompt MakeFileExistPrompt(QWidget* parent, const std::atomic<bool>* stop, const TextLookup& lookup) {
  auto mailbox = gui::Mailbox::For(parent);
  QPointer<QWidget> owner(parent);
  return [mailbox, owner, stop, lookup](const std::filesystem::path& output) -> int {
    struct Pending {
      std::mutex lock;
      std::condition_variable done;
      bool answered = false;
      int answer = kSkip;
      QPointer<CFileExistDlg> dialog;
    };
    auto pending = std::make_shared<Pending>();
    const QString path = QString::fromStdString(output.string());
    const bool posted = mailbox->Post([pending, owner, path, lookup] {
      CFileExistDlg dialog(owner, lookup);
      dialog.SetPath(path);
      {
        std::lock_guard<std::mutex> g(pending->lock);
        if (pending->answered) return;  // the batch stopped before the dialog came up
        pending->dialog = &dialog;
      }
      dialog.exec();
      std::lock_guard<std::mutex> g(pending->lock);
      if (!pending->answered) pending->answer = dialog.Answer();
      pending->answered = true;
      pending->dialog = nullptr;
      pending->done.notify_all();
    });
    if (!posted) return kSkip;
    std::unique_lock<std::mutex> g(pending->lock);
    while (!pending->answered) {
      if (stop && *stop) {
        pending->answered = true;
        pending->answer = kSkip;
        if (pending->dialog) {
          QPointer<CFileExistDlg> dialog = pending->dialog;
          mailbox->Post([dialog] {
            if (dialog) dialog->reject();
          });
        }
        break;
      }
      pending->done.wait_for(g, std::chrono::milliseconds(50));
    }
    return pending->answer;
  };
}

}  // namespace imaging
