// Runs an outside program (posix_spawn, argv array, never a shell) under a deadline,
// capturing its output; finds outside programs; opens files with the desktop's handler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

enum class OutputMode {
  Separate,  // stdout and stderr captured apart
  Merged,    // stderr goes into the stdout pipe; stderrText stays empty
  Discard,   // both go to /dev/null
};

struct ProcessParams {
  // An absolute or relative path. A name without "/" is looked up with FindProgram.
  std::filesystem::path program;
  // argv[1...]; argv[0] is the program as given.
  std::vector<std::string> arguments;
  // The child's current folder; empty keeps ours.
  std::filesystem::path workingFolder;
  // Added to (or replacing in) our environment for the child.
  std::vector<std::pair<std::string, std::string>> environment;
  // Names removed from the child's environment.
  std::vector<std::string> unsetEnvironment;
  // After this the child's whole process group is killed; zero means no deadline.
  std::chrono::milliseconds timeout{0};
  OutputMode output = OutputMode::Separate;
  // Bytes kept per stream; the rest is read, counted and dropped.
  std::size_t captureLimit = 1 << 20;
  // When it turns true the group is killed as on a deadline (cancelled is set).
  const std::atomic<bool>* stop = nullptr;
};

struct ProcessResult {
  bool started = false;     // false: spawnError says why; nothing else is filled
  std::string spawnError;   // English sentence
  int pid = 0;              // the child's pid (already reaped)
  int exitCode = -1;        // exit status when it exited normally, else -1
  int signal = 0;           // the signal that ended it, else 0
  bool timedOut = false;    // killed because the deadline passed
  bool cancelled = false;   // killed because `stop` turned true
  std::string stdoutText;   // at most captureLimit bytes each, as written
  std::string stderrText;
  std::uint64_t stdoutOverflow = 0;  // bytes read beyond captureLimit
  std::uint64_t stderrOverflow = 0;
  std::uint64_t elapsedMs = 0;  // from just before the spawn to the reap

  bool ExitedWith(int code) const { return started && signal == 0 && exitCode == code; }
};

// Runs the program and BLOCKS the calling thread until the child has ended (or was killed
// at the deadline or on `stop`) and has been reaped. The child runs in its own process
// group with default signal dispositions, an empty signal mask, stdin from /dev/null and
// no descriptor of ours but its stdout/stderr. When the child ends by itself its group is
// left alone; output that a descendant writes after that is not read. Safe to call from
// several threads at once. The process must not ignore SIGCHLD (its children would not be
// waitable).
ProcessResult RunProcess(const ProcessParams& params);

// An outside program by file name: the executable's folder, its tools/ folder, then each
// absolute folder of PATH (relative and empty PATH entries are skipped). Only executable
// regular files count. A name that holds "/" is returned as it is when it is executable.
// Empty when none is found.
std::filesystem::path FindProgram(std::string_view name);
// The same search with the executable's folder and PATH given (for tests and callers that
// know better).
std::filesystem::path FindProgram(std::string_view name, const std::filesystem::path& exeFolder,
                                  std::string_view pathVariable);

// Hands a file or folder to the desktop's handler (xdg-open, through the runner, output
// discarded). Does not wait for the handler: a background thread reaps xdg-open. False with
// an English `error` when xdg-open is missing or cannot be started.
[[nodiscard]] bool OpenWithDesktop(const std::filesystem::path& target, std::string& error);

// True for an http, https or mailto URL (scheme without regard to case) with something after
// the colon and no blank or control character in it.
bool IsOpenableUrl(std::string_view url);

// Hands such a URL, exactly as given, to xdg-open; does not wait. False with an English
// `error` for any other text, or when xdg-open is missing or cannot be started.
[[nodiscard]] bool OpenUrlWithDesktop(std::string_view url, std::string& error);

}  // namespace platform
