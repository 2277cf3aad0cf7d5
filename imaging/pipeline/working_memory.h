// What one file of the image batch holds at its peak, estimated from its header before it
// is read, and the memory budget the batch's workers share (see memory_gate.h). Only how
// many files run at once depends on these numbers, never what is written.
#pragma once

#include <cstdint>
#include <filesystem>

#include "imaging/pipeline/image_batch.h"

namespace imaging {

// The smallest picture the transform step can take without enlarging, when the target is
// fixed in pixels and the effects do not depend on the scale; 0 x 0 for the full size.
void DecodeMinimumSize(const BatchSettings& settings, int& width, int& height);

// Bytes the file's conversion holds at its peak: the file read whole beside the decoded
// picture (a JPEG shrunk as the decoder will), or the decoded picture beside the
// resampled one. A picture of unknown size counts four times its file.
uint64_t EstimateWorkingBytes(const std::filesystem::path& input, const BatchSettings& settings);

// 96 MiB, or a quarter of the memory available now (free and reclaimable) when less.
uint64_t DefaultBatchMemoryBudget();

}  // namespace imaging
