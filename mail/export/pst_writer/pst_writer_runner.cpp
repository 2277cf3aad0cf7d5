// The outside PST writer: lookup, checks, runs with retries, and the partial output.
#include "mail/export/pst_writer/pst_writer_runner.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "mail/reader/archive_log.h"
#include "platform/paths.h"
#include "platform/process_runner.h"

namespace harrowin {
namespace fs = std::filesystem;

namespace {

constexpr const char* kWriterEnvironment = "KV_PST_WRITER_EXE";
constexpr const char* kSeedEnvironment = "KV_PST_WRITER_SEED";
constexpr int kFirstPauseMs = 200;
constexpr int kPauseStepMs = 200;
constexpr int kLastPauseMs = 800;
// The writer says little; a flood beyond this is read and dropped.
constexpr std::size_t kOutputLimit = 4u << 20;

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

// An existing file named by the variable, made absolute; empty otherwise.
fs::path PathFromValue(const char* value) {
  if (value == nullptr || *value == '\0') return {};
  const fs::path path(value);
  if (!IsRegularFile(path)) return {};
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute;
}

std::string JoinCandidates(const std::vector<fs::path>& candidates) {
  std::string text;
  for (const fs::path& candidate : candidates) {
    if (!text.empty()) text += " | ";
    text += candidate.string();
  }
  return text;
}

const char* PathVariable() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "";
}

void RemoveFileQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void StripTrailingLineEnds(std::string& text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
}

}  // namespace

std::vector<fs::path> PstWriterExeCandidates(const fs::path& exeFolder) {
  if (exeFolder.empty()) return {};
  return {exeFolder / "tools" / kPstWriterName, exeFolder / kPstWriterName};
}

std::vector<fs::path> SeedPstCandidates(const fs::path& exeFolder) {
  if (exeFolder.empty()) return {};
  return {exeFolder / "tools" / "seed_empty.pst", exeFolder / "tools" / "seed.pst",
          exeFolder / "tools" / "seed_fixture.pst", exeFolder / "seed_empty.pst"};
}

fs::path FindPstWriterExe(const fs::path& exeFolder, const char* environmentValue,
                          std::string_view pathVariable) {
  if (fs::path named = PathFromValue(environmentValue); !named.empty()) return named;
  for (const fs::path& candidate : PstWriterExeCandidates(exeFolder)) {
    if (IsRegularFile(candidate)) return candidate;
  }
  return platform::FindProgram(kPstWriterName, fs::path(), pathVariable);
}

fs::path FindPstWriterExe() {
  return FindPstWriterExe(platform::ExecutableFolder(), std::getenv(kWriterEnvironment),
                          PathVariable());
}

fs::path FindSeedPst(const fs::path& exeFolder, const char* environmentValue) {
  if (fs::path named = PathFromValue(environmentValue); !named.empty()) return named;
  for (const fs::path& candidate : SeedPstCandidates(exeFolder)) {
    if (IsRegularFile(candidate)) return candidate;
  }
  return {};
}

fs::path FindSeedPst() {
  return FindSeedPst(platform::ExecutableFolder(), std::getenv(kSeedEnvironment));
}

std::string PstWriterSearchList() {
  std::string text = JoinCandidates(PstWriterExeCandidates(platform::ExecutableFolder()));
  return text.empty() ? std::string("PATH") : text + " | PATH";
}

std::string SeedPstSearchList() {
  return JoinCandidates(SeedPstCandidates(platform::ExecutableFolder()));
}

bool CheckPstWriterFiles(const fs::path& writer, const fs::path& seed, std::string& error) {
  constexpr const char* kQuarantine =
      ". If the file was there before, check the antivirus quarantine.";
  if (writer.empty()) {
    error = std::string("pst_writer not found. Looked in: ") + PstWriterSearchList() + kQuarantine;
    return false;
  }
  if (!Exists(writer)) {
    error = "pst_writer not found: " + writer.string() + kQuarantine;
    return false;
  }
  if (seed.empty()) {
    error = "Seed PST not found. Looked in: " + SeedPstSearchList() + ".";
    return false;
  }
  if (!Exists(seed)) {
    error = "Seed PST not found: " + seed.string() + ".";
    return false;
  }
  return true;
}

