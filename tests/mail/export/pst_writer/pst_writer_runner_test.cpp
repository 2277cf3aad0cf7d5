// The PST writer runner against stub writers (small shell scripts): retries on IOException,
// success without output, a signal, a flood of output, arguments with blanks, the lookup.
#include "mail/export/pst_writer/pst_writer_runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "mail/export/export_test_support.h"

namespace harrowin {
namespace {
namespace fs = std::filesystem;

// Runs the writer runner against small shell scripts that play the writer, and checks its result,
// error text and captured output. SetUp prepares a job with an existing manifest and seed; Stub
// then writes a script and puts it into the job, so it has to be called before a run. Scripts
// append to a log file that Calls reads back, which shows how often and with which arguments they
// ran. The lookup tests use only files placed in the temporary folder, and the quoting table needs
// no files.
class PstWriterRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.path() / "with blank";
    fs::create_directories(folder_);
    job_.manifest = folder_ / "manifest.json";
    job_.seed = folder_ / "seed.pst";
    // The folder "out dir" is left uncreated on purpose. The stubs that write the output do not
    // create it either, so the runner has to do so before the start.
    job_.output = folder_ / "out dir" / "out.pst";
    WriteTestFile(job_.manifest, "{}");
    WriteTestFile(job_.seed, "seed");
  }

  // A writer script with the given body; "$log" is a file it may append to.
  fs::path Stub(const std::string& body) {
    // The script is replaced on each call, but the log stays, so its lines add up over all stubs
    // of a test. The blank in the name tests the writer's own path as well.
    const fs::path script = folder_ / "stub writer.sh";
    WriteTestFile(script, "#!/bin/sh\nlog='" + (folder_ / "calls.log").string() + "'\n" + body);
    ::chmod(script.c_str(), 0755);
    job_.writer = script;
    return script;
  }

  std::string Calls() { return ReadFile(folder_ / "calls.log"); }

  TestTempFolder temp_;
  fs::path folder_;
  PstWriterJob job_;
};

// IOException with exit 3 is tried four times in all, then reported with the output.
TEST_F(PstWriterRunnerTest, TransientFailureIsRetriedFourTimes) {
  Stub("echo run >> \"$log\"\necho 'IOException: busy'\nexit 3\n");
  std::string output, error;
  EXPECT_FALSE(RunPstWriter(job_, output, error));
  // One line per start: the first attempt and three retries.
  EXPECT_EQ(Calls(), "run\nrun\nrun\nrun\n");
  EXPECT_EQ(error, "pst_writer exited with code 3: IOException: busy");
  // The line break that echo adds is trimmed from the output, and so from the error built with it.
  EXPECT_EQ(output, "IOException: busy");
}

TEST_F(PstWriterRunnerTest, OutcomesOfOneRun) {
  struct Case {
    const char* body;
    bool ok;
    // Null leaves the text unchecked, as for the flood; an empty string demands that no error is
    // set. A stub killed by SIGTERM, signal 15, is expected as code 128 + 15 = 143.
    const char* error;
  } cases[] = {
      {"exit 0\n", false, "pst_writer reported success but did not create the output PST."},
      {"echo once >> \"$log\"\necho failed >&2\nexit 1\n", false, "pst_writer exited with code 1: failed"},
      {"kill -TERM $$\n", false, "pst_writer exited with code 143"},
      // Far more output than a pipe holds does not block the run.
      {"head -c 1048576 /dev/zero | tr '\\0' x\nexit 5\n", false, nullptr},
      {"while [ $# -gt 0 ]; do [ \"$1\" = --out ] && printf pst > \"$2\"; shift; done\n", true, ""},
  };
  // The cases share one output path. The stub that creates the file comes last, so the "exit 0"
  // case runs with no file there.
  for (const Case& c : cases) {
    Stub(c.body);
    std::string output, error;
    EXPECT_EQ(RunPstWriter(job_, output, error), c.ok) << c.body;
    if (c.error != nullptr) {
      EXPECT_EQ(error, c.error) << c.body;
    }
  }
  Stub("head -c 1048576 /dev/zero | tr '\\0' x\nexit 5\n");
  std::string output, error;
  EXPECT_FALSE(RunPstWriter(job_, output, error));
  // All 1,048,576 bytes are kept; long output is not cut.
  EXPECT_EQ(output.size(), 1048576u);
  // Two levels above the output is the test folder, so this is the log the stubs write. A single
  // line shows that exit 1 without an IOException is not retried.
  EXPECT_EQ(ReadFile(job_.output.parent_path().parent_path() / "calls.log"), "once\n");
}

