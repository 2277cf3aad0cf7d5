// The pst-writer program end to end: output read back by pffexport, readpst and the checker.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "tools/pst-writer/manifest_generator.h"
#include "tools/pst-writer/pst_error.h"
#include "tools/pst-writer/pst_checker.h"
#include "tools/pst-writer/test_support.h"
#include "tools/pst-writer/writer_job.h"

namespace {

using pstwriter::JsonEscape;
using pstwriter_test::ExportWithPff;
using pstwriter_test::ReadFile;
using pstwriter_test::RunProgram;
using pstwriter_test::ScratchDir;
using pstwriter_test::WriteFile;

const std::string kWriter = PST_WRITER_EXE;
const std::string kTop = "Top of Personal Folders";

std::string Message(const std::string& subject, const std::string& bodyKey, const std::string& body,
                    const std::string& date, const std::string& recipients,
                    const std::string& attachments = "") {
  return "{\"subject\":\"" + JsonEscape(subject) + "\",\"" + bodyKey + "\":\"" + JsonEscape(body) +
         "\",\"from\":{\"name\":\"Ann\",\"email\":\"ann@example.com\"},\"recipients\":[" +
         recipients + "],\"date\":\"" + date + "\",\"read\":true,\"attachments\":[" + attachments +
         "]}";
}

std::string Manifest(const std::string& rootMessages, const std::string& folders) {
  return "{\"compatibilityMode\":\"Outlook2010RTM\",\"root\":{\"messages\":[" + rootMessages +
         "],\"folders\":[" + folders + "]}}";
}

std::string Folder(const std::string& name, const std::string& messages,
                   const std::string& folders = "") {
  return "{\"name\":\"" + JsonEscape(name) + "\",\"messages\":[" + messages + "],\"folders\":[" +
         folders + "]}";
}

void ExpectChecks(const std::filesystem::path& pst) {
  const pstwriter::CheckReport report = pstwriter::CheckPst(pst);
  for (const std::string& e : report.errors) ADD_FAILURE() << pst << ": " << e;
}

class Writer : public ::testing::Test {
 protected:
  pstwriter_test::RunResult Write(const std::string& manifestJson, const std::string& seed,
                                  const std::string& out) {
    const std::filesystem::path manifest = dir_ / ("m" + std::to_string(++runs_) + ".json");
    WriteFile(manifest, manifestJson);
    std::vector<std::string> argv = {kWriter, "--manifest", manifest.string()};
    if (!seed.empty()) argv.insert(argv.end(), {"--seed", seed});
    argv.insert(argv.end(), {"--out", out});
    return RunProgram(argv);
  }
  std::string Seed() {
    const std::string seed = (dir_ / "seed.pst").string();
    EXPECT_EQ(RunProgram({kWriter, "--empty", "--out", seed}).exitCode, 0);
    return seed;
  }
  ScratchDir dir_;
  int runs_ = 0;
};

// A new empty store opens in libpff with the special folders and passes the checker.
TEST_F(Writer, EmptyStoreOpensWithSpecialFolders) {
  const std::string seed = Seed();
  EXPECT_EQ(RunProgram({"pffinfo", seed}).exitCode, 0);
  int rc = -1;
  const auto exported = ExportWithPff(seed, dir_.path(), &rc);
  EXPECT_EQ(rc, 0);
  for (const char* f : {"Deleted Items", "Inbox", "Outbox", "Sent Items", "Drafts"})
    EXPECT_NE(std::find(exported.folders.begin(), exported.folders.end(), kTop + "/" + f),
              exported.folders.end()) << f;
  EXPECT_TRUE(exported.messages.empty());
  ExpectChecks(seed);
}

// Subjects, bodies, recipients, dates and attachment bytes read back one by one.
TEST_F(Writer, ContentReadsBackInPffexport) {
  std::string big(9 * 1024 * 1024 + 17, '\0');  // needs a two-level data tree
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 3);
  WriteFile(dir_ / "big.bin", big);
  WriteFile(dir_ / "small.txt", "small attachment");
  const std::string html = "<html><body><p>Ünïcode ✓ שלום</p>" + std::string(30000, 'y') + "</body></html>";
  const std::string plain = std::string("line one\r\nline two — ☃\r\n") + std::string(10000, 'z');
  const std::string attachments =
      "{\"path\":\"" + JsonEscape((dir_ / "big.bin").string()) + "\",\"name\":\"big.bin\"},"
      "{\"path\":\"" + JsonEscape((dir_ / "small.txt").string()) +
      "\",\"name\":\"small.txt\",\"mime\":\"text/plain\",\"cid\":\"s1@x\"}";
  const std::string json = Manifest(
      Message("At the top", "bodyPlain", "top body", "2021-06-01T08:00:00Z",
              "{\"name\":\"Bob\",\"email\":\"\",\"type\":\"to\"}"),
      Folder("Inbox",
             Message("HTML message שלום", "bodyHtml", html, "2023-01-02T03:04:05Z",
                     "{\"name\":\"Cy\",\"email\":\"\",\"type\":\"to\"},{\"name\":\"Di\",\"email\":\"\",\"type\":\"to\"}",
                     attachments) + "," +
             Message("Plain message", "bodyPlain", plain, "1999-12-31T23:59:59Z", ""),
             Folder("Nested \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A", Message("Deep", "bodyPlain", "deep", "2010-10-10T10:10:10Z", ""))) +
      "," + Folder("Empty folder", ""));
  const std::string out = (dir_ / "out.pst").string();
  const auto r = Write(json, "", out);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ExpectChecks(out);
  int rc = -1;
  const auto e = ExportWithPff(out, dir_.path(), &rc);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(e.messages.size(), 4u);
  EXPECT_EQ(e.messages[0].folder, kTop);
  EXPECT_EQ(e.messages[0].recipients, std::vector<std::string>{"Bob"});
  const auto& inHtml = e.messages[1];
  EXPECT_EQ(inHtml.folder, kTop + "/Inbox");
  EXPECT_EQ(inHtml.subject, "HTML message שלום");
  EXPECT_EQ(inHtml.body, html);
  EXPECT_EQ(inHtml.recipients, (std::vector<std::string>{"Cy", "Di"}));
  EXPECT_EQ(inHtml.deliveryTime, "Jan 02, 2023 03:04:05");
  ASSERT_EQ(inHtml.attachments.size(), 2u);
  EXPECT_TRUE(inHtml.attachments.at("big.bin") == big);
  EXPECT_EQ(inHtml.attachments.at("small.txt"), "small attachment");
  const auto& inPlain = e.messages[2];
  EXPECT_EQ(inPlain.subject, "Plain message");
  EXPECT_NE(inPlain.body.find(plain), std::string::npos);
  EXPECT_EQ(inPlain.deliveryTime, "Dec 31, 1999 23:59:59");
  EXPECT_EQ(e.messages[3].folder, kTop + "/Inbox/Nested \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A");
  EXPECT_NE(std::find(e.folders.begin(), e.folders.end(), kTop + "/Empty folder"), e.folders.end());

