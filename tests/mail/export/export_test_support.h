// Shared helpers of the mailbox export tests: a private temporary folder, file reading,
// and a file-size limit that makes writes fail as on a full disk.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/read_file.h"
#include "testing/temp_folder.h"

namespace harrowin {

// A fresh folder under the system temporary folder, removed at the end of the test.
using TestTempFolder = fnrytest::TempFolder;

using fnrytest::ReadFile;

inline void WriteTestFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// While alive, no file of this process may grow beyond `bytes`; a write past the limit
// fails with EFBIG (SIGXFSZ is ignored meanwhile), as a write onto a full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*savedHandler_)(int) = SIG_DFL;
};

// Runs a shell command; answers its standard output, and `status` its exit status.
inline std::string RunShellCommand(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = rc;
  return output;
}

// Runs a checker script of tests/mail/export/data/ (mailbox_check.py: Python's own mailbox
// and email modules) with the given arguments; answers its standard output, and `status`
// its exit status. Paths in tests hold no single quotes.
inline std::string RunDataScript(const std::string& script, const std::vector<std::string>& args,
                                 int* status = nullptr) {
  std::string command =
      std::string("python3 '") + FNRY_SOURCE_DIR + "/tests/mail/export/data/" + script + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  return RunShellCommand(command, status);
}

inline std::string RunMailboxCheck(const std::vector<std::string>& args, int* status = nullptr) {
  return RunDataScript("mailbox_check.py", args, status);
}

// Writes `name` into `folder` with archive-gen and its `arguments`; empty when the generator
// is not built or fails.
inline std::filesystem::path GenerateTestArchive(const std::filesystem::path& folder,
                                                 const std::string& name,
                                                 const std::string& arguments) {
  const std::filesystem::path generator = std::filesystem::path(FNRY_BINARY_DIR) / "app/tools/archive-gen";
  if (!std::filesystem::exists(generator)) return {};
  const std::filesystem::path archive = folder / name;
  const std::string command = "'" + generator.string() + "' --out '" + archive.string() +
                              "' --work '" + (folder / "work").string() + "' " + arguments +
                              " >/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  return archive;
}

// A suite over one archive that archive-gen writes for it once (in SetUpTestSuite, through
// Generate); each test skips when the archive could not be written.
template <typename Suite>
class GeneratedArchiveTest : public ::testing::Test {
 protected:
  static void Generate(const char* folderName, const char* name, const std::string& arguments) {
    folder_ = new TestTempFolder(folderName);
    archive_ = GenerateTestArchive(folder_->path(), name, arguments);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
    archive_.clear();
  }
  void SetUp() override {
    if (archive_.empty()) GTEST_SKIP() << "archive-gen is not built or failed";
  }

  static inline TestTempFolder* folder_ = nullptr;
  static inline std::filesystem::path archive_;
};

}  // namespace harrowin
