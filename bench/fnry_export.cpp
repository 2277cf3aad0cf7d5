// fnry-export: runs one mailbox export and prints its totals as one JSON line.
// Development tool for benchmarks; not installed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mail/export/mailbox_export.h"
#include "platform/allocator_settings.h"

namespace {

constexpr const char* kUsage =
    "usage: fnry-export [--format mbox|eml] [--layout tree|flat] "
    "[--conflict rename|overwrite|append] [--skip-attachments] [--jobs N] "
    "[--stream-from BYTES] ARCHIVE DEST\n"
    "       fnry-export --help\n";

int BadUsage(const std::string& problem) {
  std::fprintf(stderr, "fnry-export: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

int BadValue(std::string_view option, std::string_view value) {
  return BadUsage("bad value \"" + std::string(value) + "\" for " + std::string(option));
}

}  // namespace

int main(int argc, char** argv) {
  platform::TuneAllocatorForWorkers();
  harrowin::MailboxExportOptions options;
  const char* positional[2] = {nullptr, nullptr};
  int positionals = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if ((arg == "--format" || arg == "--layout" || arg == "--conflict" || arg == "--jobs" ||
         arg == "--stream-from") &&
        !hasValue)
      return BadUsage("option " + std::string(arg) + " needs a value");
    if (arg == "--format") {
      const std::string_view value = argv[++i];
      if (value == "mbox") options.format = harrowin::MailboxExportFormat::Mbox;
      else if (value == "eml") options.format = harrowin::MailboxExportFormat::Eml;
      else return BadValue(arg, value);
    } else if (arg == "--layout") {
      const std::string_view value = argv[++i];
      if (value == "tree") options.flatLayout = 0;
      else if (value == "flat") options.flatLayout = 1;
      else return BadValue(arg, value);
    } else if (arg == "--conflict") {
      const std::string_view value = argv[++i];
      if (value == "rename") options.conflictRule = harrowin::MailboxConflictRule::Rename;
      else if (value == "overwrite") options.conflictRule = harrowin::MailboxConflictRule::Overwrite;
      else if (value == "append") options.conflictRule = harrowin::MailboxConflictRule::Append;
      else return BadValue(arg, value);
    } else if (arg == "--jobs") {
      // 1: every folder on this thread; 0: the cores, at most 8; N: N workers, at most 8.
      const std::string_view value = argv[++i];
      char* end = nullptr;
      const long jobs = std::strtol(argv[i], &end, 10);
      if (end == argv[i] || *end != '\0' || jobs < 0 || jobs > 64) return BadValue(arg, value);
      options.exportThreads = static_cast<int>(jobs);
    } else if (arg == "--stream-from") {
      // Attachments of this size and up are read in pieces; 0 reads every one whole.
      const std::string_view value = argv[++i];
      char* end = nullptr;
      const unsigned long long bytes = std::strtoull(argv[i], &end, 10);
      if (end == argv[i] || *end != '\0' || value.starts_with("-")) return BadValue(arg, value);
      options.streamAttachmentsFrom = bytes;
    } else if (arg == "--skip-attachments") {
      options.skipAttachments = true;
    } else if (arg.starts_with("--")) {
      return BadUsage("unknown argument \"" + std::string(arg) + "\"");
    } else if (positionals == 2) {
      return BadUsage("one argument too many: \"" + std::string(arg) + "\"");
    } else {
      positional[positionals++] = argv[i];
    }
  }
  if (positionals != 2) return BadUsage("ARCHIVE and DEST are needed");

  options.releaseFreeMemory = false;  // the process ends with the export
  harrowin::MailboxExportStats stats;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  const bool ok =
      harrowin::ExportPstFileToMailbox(positional[0], positional[1], options, &stats, &error);
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::printf(
      "{\"messages\":%d,\"failed\":%d,\"skipped\":%d,\"folders\":%d,\"bytes\":%llu,"
      "\"failedFolders\":%d,\"incomplete\":%d,\"seconds\":%.6f}\n",
      stats.messages, stats.failed, stats.skipped, stats.folders,
      static_cast<unsigned long long>(stats.bytes), stats.failedFolders, stats.incomplete,
      seconds.count());
  if (!ok) std::fprintf(stderr, "fnry-export: %s\n", error.c_str());
  if (stats.reportFailed) std::fprintf(stderr, "fnry-export: export-report.txt could not be written\n");
  // Lost mail or a lost report fails the run; incomplete messages alone do not.
  const bool lost = stats.failed > 0 || stats.failedFolders > 0 || stats.reportFailed;
  return ok && !lost ? 0 : 1;
}
