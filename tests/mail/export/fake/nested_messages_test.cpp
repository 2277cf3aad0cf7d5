// Embedded messages nested five deep, read through the fake libpff and built by the MIME
// builder: four levels become message/rfc822 parts, each parsed by Python's email package.
#include <gtest/gtest.h>

#include <fstream>

#include "mail/export/mime/reader_hooks.h"
#include "mail/export/mime/mime_check.h"
#include "mail/export/mime/mime_message_builder.h"
#include "mail/reader/fake/fake_fixture.h"
#include "mail/reader/message_flags.h"
#include "mail/reader/pst_archive.h"
#include "testing/temp_folder.h"

namespace harrowin {
namespace {

// Opens a scenario of the fake libpff with the hooks installed and builds every message.
class FakeBuild {
 public:
  FakeBuild(const char* scenario, bool repairMode) {
    std::string error;
    EXPECT_TRUE(fnry_test::BindFake("full", error)) << error;
    auto load = fnry_test::FakeControl<int (*)(const char*)>("fake_pff_load_scenario");
    EXPECT_NE(load, nullptr);
    if (load == nullptr || load(scenario) != 1) return;
    const auto pst = work_.path() / "fake.pst";
    std::ofstream(pst) << "fake";
    PstArchive archive;
    archive.hooks = MimeArchiveHooks();
    archive.embeddedAsEml = true;
    archive.repairMode = repairMode;
    EXPECT_TRUE(archive.Open(pst, error, true)) << error;
    for (int row = 0; row < static_cast<int>(archive.folders.size()); ++row) {
      EXPECT_TRUE(archive.ForEachMessage(
          row, {},
          [&](const PstMessageInfo&, PstEmlSource& source) {
            std::string text, buildError;
            MimeBuildStats stats;
            EXPECT_TRUE(BuildMimeMessage(source, MimeBuildOptions{}, text, stats, buildError));
            texts.push_back(std::move(text));
            sources.push_back(source);
            return true;
          },
          error));
    }
  }

  std::vector<std::string> texts;
  std::vector<PstEmlSource> sources;

 private:
  fnrytest::TempFolder work_;
};

TEST(NestedMessages, FourLevelsBecomeMessageParts) {
  FakeBuild build("nested", false);
  const auto& texts = build.texts;
  const auto& sources = build.sources;
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(sources[0].flags & kFlagAttachmentIncomplete, kFlagAttachmentIncomplete);

  std::string error;
  const auto checked = testing::CheckMessages(texts, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(checked.size(), 2u);
  for (const auto& m : checked) EXPECT_TRUE(m.defects.empty()) << ::testing::PrintToString(m.defects);

  // The outer message holds level 1, which holds level 2, ... down to level 4, whose own
  // embedded level 5 was left out.
  std::vector<std::string> subjects;
  std::string innermostPath;
  for (const auto& part : checked[0].parts) {
    if (part.type == "message/rfc822") {
      subjects.push_back(part.text);
      innermostPath = part.path;
    }
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"level 1", "level 2", "level 3", "level 4"}));
  EXPECT_EQ(innermostPath, "0.1.m.1.m.1.m.1");
  // Level 4 keeps its body and says, in a text part of its own, that level 5 was left out.
  bool level4Body = false;
  bool leftOutNote = false;
  for (const auto& part : checked[0].parts) {
    if (!part.path.starts_with(innermostPath + ".m")) continue;
    level4Body = level4Body || part.text.starts_with("body 4");
    leftOutNote = leftOutNote ||
                  part.text.starts_with("An attached message nested more than four levels deep "
                                        "was left out.");
  }
  EXPECT_TRUE(level4Body);
  EXPECT_TRUE(leftOutNote);

  // A subjectless embedded message is named "Attached message.eml".
  bool named = false;
  for (const auto& part : checked[1].parts) named = named || part.filename == "Attached message.eml";
  EXPECT_TRUE(named);
}

// In repair mode the reader marks a damaged message through the installed marker, and the
// exported Subject and text carry the mark.
TEST(NestedMessages, RepairModeMarksDamagedMessages) {
  FakeBuild build("zero_filled", true);
  ASSERT_EQ(build.texts.size(), 2u);
  std::string error;
  const auto checked = testing::CheckMessages(build.texts, error);
  ASSERT_EQ(checked.size(), 2u);
  EXPECT_EQ(checked[0].headers.at("Subject"), "[partial] damaged");
  ASSERT_FALSE(checked[0].parts.empty());
  EXPECT_NE(checked[0].parts[0].text.find("recovered from a damaged file"), std::string::npos);
  EXPECT_EQ(checked[1].headers.at("Subject"), "fine");
}

}  // namespace
}  // namespace harrowin
