// Fixture messages and Python's reading of them.
#include "mail/render/mime/fixture_messages.h"

#include <algorithm>
#include <sstream>

#include "platform/process_runner.h"
#include "testing/read_file.h"

namespace morrick::testing {
namespace {

namespace fs = std::filesystem;

// Gathers fixture messages from a folder and from mbox files, and turns a Python script's report
// on messages into records. Both public functions run the same script through RunScript and work
// in their own subfolder of the scratch folder. The report is one line per fact with tab-separated
// fields, its texts in hex, and an M line opens the record that the following lines fill. Failures
// go into the error string, which is never cleared here, so callers must pass it in empty.
std::string Script() { return std::string(FNRY_SOURCE_DIR) + "/tests/mail/render/mime/data/email_reference.py"; }

platform::ProcessResult RunScript(const std::string& command, const fs::path& outdir,
                                  const std::vector<std::string>& files) {
  platform::ProcessParams params;
  params.program = "python3";
  params.arguments = {Script(), command, outdir.string()};
  params.arguments.insert(params.arguments.end(), files.begin(), files.end());
  params.timeout = std::chrono::seconds(120);
  // 64 << 20 is 67108864. Texts arrive as hex, two characters for each byte, so the report is
  // larger than the texts it carries.
  params.captureLimit = 64 << 20;
  return platform::RunProcess(params);
}

// A lone `-` stands for an empty text. Otherwise each pair of digits gives one byte, so `4869`
// becomes `Hi`; an odd last digit is ignored, and a pair that does not start with a hex number
// makes std::stoi throw.
std::string Unhex(const std::string& hex) {
  if (hex == "-") return {};
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

}  // namespace

std::vector<FixtureMessage> FixtureMessages(const fs::path& scratch, std::string& error) {
  const fs::path root = fs::path(FNRY_FIXTURES_DIR) / "eml";
  std::vector<FixtureMessage> files;
  std::vector<std::string> mboxes;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), root).string();
    const std::string ext = entry.path().extension().string();
    if (ext == ".eml" || ext == ".msg") files.push_back({name, entry.path()});
    if (name.ends_with(".mbox.txt")) mboxes.push_back(entry.path().string());
  }
  // Directory iteration has no fixed order, and the golden table depends on this one.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::sort(mboxes.begin(), mboxes.end());
  const fs::path outdir = scratch / "mbox";
  fs::create_directories(outdir);
  const platform::ProcessResult result = RunScript("split", outdir, mboxes);
  if (!result.ExitedWith(0)) {
    error = "mbox split failed: " + result.spawnError + result.stderrText;
    return files;
  }
  std::vector<FixtureMessage> split;
  // Whatever lies in the folder is taken as a message, so the scratch folder must not hold files
  // from an earlier split.
  for (const auto& entry : fs::directory_iterator(outdir)) {
    split.push_back({"mimekit/" + entry.path().filename().string(), entry.path()});
  }
  // Shorter names come first, so `box-2` stands before `box-10`, which plain text order would turn
  // round.
  std::sort(split.begin(), split.end(), [](const auto& a, const auto& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  files.insert(files.end(), split.begin(), split.end());
  return files;
}

std::vector<ReferenceMessage> ReadWithPython(const std::vector<FixtureMessage>& messages, const fs::path& scratch,
                                             std::string& error) {
  std::vector<std::string> paths;
  for (const FixtureMessage& m : messages) paths.push_back(m.path.string());
  const fs::path outdir = scratch / "reference";
  fs::create_directories(outdir);
  const platform::ProcessResult result = RunScript("check", outdir, paths);
  std::vector<ReferenceMessage> records;
  if (!result.ExitedWith(0)) {
    error = "email_reference.py failed: " + result.spawnError + result.stderrText;
    return records;
  }
  std::stringstream lines(result.stdoutText);
  std::string line;
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = Fields(line);
    if (f.empty()) continue;
    if (f[0] == "M") records.emplace_back();
    // Lines before the first M line have no record to go into and are skipped.
    if (records.empty()) continue;
    ReferenceMessage& r = records.back();
    if (f[0] == "S" && f.size() > 1) r.subject = Unhex(f[1]);
    if (f[0] == "X" && f.size() > 1) r.error = Unhex(f[1]);
    if (f[0] == "A" && f.size() > 3) r.addresses.push_back({f[1], Unhex(f[2]), Unhex(f[3])});
    if (f[0] == "D" && f.size() > 2) {
      // The flag tells a missing date from one at second zero.
      r.hasDate = true;
      r.utcSeconds = std::stoll(f[1]);
      r.offsetMinutes = std::stoi(f[2]);
    }
    if (f[0] == "T" && f.size() > 1) r.texts.push_back(Unhex(f[1]));
    // The second field is the path of a file with the attachment's content, so the output folder
    // must still exist here.
    if (f[0] == "N" && f.size() > 2) r.attachments.push_back({Unhex(f[1]), fnrytest::ReadFile(Unhex(f[2]))});
  }
  // A wrong count sets the error, but the records are still returned, so check the error before
  // matching them to messages by position.
  if (records.size() != messages.size()) error = "email_reference.py gave " + std::to_string(records.size()) + " records";
  return records;
}

}  // namespace morrick::testing
