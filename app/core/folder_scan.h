// The folder scan of the main window: every file below a folder, each folder once.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

namespace app {

// Walks `folder` (and its sub-folders when `recurse`), handing each file's path to `onFile`
// in directory order. Links are followed; a folder reached again (same device and inode,
// e.g. through a link to a parent) is skipped, so a loop ends. Stops before the next entry
// once `stop` is true. A folder that cannot be read is passed over quietly.
void ScanFolder(const std::filesystem::path& folder, bool recurse, const std::atomic<bool>& stop,
                const std::function<void(const std::string& path)>& onFile);

}  // namespace app
