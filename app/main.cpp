// fennary: start-up. A command line with -in and -out converts one picture without a
// window; otherwise one copy per user shows the main window (after the usage text for
// -help or an incomplete converter line), and a second copy hands its path over and ends.
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/command_line_start.h"
#include "app/core/app_settings.h"
#include "app/core/archive_path.h"
#include "app/core/command_line_options.h"
#include "app/core/instance_handover.h"
#include "app/core/start_route.h"
#include "app/engine_preview_pane.h"
#include "app/first_throw_handler.h"
#include "app/log_sinks.h"
#include "app/window_start.h"
#include "platform/allocator_settings.h"
#include "platform/handover_socket.h"
#include "platform/paths.h"
#include "platform/single_instance_lock.h"
#include "support/crash_capture.h"
#include "support/diagnostic_log.h"

namespace {

// Falls back to a fixed name when the platform gives no executable path, so the usage text has a
// program name either way.
std::string ProgramFileName() {
  const auto exe = platform::ExecutablePath();
  return exe.empty() ? std::string("fennary") : exe.filename().string();
}

}  // namespace

int main(int argc, char** argv) {
  platform::TuneAllocatorForWorkers();  // before any thread starts
  support::InstallCrashHandlers();
  app::CommandLineOptions options;
  options.ParseArguments(argc, argv);
  app::LoadSettings();
  app::InstallFirstThrowHandler();
  app::AppSettings& settings = app::Settings();
  support::LogF("app.start", "lang=%s tokens=%d", settings.Locale.empty() ? "-" : settings.Locale.c_str(),
       options.tokenCount());
  app::InstallMailComponentHooks();

  // Settings are loaded by now, and the mode decides both whether the usage text is printed and
  // whether the instance lock is tried.
  const app::StartMode mode = app::ChooseStartMode(options);
  if (mode == app::StartMode::kUsage) {
    std::fputs(app::UsageText(ProgramFileName()).c_str(), stdout);
    std::fflush(stdout);
  }

  // Declared in main's own scope so that it outlives RunWindow and the final save. A conversion
  // never tries it, so pictures can be converted while a window is open.
  platform::SingleInstanceLock lock;
  bool otherCopy = false;
  if (mode != app::StartMode::kConvert) {
    std::string error;
    const auto lockFile = platform::SingleInstanceLock::DefaultFile(error);
    // Only HeldElsewhere counts as another copy. An empty lock path or another result leaves
    // otherCopy false, so trouble with the lock file does not stop the window from opening.
    otherCopy = !lockFile.empty() && lock.TryAcquire(lockFile, error) == platform::SingleInstanceLock::Result::HeldElsewhere;
  }

  int exitCode = 0;
  std::string error;
  switch (app::ChooseStartRoute(mode == app::StartMode::kConvert, mode == app::StartMode::kUsage, otherCopy,
                                app::DisplayAvailableFromEnvironment())) {
    case app::StartRoute::kConvert: {
      // Held for the whole conversion, which works on the shared settings by reference. The mutex
      // is recursive, so code called from here may lock it again on this thread.
      std::lock_guard<std::recursive_mutex> guard(app::SettingsMutex());
      exitCode = app::RunCommandLineConversion(options, settings);
      break;
    }
    case app::StartRoute::kHandOver: {
      const auto socket = platform::DefaultHandoverSocket(error);
      // The result is dropped on purpose, so the exit code stays 0 whatever the hand-over returns.
      // With no socket path nothing is sent.
      if (!socket.empty()) (void)app::HandOverCommandLinePath(argc, argv, socket, platform::HandoverTimings{}, stderr);
      break;
    }
    case app::StartRoute::kUsageOnly:
      break;
    case app::StartRoute::kNoDisplay:
      std::fprintf(stderr, "%s\n", app::kNeedsDisplaySentence);
      exitCode = 1;
      break;
    case app::StartRoute::kWindow: {
      app::InstallEnginePreviewHost();  // before the application object
      app::WindowStart start;
      start.programName = argc > 0 && argv[0] != nullptr ? argv[0] : "fennary";
      std::error_code ec;
      // A relative path is resolved here, against this process's own folder. The error_code form
      // of current_path returns an empty path instead of throwing.
      start.commandLinePath = app::AbsoluteAgainst(app::HandedOverPath(argc, argv), std::filesystem::current_path(ec));
      start.handoverSocket = platform::DefaultHandoverSocket(error);
      exitCode = app::RunWindow(start);
      break;
    }
  }
  // Each case breaks out to here instead of returning, so the settings are saved whatever the
  // route or exit code.
  app::SaveSettings();
  return exitCode;
}
