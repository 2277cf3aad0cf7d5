// The OST-to-PST conversion with the real libpff and our own PST writer: fixtures and a
// generated OST read back by the message collection and by pffexport, the message limit,
// chunks of 2000, skipping everything, cancelling, a full disk and the manifest dump.
#include "mail/export/pst_writer/ost_to_pst.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "mail/export/documents/export_thread_state.h"
#include "mail/export/documents/message_collection.h"
#include "mail/export/export_test_support.h"
#include "mail/reader/archive_log.h"

namespace harrowin {
namespace {
namespace fs = std::filesystem;

// Converts fixture and generated archives with ConvertOstToPst and checks that the output holds
// the same mail as the source. Each archive is read back in two ways, by CollectPstMessages for
// the fields and by pffexport for attachment bytes, and the two sides are compared after sorting,
// so the writer may store messages in another order. The test class gives each test a temporary
// folder holding its archives, outputs and log. Failures are checked through the text of
// GetLastExportError and a search for partial files, limits and chunking through the log.
const fs::path kTools = fs::path(FNRY_BINARY_DIR) / "app" / "tools";
const fs::path kWriter = kTools / "pst_writer";
const fs::path kSeed = kTools / "seed_empty.pst";
const fs::path kPst = fs::path(FNRY_FIXTURES_DIR) / "pst";

// The fields the conversion carries, per message, sorted. Attachment names are compared
// through pffexport's files: the writer names an attached message after its subject.
using Fields = std::tuple<std::string, std::string, std::string, std::string, std::string, uint64_t>;
// Reads an archive into sorted field rows. A date is cut to its whole second by integer division:
// 25,000,000 units of 100 ns become 2 and then 20,000,000. Without that, sources with fractions of
// a second would never equal the output.
std::vector<Fields> Collected(const fs::path& archive, std::vector<uint64_t>* bodies = nullptr,
                              bool attachmentNames = false) {
  std::vector<CollectedMessage> records;
  EXPECT_TRUE(CollectPstMessages(archive, records)) << GetLastExportError();
  std::vector<Fields> fields;
  for (const CollectedMessage& r : records) {
    // The manifest carries whole seconds.
    fields.emplace_back(r.folderPath, r.subject, r.senderAddress, r.recipientsKey,
                        attachmentNames ? r.attachmentsKey : std::string(),
                        r.date / 10000000 * 10000000);
    // Hashes are appended to the caller's vector, so pass an empty one. They are sorted apart from
    // the fields and compare as a list of their own, in no relation to the row order.
    if (bodies != nullptr) bodies->push_back(r.bodyHash);
  }
  std::sort(fields.begin(), fields.end());
  if (bodies != nullptr) std::sort(bodies->begin(), bodies->end());
  return fields;
}

// pffexport's view: the number of messages and the sorted hashes of their attachment files.
std::string PffexportView(const fs::path& archive, const fs::path& work) {
  // A test calls this for both source and output, so each call needs its own target name below the
  // same work folder.
  const fs::path target = work / ("x" + std::to_string(std::rand()));
  RunShellCommand("pffexport -q -f all -t '" + target.string() + "' '" + archive.string() +
                  "' >/dev/null 2>&1");
  const std::string root = target.string() + ".export";
  // Prints the number of message folders, leaving out those of attached messages, then one hash
  // per file directly in an Attachments folder. The cut drops the file names and the sort drops
  // their order, so a renamed attachment still compares equal by its bytes.
  return RunShellCommand("cd '" + root + "' && find . -type d -name 'Message[0-9]*' -not -path "
                         "'*/Attachments/*' | wc -l && find . -path '*/Attachments/*' -not -path "
                         "'*/Attachments/*/*' -type f -exec md5sum {} + | cut -d' ' -f1 | sort");
}

class OstToPstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = temp_.path() / "harrowin.log";
    SetArchiveLogPathForTesting(log_);
  }

  bool Convert(const fs::path& source, const fs::path& out, int max = 0,
               const OstSkipFilter& skip = {}, const std::atomic<bool>* cancel = nullptr,
               bool images = true) {
    // Binds the real writer and seed and passes no progress callback. Tests that need a callback
    // or another writer call ConvertOstToPst themselves.
    return ConvertOstToPst(source, out, kWriter, kSeed, max, images, skip, 0, nullptr, nullptr,
                           cancel);
  }

  // Generates an archive with archive-gen.
  fs::path Generate(const std::string& name, const std::string& options) {
    const fs::path out = temp_.path() / name;
    const fs::path work = temp_.path() / (name + ".work");
    int status = 0;
    RunShellCommand("'" + (kTools / "archive-gen").string() + "' --out '" + out.string() +
                        "' --work '" + work.string() + "' " + options + " >/dev/null",
                    &status);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(status, 0) << options;
    fs::remove_all(work);
    return out;
  }

