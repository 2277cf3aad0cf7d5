// Mailbox.
#include "gui/mailbox.h"

#include <QMetaObject>

namespace gui {

std::shared_ptr<Mailbox> Mailbox::For(QObject* receiver) {
  return std::shared_ptr<Mailbox>(new Mailbox(receiver));
}

bool Mailbox::Post(std::function<void()> call) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!open_ || receiver_.isNull()) return false;
  // The box itself travels with the call, so a close between queueing and delivery drops it.
  std::shared_ptr<Mailbox> self = shared_from_this();
  return QMetaObject::invokeMethod(
      receiver_.data(),
      [self, call = std::move(call)]() {
        if (self->open()) call();
      },
      Qt::QueuedConnection);
}

void Mailbox::Close() {
  std::lock_guard<std::mutex> guard(mutex_);
  open_ = false;
}

bool Mailbox::open() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return open_;
}

}  // namespace gui