  // A second independent reader sees the same messages. readpst runs one job: its parallel
  // jobs share the file offset and now and then read each other's blocks.
  const std::filesystem::path rp = dir_ / "readpst";
  const std::filesystem::path unpacked = dir_ / "unpacked";
  std::filesystem::create_directories(rp);
  const auto rr = RunProgram({"readpst", "-j", "0", "-q", "-r", "-D", "-o", rp.string(), out});
  ASSERT_EQ(rr.exitCode, 0) << rr.output;
  const auto up = RunProgram({"python3", std::string(FNRY_SOURCE_DIR) + "/tests/tools/pst-writer/mbox_readback.py",
                              (rp / "Personal Folders" / "Inbox" / "mbox").string(), unpacked.string()});
  ASSERT_EQ(up.exitCode, 0) << up.output;
  auto lf = [](std::string text) {
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
  };
  EXPECT_EQ(ReadFile(unpacked / "0" / "headers.txt"),
            "HTML message שלום\nAnn <ann@example.com>\nCy; Di\n\nMon, 02 Jan 2023 03:04:05 +0000\n");
  EXPECT_TRUE(ReadFile(unpacked / "0" / "html.txt") == html);
  EXPECT_TRUE(ReadFile(unpacked / "0" / "att" / "big.bin") == big);
  EXPECT_EQ(ReadFile(unpacked / "0" / "att" / "small.txt"), "small attachment");
  EXPECT_EQ(ReadFile(unpacked / "1" / "headers.txt"),
            "Plain message\nAnn <ann@example.com>\n\n\nFri, 31 Dec 1999 23:59:59 +0000\n");
  EXPECT_EQ(ReadFile(unpacked / "1" / "plain.txt"), lf(plain));
  EXPECT_FALSE(std::filesystem::exists(unpacked / "2"));
}

