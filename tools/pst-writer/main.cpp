// pst_writer: builds a Unicode PST from a seed PST and a manifest.
#include <cstdio>
#include <string>

#include "tools/pst-writer/pst_checker.h"
#include "tools/pst-writer/writer_job.h"

namespace {

constexpr const char* kSynopsis =
    "usage: pst_writer --manifest M [--manifest M2 ...] [--seed S | --ost] --out O\n"
    "       pst_writer --empty --out O [--ost]\n"
    "       pst_writer --check FILE [--lenient]\n"
    "       pst_writer --help\n";

// The rest of --help: what the program does and the manifest it reads.
constexpr const char* kDetails =
    "\n"
    "Copies the seed S (without --seed: a new empty store; --ost: the OST form of one) to O\n"
    "and adds the folders and messages of each manifest, in order, below the IPM subtree;\n"
    "folders of the same name merge. O appears only when complete; S is never modified.\n"
    "Exit 0 on success, 1 on failure, 2 on bad usage, 3 on a transient failure (its sentence\n"
    "starts with \"IOException: \"); failures are one sentence on standard error.\n"
    "\n"
    "--check FILE  checks the structure of a Unicode PST: header and page checksums, B-trees,\n"
    "              blocks, data and subnode trees, heaps, tables, folder tables and the\n"
    "              allocation maps. It is strict about space: allocated bytes that nothing\n"
    "              uses, blocks that nothing refers to and wrong reference counts are errors.\n"
    "              Archives of other writers often carry such slack and fail.\n"
    "--lenient     reports those three as warnings; every other fault is still an error.\n"
    "              Errors and warnings go to standard error, the summary line to standard\n"
    "              output; exit 0 when the file passes, 1 when it does not.\n"
    "\n"
    "Manifest: UTF-8 JSON; unknown keys, wrong types and bad dates are refused.\n"
    "  top level   {\"compatibilityMode\": \"Outlook2010RTM\", \"root\": FOLDER}\n"
    "              (root: the IPM subtree itself, so it has no \"name\")\n"
    "  FOLDER      {\"name\": text, \"messages\": [MESSAGE...], \"folders\": [FOLDER...]}\n"
    "  MESSAGE     \"subject\", \"bodyPlain\", \"bodyHtml\": text\n"
    "              \"from\": {\"name\": text, \"email\": text}\n"
    "              \"recipients\": [{\"name\", \"email\": text, \"type\": \"to\"|\"cc\"|\"bcc\"}]\n"
    "              \"date\", \"submitDate\": \"2024-01-31T09:30:00Z\" (fraction, +hh:mm allowed)\n"
    "              \"read\": true|false (default true)\n"
    "              \"attachments\": [ATTACHMENT...]\n"
    "              \"messageClass\" (default \"IPM.Note\"), \"headers\" (transport headers),\n"
    "              \"rtfCompressedBase64\": text; \"codePage\" (default 65001), \"flags\"\n"
    "              (message flags added to the read flag): 32-bit numbers\n"
    "  ATTACHMENT  \"name\", \"mime\", \"cid\": text, and the content as one of\n"
    "              \"path\" (a file, read when the manifest is applied), \"dataBase64\",\n"
    "              \"message\": MESSAGE (an attached message)\n"
    "Every key but a folder's \"name\" and the top level's \"root\" may be left out.\n"
    "More, with an example: tools/pst-writer/README.md.\n";

int BadUsage(const std::string& problem) {
  std::fprintf(stderr, "pst_writer: %s\n%s", problem.c_str(), kSynopsis);
  return 2;
}

int Check(const std::string& path, bool lenient) {
  pstwriter::CheckOptions options;
  options.strictAllocation = !lenient;
  const pstwriter::CheckReport report = pstwriter::CheckPst(path, options);
  for (const std::string& e : report.errors)
    std::fprintf(stderr, "pst_writer: %s: error: %s\n", path.c_str(), e.c_str());
  for (const std::string& w : report.warnings)
    std::fprintf(stderr, "pst_writer: %s: warning: %s\n", path.c_str(), w.c_str());
  std::printf("%s: %llu nodes, %llu blocks, %llu folders, %llu messages: %s\n", path.c_str(),
              static_cast<unsigned long long>(report.nodes),
              static_cast<unsigned long long>(report.blocks),
              static_cast<unsigned long long>(report.folders),
              static_cast<unsigned long long>(report.messages), report.ok() ? "ok" : "FAILED");
  return report.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  pstwriter::WriterOptions options;
  bool empty = false;
  bool lenient = false;
  std::string check;
  bool checkGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s", kSynopsis, kDetails);
      return 0;
    }
    if (arg == "--manifest" || arg == "--seed" || arg == "--out" || arg == "--check") {
      if (i + 1 >= argc) return BadUsage("option " + arg + " needs a value");
      const std::string value = argv[++i];
      if (value.empty()) return BadUsage("bad value \"\" for " + arg + ": a path is needed");
      if (arg == "--manifest") options.manifests.emplace_back(value);
      else if (arg == "--seed") options.seed = value;
      else if (arg == "--out") options.out = value;
      else {
        check = value;
        checkGiven = true;
      }
    } else if (arg == "--empty") {
      empty = true;
    } else if (arg == "--ost") {
      options.ost = true;
    } else if (arg == "--lenient") {
      lenient = true;
    } else {
      return BadUsage("unknown argument \"" + arg + "\"");
    }
  }
  if (checkGiven) {
    if (empty || options.ost || !options.manifests.empty() || !options.seed.empty() ||
        !options.out.empty())
      return BadUsage("--check takes no other option than --lenient");
    return Check(check, lenient);
  }
  if (lenient) return BadUsage("--lenient belongs to --check");
  if (empty && !options.manifests.empty()) return BadUsage("--empty and --manifest exclude each other");
  if (!empty && options.manifests.empty()) return BadUsage("--manifest or --empty is needed");
  if (empty && !options.seed.empty()) return BadUsage("--empty and --seed exclude each other");
  if (options.ost && !options.seed.empty())
    return BadUsage("--ost starts a new store and takes no --seed");
  if (options.out.empty()) return BadUsage("--out is needed");
  const pstwriter::WriterResult result = pstwriter::RunWriter(options);
  if (!result.ok) {
    std::fprintf(stderr, "pst_writer: %s\n", pstwriter::FailureText(result).c_str());
    return pstwriter::FailureExitCode(result);
  }
  std::printf("pst_writer: wrote %zu messages in %zu folders to %s\n", result.messages,
              result.folders, options.out.c_str());
  return 0;
}
