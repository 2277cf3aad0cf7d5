// Messages and MB per second of the archive reader over one archive, beside
// "pffexport -f all" on the same file.
// Usage: fnry-reader-bench ARCHIVE [--no-pffexport | --open-only]
// --open-only times the open alone (folder tree ready) and prints it beside pffexport's
// whole-file pass, which cannot stop earlier.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/pffexport_run.h"
#include "mail/reader/pst_archive.h"

namespace {

using bench::SecondsSince;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ARCHIVE [--no-pffexport | --open-only]\n", argv[0]);
    return 2;
  }
  const std::string archivePath = argv[1];
  const bool openOnly = argc > 2 && std::strcmp(argv[2], "--open-only") == 0;
  const bool withPffexport = !openOnly && !(argc > 2 && std::strcmp(argv[2], "--no-pffexport") == 0);
  std::error_code ec;
  const double fileMb = static_cast<double>(std::filesystem::file_size(archivePath, ec)) / 1048576.0;

  const auto start = std::chrono::steady_clock::now();
  harrowin::PstArchive archive;
  archive.embeddedAsEml = false;
  std::string error;
  if (!archive.Open(archivePath, error, true)) {
    std::fprintf(stderr, "open failed: %s\n", error.c_str());
    return 1;
  }
  // The folder tree is ready here: what a user waits for before the first folder shows.
  const double opened = SecondsSince(start);
  if (openOnly) {
    std::printf("fennary reader: opened in %.3f s; %zu folders\n", opened, archive.folders.size());
    return 0;
  }
  uint64_t messages = 0;
  uint64_t bytes = 0;
  uint64_t unopened = 0;
  for (size_t row = 0; row < archive.folders.size(); ++row) {
    harrowin::WalkCounts counts;
    const bool walked = archive.ForEachMessage(
        static_cast<int>(row), nullptr,
        [&](const harrowin::PstMessageInfo&, harrowin::PstEmlSource& source) {
          ++messages;
          bytes += source.htmlBody.size() + source.plainBody.size() + source.headers.size();
          for (const auto& attachment : source.attachments) bytes += attachment.data.size();
          return true;
        },
        error, &counts);
    if (!walked) std::fprintf(stderr, "folder %zu: %s\n", row, error.c_str());
    unopened += static_cast<uint64_t>(counts.unopened);
  }
  const double ours = SecondsSince(start);
  std::printf("fennary reader: opened in %.3f s; %llu messages (%llu unopened), %.1f MB read "
              "from a %.1f MB file in %.3f s: %.0f messages/s, %.1f MB/s of archive\n",
              opened,
              static_cast<unsigned long long>(messages), static_cast<unsigned long long>(unopened),
              static_cast<double>(bytes) / 1048576.0, fileMb, ours,
              ours > 0 ? static_cast<double>(messages) / ours : 0.0, ours > 0 ? fileMb / ours : 0.0);
  if (withPffexport) {
    const double theirs = bench::RunPffexport(archivePath, {"-f", "all"}).seconds;
    if (theirs < 0) {
      std::printf("pffexport -f all: failed or missing\n");
    } else {
      std::printf("pffexport -f all: %.3f s: %.0f messages/s, %.1f MB/s of archive\n", theirs,
                  theirs > 0 ? static_cast<double>(messages) / theirs : 0.0,
                  theirs > 0 ? fileMb / theirs : 0.0);
    }
  }
  return 0;
}
