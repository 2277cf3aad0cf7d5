// Milliseconds of the steady clock, for the reader's elapsed times.
#pragma once

#include <chrono>
#include <cstdint>

namespace harrowin {

inline uint64_t SteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace harrowin
