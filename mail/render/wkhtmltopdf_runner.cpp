// The HTML-to-PDF renderer's invocation and judgement.
#include "mail/render/wkhtmltopdf_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <cstdlib>
#include <cstring>

#include "mail/render/output_commit.h"
#include "mail/render/file_utils.h"
#include "mail/render/pdf/pdf_merge.h"
#include "platform/paths.h"
#include "platform/process_runner.h"

namespace morrick {
namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

bool IsExecutableFile(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool Exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::pair<std::string, std::string>> RendererEnvironment() {
  std::vector<std::pair<std::string, std::string>> env;
  std::string error;
  const fs::path runtime = platform::RuntimeRoot(error);
  if (!runtime.empty()) env.emplace_back("XDG_RUNTIME_DIR", runtime.string());
  // It needs no display; an inherited xcb platform without a server would abort it.
  env.emplace_back("QT_QPA_PLATFORM", "offscreen");
  return env;
}

std::string ExitCodeSentence(const ProcessResult& r) {
  std::string text = "wkhtmltopdf exited with code " + std::to_string(r.exitCode) + ".";
  if (!r.stderrText.empty()) text += " Stderr: " + r.stderrText;
  if (r.stderrBytes > r.stderrText.size()) {
    text += " (+" + std::to_string(r.stderrBytes - r.stderrText.size()) + " bytes suppressed)";
  }
  return text;
}

// Step 8's judgement of the file the renderer left.
bool JudgeOutput(const fs::path& pdf, ProcessResult& r, std::string& error) {
  struct stat st;
  if (::stat(pdf.c_str(), &st) != 0) {
    error = r.exitCode == 0 ? "PDF output was not created." : ExitCodeSentence(r);
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kUsablePdfBytes) {
    r.exitCode = 0;
    return true;
  }
  if (r.exitCode == 0) return true;
  error = ExitCodeSentence(r);
  return false;
}

void Accumulate(ProcessResult& total, const ProcessResult& one) {
  total.exitCode = one.exitCode;
  total.timedOut = one.timedOut;
  total.stderrBytes += one.stderrBytes;
  const std::size_t room = kStderrKeptBytes - std::min(kStderrKeptBytes, total.stderrText.size());
  total.stderrText += one.stderrText.substr(0, room);
}

// One renderer run of one input into `pdf`.
bool RunOne(const fs::path& exePath, const fs::path& input, const fs::path& pdf, int timeoutSeconds,
            ProcessResult& r, std::string& error, std::size_t inputCount) {
  std::vector<std::string> argv{exePath.string()};
  for (std::string& arg : WkhtmltopdfArguments({input}, pdf)) argv.push_back(std::move(arg));
  if (!RunProcessCapture(argv, ToShortPath(input.parent_path()), timeoutSeconds, &r, nullptr,
                         RendererEnvironment())) {
    error = "CreateProcess failed for wkhtmltopdf.";
    return false;
  }
  if (r.timedOut) {
    error = "wkhtmltopdf timed out after " + std::to_string(r.elapsedMs / 1000) + " s on " +
            std::to_string(inputCount) + " document(s).";
    return false;
  }
  return true;
}

}  // namespace

fs::path FindWkhtmltopdf() {
  if (const char* env = std::getenv("MORRICK_WKHTMLTOPDF")) {
    if (*env && std::strlen(env) < 4096 && IsExecutableFile(env)) return fs::path(env);
  }
  return platform::FindProgram("wkhtmltopdf");
}

std::string QuoteArg(const std::string& arg) {
  if (arg.empty() || arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

fs::path ToShortPath(const fs::path& path) { return path; }

bool RunProcessCapture(const std::vector<std::string>& argv, const fs::path& workingFolder, int timeoutSeconds,
                       ProcessResult* result, std::string* error,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
  ProcessResult local;
  ProcessResult& r = result ? *result : local;
  r = ProcessResult{};
  if (argv.empty()) {
    if (error) *error = "CreateProcess failed.";
    return false;
  }
  platform::ProcessParams params;
  params.program = argv.front();
  params.arguments.assign(argv.begin() + 1, argv.end());
  params.workingFolder = workingFolder;
  params.environment = environment;
  params.timeout = std::chrono::milliseconds(std::int64_t{timeoutSeconds > 0 ? timeoutSeconds : 0} * 1000);
  params.captureLimit = kStderrKeptBytes;
  const auto start = Clock::now();
  const platform::ProcessResult run = platform::RunProcess(params);
  r.elapsedMs = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  if (!run.started) {
    if (error) *error = "CreateProcess failed.";
    return false;
  }
  r.stderrText = run.stderrText;
  r.stderrBytes = run.stderrText.size() + run.stderrOverflow;
  r.timedOut = run.timedOut;
  if (run.timedOut || run.cancelled) {
    r.exitCode = 1;
  } else if (run.signal != 0) {
    r.exitCode = 128 + static_cast<std::uint32_t>(run.signal);
  } else {
    r.exitCode = run.exitCode < 0 ? 1 : static_cast<std::uint32_t>(run.exitCode);
  }
  return true;
}

std::vector<std::string> WkhtmltopdfArguments(const std::vector<fs::path>& htmlInputs, const fs::path& pdfOutput) {
  std::vector<std::string> args{"-q", "--disable-javascript", "--disable-local-file-access"};
  std::vector<fs::path> folders;
  for (const fs::path& input : htmlInputs) {
    const fs::path folder = fs::absolute(input).parent_path();
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
    folders.push_back(folder);
    args.push_back("--allow");
    args.push_back(ToShortPath(folder).string());
  }
  // A port nothing listens on: the renderer makes no network request.
  for (const char* arg : {"--proxy", "http://127.0.0.1:9", "--load-error-handling", "ignore",
                          "--load-media-error-handling", "ignore"}) {
    args.emplace_back(arg);
  }
  for (const fs::path& input : htmlInputs) args.push_back(ToShortPath(fs::absolute(input)).string());
  args.push_back(fs::absolute(pdfOutput).string());
  return args;
}

bool RunWkhtmltopdf(const fs::path& exePath, const std::vector<fs::path>& htmlInputs, const fs::path& pdfOutput,
                    int timeoutSeconds, ProcessResult* result, std::string* error) {
  ProcessResult local;
  ProcessResult& r = result ? *result : local;
  r = ProcessResult{};
  std::string sink;
  std::string& err = error ? *error : sink;
  if (exePath.empty() || !Exists(exePath)) {
    err = "wkhtmltopdf not found.";
    return false;
  }
  if (htmlInputs.empty()) {
    err = "No HTML input for wkhtmltopdf.";
    return false;
  }
  for (const fs::path& input : htmlInputs) {
    if (!Exists(input)) {
      err = "HTML input not found.";
      return false;
    }
  }
  std::string commandLine = QuoteArg(exePath.string());
  for (const std::string& arg : WkhtmltopdfArguments(htmlInputs, pdfOutput)) commandLine += " " + QuoteArg(arg);
  if (commandLine.size() >= kMaxCommandLineChars) {
    err = "wkhtmltopdf command line too long (too many chunks).";
    return false;
  }
  PendingOutput out(pdfOutput, ".pdf");
  if (htmlInputs.size() == 1) {
    if (!RunOne(exePath, htmlInputs.front(), out.path(), timeoutSeconds, r, err, 1)) return false;
    if (!JudgeOutput(out.path(), r, err)) return false;
    if (!out.Commit()) {
      err = "Cannot write the output document.";
      return false;
    }
    return true;
  }
  // The renderer takes one input per run: each becomes a part beside the first input, and
  // the parts are joined, all under the one deadline.
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(timeoutSeconds);
  std::deque<PendingOutput> parts;
  std::vector<fs::path> partPaths;
  for (const fs::path& input : htmlInputs) {
    int remaining = 0;
    if (timeoutSeconds > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
      remaining = static_cast<int>(std::max<std::int64_t>(1, left));
    }
    ProcessResult one;
    parts.emplace_back(fs::absolute(input).parent_path() / "part.pdf", ".pdf");
    const bool ran = RunOne(exePath, input, parts.back().path(), remaining, one, err, htmlInputs.size());
    Accumulate(r, one);
    if (!ran) {
      r.elapsedMs = static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      if (r.timedOut) {
        err = "wkhtmltopdf timed out after " + std::to_string(r.elapsedMs / 1000) + " s on " +
              std::to_string(htmlInputs.size()) + " document(s).";
      }
      return false;
    }
    if (!JudgeOutput(parts.back().path(), one, err)) {
      r.exitCode = one.exitCode;
      return false;
    }
    partPaths.push_back(parts.back().path());
  }
  r.exitCode = 0;
  std::uint32_t joinMs = 0;
  if (!MergePdfParts(partPaths, pdfOutput, joinMs, err)) return false;
  r.elapsedMs = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return true;
}

bool RenderHtmlFileToPdf(const fs::path& exePath, const fs::path& htmlPath, const fs::path& pdfPath,
                         int timeoutSeconds, ProcessResult* result, std::string* error) {
  return RunWkhtmltopdf(exePath, {htmlPath}, pdfPath, timeoutSeconds, result, error);
}

}  // namespace morrick
