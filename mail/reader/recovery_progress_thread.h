// The thread that reports libpff's recovery-scan progress while the scan runs on the opening
// thread, and keeps asking libpff to abort once the scan is cancelled.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "mail/reader/pst_archive.h"

namespace harrowin {

class RecoveryProgressThread {
 public:
  struct Hooks {
    // The scan's (done, total); false when libpff cannot tell.
    std::function<bool(uint64_t& done, uint64_t& total)> poll;
    ArchiveProgressCallback progress;  // may be empty
    std::atomic<bool>* cancel = nullptr;
    std::function<void()> abort;  // libpff_file_signal_abort on the scanned file
  };

  // Starts the thread; it polls at once and then every `period`.
  explicit RecoveryProgressThread(Hooks hooks,
                                  std::chrono::milliseconds period = std::chrono::milliseconds(250));
  // Stops and joins.
  ~RecoveryProgressThread();
  RecoveryProgressThread(const RecoveryProgressThread&) = delete;
  RecoveryProgressThread& operator=(const RecoveryProgressThread&) = delete;

  // Clears the running flag, wakes the thread from its wait and joins it. Blocks only for the
  // round in progress, never for the rest of a wait.
  void Stop();

  // One round: polls, reports "scan", and sets cancel and aborts when the answer is false or
  // cancel is already set.
  static void Round(const Hooks& hooks);

 private:
  void Run();

  Hooks hooks_;
  std::chrono::milliseconds period_;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace harrowin
