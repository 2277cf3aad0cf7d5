// Wait window.
#include "app/main_window/wait_dialog.h"

#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/locale_manager.h"
#include "platform/paths.h"

namespace app {

// Shows an animation with a Cancel button and can be reused for any number of waits. The button's
// click is routed to reject, where QDialog also sends Escape and a close request, so one callback
// serves them all.
WaitDialog::WaitDialog(QWidget* parent, std::function<void()> onCancel)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), onCancel_(std::move(onCancel)) {
  setModal(false);
  setWindowTitle(QStringLiteral(" "));
  auto* layout = new QVBoxLayout(this);
  picture_ = new QLabel(this);
  picture_->setObjectName(QStringLiteral("1117"));
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setMinimumSize(64, 64);
  cancel_ = new QPushButton(this);
  cancel_->setObjectName(QStringLiteral("2"));
  layout->addWidget(picture_, 1);
  layout->addWidget(cancel_, 0, Qt::AlignHCenter);
  connect(cancel_, &QPushButton::clicked, this, &WaitDialog::reject);
  const std::filesystem::path gif = platform::ExecutableFolder() / "wait.gif";
  auto* movie = new QMovie(QString::fromStdString(gif.string()), QByteArray(), this);
  // A missing or unreadable GIF makes the movie invalid. movie_ then stays null and the window
  // works with an empty picture area.
  if (movie->isValid()) {
    movie_ = movie;
    picture_->setMovie(movie_);
    movie_->start();
  } else {
    delete movie;
  }
  ReloadTexts();
}

void WaitDialog::ReloadTexts() {
  cancel_->setText(QString::fromStdString(LocaleManager::Instance().GetString("IDCANCEL")));
}

void WaitDialog::reject() {
  // QDialog::reject is deliberately not called: the window stays visible until its owner hides it.
  // An empty callback is skipped, as calling one would throw.
  if (onCancel_) onCancel_();
}

}  // namespace app