  // Returns the whole log of the test so far, so a search also finds lines of earlier conversions.
  std::string LogText() { return ReadFile(log_); }

  // Nothing of a run is left beside the output but what it should leave.
  std::vector<std::string> Leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // Only names directly in the folder are looked at; subfolders are not searched.
      if (name.find(".partial") != std::string::npos || name.find(".convert-") != std::string::npos)
        names.push_back(name);
    }
    return names;
  }

  TestTempFolder temp_;
  fs::path log_;
};

// Every fixture with mail: the same folders, messages, fields and attachment bytes.
TEST_F(OstToPstTest, FixturesKeepTheirMail) {
  // Some names hold blanks or an @, which also tests the path handling. They reach the shell in
  // single quotes, so a name with a single quote would break PffexportView.
  const char* fixtures[] = {"outlook.pst", "sample1.pst", "sample2.pst", "submessage.pst",
                            "testPST_variousBodyTypes.pst", "attachAndInline.pst", "msgInMsg.pst",
                            "200 recipients.pst", "user1@test.lab.pst"};
  for (const char* name : fixtures) {
    const fs::path source = kPst / name;
    const fs::path out = temp_.path() / (std::string(name) + ".out.pst");
    ASSERT_TRUE(Convert(source, out)) << name << ": " << GetLastExportError();
    EXPECT_EQ(Collected(out), Collected(source)) << name;
    EXPECT_EQ(PffexportView(out, temp_.path()), PffexportView(source, temp_.path())) << name;
    EXPECT_TRUE(Leftovers(temp_.path()).empty()) << name;
  }
}

TEST_F(OstToPstTest, GeneratedOstConvertsWithBodies) {
  const fs::path ost = Generate("gen.ost", "--ost --folders 5 --depth 3 --messages-per-folder 6 "
                                           "--root-messages 2 --attachments 2 --attachment-size 3000");
  const fs::path out = temp_.path() / "gen.pst";
  ASSERT_TRUE(Convert(ost, out)) << GetLastExportError();
  std::vector<uint64_t> sourceBodies, outBodies;
  // Both calls also fill the body vectors, so this comparison has to come before the one of the
  // bodies. Attachment names are included here, unlike in the fixture test.
  EXPECT_EQ(Collected(out, &outBodies, true), Collected(ost, &sourceBodies, true));
  EXPECT_EQ(outBodies, sourceBodies);
  EXPECT_EQ(PffexportView(out, temp_.path()), PffexportView(ost, temp_.path()));
}

TEST_F(OstToPstTest, MessageLimitAndProgressTotal) {
  // Two folders of five messages make ten, well above the limit of three used below.
  const fs::path source = Generate("ten.pst", "--folders 2 --messages-per-folder 5");
  const fs::path out = temp_.path() / "three.pst";
  struct Progress {
    int calls = 0, last = 0, total = 0;
  } progress;
  ASSERT_TRUE(ConvertOstToPst(source, out, kWriter, kSeed, 3, true, {}, 0,
                              [](void* c, int done, int total) {
                                auto* p = static_cast<Progress*>(c);
                                ++p->calls;
                                p->last = done;
                                p->total = total;
                              },
                              &progress, nullptr))
      << GetLastExportError();
  EXPECT_EQ(Collected(out).size(), 3u);
  EXPECT_EQ(progress.calls, 3);
  EXPECT_EQ(progress.last, 3);
  // The total given to the callback is the limit of 3, not the 10 messages in the source.
  EXPECT_EQ(progress.total, 3);
  EXPECT_NE(LogText().find("msgs=3 chunk=2000 chunks=1"), std::string::npos);
}

// 2000 messages end the first chunk exactly; 2500 need a second writer run onto the first.
TEST_F(OstToPstTest, ChunksOfTwoThousand) {
  // Names the environment variable that makes the conversion write its manifest to a file. It is
  // set for the whole loop, so both conversions dump to the same path, and removed at the end to
  // keep it from later tests.
  const char* dump = "KV_PST_DUMP_MANIFEST";
  const fs::path dumped = temp_.path() / "first.json";
  ::setenv(dump, dumped.c_str(), 1);
  struct Case {
    int messages;
    const char* log;
  } cases[] = {{2000, "msgs=2000 chunk=2000 chunks=1"}, {2500, "msgs=2500 chunk=2000 chunks=2"}};
  for (const Case& c : cases) {
    // Two folders share the messages evenly. For 2500 that is 1250 each, so the cut at 2000 falls
    // 750 messages into the second folder, and the other 500 go to the second chunk.
    const fs::path source = Generate("n" + std::to_string(c.messages) + ".pst",
                                     "--folders 2 --depth 2 --messages-per-folder " +
                                         std::to_string(c.messages / 2) +
                                         " --body-size 100 --attachments 0");
    const fs::path out = temp_.path() / ("out" + std::to_string(c.messages) + ".pst");
    ASSERT_TRUE(Convert(source, out)) << GetLastExportError();
    // The log holds both runs by the second case. The expected texts differ in their message
    // count, so the first run's line cannot satisfy the second check.
    EXPECT_NE(LogText().find(c.log), std::string::npos) << c.messages;
    // For 2500 messages this shows that the second writer run added to the first one's output
    // instead of replacing it.
    EXPECT_EQ(Collected(out), Collected(source)) << c.messages;
    // The dump holds the first chunk only, and it is valid JSON.
    EXPECT_EQ(RunShellCommand("python3 -c 'import json,sys\n"
                              "def n(f): return len(f[\"messages\"])+sum(n(s) for s in f[\"folders\"])\n"
                              "print(n(json.load(open(sys.argv[1]))[\"root\"]))' '" +
                              dumped.string() + "'"),
              "2000\n");
  }
  ::unsetenv(dump);
}