std::string QuoteArgument(std::string_view text) {
  if (text.empty() || text.find_first_of(" \t\"") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool RunPstWriter(const PstWriterJob& job, std::string& output, std::string& error) {
  output.clear();
  error.clear();
  if (!CheckPstWriterFiles(job.writer, job.seed, error)) return false;
  if (job.manifest.empty() || !Exists(job.manifest)) {
    error = "Manifest JSON not found.";
    return false;
  }
  if (job.output.empty()) {
    error = "Output PST path is empty.";
    return false;
  }
  if (job.output.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(job.output.parent_path(), ec);
    if (!fs::is_directory(job.output.parent_path(), ec)) {
      error = "Unable to create output directory for PST.";
      return false;
    }
  }

  platform::ProcessParams params;
  params.program = job.writer;
  params.arguments = {"--manifest", job.manifest.string(), "--seed", job.seed.string(),
                      "--out", job.output.string()};
  params.output = platform::OutputMode::Merged;
  params.captureLimit = kOutputLimit;
  ArchiveLog("pst_writer_run",
             (QuoteArgument(job.writer.string()) + " --manifest " +
              QuoteArgument(job.manifest.string()) + " --seed " + QuoteArgument(job.seed.string()) +
              " --out " + QuoteArgument(job.output.string()))
                 .c_str());

  for (int pauseMs = kFirstPauseMs;; pauseMs += kPauseStepMs) {
    output.clear();
    RemoveFileQuietly(job.output);
    const platform::ProcessResult result = platform::RunProcess(params);
    if (!result.started) {
      error = "pst_writer could not be started: " + result.spawnError;
      return false;
    }
    output = result.stdoutText;
    StripTrailingLineEnds(output);
    const int code = result.signal != 0 ? 128 + result.signal : result.exitCode;
    if (code != 0) {
      if (output.find("IOException") != std::string::npos && pauseMs < kLastPauseMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        continue;
      }
      error = "pst_writer exited with code " + std::to_string(code);
      if (!output.empty()) error += ": " + output;
      return false;
    }
    if (!IsRegularFile(job.output)) {
      error = "pst_writer reported success but did not create the output PST.";
      return false;
    }
    return true;
  }
}

fs::path PartialPstPath(const fs::path& outputPath) {
  fs::path partial = outputPath;
  partial += ".partial";
  return partial;
}

bool RunPstWriterStep(const fs::path& manifest, bool append, const fs::path& outputPath,
                      const fs::path& chunkPath, const fs::path& seed, const fs::path& writer,
                      std::string& error, bool usePartial) {
  const fs::path target = usePartial ? PartialPstPath(outputPath) : outputPath;
  PstWriterJob job{manifest, seed, target, writer};
  if (append) job = PstWriterJob{manifest, target, chunkPath, writer};
  std::string output;
  if (!RunPstWriter(job, output, error)) return false;
  if (!append) return true;
  std::error_code ec;
  fs::rename(chunkPath, target, ec);
  if (ec) {
    error = "Cannot finalize output PST chunk.";
    return false;
  }
  return true;
}

bool FinalizePartialPst(const fs::path& outputPath, std::string& error) {
  const fs::path partial = PartialPstPath(outputPath);
  if (!IsRegularFile(partial)) {
    error = "No PST was produced.";
    return false;
  }
  std::error_code ec;
  fs::rename(partial, outputPath, ec);
  if (ec) {
    error = "Cannot finalize output PST.";
    return false;
  }
  return true;
}

void DeletePartialPst(const fs::path& outputPath) { RemoveFileQuietly(PartialPstPath(outputPath)); }

}  // namespace harrowin
