// archive-gen: writes deterministic manifests and runs the writer on them.
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

#include "tools/pst-writer/manifest_generator.h"
#include "tools/pst-writer/pst_error.h"
#include "tools/pst-writer/writer_job.h"

namespace {

constexpr const char* kUsage =
    "usage: archive-gen --out O --work DIR [--seed-number N] [--folders N] [--depth N]\n"
    "       [--messages-per-folder N] [--root-messages N] [--body-size BYTES] [--html-percent P]\n"
    "       [--attachments N] [--attachment-size BYTES] [--ascii] [--duplicate-percent P]\n"
    "       [--chunk N] [--seed PST] [--ost] [--manifests-only]\n"
    "       archive-gen --help\n";

bool ParseNumber(const char* text, long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && errno == 0 && out >= 0;
}

int BadUsage(const std::string& problem) {
  std::fprintf(stderr, "archive-gen: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pstwriter::GeneratorParams params;
  pstwriter::WriterOptions writer;
  bool manifestsOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool takesValue = false;
    long long n = 0;
    auto text = [&](auto& target) {
      takesValue = true;
      if (!value || *value == '\0') return false;
      target = value;
      return true;
    };
    auto number = [&](auto& target) {
      takesValue = true;
      using Target = std::remove_reference_t<decltype(target)>;
      const auto most = static_cast<unsigned long long>(std::numeric_limits<Target>::max());
      if (!value || !ParseNumber(value, n) || static_cast<unsigned long long>(n) > most) return false;
      target = static_cast<Target>(n);
      return true;
    };
    bool known = true, ok = true;
    if (arg == "--out") ok = text(writer.out);
    else if (arg == "--work") ok = text(params.workFolder);
    else if (arg == "--seed") ok = text(writer.seed);
    else if (arg == "--seed-number") ok = number(params.seed);
    else if (arg == "--folders") ok = number(params.folders);
    else if (arg == "--depth") ok = number(params.depth);
    else if (arg == "--messages-per-folder") ok = number(params.messagesPerFolder);
    else if (arg == "--root-messages") ok = number(params.rootMessages);
    else if (arg == "--body-size") ok = number(params.bodySize);
    else if (arg == "--html-percent") ok = number(params.htmlPercent) && n <= 100;
    else if (arg == "--attachments") ok = number(params.attachmentsPerMessage);
    else if (arg == "--attachment-size") ok = number(params.attachmentSize);
    else if (arg == "--duplicate-percent") ok = number(params.duplicatePercent) && n <= 100;
    else if (arg == "--chunk") ok = number(params.messagesPerManifest) && n >= 1;
    else if (arg == "--ascii") params.unicodeNames = false;
    else if (arg == "--ost") writer.ost = true;
    else if (arg == "--manifests-only") manifestsOnly = true;
    else known = false;
    if (!known) return BadUsage("unknown argument \"" + arg + "\"");
    if (takesValue && !value) return BadUsage("option " + arg + " needs a value");
    if (!ok) return BadUsage("bad value \"" + std::string(value) + "\" for " + arg);
    if (takesValue) ++i;
  }
  if (params.workFolder.empty()) return BadUsage("--work is needed");
  if (writer.out.empty() && !manifestsOnly) return BadUsage("--out is needed (or --manifests-only)");
  const auto start = std::chrono::steady_clock::now();
  pstwriter::GeneratedSet set;
  try {
    set = pstwriter::GenerateManifests(params);
  } catch (const pstwriter::PstError& e) {
    std::fprintf(stderr, "archive-gen: %s\n", e.what());
    return 1;
  }
  const auto generated = std::chrono::steady_clock::now();
  std::printf("manifests=%zu messages=%llu folders=%llu attachments=%llu payload_bytes=%llu\n",
              set.manifests.size(), static_cast<unsigned long long>(set.messages),
              static_cast<unsigned long long>(set.folders),
              static_cast<unsigned long long>(set.attachments),
              static_cast<unsigned long long>(set.payloadBytes));
  if (manifestsOnly) return 0;
  writer.manifests = set.manifests;
  const pstwriter::WriterResult result = pstwriter::RunWriter(writer);
  const auto written = std::chrono::steady_clock::now();
  if (!result.ok) {
    std::fprintf(stderr, "archive-gen: %s\n", pstwriter::FailureText(result).c_str());
    return pstwriter::FailureExitCode(result);
  }
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::error_code ec;
  const auto size = std::filesystem::file_size(writer.out, ec);
  std::printf("generate_seconds=%.2f write_seconds=%.2f pst_bytes=%llu peak_rss_kib=%ld\n",
              std::chrono::duration<double>(generated - start).count(),
              std::chrono::duration<double>(written - generated).count(),
              static_cast<unsigned long long>(size), usage.ru_maxrss);
  return 0;
}