TEST_F(OstToPstTest, SkipAllAndCancelLeaveNothing) {
  const fs::path source = kPst / "outlook.pst";
  const fs::path out = temp_.path() / "none.pst";
  // A filter that answers true skips the message. With all of them skipped the conversion fails
  // instead of writing an empty archive.
  EXPECT_FALSE(Convert(source, out, 0, [](const std::string&, int) { return true; }));
  EXPECT_STREQ(GetLastExportError(), "ConvertOstToPst: source has no mail messages to convert.");
  // Set before the call, so the result does not depend on timing.
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(Convert(source, out, 0, {}, &cancel));
  EXPECT_STREQ(GetLastExportError(), "ConvertOstToPst: cancelled.");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(Leftovers(temp_.path()).empty());
  // The skip filter sees paths below the walk's start and positions in the folder.
  std::vector<std::string> seen;
  // Runs last because it succeeds and creates the file whose absence was checked above. Answering
  // false keeps each message, and the filter is asked once for each of the two in the fixture.
  ASSERT_TRUE(Convert(source, out, 0, [&](const std::string& path, int index) {
    seen.push_back(path + "#" + std::to_string(index));
    return false;
  }));
  EXPECT_EQ(seen.size(), 2u);
  for (const std::string& s : seen) EXPECT_EQ(s.find("Top of Personal Folders"), std::string::npos) << s;
}

// A disk that fills up fails the conversion and names the file; nothing is left.
TEST_F(OstToPstTest, FullDiskFailsNamingTheFile) {
  // Generated before the limit applies, since the archive itself is larger than the 65,536 bytes
  // allowed below. The 400,000-byte attachment is what cannot be written.
  const fs::path source =
      Generate("big.pst", "--folders 1 --messages-per-folder 2 --attachments 1 --attachment-size 400000");
  const fs::path out = temp_.path() / "full.pst";
  bool ok = true;
  {
    // The limit lasts only for this block. The result is carried out of it so that the checks run
    // without the limit.
    FileSizeLimit limit(64 * 1024);
    ok = Convert(source, out);
  }
  EXPECT_FALSE(ok);
  const std::string error = GetLastExportError();
  // rfind with position 0 can match only at the start, so this tests the prefix; the path that
  // follows varies.
  EXPECT_EQ(error.rfind("ConvertOstToPst: cannot write ", 0), 0u) << error;
  EXPECT_NE(error.find("_a001.bin"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(Leftovers(temp_.path()).empty());
}

TEST_F(OstToPstTest, RefusedInputs) {
  // An empty path is refused with the same message as a null one.
  EXPECT_FALSE(Convert("", temp_.path() / "o.pst"));
  EXPECT_STREQ(GetLastExportError(), "ConvertOstToPst: null path argument");
  const fs::path notPst = temp_.path() / "not.pst";
  WriteTestFile(notPst, std::string(4096, 'x'));
  EXPECT_FALSE(Convert(notPst, temp_.path() / "o.pst"));
  EXPECT_STREQ(GetLastExportError(), "ConvertOstToPst: not a valid OST/PST file (bad signature).");
  // Called directly because Convert always passes the real writer.
  EXPECT_FALSE(ConvertOstToPst(kPst / "outlook.pst", temp_.path() / "o.pst", temp_.path() / "nowriter",
                               kSeed, 0, true, {}, 0, nullptr, nullptr, nullptr));
  EXPECT_NE(std::string(GetLastExportError()).find("pst_writer not found: "), std::string::npos);
  // The output's parent folder does not exist, and the conversion fails rather than creating it.
  EXPECT_FALSE(Convert(kPst / "outlook.pst", temp_.path() / "missing" / "o.pst"));
  EXPECT_TRUE(Leftovers(temp_.path()).empty());
}

}  // namespace
}  // namespace harrowin