// The documented example manifest builds an archive that passes the strict check and reads back.
TEST_F(Writer, ExampleManifestReadsBack) {
  const std::string out = (dir_ / "example.pst").string();
  const auto r = RunProgram({kWriter, "--manifest",
                             std::string(FNRY_SOURCE_DIR) + "/tools/pst-writer/example.json", "--out", out});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("wrote 3 messages in 2 folders"), std::string::npos) << r.output;
  ExpectChecks(out);
  int rc = -1;
  const auto e = ExportWithPff(out, dir_.path(), &rc);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(e.messages.size(), 3u);
  std::map<std::string, const pstwriter_test::ExportedMessage*> bySubject;
  for (const auto& m : e.messages) bySubject[m.subject] = &m;
  ASSERT_EQ(bySubject.size(), 3u);
  const auto& welcome = *bySubject.at("Welcome");
  EXPECT_EQ(welcome.folder, kTop + "/Inbox");
  EXPECT_EQ(welcome.recipients, (std::vector<std::string>{"Bob Example", "Cy Example"}));
  ASSERT_EQ(welcome.attachments.count("hello.txt"), 1u);
  EXPECT_EQ(welcome.attachments.at("hello.txt"), "Hello from the example manifest.\n");
  EXPECT_EQ(bySubject.at("Forwarded note")->deliveryTime, "Feb 01, 2024 13:00:00");
  EXPECT_EQ(bySubject.at("Status")->folder, kTop + "/Inbox/Projects");
}

// A seed that is the previous run's output keeps everything; a folder spanning the two
// manifests continues in one folder; the seed file is never written.
TEST_F(Writer, AppendingKeepsSeedAndContinuesFolders) {
  const std::string first = (dir_ / "first.pst").string();
  std::string messages;
  for (int i = 0; i < 3; ++i)
    messages += std::string(i ? "," : "") + Message("first " + std::to_string(i), "bodyPlain", "b", "2020-01-01T00:00:00Z", "");
  ASSERT_EQ(Write(Manifest("", Folder("Inbox", "", Folder("Projects", messages))), "", first).exitCode, 0);
  const std::string before = ReadFile(first);
  std::string more;
  for (int i = 0; i < 700; ++i)
    more += std::string(i ? "," : "") + Message("second " + std::to_string(i), "bodyPlain", "b", "2020-01-02T00:00:00Z", "");
  const std::string second = (dir_ / "second.pst").string();
  const auto r = Write(Manifest("", Folder("Inbox", "", Folder("Projects", more)) + "," +
                                        Folder("Deleted Items", Message("gone", "bodyPlain", "x", "2020-01-03T00:00:00Z", ""))),
                       first, second);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(ReadFile(first) == before);
  ExpectChecks(second);
  int rc = -1;
  const auto e = ExportWithPff(second, dir_.path(), &rc);
  EXPECT_EQ(rc, 0);
  std::size_t inProjects = 0, inDeleted = 0;
  for (const auto& m : e.messages) {
    if (m.folder == kTop + "/Inbox/Projects") ++inProjects;
    if (m.folder == kTop + "/Deleted Items") ++inDeleted;
  }
  EXPECT_EQ(inProjects, 703u);
  EXPECT_EQ(inDeleted, 1u);
  EXPECT_EQ(std::count(e.folders.begin(), e.folders.end(), kTop + "/Inbox/Projects"), 1);
  EXPECT_EQ(std::count(e.folders.begin(), e.folders.end(), kTop + "/Deleted Items"), 1);
}

