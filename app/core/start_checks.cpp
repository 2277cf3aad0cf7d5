// Start button checks.
#include "app/core/start_checks.h"

namespace app {

StartCheck CheckStart(std::string_view destination, std::string_view overwriteEntry, bool archiveOpen,
                      int checkedMessages, const std::function<bool(const std::string&)>& exists) {
  if (destination.empty()) return StartCheck::kNoDestination;
  if (destination != overwriteEntry && !exists(std::string(destination))) return StartCheck::kNoDestination;
  if (!archiveOpen || checkedMessages == 0) return StartCheck::kNoFiles;
  return StartCheck::kOk;
}

}  // namespace app
