// Open with the recovery scan on one archive: the whole open, the "recover_scan" step apart and
// the peak memory, beside "pffexport -m recovered -q" on the same file.
// Usage: fnry-recovery-bench ARCHIVE [--no-pffexport]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/pffexport_run.h"
#include "mail/reader/archive_log.h"
#include "mail/reader/pst_archive.h"

namespace {

std::mutex gMutex;
std::string gScanLine;

void KeepScanLine(const char*, const char* line) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (std::strncmp(line, "recover_scan | flags=", 21) == 0) gScanLine = line;
}

using bench::SecondsSince;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(argc < 2 ? stderr : stdout, "usage: %s ARCHIVE [--no-pffexport]\n", argv[0]);
    return argc < 2 ? 2 : 0;
  }
  const std::string archivePath = argv[1];
  const bool withPffexport = !(argc > 2 && std::strcmp(argv[2], "--no-pffexport") == 0);
  std::error_code ec;
  const double fileMb = static_cast<double>(std::filesystem::file_size(archivePath, ec)) / 1048576.0;

  harrowin::SetArchiveLogSink(KeepScanLine);
  const auto start = std::chrono::steady_clock::now();
  harrowin::PstArchive archive;
  archive.recoverOnOpen = true;
  std::string error;
  if (!archive.Open(archivePath, error, true)) {
    std::fprintf(stderr, "open failed: %s\n", error.c_str());
    return 1;
  }
  const double openSeconds = SecondsSince(start);
  harrowin::SetArchiveLogSink(nullptr);
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  double scanSeconds = -1;
  if (const auto at = gScanLine.find(" ms="); at != std::string::npos)
    scanSeconds = std::strtod(gScanLine.c_str() + at + 4, nullptr) / 1000.0;

  std::printf("archive: %s (%.0f MiB), folders %zu, recovered items %d, placed %d\n",
              archivePath.c_str(), fileMb, archive.folders.size(), archive.recoveredCount,
              archive.placedCount);
  std::printf("fennary open with recovery: %.2f s (recover_scan %.2f s, the rest %.2f s), peak %.0f MiB\n",
              openSeconds, scanSeconds, openSeconds - scanSeconds,
              static_cast<double>(self.ru_maxrss) / 1024.0);
  if (!withPffexport) return 0;
  const bench::PffexportRun pffRun = bench::RunPffexport(archivePath, {"-m", "recovered"});
  const double pff = pffRun.seconds;
  const double pffPeak = pffRun.peakMb;
  if (pff < 0) {
    std::printf("pffexport -m recovered: failed\n");
    return 0;
  }
  std::printf("pffexport -m recovered -q: %.2f s, peak %.0f MiB\n", pff, pffPeak);
  std::printf("ratio (fennary open with recovery / pffexport): time %.2f, memory %.2f\n",
              openSeconds / pff, static_cast<double>(self.ru_maxrss) / 1024.0 / pffPeak);
  return 0;
}
