// The collection, the conversion's manifest and the cid dump over the fake libpff: a fault
// inside libpff skips only the message or folder it hit, is logged, and the walk goes on in a
// reopened file; code-page HTML reaches the manifest as UTF-8.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mail/export/documents/cid_dump.h"
#include "mail/export/documents/export_thread_state.h"
#include "mail/export/documents/message_collection.h"
#include "mail/export/export_test_support.h"
#include "mail/export/pst_writer/ost_to_pst.h"
#include "mail/reader/archive_log.h"
#include "mail/reader/fake/fake_fixture.h"
#include "mail/reader/structural_guard.h"

namespace harrowin {
namespace {
namespace fs = std::filesystem;

class DirectWalkFakeTest : public ::testing::Test {
 protected:
  void Load(const char* scenario) {
    std::string error;
    ASSERT_TRUE(fnry_test::BindFake("full", error)) << error;
    auto load = fnry_test::FakeControl<int (*)(const char*)>("fake_pff_load_scenario");
    ASSERT_NE(load, nullptr);
    ASSERT_EQ(load(scenario), 1);
    pst_ = temp_.path() / "fake.pst";
    WriteTestFile(pst_, "fake");
    SetArchiveLogPathForTesting(temp_.path() / "harrowin.log");
  }

  std::vector<std::string> Subjects() {
    std::vector<CollectedMessage> records;
    EXPECT_TRUE(CollectPstMessages(pst_, records)) << GetLastExportError();
    std::vector<std::string> subjects;
    for (const CollectedMessage& r : records) subjects.push_back(r.folderPath + ":" + r.subject);
    return subjects;
  }

  int Opens() { return fnry_test::FakeControl<int (*)()>("fake_pff_opens")(); }
  std::string Log() { return ReadFile(temp_.path() / "harrowin.log"); }

  // Converts with a stub writer that copies the seed; answers the dumped manifest's text.
  std::string ConvertedManifest(bool* ok = nullptr) {
    const fs::path writer = temp_.path() / "writer.sh";
    WriteTestFile(writer, "#!/bin/sh\nwhile [ $# -gt 0 ]; do case \"$1\" in --seed) s=\"$2\";; "
                          "--out) o=\"$2\";; esac; shift; done\ncp \"$s\" \"$o\"\n");
    ::chmod(writer.c_str(), 0755);
    const fs::path seed = temp_.path() / "seed.pst";
    WriteTestFile(seed, "seed");
    const fs::path dump = temp_.path() / "dump.json";
    ::setenv("KV_PST_DUMP_MANIFEST", dump.c_str(), 1);
    const bool done = ConvertOstToPst(pst_, temp_.path() / "out.pst", writer, seed, 0, false, {}, 0,
                                      nullptr, nullptr, nullptr);
    ::unsetenv("KV_PST_DUMP_MANIFEST");
    if (ok != nullptr) *ok = done;
    EXPECT_TRUE(done) << GetLastExportError();
    return ReadFile(dump);
  }

  std::string Python(const std::string& json, const std::string& expression) {
    const fs::path file = temp_.path() / "m.json";
    WriteTestFile(file, json);
    return RunShellCommand("python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); r=d[\"root\"]; print(" +
                           expression + ")' '" + file.string() + "' 2>&1");
  }

  TestTempFolder temp_;
  fs::path pst_;
};

// A message whose body read faults is left out; its neighbours are kept.
TEST_F(DirectWalkFakeTest, FaultingMessageIsSkipped) {
  Load("fault_body");
  const int faults = GetStructuralExceptionCount();
  const int opens = Opens();
  // The walk starts in the one mail-bearing folder, so its messages have an empty path.
  EXPECT_EQ(Subjects(), (std::vector<std::string>{":first", ":third"}));
  EXPECT_EQ(GetStructuralExceptionCount(), faults + 1);
  EXPECT_GT(Opens(), opens + 1);  // the open, and the reopen after the fault
  EXPECT_NE(Log().find("seh | survived a structural exception 0xc0000005 in collect_message"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find("reopen | after a fault in collect_message the file was opened again: ok"),
            std::string::npos);

  const std::string manifest = ConvertedManifest();
  EXPECT_EQ(Python(manifest, "[m[\"subject\"] for m in r[\"messages\"]], r[\"folders\"]"),
            "['first', 'third'] []\n");
}

// A folder whose count faults is left out; the next folder is walked.
TEST_F(DirectWalkFakeTest, FaultingFolderIsSkipped) {
  Load("fault_count");
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"Good:reachable"}));
  Load("fault_tree");
  EXPECT_EQ(Subjects(), std::vector<std::string>{});
  // An attachment whose read faults ends its message's step: the message goes, the next stays.
  Load("fault_attachment");
  EXPECT_EQ(Python(ConvertedManifest(), "[m[\"subject\"] for m in r[\"messages\"]]"), "['after']\n");
}

// The walk starts in the one mail-bearing folder; bodies in a code page become UTF-8; inline
// pictures stay out without images; non-mail items and empty attachments are passed over.
TEST_F(DirectWalkFakeTest, ManifestOfTheBasicArchive) {
  Load("basic");
  const std::string manifest = ConvertedManifest();
  EXPECT_EQ(Python(manifest, "len(r[\"messages\"]), [f[\"name\"] for f in r[\"folders\"]]"),
            "0 ['Inbox']\n");
  EXPECT_EQ(Python(manifest, "[(m[\"subject\"], m.get(\"bodyHtml\"), m.get(\"bodyPlain\"), m[\"read\"], "
                             "[a[\"name\"] for a in m[\"attachments\"]]) for m in r[\"folders\"][0][\"messages\"]]"),
            "[('Re: hello', '<p>caf\xC3\xA9</p>', None, True, []), ('with attachments', None, 'see "
            "attached', False, ['a.txt']), ('', None, None, True, [])]\n");
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"Inbox:Re: hello", "Inbox:with attachments", "Inbox:"}));
}

TEST_F(DirectWalkFakeTest, CidDumpSurvivesAFault) {
  Load("fault_body");
  const fs::path file = temp_.path() / "dump.txt";
  std::FILE* out = std::fopen(file.c_str(), "w");
  ASSERT_NE(out, nullptr);
  DumpCidMessages(pst_, 10, out);
  std::fclose(out);
  EXPECT_EQ(ReadFile(file), "=== dumped 0 message(s) with cid ===\n");
  Load("basic");
  out = std::fopen(file.c_str(), "w");
  DumpCidMessages(pst_, 10, out);
  std::fclose(out);
  EXPECT_EQ(ReadFile(file),
            "--- MSG: with attachments\n"
            "    body: html=0 plain=13 | nativeBody(0x1016)=-1 codepage(0x3FDE)=-1 hasRtf(0x1009)=-1 nAtt=3\n"
            "    att[0] MATCH=0 dataBytes=5 cid=[] mime= flags=-1 render=-1 method=-1\n"
            "    att[1] MATCH=0 dataBytes=0 cid=[] mime= flags=-1 render=-1 method=-1\n"
            "    att[2] MATCH=0 dataBytes=4 cid=[logo@x] mime=image/png flags=-1 render=-1 method=-1\n"
            "=== dumped 1 message(s) with cid ===\n");
}

}  // namespace
}  // namespace harrowin
