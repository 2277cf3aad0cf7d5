// fnry-export: runs one mailbox export and prints its totals as one JSON line.
// Development tool for benchmarks; not installed.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "mail/export/mailbox_export.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fnry-export [--format mbox|eml] [--layout tree|flat] "
               "[--conflict rename|overwrite|append] [--skip-attachments] ARCHIVE DEST\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  harrowin::MailboxExportOptions options;
  const char* positional[2] = {nullptr, nullptr};
  int positionals = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--format" && hasValue) {
      const std::string_view value = argv[++i];
      if (value == "mbox") options.format = harrowin::MailboxExportFormat::Mbox;
      else if (value == "eml") options.format = harrowin::MailboxExportFormat::Eml;
      else return Usage();
    } else if (arg == "--layout" && hasValue) {
      const std::string_view value = argv[++i];
      if (value == "tree") options.flatLayout = 0;
      else if (value == "flat") options.flatLayout = 1;
      else return Usage();
    } else if (arg == "--conflict" && hasValue) {
      const std::string_view value = argv[++i];
      if (value == "rename") options.conflictRule = harrowin::MailboxConflictRule::Rename;
      else if (value == "overwrite") options.conflictRule = harrowin::MailboxConflictRule::Overwrite;
      else if (value == "append") options.conflictRule = harrowin::MailboxConflictRule::Append;
      else return Usage();
    } else if (arg == "--skip-attachments") {
      options.skipAttachments = true;
    } else if (arg.starts_with("--") || positionals == 2) {
      return Usage();
    } else {
      positional[positionals++] = argv[i];
    }
  }
  if (positionals != 2) return Usage();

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
