// The message collection, duplicate detection and the cid dump on real archives: counts equal
// the fixtures' references, an archive with planted duplicates gives exactly those, and the
// cid dump's lines on fixture and generated mail.
#include "mail/export/documents/message_collection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mail/export/documents/cid_dump.h"
#include "mail/export/documents/duplicates.h"
#include "mail/export/documents/export_thread_state.h"
#include "mail/export/export_test_support.h"

namespace harrowin {
namespace {
namespace fs = std::filesystem;

const fs::path kTools = fs::path(FNRY_BINARY_DIR) / "app" / "tools";
const fs::path kPst = fs::path(FNRY_FIXTURES_DIR) / "pst";

std::string Dump(const fs::path& archive, int max, const fs::path& work) {
  const fs::path file = work / "dump.txt";
  std::FILE* out = std::fopen(file.c_str(), "w");
  EXPECT_NE(out, nullptr);
  DumpCidMessages(archive, max, out);
  std::fclose(out);
  return ReadFile(file);
}

// A PST written by our writer from one manifest.
fs::path WritePst(const fs::path& work, const std::string& name, const std::string& manifest) {
  const fs::path json = work / (name + ".json");
  WriteTestFile(json, manifest);
  const fs::path pst = work / name;
  int status = 0;
  RunShellCommand("'" + (kTools / "pst_writer").string() + "' --manifest '" + json.string() +
                      "' --out '" + pst.string() + "' 2>&1",
                  &status);
  EXPECT_EQ(status, 0);
  return pst;
}

TEST(MessageCollection, CountsEqualTheReferences) {
  struct Case {
    const char* file;
    size_t messages;
  } cases[] = {
      {"outlook.pst", 2},         {"sample1.pst", 1},   {"sample2.pst", 1},
      {"submessage.pst", 1},      {"testPST_variousBodyTypes.pst", 4},
      {"attachAndInline.pst", 1}, {"msgInMsg.pst", 1},  {"200 recipients.pst", 1},
      {"user1@test.lab.pst", 6},  {"dist-list.pst", 0}, {"Empty.pst", 0},
      {"test_unicode.pst", 0},
  };
  for (const Case& c : cases) {
    std::vector<CollectedMessage> records;
    ASSERT_TRUE(CollectPstMessages(kPst / c.file, records)) << c.file << GetLastExportError();
    EXPECT_EQ(records.size(), c.messages) << c.file;
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].sequence, int(i));
  }
  std::vector<CollectedMessage> records;
  ASSERT_TRUE(CollectPstMessages(kPst / "user1@test.lab.pst", records));
  EXPECT_EQ(records[0].dateText.size(), 20u);
  EXPECT_EQ(records[0].from, "user1@test.lab");
  EXPECT_FALSE(CollectPstMessages(kPst / "damaged" / "truncated-in-header.bin", records));
  EXPECT_STREQ(GetLastExportError(),
               "CollectPstMessages: cannot open source (unsupported/encrypted/corrupt).");
  EXPECT_FALSE(CollectPstMessages("", records));
  EXPECT_STREQ(GetLastExportError(), "CollectPstMessages: null path argument");
}

// outlook.pst holds one message twice, in two folders.
TEST(MessageCollection, FixtureDuplicates) {
  std::vector<CollectedMessage> records;
  ASSERT_TRUE(CollectPstMessages(kPst / "outlook.pst", records));
  const DuplicateResult result = FindDuplicates(records, DuplicateOptions{});
  EXPECT_EQ(result.groups, 1);
  EXPECT_EQ(result.status, (std::vector<int32_t>{1, 2}));
}

// archive-gen repeats earlier messages at random: exactly those are found.
TEST(MessageCollection, PlantedDuplicatesAreFoundAndNoOthers) {
  TestTempFolder temp;
  const fs::path pst = temp.path() / "dups.pst";
  const fs::path work = temp.path() / "work";
  int status = 0;
  RunShellCommand("'" + (kTools / "archive-gen").string() + "' --out '" + pst.string() +
                      "' --work '" + work.string() +
                      "' --folders 4 --messages-per-folder 40 --duplicate-percent 25 >/dev/null",
                  &status);
  ASSERT_EQ(status, 0);
  // The planted ones: message objects whose JSON text repeats an earlier one.
  const std::string planted = RunShellCommand(
      "python3 -c 'import json,sys,glob\n"
      "seen=set(); d=0\n"
      "def walk(f):\n"
      "  global d\n"
      "  for m in f[\"messages\"]:\n"
      "    k=json.dumps(m,sort_keys=True); d+= k in seen; seen.add(k)\n"
      "  for s in f[\"folders\"]: walk(s)\n"
      "for p in sorted(glob.glob(sys.argv[1]+\"/manifest_*.json\")): walk(json.load(open(p))[\"root\"])\n"
      "print(d)' '" + work.string() + "'");
  std::vector<CollectedMessage> records;
  ASSERT_TRUE(CollectPstMessages(pst, records));
  EXPECT_EQ(records.size(), 160u);
  const DuplicateResult result = FindDuplicates(records, DuplicateOptions{});
  EXPECT_GT(result.duplicates, 0);
  EXPECT_EQ(std::to_string(result.duplicates) + "\n", planted);
  // Every group member really is the same message.
  for (size_t i = 0; i < records.size(); ++i) {
    if (result.status[i] == 0) continue;
    for (size_t j = 0; j < records.size(); ++j) {
      if (result.groupHash[j] != result.groupHash[i]) continue;
      EXPECT_EQ(records[j].bodyHash, records[i].bodyHash);
      EXPECT_EQ(records[j].date, records[i].date);
    }
  }
}

