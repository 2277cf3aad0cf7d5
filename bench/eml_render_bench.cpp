// Loads one .eml file, walks its parts and stages every attachment with both writers into a
// folder; prints the elapsed seconds of each step and the process's peak memory.
// usage: fnry-eml-bench <message.eml> <out-folder>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "mail/render/attachments/attachment_body_writers.h"
#include "mail/render/attachments/attachment_list.h"
#include "mail/render/mime/eml_loading.h"
#include "mail/render/mime/mime_walk.h"

namespace {

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <message.eml> <out-folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[2];
  auto start = std::chrono::steady_clock::now();
  morrick::EmlMessage message;
  std::string error;
  std::string raw;
  if (!morrick::LoadEml(argv[1], message, error, &raw)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const double load = Since(start);
  start = std::chrono::steady_clock::now();
  std::vector<morrick::RawPartSpan> spans;
  std::vector<morrick::RawLeafPart> leaves;
  morrick::ListRawAttachmentParts(raw, spans);
  morrick::WalkRawMimeParts(raw, leaves);
  std::vector<morrick::AttachmentDescriptor> list;
  morrick::ListAttachments(message, &raw, "", list, false);
  const double walk = Since(start);
  start = std::chrono::steady_clock::now();
  std::uint64_t fromMessage = 0;
  for (std::size_t i = 0; i < message.AttachmentCount(); ++i) {
    std::string name;
    morrick::AttachmentWriteStats stats;
    if (!morrick::WriteAttachmentFromMessage(message, i, raw, spans, true, out / ("m" + std::to_string(i)), name,
                                             stats)) {
      std::fprintf(stderr, "message writer failed on %zu\n", i);
      return 1;
    }
    fromMessage += stats.written;
  }
  const double stageMessage = Since(start);
  start = std::chrono::steady_clock::now();
  std::uint64_t fromRaw = 0;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    morrick::AttachmentWriteStats stats;
    if (!morrick::WriteRawLeafPart(raw, leaves[i], out / ("r" + std::to_string(i)), stats)) {
      std::fprintf(stderr, "raw writer failed on %zu\n", i);
      return 1;
    }
    fromRaw += stats.written;
  }
  const double stageRaw = Since(start);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("bytes %zu attachments %zu written %llu %llu\n", raw.size(), list.size(),
              static_cast<unsigned long long>(fromMessage), static_cast<unsigned long long>(fromRaw));
  std::printf("load %.3f walk %.3f stage-message %.3f stage-raw %.3f peak-kib %ld\n", load, walk, stageMessage,
              stageRaw, usage.ru_maxrss);
  return 0;
}
