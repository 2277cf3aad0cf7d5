// EML loading: its edge cases, and every fixture's route and texts as a golden table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mail/render/attachments/attachment_list.h"
#include "mail/render/mime/eml_loading.h"
#include "mail/render/mime/fixture_messages.h"
#include "mail/render/mime/header_repair.h"
#include "mail/render/mime/header_text_rules.h"
#include "mail/render/mime/tolerant_message.h"
#include "testing/read_file.h"
#include "testing/temp_folder.h"

namespace morrick {
namespace {

namespace fs = std::filesystem;

// Loads hand-written messages and the fixture set and checks the results, above all the route
// taken: parsed as it stands, parsed after header repair, or parsed after headers were stripped.
// When none of these works the route is kNone, which the golden table prints as tolerant, because
// GoldenLine then takes its texts from ParseTolerantMessage. The golden test joins GoldenLine's
// blocks in the order FixtureMessages gives and compares the whole with a stored file. The last
// test feeds RebuildEmlHeaders its own output.
const char* RouteName(EmlRoute route) {
  switch (route) {
    case EmlRoute::kParsed: return "parse";
    case EmlRoute::kRepaired: return "repair";
    case EmlRoute::kStripped: return "strip";
    case EmlRoute::kNone: break;
  }
  return "tolerant";
}

TEST(EmlLoading, EdgeCases) {
  const fnrytest::TempFolder folder("fnry-eml");
  EmlMessage message;
  std::string error;
  std::string raw;
  EmlRoute route = EmlRoute::kNone;

  EXPECT_FALSE(LoadEml(folder / "missing.eml", message, error));
  EXPECT_EQ(error, "Cannot read EML file.");
  // A folder in place of a file gives the same text as a missing file, while an empty file has a
  // text of its own.
  EXPECT_FALSE(LoadEml(folder.path(), message, error));
  EXPECT_EQ(error, "Cannot read EML file.");
  EXPECT_FALSE(LoadEml(folder.Write("empty.eml", ""), message, error));
  EXPECT_EQ(error, "EML file is empty.");

  // The date line in capitals counts; a Date below the first blank line does not.
  ASSERT_TRUE(LoadEml(folder.Write("caps.eml", "From: a@b\r\nDATE: Tue, 05 Mar 2024 14:03:07 +0100\r\n\r\nx"),
                      message, error, &raw, &route));
  EXPECT_EQ(FormatMessageDate(message), "Tue, 05 Mar 2024 14:03:07 +0100");
  EXPECT_EQ(route, EmlRoute::kParsed);
  ASSERT_TRUE(LoadEml(folder.Write("body-date.eml", "From: a@b\r\n\r\nDate: Tue, 05 Mar 2024 14:03:07 +0100\r\n"),
                      message, error));
  // The message object still held the date of the load before, so the empty text also shows that a
  // new load leaves no old date behind.
  EXPECT_EQ(FormatMessageDate(message), "");

  // Parses only after repair: the raw text is the repaired one.
  const std::string broken = "From: a@b\r\nMessage-ID: no-brackets\r\nSubject: s\r\n\r\nbody\r\n";
  ASSERT_TRUE(LoadEml(folder.Write("repair.eml", broken), message, error, &raw, &route));
  EXPECT_EQ(route, EmlRoute::kRepaired);
  // The bare address gains angle brackets, the Message-ID without brackets is dropped instead of
  // mended, and the body stays as it was.
  EXPECT_EQ(raw, "From: <a@b>\r\nSubject: s\r\n\r\nbody\r\n");
  // The first parse failed on the way here, but a load that succeeds in the end must not report
  // that failure.
  EXPECT_EQ(error, "");

  // Repair leaves it unchanged (already in repaired form, the bad Date stays): strip is next,
  // and keeps the Date too, so both fail.
  const std::string badDate = "From: <a@b>\r\nDate: someday\r\n\r\nx";
  EXPECT_FALSE(LoadEml(folder.Write("bad-date.eml", badDate), message, error, &raw, &route));
  EXPECT_EQ(error, "Parsing failure of date. (repair and strip both failed)");
  // The load before succeeded with this same object, so a failed load has to clear the message and
  // set the route back from kRepaired to kNone.
  EXPECT_FALSE(message.IsParsed());
  EXPECT_EQ(route, EmlRoute::kNone);

  // Repair keeps a field name with a quote, which the parser refuses; strip drops it.
  ASSERT_TRUE(LoadEmlText("From: a@b\r\nX\"Q: 1\r\n\r\nx", message, error, &raw, &route));
  EXPECT_EQ(route, EmlRoute::kStripped);
  EXPECT_EQ(raw, "From: <a@b>\r\n\r\nx");
}

TEST(EmlLoading, SenderAndSubjectTexts) {
  EmlMessage message;
  std::string error;
  ASSERT_TRUE(LoadEmlText("From: =?iso-8859-1?q?Ren=E9?= <r@x>, b@y\r\nSubject: =?iso-8859-1?q?caf=E9?= ok\r\n\r\n",
                          message, error));
  std::string text;
  ASSERT_TRUE(GetEmlSenderText(message, text));
  // Names come out as UTF-8, so the single byte E9 becomes C3 A9. An address without a name is
  // just its brackets.
  EXPECT_EQ(text, "Ren\xC3\xA9 <r@x>, <b@y>");
  ASSERT_TRUE(GetEmlSubjectText(message, text));
  EXPECT_EQ(text, "caf\xC3\xA9 ok");
}

// The golden table: one line per fixture message with its route, first parser text (when the
// first parse failed), sender, subject, date and attachment names.
std::string GoldenLine(const testing::FixtureMessage& fixture) {
  const std::string bytes = fnrytest::ReadFile(fixture.path);
  std::ostringstream line;
  line << fixture.name;
  EmlMessage message;
  std::string error;
  std::string raw;
  EmlRoute route = EmlRoute::kNone;
  std::string first;
  // LoadEml gives an empty error when a later route succeeds, so the first parser text has to come
  // from a separate parse of the same bytes.
  if (!ParseEml(bytes, message, first)) line << "\n  first: " << first;
  const bool loaded = LoadEml(fixture.path, message, error, &raw, &route);
  line << "\n  route: " << RouteName(route);
  if (loaded) {
    std::string sender;
    std::string subject;
    (void)GetEmlSenderText(message, sender);
    (void)GetEmlSubjectText(message, subject);
    line << "\n  from: " << sender << "\n  subject: " << subject << "\n  date: " << FormatMessageDate(message);
    std::vector<AttachmentDescriptor> list;
    // On the repair and strip routes raw is the rebuilt text that was parsed, not the bytes of the
    // file, so it is raw that goes with this message.
    ListAttachments(message, &raw, "", list, false);
    for (const AttachmentDescriptor& d : list) line << "\n  attachment: " << d.name << " " << d.mimeType << " " << d.size;
  } else {
    // The tolerant reading starts from the file's own bytes. It gives attachment names without
    // type or size, so these lines are shorter than those of a loaded message.
    TolerantMessage tolerant;
    (void)ParseTolerantMessage(bytes, tolerant);
    line << "\n  error: " << error << "\n  from: " << tolerant.from << "\n  subject: " << tolerant.subject;
    for (const std::string& name : tolerant.attachmentNames) line << "\n  attachment: " << name;
  }
  return line.str();
}

TEST(EmlLoading, EveryFixtureMatchesTheGoldenTable) {
  const fnrytest::TempFolder scratch("fnry-eml-fixtures");
  std::string error;
  const std::vector<testing::FixtureMessage> fixtures = testing::FixtureMessages(scratch.path(), error);
  ASSERT_EQ(error, "");
  // A fixture folder that is missing files stops here with a clear count instead of a long table
  // difference.
  ASSERT_GT(fixtures.size(), 22u);
  std::string table;
  for (const testing::FixtureMessage& fixture : fixtures) table += GoldenLine(fixture) + "\n";
  const fs::path golden = fs::path(FNRY_SOURCE_DIR) / "tests/mail/render/mime/data/load_eml.golden";
  // Being set is enough, even to an empty value. The temporary stream closes at the end of this
  // statement, so the comparison below reads the new file in full and passes if the write worked.
  if (std::getenv("FNRY_UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << table;
  EXPECT_EQ(table, fnrytest::ReadFile(golden)) << "FNRY_UPDATE_GOLDEN=1 rewrites " << golden;
}

TEST(EmlLoading, ASecondRepairOrStripChangesNothing) {
  const fnrytest::TempFolder scratch("fnry-eml-idem");
  std::string error;
  for (const testing::FixtureMessage& fixture : testing::FixtureMessages(scratch.path(), error)) {
    const std::string bytes = fnrytest::ReadFile(fixture.path);
    for (const bool strip : {false, true}) {
      const std::string once = RebuildEmlHeaders(bytes, strip);
      const std::string twice = RebuildEmlHeaders(once, strip);
      // A failure prints the offset of the first difference instead of two whole messages. The
      // four-iterator mismatch stops at the shorter text, so when one is the start of the other
      // the offset is the shorter length.
      EXPECT_TRUE(twice == once) << fixture.name << (strip ? " strip" : " repair") << " first difference at "
                                 << std::mismatch(once.begin(), once.end(), twice.begin(), twice.end()).first - once.begin();
    }
  }
}

}  // namespace
}  // namespace morrick
