// Running the HTML-to-PDF renderer (wkhtmltopdf) under a deadline with its standard error
// kept, and judging the outcome into a success flag and an English sentence. The general
// runner knows nothing of wkhtmltopdf. All calls BLOCK their thread for the whole run and may
// run on several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace morrick {

inline constexpr std::size_t kStderrKeptBytes = 4096;
inline constexpr std::size_t kMaxCommandLineChars = 30000;
// A PDF above this size counts as a clean run whatever the exit code.
inline constexpr std::uint64_t kUsablePdfBytes = 512;

struct ProcessResult {
  std::uint32_t exitCode = 0;    // the child's code; 1 after the deadline; 128 + n for signal n
  bool timedOut = false;
  std::string stderrText;        // the first 4,096 bytes of standard error
  std::uint64_t stderrBytes = 0; // every byte read from standard error
  std::uint32_t elapsedMs = 0;
};

// MORRICK_WKHTMLTOPDF when it names an executable, else "wkhtmltopdf" in the executable's
// folder, its tools/ folder or PATH. Empty when none is found. Read on every call.
std::filesystem::path FindWkhtmltopdf();

// The argument as a command line shows it (for the length check and the log only; the
// child gets an argv).
std::string QuoteArg(const std::string& arg);
// Paths have no short form here: the path itself.
std::filesystem::path ToShortPath(const std::filesystem::path& path);

// Runs argv[0] with argv[1...] in `workingFolder`; at the deadline (0 s: none) the child's
// process group is killed and reaped. True when the child was started, whatever its outcome;
// false with "CreateProcess failed." otherwise. `environment` is added to ours for the child.
[[nodiscard]] bool RunProcessCapture(const std::vector<std::string>& argv, const std::filesystem::path& workingFolder,
                                     int timeoutSeconds, ProcessResult* result, std::string* error,
                                     const std::vector<std::pair<std::string, std::string>>& environment = {});

// True when a usable PDF was written to `pdfOutput`. The renderer writes a new file beside it
// that replaces the output only when judged good, so a failed run never leaves (nor keeps
// passing off) a file there. Several inputs are rendered one at a time and joined, under the
// one deadline. The renderer reads local files only inside the folders of its inputs, makes
// no network request and runs no script.
[[nodiscard]] bool RunWkhtmltopdf(const std::filesystem::path& exePath,
                                  const std::vector<std::filesystem::path>& htmlInputs,
                                  const std::filesystem::path& pdfOutput, int timeoutSeconds, ProcessResult* result,
                                  std::string* error);
[[nodiscard]] bool RenderHtmlFileToPdf(const std::filesystem::path& exePath, const std::filesystem::path& htmlPath,
                                       const std::filesystem::path& pdfPath, int timeoutSeconds,
                                       ProcessResult* result, std::string* error);

// The arguments after the program, in their order.
std::vector<std::string> WkhtmltopdfArguments(const std::vector<std::filesystem::path>& htmlInputs,
                                              const std::filesystem::path& pdfOutput);

}  // namespace morrick