// Paths with blanks reach the writer as single arguments, in the documented order.
TEST_F(PstWriterRunnerTest, ArgumentsArriveWhole) {
  // The brackets show where each argument ends: a path split at its blank would give two lines.
  // The sixth argument is the value after --out, and writing it makes the run succeed.
  Stub("for a in \"$@\"; do echo \"[$a]\" >> \"$log\"; done\nprintf pst > \"$6\"\n");
  std::string output, error;
  ASSERT_TRUE(RunPstWriter(job_, output, error)) << error;
  EXPECT_EQ(Calls(), "[--manifest]\n[" + job_.manifest.string() + "]\n[--seed]\n[" +
                         job_.seed.string() + "]\n[--out]\n[" + job_.output.string() + "]\n");
}

TEST_F(PstWriterRunnerTest, ChecksBeforeRunning) {
  Stub("exit 0\n");
  // Each case starts from the intact job and breaks one path, so the error can come only from that
  // one.
  PstWriterJob job = job_;
  std::string output, error;
  job.manifest = folder_ / "missing.json";
  EXPECT_FALSE(RunPstWriter(job, output, error));
  EXPECT_EQ(error, "Manifest JSON not found.");
  job = job_;
  job.seed = folder_ / "none.pst";
  EXPECT_FALSE(RunPstWriter(job, output, error));
  EXPECT_EQ(error, "Seed PST not found: " + job.seed.string() + ".");
  job = job_;
  job.writer = folder_ / "absent";
  EXPECT_FALSE(RunPstWriter(job, output, error));
  EXPECT_EQ(error, "pst_writer not found: " + job.writer.string() +
                       ". If the file was there before, check the antivirus quarantine.");
  // An empty writer path stands for a failed lookup and gets a different message from a path that
  // names a missing file. Only its start is compared, as the places listed depend on the machine.
  EXPECT_FALSE(CheckPstWriterFiles({}, job_.seed, error));
  EXPECT_EQ(error.rfind("pst_writer not found. Looked in: ", 0), 0u) << error;
}

// A variable naming a missing file falls back to the executable's tools folder, then PATH.
TEST_F(PstWriterRunnerTest, LookupFallsBack) {
  const fs::path exe = folder_ / "bin";
  fs::create_directories(exe / "tools");
  const fs::path pathDir = folder_ / "path";
  fs::create_directories(pathDir);
  WriteTestFile(pathDir / "pst_writer", "#!/bin/sh\n");
  ::chmod((pathDir / "pst_writer").c_str(), 0755);
  // The tools folder is still empty here, so the search goes on to PATH; once the file below
  // exists, it wins over PATH.
  EXPECT_EQ(FindPstWriterExe(exe, "/no/such/writer", pathDir.string()), pathDir / "pst_writer");
  WriteTestFile(exe / "tools" / "pst_writer", "x");
  EXPECT_EQ(FindPstWriterExe(exe, "/no/such/writer", pathDir.string()), exe / "tools" / "pst_writer");
  // An existing file named by the variable comes first, even before the tools folder. Existence is
  // enough: the seed is accepted here as a writer.
  EXPECT_EQ(FindPstWriterExe(exe, job_.seed.c_str(), ""), job_.seed);
  EXPECT_EQ(FindPstWriterExe(folder_ / "empty", nullptr, ""), fs::path());

  // No seed exists yet, and the result is an empty path rather than an error.
  EXPECT_EQ(FindSeedPst(exe, "/no/such/seed"), fs::path());
  WriteTestFile(exe / "seed_empty.pst", "x");
  EXPECT_EQ(FindSeedPst(exe, nullptr), exe / "seed_empty.pst");
  WriteTestFile(exe / "tools" / "seed.pst", "x");
  // Both seeds exist now, and the one in the tools folder is preferred to the one beside the
  // executable.
  EXPECT_EQ(FindSeedPst(exe, "/no/such/seed"), exe / "tools" / "seed.pst");
}

// Quotes are added for a blank or a tab, and inner quotes get a backslash. An empty argument stays
// empty and does not become a pair of quotes.
TEST(PstWriterRunner, QuoteArgumentTable) {
  EXPECT_EQ(QuoteArgument(""), "");
  EXPECT_EQ(QuoteArgument("/a/b.pst"), "/a/b.pst");
  EXPECT_EQ(QuoteArgument("/a b/c"), "\"/a b/c\"");
  EXPECT_EQ(QuoteArgument("tab\there"), "\"tab\there\"");
  EXPECT_EQ(QuoteArgument("say \"hi\""), "\"say \\\"hi\\\"\"");
}

}  // namespace
}  // namespace harrowin
