// The renderer's invocation and judgement, against the test renderer (a script).
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>

#include "mail/render/render_test_support.h"
#include "mail/render/wkhtmltopdf_runner.h"

namespace morrick {
namespace {

using namespace render_test;
namespace fs = std::filesystem;

bool Running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

struct JudgeCase {
  const char* mode;
  bool ok;
  std::uint32_t exitCode;
  const char* error;
};

// Exit code, standard error and the size of the file left decide, as the table says.
TEST(WkhtmltopdfRunner, JudgesExitCodeStderrAndOutputSize) {
  const std::string e4096(4096, 'e');
  const std::string sentence10000 = "wkhtmltopdf exited with code 1. Stderr: " + e4096 + " (+5904 bytes suppressed)";
  const std::string sentence512 = "wkhtmltopdf exited with code 2.";
  const JudgeCase cases[] = {
      {"bytes:513:2", true, 0, ""},
      {"bytes:512:2", false, 2, sentence512.c_str()},
      {"bytes:100:0", true, 0, ""},
      {"stderr:10000:1", false, 1, sentence10000.c_str()},
      {"stderr:0:0", false, 0, "PDF output was not created."},
  };
  ScratchFolder dir;
  WriteFile(dir.path() / "in.html", "<html></html>");
  for (const JudgeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    EnvGuard mode("FAKE_WK_MODE", std::string(c.mode));
    const fs::path out = dir.path() / "out.pdf";
    fs::remove(out);
    ProcessResult result;
    std::string error;
    EXPECT_EQ(RunWkhtmltopdf(FakeRenderer(), {dir.path() / "in.html"}, out, 30, &result, &error), c.ok);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fs::exists(out), c.ok);
    if (std::string(c.mode) == "stderr:10000:1") {
      EXPECT_EQ(result.stderrBytes, 10000u);
    }
  }
}

// A failed run leaves an earlier document at the output path as it was, and is not judged
// by it; nothing of the run is left beside it.
TEST(WkhtmltopdfRunner, FailedRunLeavesStaleOutputUntouched) {
  ScratchFolder dir;
  WriteFile(dir.path() / "in.html", "<html></html>");
  const fs::path out = dir.path() / "out.pdf";
  const std::string stale = "%PDF-1.4 an earlier document, well above the size rule " + std::string(1000, 'x');
  WriteFile(out, stale);
  for (const char* mode : {"stderr:10:3", "bytes:100:1"}) {
    EnvGuard guard("FAKE_WK_MODE", std::string(mode));
    std::string error;
    EXPECT_FALSE(RunWkhtmltopdf(FakeRenderer(), {dir.path() / "in.html"}, out, 30, nullptr, &error)) << mode;
    EXPECT_EQ(ReadFile(out), stale);
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

// A hang is killed at the deadline with its whole process group; nothing keeps running.
TEST(WkhtmltopdfRunner, HangIsKilledAtTheDeadline) {
  ScratchFolder dir;
  WriteFile(dir.path() / "in.html", "<html></html>");
  EnvGuard mode("FAKE_WK_MODE", std::string("hang"));
  EnvGuard pids("FAKE_WK_PIDS", (dir.path() / "pids").string());
  ProcessResult result;
  std::string error;
  EXPECT_FALSE(RunWkhtmltopdf(FakeRenderer(), {dir.path() / "in.html"}, dir.path() / "out.pdf", 2, &result, &error));
  EXPECT_EQ(error, "wkhtmltopdf timed out after 2 s on 1 document(s).");
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1u);
  EXPECT_GE(result.elapsedMs, 2000u);
  EXPECT_LT(result.elapsedMs, 2500u);
  std::ifstream in(dir.path() / "pids");
  int parent = 0, child = 0;
  in >> parent >> child;
  ASSERT_GT(parent, 0);
  ASSERT_GT(child, 0);
  EXPECT_FALSE(Running(parent));
  for (int i = 0; i < 100 && Running(child); ++i) ::usleep(10000);
  EXPECT_FALSE(Running(child));
}

// The argv: the options in their order, one --allow per input folder, absolute paths.
TEST(WkhtmltopdfRunner, ArgumentsInTheirOrder) {
  const std::vector<std::string> args =
      WkhtmltopdfArguments({"/job/a b/index.html", "/job/a b/x.html", "/other/y.html"}, "/out/-x.pdf");
  const std::vector<std::string> expected{"-q", "--disable-javascript", "--disable-local-file-access",
                                          "--allow", "/job/a b", "--allow", "/other",
                                          "--proxy", "http://127.0.0.1:9", "--load-error-handling", "ignore",
                                          "--load-media-error-handling", "ignore", "/job/a b/index.html",
                                          "/job/a b/x.html", "/other/y.html", "/out/-x.pdf"};
  EXPECT_EQ(args, expected);
  EXPECT_EQ(QuoteArg("a b"), "\"a b\"");
  EXPECT_EQ(QuoteArg("say \"hi\""), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(QuoteArg("plain"), "plain");
  EXPECT_EQ(QuoteArg(""), "");
}

// Missing inputs and programs, and the environment variable's fallback.
TEST(WkhtmltopdfRunner, RefusesMissingProgramAndInputs) {
  ScratchFolder dir;
  std::string error;
  EXPECT_FALSE(RunWkhtmltopdf(dir.path() / "none", {dir.path() / "in.html"}, dir.path() / "o.pdf", 5, nullptr, &error));
  EXPECT_EQ(error, "wkhtmltopdf not found.");
  EXPECT_FALSE(RunWkhtmltopdf(FakeRenderer(), {}, dir.path() / "o.pdf", 5, nullptr, &error));
  EXPECT_EQ(error, "No HTML input for wkhtmltopdf.");
  EXPECT_FALSE(RunWkhtmltopdf(FakeRenderer(), {dir.path() / "in.html"}, dir.path() / "o.pdf", 5, nullptr, &error));
  EXPECT_EQ(error, "HTML input not found.");
  {
    EnvGuard env("MORRICK_WKHTMLTOPDF", FakeRenderer().string());
    EXPECT_EQ(FindWkhtmltopdf(), FakeRenderer());
  }
  EnvGuard missing("MORRICK_WKHTMLTOPDF", (dir.path() / "missing").string());
  EXPECT_NE(FindWkhtmltopdf(), dir.path() / "missing");
}

// Several inputs render one by one and are joined.
TEST(WkhtmltopdfRunner, SeveralInputsAreJoined) {
  ScratchFolder dir;
  WriteFile(dir.path() / "a.html", "<section class=\"eml-letter\">1<section class=\"eml-letter\">2");
  WriteFile(dir.path() / "b.html", "<p>x</p>");
  const fs::path out = dir.path() / "out.pdf";
  std::string error;
  ASSERT_TRUE(RunWkhtmltopdf(FakeRenderer(), {dir.path() / "a.html", dir.path() / "b.html"}, out, 30, nullptr, &error))
      << error;
  EXPECT_EQ(Shell("qpdf --show-npages " + Quote(out)), "3\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 3u);
}

}  // namespace
}  // namespace morrick
