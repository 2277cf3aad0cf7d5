// The recovery scan's progress thread.
#include "mail/reader/recovery_progress_thread.h"

#include <utility>

namespace harrowin {

RecoveryProgressThread::RecoveryProgressThread(Hooks hooks, std::chrono::milliseconds period)
    : hooks_(std::move(hooks)), period_(period) {
  thread_ = std::thread([this] { Run(); });
}

RecoveryProgressThread::~RecoveryProgressThread() { Stop(); }

void RecoveryProgressThread::Stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RecoveryProgressThread::Round(const Hooks& hooks) {
  uint64_t done = 0;
  uint64_t total = 0;
  if (!hooks.poll || !hooks.poll(done, total) || total == 0) return;
  if (hooks.cancel == nullptr) return;
  if (!hooks.cancel->load()) {
    if (!hooks.progress || hooks.progress("scan", done, total)) return;
  }
  // Once cancelled, the abort goes out every round: libpff may be between checks of it.
  hooks.cancel->store(true);
  if (hooks.abort) hooks.abort();
}

void RecoveryProgressThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (running_) {
    lock.unlock();
    Round(hooks_);
    lock.lock();
    wake_.wait_for(lock, period_, [this] { return !running_.load(); });
  }
}

}  // namespace harrowin
