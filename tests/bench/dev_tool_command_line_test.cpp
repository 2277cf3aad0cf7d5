// fnry-export, archive-gen, pst_writer and compare-export share one command-line convention:
// --help prints the usage on standard output and exits 0; bad usage names the program, the
// argument and the value on standard error, then the usage, and exits 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_program.h"

namespace {

// The tests below pass argument lists to RunProgram and compare the exit code and both streams.
// The closing slash lets a test append a bare file name such as "outlook.pst" directly.
const std::string kFixtures = std::string(FNRY_FIXTURES_DIR) + "/pst/";
const std::string kCompare = std::string(FNRY_SOURCE_DIR) + "/bench/compare-export";

// The tables fill this by position, so the order of the fields must match the braces in each row.
struct Case {
  std::vector<std::string> argv;
  // A 2 also makes Expect look for the usage text after the message.
  int exitCode;
  bool onStdout;          // the message's stream; the other one stays empty
  std::string firstLine;  // the message's first line, exactly
};

// Without a newline, find returns npos and substr yields the whole text, so a one-line message
// without a line end still compares; empty text stays empty.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Builds a label for failure output only; the programs get the argument vector itself. An empty
// argument is shown as '' so that it stays visible: "x", "--conflict", "" becomes x --conflict ''.
std::string Joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) text += (text.empty() ? "" : " ") + (a.empty() ? "''" : a);
  return text;
}

// Runs every row as its own process. The checks are EXPECT rather than ASSERT, so one wrong row
// does not hide the results of those after it.
void Expect(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // All rows fail at the same source lines, so the trace is what tells which command line was at
    // fault.
    SCOPED_TRACE(Joined(c.argv));
    const fnrytest::ProgramResult r = fnrytest::RunProgram(c.argv);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    const std::string& message = c.onStdout ? r.out : r.err;
    EXPECT_EQ(FirstLine(message), c.firstLine) << message;
    EXPECT_EQ(c.onStdout ? r.err : r.out, "");
    // Bad usage is followed by the usage itself.
    if (c.exitCode == 2) {
      // The leading newline demands that the usage starts a line of its own below the message; a
      // usage printed first, with no complaint before it, would not match.
      EXPECT_NE(message.find("\nusage: "), std::string::npos) << message;
    }
  }
}

TEST(DevToolCommandLine, FnryExport) {
  const std::string exe = FNRY_EXPORT_EXE;
  // The pieces join into one string without line breaks. It is compared with the first output line
  // as a whole, so the program must print these options unwrapped.
  const std::string usage = "usage: fnry-export [--format mbox|eml] [--layout tree|flat] "
                            "[--conflict rename|overwrite|append] [--skip-attachments] [--jobs N] "
                            "[--stream-from BYTES] ARCHIVE DEST";
  // An empty argument and an absent one are different errors: "" after --conflict is a bad value,
  // while --layout in last place needs a value.
  Expect({
      {{exe, "--help"}, 0, true, usage},
      {{exe, "--format", "pdf", "a.pst", "out"}, 2, false, "fnry-export: bad value \"pdf\" for --format"},
      {{exe, "--jobs", "many", "a.pst", "out"}, 2, false, "fnry-export: bad value \"many\" for --jobs"},
      {{exe, "--stream-from", "-1", "a.pst", "out"}, 2, false, "fnry-export: bad value \"-1\" for --stream-from"},
      {{exe, "--layout", "deep", "a.pst", "out"}, 2, false, "fnry-export: bad value \"deep\" for --layout"},
      {{exe, "--conflict", "", "a.pst", "out"}, 2, false, "fnry-export: bad value \"\" for --conflict"},
      {{exe, "a.pst", "out", "--layout"}, 2, false, "fnry-export: option --layout needs a value"},
      {{exe, "--fast", "a.pst", "out"}, 2, false, "fnry-export: unknown argument \"--fast\""},
      {{exe, "a.pst"}, 2, false, "fnry-export: ARCHIVE and DEST are needed"},
      {{exe, "a.pst", "out", "more"}, 2, false, "fnry-export: one argument too many: \"more\""},
  });
}

TEST(DevToolCommandLine, ArchiveGen) {
  const std::string exe = ARCHIVE_GEN_EXE;
  const std::string usage =
      "usage: archive-gen --out O --work DIR [--seed-number N] [--folders N] [--depth N]";
  // Several rows lack --out, --work or both, yet expect the complaint about the value or the
  // unknown option: these errors win over the missing-option check, which only the last row
  // reaches. The numbers probe limits: 101 is just above a full percentage, and 99999999999 does
  // not fit in 32 bits.
  Expect({
      {{exe, "--help"}, 0, true, usage},
      {{exe, "--out", "o.pst", "--work", "w", "--folders", "many"}, 2, false,
       "archive-gen: bad value \"many\" for --folders"},
      {{exe, "--body-size", "-5"}, 2, false, "archive-gen: bad value \"-5\" for --body-size"},
      {{exe, "--depth", "99999999999"}, 2, false, "archive-gen: bad value \"99999999999\" for --depth"},
      {{exe, "--html-percent", "101"}, 2, false, "archive-gen: bad value \"101\" for --html-percent"},
      {{exe, "--chunk", "0"}, 2, false, "archive-gen: bad value \"0\" for --chunk"},
      {{exe, "--out", ""}, 2, false, "archive-gen: bad value \"\" for --out"},
      {{exe, "--work", "w", "--attachments"}, 2, false, "archive-gen: option --attachments needs a value"},
      {{exe, "--colour", "red"}, 2, false, "archive-gen: unknown argument \"--colour\""},
      {{exe, "--out", "o.pst"}, 2, false, "archive-gen: --work is needed"},
  });
}

