// Start route.
#include "app/core/start_route.h"

namespace app {

StartRoute ChooseStartRoute(bool convert, bool usage, bool otherCopyRuns, bool displayAvailable) {
  if (convert) return StartRoute::kConvert;
  if (otherCopyRuns) return StartRoute::kHandOver;
  if (displayAvailable) return StartRoute::kWindow;
  return usage ? StartRoute::kUsageOnly : StartRoute::kNoDisplay;
}

bool DisplayAvailable(const char* display, const char* waylandDisplay, const char* qpaPlatform) {
  auto set = [](const char* v) { return v != nullptr && *v != '\0'; };
  return set(display) || set(waylandDisplay) || set(qpaPlatform);
}

bool DisplayAvailableFromEnvironment() {
  return DisplayAvailable(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("QT_QPA_PLATFORM"));
}

}  // namespace app
