// The batch's memory gate.
#include "imaging/pipeline/memory_gate.h"

namespace imaging {

// Admits a holder when its bytes fit in what the budget has left, or when nobody holds a share, so
// a request above the whole budget runs alone.
void MemoryGate::Acquire(uint64_t bytes) {
  std::unique_lock<std::mutex> guard(lock_);
  freed_.wait(guard, [&] { return holders_ == 0 || (inUse_ <= budget_ && bytes <= budget_ - inUse_); });
  inUse_ += bytes;
  ++holders_;
}

void MemoryGate::Release(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    inUse_ -= bytes;
    --holders_;
  }
  freed_.notify_all();
}

uint64_t MemoryGate::InUse() const {
  std::lock_guard<std::mutex> guard(lock_);
  return inUse_;
}

}  // namespace imaging