// The inline picture of attachAndInline.pst lives in an HTML body that libpff itself does not
// give (the HTML is inside the RTF body): html=0, no match.
TEST(CidDump, AttachAndInlineGolden) {
  TestTempFolder temp;
  EXPECT_EQ(Dump(kPst / "attachAndInline.pst", 10, temp.path()),
            "--- MSG: Attach and inline\n"
            "    body: html=0 plain=6 | nativeBody(0x1016)=-1 codepage(0x3FDE)=20127 hasRtf(0x1009)=-1 nAtt=2\n"
            "    att[0] MATCH=0 dataBytes=1558 cid=[] mime= flags=0 render=4294967295 method=1\n"
            "    att[1] MATCH=0 dataBytes=809 cid=[image001.png@01D78380.EF6DC500] mime=image/png "
            "flags=4 render=4294967295 method=1\n"
            "=== dumped 1 message(s) with cid ===\n");
  EXPECT_EQ(Dump(temp.path() / "missing.pst", 10, temp.path()), "open failed\n");
}

TEST(CidDump, ImageTagsContextAndLimit) {
  TestTempFolder temp;
  std::string html = "<p>" + std::string(40, 'x') + "</p>";
  for (int i = 1; i <= 5; ++i) html += "<img src=\\\"cid:p" + std::to_string(i) + "\\\">";
  const std::string unclosed = "<p>see</p><img src=\\\"cid:tail\\\" " + std::string(300, 'y');
  const std::string manifest =
      "{\"root\":{\"messages\":[{\"subject\":\"five\",\"bodyHtml\":\"" + html +
      "\",\"attachments\":[{\"name\":\"p1.png\",\"cid\":\"p1\",\"dataBase64\":\"AAEC\"},"
      "{\"name\":\"other.png\",\"cid\":\"zz\",\"dataBase64\":\"AA==\"}]},"
      "{\"subject\":\"unclosed\",\"bodyHtml\":\"" + unclosed + "\"},"
      "{\"subject\":\"plain\",\"bodyPlain\":\"no cid here\"}]}}";
  const fs::path pst = WritePst(temp.path(), "cid.pst", manifest);
  const std::string all = Dump(pst, 10, temp.path());
  EXPECT_NE(all.find("--- MSG: five\n"), std::string::npos) << all;
  EXPECT_NE(all.find("    IMG: <img src=\"cid:p1\">\n    IMG: <img src=\"cid:p2\">\n    IMG: <img src=\"cid:p3\">\n    CID-CTX: ...xxxxxxxxxxxxxxxx</p><img src=\"cid:p1\"><img src=\"cid:p2\"><img src=\"cid:p3\"><img src=\"cid:p4...\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("att[0] MATCH=1 dataBytes=3 cid=[p1]"), std::string::npos) << all;
  EXPECT_NE(all.find("att[1] MATCH=0 dataBytes=1 cid=[zz]"), std::string::npos) << all;
  // An unclosed tag prints at most 200 bytes of what follows.
  const std::string tag = "    IMG: <img src=\"cid:tail\" " + std::string(200 - 20, 'y') + "\n";
  EXPECT_NE(all.find(tag), std::string::npos) << all;
  EXPECT_NE(all.find("=== dumped 2 message(s) with cid ===\n"), std::string::npos);
  EXPECT_EQ(all.find("--- MSG: plain"), std::string::npos);
  const std::string one = Dump(pst, 1, temp.path());
  EXPECT_EQ(one.find("unclosed"), std::string::npos);
  EXPECT_TRUE(one.ends_with("=== dumped 1 message(s) with cid ===\n")) << one;
}

}  // namespace
}  // namespace harrowin
