// Where start-up goes once the command line, the single-instance lock and the display are known.
#pragma once

#include <cstdlib>

namespace app {

enum class StartRoute {
  kConvert,    // -in and -out: the converter runs, no window
  kHandOver,   // another copy runs: hand a lone path over (if any) and end
  kWindow,     // the main window
  kUsageOnly,  // the usage text was printed and there is no display: end with 0
  kNoDisplay,  // a window is wanted but there is no display: a sentence, exit 1
};

// `usage` is true when the usage text goes out first (-help, or -in/-out incomplete).
StartRoute ChooseStartRoute(bool convert, bool usage, bool otherCopyRuns, bool displayAvailable);

// True when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set and not empty.
bool DisplayAvailable(const char* display, const char* waylandDisplay, const char* qpaPlatform);
bool DisplayAvailableFromEnvironment();

inline constexpr const char* kNeedsDisplaySentence =
    "Fennary needs a display to show its window (no DISPLAY or WAYLAND_DISPLAY is set, or the display "
    "cannot be reached). Run \"fennary -help\" for the command-line converter.";

}  // namespace app
