// Bounds the batch's workers by memory as well as by cores: each file holds its estimated
// working bytes while it is converted, and waits while they would not fit beside the
// others'. A file alone always runs, however large.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace imaging {

class MemoryGate {
 public:
  explicit MemoryGate(uint64_t budget) : budget_(budget) {}

  // Waits until `bytes` fit within the budget beside what the other holders hold.
  void Acquire(uint64_t bytes);
  void Release(uint64_t bytes);

  uint64_t InUse() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable freed_;
  const uint64_t budget_;
  uint64_t inUse_ = 0;
  unsigned holders_ = 0;
};

// Holds a share of a gate for its lifetime.
class MemoryShare {
 public:
  MemoryShare(MemoryGate& gate, uint64_t bytes) : gate_(gate), bytes_(bytes) { gate_.Acquire(bytes_); }
  ~MemoryShare() { gate_.Release(bytes_); }
  MemoryShare(const MemoryShare&) = delete;
  MemoryShare& operator=(const MemoryShare&) = delete;

 private:
  MemoryGate& gate_;
  const uint64_t bytes_;
};

}  // namespace imaging
