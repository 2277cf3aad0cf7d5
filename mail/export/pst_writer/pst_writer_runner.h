// Finds, checks and runs the outside PST writer that builds a PST from a seed PST and a
// manifest, retrying it on a transient input/output failure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace harrowin {

struct PstWriterJob {
  std::filesystem::path manifest;
  std::filesystem::path seed;
  std::filesystem::path output;
  std::filesystem::path writer;
};

inline constexpr const char* kPstWriterName = "pst_writer";

// The writer: KV_PST_WRITER_EXE when it names an existing file, else <exe>/pst_writer,
// <exe>/tools/pst_writer, then PATH; empty when none is found.
std::filesystem::path FindPstWriterExe();
// The same with the executable's folder, the variable's value (may be null) and PATH given.
std::filesystem::path FindPstWriterExe(const std::filesystem::path& exeFolder,
                                       const char* environmentValue, std::string_view pathVariable);

// The seed: KV_PST_WRITER_SEED when it names an existing file, else the first existing
// candidate of SeedPstCandidates; empty when none exists.
std::filesystem::path FindSeedPst();
std::filesystem::path FindSeedPst(const std::filesystem::path& exeFolder,
                                  const char* environmentValue);

std::vector<std::filesystem::path> PstWriterExeCandidates(const std::filesystem::path& exeFolder);
std::vector<std::filesystem::path> SeedPstCandidates(const std::filesystem::path& exeFolder);

// The candidates as built, joined with " | " (the writer's list ends with "PATH").
std::string PstWriterSearchList();
std::string SeedPstSearchList();

// True when both files exist; otherwise false with one English sentence.
[[nodiscard]] bool CheckPstWriterFiles(const std::filesystem::path& writer,
                                       const std::filesystem::path& seed, std::string& error);

// Runs the writer with argv [writer, --manifest, M, --seed, S, --out, O], its standard output
// and error on one pipe, without a deadline; BLOCKS until it has ended. Up to four attempts
// while it fails with "IOException" in its output (pauses 200, 400, 600 ms). True when it
// exited with 0 and the output file exists. `output` gets the captured text (trailing line
// ends removed), `error` the reason of a failure; both are emptied first. A writer ended by a
// signal counts as exit code 128 + the signal.
[[nodiscard]] bool RunPstWriter(const PstWriterJob& job, std::string& output, std::string& error);

// One writer run into `outputPath` (or its ".partial" when `usePartial`); with `append` the
// target is the seed and `chunkPath` the output, which then replaces the target.
[[nodiscard]] bool RunPstWriterStep(const std::filesystem::path& manifest, bool append,
                                    const std::filesystem::path& outputPath,
                                    const std::filesystem::path& chunkPath,
                                    const std::filesystem::path& seed,
                                    const std::filesystem::path& writer, std::string& error,
                                    bool usePartial);

// The output path followed by ".partial".
std::filesystem::path PartialPstPath(const std::filesystem::path& outputPath);
// Renames the partial output onto the output path.
[[nodiscard]] bool FinalizePartialPst(const std::filesystem::path& outputPath, std::string& error);
void DeletePartialPst(const std::filesystem::path& outputPath);

// The text unchanged when it is empty or holds no blank, tab or double quote; otherwise in
// double quotes with each inner double quote written as backslash and quote. For log lines only:
// the writer gets its arguments as an argv array.
std::string QuoteArgument(std::string_view text);

}  // namespace harrowin
