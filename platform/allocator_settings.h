// Process-wide settings of the C library's allocator for a program whose threads read an
// archive in parallel: many small blocks made and freed per message, in every thread at once.
#pragma once

namespace platform {

// Called once at the start of main, before any thread starts. Keeps freed memory in the
// allocator instead of handing it back to the kernel after every message (each give-back and
// re-fault takes the process-wide memory-map lock and clears pages again), and frees small
// blocks straight into their size lists (the fast lists' periodic merging costs more than it
// saves here). What stays in the allocator is returned by `ReleaseFreeMemory`.
void TuneAllocatorForWorkers();

// Hands memory that the allocator keeps free back to the kernel: after a large job, so that
// a long-running program does not keep the job's peak.
void ReleaseFreeMemory();

}  // namespace platform
