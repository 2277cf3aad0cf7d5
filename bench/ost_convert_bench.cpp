// Converts an archive to a new PST and collects its messages for duplicate detection,
// printing the time and the peak memory of each step.
// usage: fnry-ost-convert-bench SOURCE OUTPUT
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "mail/export/documents/duplicates.h"
#include "mail/export/documents/export_thread_state.h"
#include "mail/export/documents/message_collection.h"
#include "mail/export/pst_writer/ost_to_pst.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long PeakKib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fnry-ost-convert-bench SOURCE OUTPUT\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  if (!harrowin::ConvertOstToPst(argv[1], argv[2], {}, {}, 0, true, {}, 0, nullptr, nullptr, nullptr)) {
    std::fprintf(stderr, "convert failed: %s\n", harrowin::GetLastExportError());
    return 1;
  }
  std::printf("convert_seconds=%.2f messages=%d peak_rss_kib=%ld\n", Seconds(start),
              harrowin::GetLastExportCount(), PeakKib());
  start = std::chrono::steady_clock::now();
  std::vector<harrowin::CollectedMessage> records;
  if (!harrowin::CollectPstMessages(argv[1], records)) {
    std::fprintf(stderr, "collect failed: %s\n", harrowin::GetLastExportError());
    return 1;
  }
  const harrowin::DuplicateResult result = harrowin::FindDuplicates(records, harrowin::DuplicateOptions{});
  std::printf("collect_seconds=%.2f records=%zu duplicates=%d peak_rss_kib=%ld\n", Seconds(start),
              records.size(), result.duplicates, PeakKib());
  return 0;
}
