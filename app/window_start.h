// The window part of start-up: the application object, the language, the main window and
// its modal run; returns the exit code.
#pragma once

#include <filesystem>
#include <string>

namespace app {

struct WindowStart {
  std::string programName;          // argv[0]
  std::string commandLinePath;      // absolute, or empty
  std::filesystem::path handoverSocket;
};

int RunWindow(const WindowStart& start);

}  // namespace app
