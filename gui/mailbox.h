// Queued posting from worker threads to a GUI-thread receiver that may already be gone.
// Workers hold the mailbox by shared pointer; the receiver closes it before it dies, after
// which every post is dropped. Delivered calls run on the receiver's thread.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>

namespace gui {

class Mailbox : public std::enable_shared_from_this<Mailbox> {
 public:
  static std::shared_ptr<Mailbox> For(QObject* receiver);

  // Queues `call` for the receiver's event loop; false (and nothing queued) once closed.
  bool Post(std::function<void()> call);
  // Called by the receiver (on its thread) before it is destroyed. Posts in flight are dropped.
  void Close();
  bool open() const;

 private:
  explicit Mailbox(QObject* receiver) : receiver_(receiver) {}
  mutable std::mutex mutex_;
  QPointer<QObject> receiver_;
  bool open_ = true;
};

}  // namespace gui
