// The image batch: a record of the settings copied at its start, the file-exists prompt
// as a callback, the per-file step and the driver that runs it on a worker per core.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/bridge_tools.h"
#include "imaging/converter_options.h"
#include "imaging/effect_settings.h"
#include "imaging/kit/image.h"
#include "imaging/pipeline/output_naming.h"

namespace imaging {

enum FileExistChoice : int {
  kOverwrite = 0, kOverwriteAll = 1, kRename = 2, kRenameAll = 3, kSkip = 4, kSkipAll = 5,
};

// The resize page's check boxes as last exchanged with it.
struct ResizePageValues {
  bool keepAspect = false, switchSides = false, smartCrop = false, notSmaller = false, heightPriority = false;
};

struct BatchSettings {
  EffectSettings effects;
  ConverterSizeSettings size;
  OutputFormatSettings output;
  bool targetFileSizeMode = false;
  uint32_t targetFileSizeKB = 0;
  ResizePageValues page;
  NamingSettings naming;
};

// Asks the user about an existing output; answers a FileExistChoice. Called from workers,
// one at a time; must answer kSkip once `stop` is set.
using FileExistPrompt = std::function<int(const std::filesystem::path& output)>;

struct ImageBatch {
  BatchSettings settings;
  FileExistPrompt prompt;
  BridgeTools tools = DefaultBridgeTools();  // its stop flag is pointed at `stop`
  // The working memory the files converted at once may hold together (by estimate);
  // 0: DefaultBatchMemoryBudget(). A file alone always runs.
  uint64_t memoryBudget = 0;
  std::atomic<bool> stop{false};
  // Prompt state: the remembered answer and whether it applies to all.
  std::mutex promptLock;
  int choice = kOverwrite;
  bool applyToAll = false;
};

// The transform step: effects, target size, crop or canvas, output options.
void ApplyImageTransforms(imgkit::Image& image, const BatchSettings& settings);

// Decodes, transforms and writes one file; false when nothing valid was written.
bool ProcessOneFile(ImageBatch& batch, const std::filesystem::path& input, const std::filesystem::path& output);

// The per-file step with the prompt: 0 when the file was written or skipped, 1 when it failed.
int ConvertOneFileWorker(ImageBatch& batch, const std::filesystem::path& input);

struct BatchResult {
  int succeeded = 0;  // written or skipped
  int failed = 0;
};

// Clears the apply-to-all flag, runs the workers (at most one per core, `workers` when
// above 0, and only as many files at once as fit the memory budget), then `endStep` once
// after the last (unless empty).
BatchResult RunImageBatch(ImageBatch& batch, const std::vector<std::filesystem::path>& inputs,
                          const std::function<void()>& endStep, unsigned workers = 0);

}  // namespace imaging