TEST(DevToolCommandLine, PstWriter) {
  const std::string exe = PST_WRITER_EXE;
  const std::string usage =
      "usage: pst_writer --manifest M [--manifest M2 ...] [--seed S | --ost] --out O";
  // Order matters here too: --zip comes without --manifest or --empty, and the unknown argument is
  // still what gets reported. The last three rows use options that are each known but may not be
  // combined.
  Expect({
      {{exe, "--help"}, 0, true, usage},
      {{exe, "--out", ""}, 2, false, "pst_writer: bad value \"\" for --out: a path is needed"},
      {{exe, "--empty", "--out"}, 2, false, "pst_writer: option --out needs a value"},
      {{exe, "--zip", "--out", "o.pst"}, 2, false, "pst_writer: unknown argument \"--zip\""},
      {{exe, "--out", "o.pst"}, 2, false, "pst_writer: --manifest or --empty is needed"},
      {{exe, "--empty", "--seed", "s.pst", "--out", "o.pst"}, 2, false,
       "pst_writer: --empty and --seed exclude each other"},
      {{exe, "--check", "f.pst", "--out", "o.pst"}, 2, false,
       "pst_writer: --check takes no other option than --lenient"},
      {{exe, "--empty", "--out", "o.pst", "--lenient"}, 2, false, "pst_writer: --lenient belongs to --check"},
  });
}

// The check's findings go to standard error, its summary line to standard output.
TEST(DevToolCommandLine, PstWriterCheck) {
  // A failed check exits with 1, which keeps it apart from the 2 of bad usage.
  const std::string exe = PST_WRITER_EXE;
  const std::string slack = kFixtures + "outlook.pst";  // carries unused allocated bytes
  const std::string missing = kFixtures + "nothing-here.pst";
  // Both runs on the same archive share these counts, so --lenient may change only the word error
  // to warning, the verdict FAILED to ok and the exit code 1 to 0.
  const std::string counts = ": 103 nodes, 130 blocks, 21 folders, 2 messages: ";
  // Case does not fit, because here both streams carry text and each is compared in full.
  struct CheckCase {
    std::vector<std::string> argv;
    int exitCode;
    std::string err, out;
  } cases[] = {
      {{exe, "--check", slack}, 1,
       "pst_writer: " + slack + ": error: 11264 bytes are allocated but unused\n", slack + counts + "FAILED\n"},
      {{exe, "--check", slack, "--lenient"}, 0,
       "pst_writer: " + slack + ": warning: 11264 bytes are allocated but unused\n", slack + counts + "ok\n"},
      {{exe, "--check", missing}, 1, "pst_writer: " + missing + ": error: cannot open " + missing + "\n",
       missing + ": 0 nodes, 0 blocks, 0 folders, 0 messages: FAILED\n"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(Joined(c.argv));
    const fnrytest::ProgramResult r = fnrytest::RunProgram(c.argv);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // Whole-text equality also catches an additional finding or a lost line end, which a
    // first-line comparison would miss.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

// compare-export parses its arguments before it looks for any program or archive.
TEST(DevToolCommandLine, CompareExport) {
  // Just the first line of the usage; --stream-from, --format and --cpus are tested below although
  // it does not list them.
  const std::string usage =
      "usage: compare-export [-h] [--runs N] [--fnry PATH] [--jobs N] [--tools LIST]";
  // The script is run through python3, so its path is the second argument. The lower bounds
  // differ: --runs refuses 0, while --stream-from accepts 0 and is therefore tested with -5. The
  // two path rows rely on those files not existing.
  Expect({
      {{"python3", kCompare, "--help"}, 0, true, usage},
      {{"python3", kCompare, "--runs", "few"}, 2, false,
       "compare-export: argument --runs: bad value \"few\": a whole number of 1 or more"},
      {{"python3", kCompare, "--runs", "0"}, 2, false,
       "compare-export: argument --runs: bad value \"0\": a whole number of 1 or more"},
      {{"python3", kCompare, "--fnry", "/nonexistent/fnry-export"}, 2, false,
       "compare-export: argument --fnry: bad value \"/nonexistent/fnry-export\": no such program"},
      {{"python3", kCompare, kFixtures + "missing.pst"}, 2, false,
       "compare-export: argument ARCHIVE: bad value \"" + kFixtures + "missing.pst\": no such file"},
      {{"python3", kCompare, "--stream-from", "-5"}, 2, false,
       "compare-export: argument --stream-from: bad value \"-5\": a whole number of 0 or more"},
      {{"python3", kCompare, "--format", "pst"}, 2, false,
       "compare-export: argument --format: bad value \"pst\": mbox or eml"},
      {{"python3", kCompare, "--cpus", "fast"}, 2, false,
       "compare-export: argument --cpus: bad value \"fast\": processors such as 0,2 or 7-14"},
      {{"python3", kCompare, "--quick"}, 2, false, "compare-export: unrecognized arguments: --quick"},
  });
}

}  // namespace
