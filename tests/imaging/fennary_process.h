// Running the real fennary executable in a test: private settings, log and runtime folders
// below `home`, and no display of any kind.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process_runner.h"

namespace imagingtest {

inline const std::filesystem::path kFennaryExe = std::filesystem::path(FNRY_BINARY_DIR) / "app" / "fennary";

// Parameters for one run of `program` (fennary unless given) with `args`; `home` holds the
// folders config, state, run (mode 0700) and tmp.
inline platform::ProcessParams FennaryParams(const std::filesystem::path& home, std::vector<std::string> args,
                                             const std::filesystem::path& program = kFennaryExe) {
  platform::ProcessParams p;
  p.program = program;
  p.arguments = std::move(args);
  p.environment = {{"XDG_CONFIG_HOME", (home / "config").string()},
                   {"XDG_STATE_HOME", (home / "state").string()},
                   {"XDG_RUNTIME_DIR", (home / "run").string()},
                   {"TMPDIR", (home / "tmp").string()}};
  // No display of any kind, so the usage text never goes on to open the window.
  p.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  p.timeout = std::chrono::seconds(60);
  return p;
}

}  // namespace imagingtest