// An archive from a desktop client (permute-encoded) works as a seed; its folders survive.
TEST_F(Writer, ForeignEmptyArchiveAsSeed) {
  const std::string fixture = std::string(FNRY_FIXTURES_DIR) + "/pst/Empty.pst";
  const std::string fixtureBefore = ReadFile(fixture);
  const std::string out = (dir_ / "out.pst").string();
  const auto r = Write(Manifest(Message("hello", "bodyPlain", "b", "2020-01-01T00:00:00Z", ""),
                                Folder("Inbox", Message("in inbox", "bodyPlain", "b", "2020-01-01T00:00:00Z", ""))),
                       fixture, out);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ExpectChecks(out);
  int rc = -1;
  const auto e = ExportWithPff(out, dir_.path(), &rc);
  EXPECT_EQ(rc, 0);
  for (const char* f : {"IPM_COMMON_VIEWS", "Top of Outlook data file/Deleted Items",
                        "Top of Outlook data file/Inbox"})
    EXPECT_NE(std::find(e.folders.begin(), e.folders.end(), f), e.folders.end()) << f;
  EXPECT_EQ(std::count(e.folders.begin(), e.folders.end(), "Top of Outlook data file/Inbox"), 1);
  EXPECT_TRUE(ReadFile(fixture) == fixtureBefore);
  ASSERT_EQ(e.messages.size(), 2u);
  EXPECT_EQ(e.messages[0].folder, "Top of Outlook data file");
  EXPECT_EQ(e.messages[1].folder, "Top of Outlook data file/Inbox");
}

