// Turns a PST or OST file into a new PST: the source's mail folders and e-mail messages are
// described in manifests of at most 2000 messages each, and the outside PST writer builds the
// PST from a seed and each manifest in turn.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "mail/export/mailbox_export_options.h"

namespace harrowin {

// (folder path below the walk's start, "\" separated, empty for the start folder; the
// message's position among its folder's sub-messages): true leaves the message out.
using OstSkipFilter = std::function<bool(const std::string& folderPath, int index)>;

inline constexpr int kOstChunkMessages = 2000;

// True when the PST was produced and renamed into place (an existing file there is replaced).
// On false, GetLastExportError gives the reason ("ConvertOstToPst: ..."). `writerPath` and
// `seedPath` may be empty (then looked up); `maxMessages` <= 0 means no limit. The work
// (manifest, attachment files, chunk output) happens in a private folder beside the output,
// one per call, so conversions may run side by side. BLOCKS until the writer runs are done.
[[nodiscard]] bool ConvertOstToPst(const std::filesystem::path& sourcePath,
                                   const std::filesystem::path& outputPath,
                                   const std::filesystem::path& writerPath,
                                   const std::filesystem::path& seedPath, int maxMessages,
                                   bool includeImages, const OstSkipFilter& skipFilter,
                                   int progressTotal, ExportProgressCallback progress,
                                   void* progressContext, const std::atomic<bool>* cancel);

}  // namespace harrowin
