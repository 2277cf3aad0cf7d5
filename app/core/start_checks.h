// The checks of the main window's Start button before an export begins.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace app {

enum class StartCheck {
  kOk,
  kNoDestination,  // "ERR_NODEST"
  kNoFiles,        // "ERR_NOFILES"
};

// An empty destination, or one other than the "overwrite originals" entry that names no
// existing file or folder, fails first; then no open archive or no checked message.
StartCheck CheckStart(std::string_view destination, std::string_view overwriteEntry, bool archiveOpen,
                      int checkedMessages, const std::function<bool(const std::string&)>& exists);

}  // namespace app
