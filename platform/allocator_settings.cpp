// Allocator settings.
#include "platform/allocator_settings.h"

#include <malloc.h>

namespace platform {

void TuneAllocatorForWorkers() {
  // Fixed values also stop the allocator's own sliding thresholds.
  constexpr int kTrimThreshold = 256 << 20;  // free space kept at an arena's top
  constexpr int kTopPad = 64 << 20;          // and never a per-thread heap unmapped in between
  constexpr int kMmapThreshold = 32 << 20;   // blocks below this come from the arenas
  (void)mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  (void)mallopt(M_TOP_PAD, kTopPad);
  (void)mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  (void)mallopt(M_MXFAST, 0);
}

void ReleaseFreeMemory() { (void)malloc_trim(0); }

}  // namespace platform
