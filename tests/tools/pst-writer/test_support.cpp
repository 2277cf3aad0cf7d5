// Helpers of the writer tests.
#include "tools/pst-writer/test_support.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>

#include "testing/run_program.h"

namespace pstwriter_test {

RunResult RunProgram(const std::vector<std::string>& argv) {
  const fnrytest::ProgramResult r = fnrytest::RunProgram(argv, true);
  return RunResult{r.exitCode, r.out};
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

namespace {

std::string FieldOf(const std::string& text, const std::string& label) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(label, 0) != 0) continue;
    std::string value = line.substr(label.size());
    value.erase(0, value.find_first_not_of(" \t"));
    return value;
  }
  return std::string();
}

}  // namespace

Exported ExportWithPff(const std::filesystem::path& archive, const std::filesystem::path& work,
                       int* exitCode) {
  Exported out;
  const std::filesystem::path target = work / "pffexport";
  const RunResult r = RunProgram({"pffexport", "-q", "-f", "all", "-t", target.string(), archive.string()});
  if (exitCode) *exitCode = r.exitCode;
  const std::filesystem::path root = target.string() + ".export";
  if (!std::filesystem::exists(root)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (!it->is_directory()) continue;
    const std::string name = it->path().filename().string();
    const std::filesystem::path rel = std::filesystem::relative(it->path(), root);
    if (name.rfind("Message", 0) == 0 && std::filesystem::exists(it->path() / "OutlookHeaders.txt")) {
      ExportedMessage m;
      m.folder = rel.parent_path().generic_string();
      const std::string headers = ReadFile(it->path() / "OutlookHeaders.txt");
      m.subject = FieldOf(headers, "Subject:");
      m.deliveryTime = FieldOf(headers, "Delivery time:");
      if (m.deliveryTime.size() > 21) m.deliveryTime.resize(21);
      if (std::filesystem::exists(it->path() / "Message.html"))
        m.body = ReadFile(it->path() / "Message.html");
      else
        m.body = ReadFile(it->path() / "Message.txt");
      std::istringstream rec(ReadFile(it->path() / "Recipients.txt"));
      std::string line;
      while (std::getline(rec, line))
        if (line.rfind("Display name:", 0) == 0) m.recipients.push_back(FieldOf(line, "Display name:"));
      const std::filesystem::path att = it->path() / "Attachments";
      if (std::filesystem::exists(att))
        for (const auto& f : std::filesystem::directory_iterator(att)) {
          std::string n = f.path().filename().string();
          n = n.substr(n.find('_') + 1);  // pffexport prefixes the position
          m.attachments[n] = ReadFile(f.path());
        }
      out.messages.push_back(std::move(m));
      it.disable_recursion_pending();
    } else if (name != "Attachments" && name.rfind("Message", 0) != 0) {
      out.folders.push_back(rel.generic_string());
    }
  }
  std::sort(out.folders.begin(), out.folders.end());
  std::sort(out.messages.begin(), out.messages.end(),
            [](const ExportedMessage& a, const ExportedMessage& b) {
              return std::tie(a.folder, a.subject) < std::tie(b.folder, b.subject);
            });
  return out;
}

}  // namespace pstwriter_test