// Failures: a sentence on standard error, non-zero exit, no output and no temporary file,
// and "IOException" only for transient failures.
TEST_F(Writer, FailuresLeaveNoOutput) {
  const std::string seed = Seed();
  const std::string out = (dir_ / "out.pst").string();
  const std::string ok = Manifest("", "");
  WriteFile(dir_ / "huge.bin", "");
  ASSERT_EQ(::truncate((dir_ / "huge.bin").c_str(), 0x100000000ll), 0);
  struct Case {
    std::string manifest, seed, expect;
  } cases[] = {
      {ok, (dir_ / "missing.pst").string(), "seed PST"},
      {ok, (dir_ / "m1.json").string(), "m1.json is too short to be a PST"},
      {Manifest("{\"subject\":\"a\",\"unknown\":1}", ""), seed, "unknown key \"unknown\""},
      {Manifest(Message("big", "bodyPlain", "b", "2020-01-01T00:00:00Z", "",
                        "{\"path\":\"" + JsonEscape((dir_ / "huge.bin").string()) + "\",\"name\":\"h\"}"), ""),
       seed, "4 GiB"},
      {ok, std::string(FNRY_FIXTURES_DIR) + "/pst/32-bit.pst", "ANSI"},
      {ok, std::string(FNRY_FIXTURES_DIR) + "/pst/damaged/outlook.zeroed-64k-at-128k.pst", "damaged"},
      {ok, std::string(FNRY_FIXTURES_DIR) + "/pst/damaged/dist-list.trunc-half.pst", "truncated"},
  };
  for (const Case& c : cases) {
    const auto r = Write(c.manifest, c.seed, out);
    EXPECT_NE(r.exitCode, 0) << c.expect;
    EXPECT_NE(r.output.find(c.expect), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("IOException"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(out));
    for (const auto& f : std::filesystem::directory_iterator(dir_.path()))
      EXPECT_EQ(f.path().filename().string().find(".tmp-"), std::string::npos) << f.path();
  }
  // The seed itself is never the output.
  const std::string before = ReadFile(seed);
  EXPECT_NE(Write(ok, seed, seed).exitCode, 0);
  EXPECT_TRUE(ReadFile(seed) == before);
  EXPECT_EQ(RunProgram({kWriter, "--seed", seed}).exitCode, 2);
}

// Optional keys of test archives: Cc/Bcc with addresses, stored headers, class, embedded
// messages with their own recipients and attachments.
TEST_F(Writer, OptionalKeysAndEmbeddedMessages) {
  const std::string json =
      "{\"root\":{\"messages\":[{\"subject\":\"Outer\",\"bodyPlain\":\"outer\",\"messageClass\":"
      "\"IPM.Note.Test\",\"headers\":\"X-Test: yes\\r\\n\",\"recipients\":["
      "{\"name\":\"To One\",\"email\":\"to@x.example\"},{\"name\":\"Cc Two\",\"email\":\"cc@x.example\","
      "\"type\":\"cc\"},{\"name\":\"Bcc Three\",\"email\":\"bcc@x.example\",\"type\":\"bcc\"}],"
      "\"attachments\":[{\"message\":{\"subject\":\"Inner\",\"bodyHtml\":\"<p>inner</p>\","
      "\"recipients\":[{\"name\":\"Deep\",\"email\":\"d@x.example\"}],\"attachments\":"
      "[{\"name\":\"deep.txt\",\"dataBase64\":\"ZGVlcA==\"}]}}]}],\"folders\":[]}}";
  const std::string out = (dir_ / "out.pst").string();
  const auto r = Write(json, "", out);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ExpectChecks(out);
  int rc = -1;
  ExportWithPff(out, dir_.path(), &rc);
  EXPECT_EQ(rc, 0);
  const std::filesystem::path m = dir_ / "pffexport.export" / kTop / "Message00001";
  const std::string recipients = ReadFile(m / "Recipients.txt");
  EXPECT_NE(recipients.find("cc@x.example"), std::string::npos) << recipients;
  EXPECT_NE(recipients.find("CC"), std::string::npos);
  EXPECT_NE(recipients.find("BCC"), std::string::npos);
  EXPECT_NE(ReadFile(m / "InternetHeaders.txt").find("X-Test: yes"), std::string::npos);
  const std::filesystem::path inner = m / "Attachments" / "Attachment00001" / "Message00001";
  EXPECT_NE(ReadFile(inner / "OutlookHeaders.txt").find("Inner"), std::string::npos);
  EXPECT_EQ(ReadFile(inner / "Message.html"), "<p>inner</p>");
  EXPECT_EQ(ReadFile(inner / "Attachments" / "1_deep.txt"), "deep");
  EXPECT_NE(ReadFile(inner / "Recipients.txt").find("Deep"), std::string::npos);
}

// Only failures that a retry may cure are marked transient (the runner retries on them).
TEST(WriterErrors, OnlyBusyAndRetryErrorsAreTransient) {
  auto transient = [](int error) {
    try {
      pstwriter::ThrowSystemError("Cannot write x", error);
    } catch (const pstwriter::PstError& e) {
      return e.transient();
    }
    return false;
  };
  for (int e : {EAGAIN, EBUSY, ETXTBSY}) EXPECT_TRUE(transient(e)) << e;
  for (int e : {ENOENT, EACCES, ENOSPC, EIO, EISDIR}) EXPECT_FALSE(transient(e)) << e;

  pstwriter::WriterResult failed;
  failed.error = "Cannot read x: No such file or directory.";
  EXPECT_EQ(pstwriter::FailureText(failed), failed.error);
  EXPECT_EQ(pstwriter::FailureExitCode(failed), 1);
  failed.transient = true;
  EXPECT_EQ(pstwriter::FailureText(failed), "IOException: " + failed.error);
  EXPECT_EQ(pstwriter::FailureExitCode(failed), 3);
}

// A real transient fault: the file the run writes to is a program that is running (ETXTBSY).
TEST(WriterErrors, BusyOutputIsReportedAsTransient) {
  ScratchDir dir;
  const std::filesystem::path out = dir / "busy.pst";
  const std::filesystem::path temp = out.string() + ".tmp-" + std::to_string(::getpid());
  std::filesystem::copy_file("/bin/sleep", temp);
  std::filesystem::permissions(temp, std::filesystem::perms::owner_all);
  pid_t child = -1;
  const std::string path = temp.string();
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ), 0);
  pstwriter::WriterOptions options;
  options.out = out;
  const pstwriter::WriterResult r = pstwriter::RunWriter(options);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (r.ok || r.error.find("busy") == std::string::npos)
    GTEST_SKIP() << "this kernel lets a running program be opened for writing: " << r.error;
  EXPECT_TRUE(r.transient) << r.error;
  EXPECT_EQ(pstwriter::FailureText(r).rfind("IOException: ", 0), 0u);
  EXPECT_EQ(pstwriter::FailureExitCode(r), 3);
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The OST form carries the OST client signature and reads back the same content.
TEST_F(Writer, OstFormOpensAsOst) {
  const std::string ost = (dir_ / "a.ost").string();
  WriteFile(dir_ / "m.json", Manifest("", Folder("Inbox", Message("offline", "bodyPlain", "b", "2020-01-01T00:00:00Z", ""))));
  ASSERT_EQ(RunProgram({kWriter, "--manifest", (dir_ / "m.json").string(), "--ost", "--out", ost}).exitCode, 0);
  const auto info = RunProgram({"pffinfo", ost});
  EXPECT_NE(info.output.find("Offline Storage Tables (OST)"), std::string::npos) << info.output;
  int rc = -1;
  const auto e = ExportWithPff(ost, dir_.path(), &rc);
  ASSERT_EQ(e.messages.size(), 1u);
  EXPECT_EQ(e.messages[0].subject, "offline");
  ExpectChecks(ost);
}

}  // namespace
