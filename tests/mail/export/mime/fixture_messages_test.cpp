// Every message of every fixture archive, built and read back by Python's email package.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "mail/export/mime/reader_hooks.h"
#include "mail/export/mime/mail_address.h"
#include "mail/export/mime/mime_check.h"
#include "mail/export/mime/mime_encoding.h"
#include "mail/export/mime/mime_message_builder.h"
#include "mail/export/mime/stored_headers.h"
#include "mail/reader/pff_readers.h"
#include "mail/reader/pst_archive.h"
#include "platform/ascii_text.h"
#include "platform/process_runner.h"
#include "testing/read_file.h"
#include "testing/temp_folder.h"

namespace harrowin {
namespace {

struct BuiltMessage {
  std::string archive;
  PstEmlSource source;
  std::string text;
};

std::vector<std::filesystem::path> FixtureArchives() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(FNRY_FIXTURES_DIR) + "/pst")) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Reads and builds every e-mail message of the archive; archives libpff refuses give none.
std::vector<BuiltMessage> BuildArchive(const std::filesystem::path& path) {
  std::vector<BuiltMessage> built;
  PstArchive archive;
  archive.hooks = MimeArchiveHooks();
  std::string error;
  if (!archive.Open(path, error, false)) return built;
  archive.embeddedAsEml = true;
  for (int row = 0; row < static_cast<int>(archive.folders.size()); ++row) {
    const bool walked = archive.ForEachMessage(
        row, {},
        [&](const PstMessageInfo&, PstEmlSource& source) {
          BuiltMessage m{path.filename().string(), source, {}};
          std::string again, buildError;
          MimeBuildStats stats;
          EXPECT_TRUE(BuildMimeMessage(source, MimeBuildOptions{}, m.text, stats, buildError));
          EXPECT_TRUE(BuildMimeMessage(source, MimeBuildOptions{}, again, stats, buildError));
          EXPECT_EQ(m.text, again) << "not deterministic: " << m.archive;
          built.push_back(std::move(m));
          return true;
        },
        error);
    EXPECT_TRUE(walked) << path << ": " << error;
  }
  return built;
}

bool HasStoredField(const PstEmlSource& source, const std::string& lowerName) {
  for (const StoredHeader& h : ParseStoredHeaders(source.headers)) {
    if (h.name == lowerName) return true;
  }
  return false;
}

// The To (type 1) or Cc (type 2) list: from the recipient rows, else from the display texts
// when no row gives a name or an address.
std::vector<MailAddress> ExpectedList(const PstEmlSource& s, uint32_t type) {
  std::vector<MailAddress> list;
  bool anyRow = false;
  for (const PstRecipient& r : s.recipients) {
    MailAddress a = MakeMailAddress(r.displayName, r.addressType, r.emailAddress, r.smtpAddress);
    if (a.displayName.empty() && a.address.empty()) continue;
    anyRow = true;
    if ((type == 1 && r.type != 2 && r.type != 3) || r.type == type) list.push_back(a);
  }
  if (!anyRow) return SplitDisplayNameList(type == 1 ? s.displayTo : s.displayCc);
  return list;
}

// Python writes the day of the month with two digits; the builder writes it without padding.
std::string AsPythonDate(const std::string& date) {
  const std::size_t comma = date.find(", ");
  if (comma == std::string::npos || date.size() < comma + 4 || date[comma + 3] != ' ') return date;
  return date.substr(0, comma + 2) + "0" + date.substr(comma + 2);
}

void ExpectAddresses(const std::string& decoded, const std::vector<MailAddress>& list, const std::string& what) {
  for (const MailAddress& a : list) {
    if (!a.displayName.empty()) {
      EXPECT_NE(decoded.find(TrimWhitespace(a.displayName)), std::string::npos) << what;
    }
    if (!a.address.empty()) {
      EXPECT_NE(decoded.find(a.address), std::string::npos) << what << " " << a.address;
    }
  }
}

// Every fixture message built once and read back once, shared by the tests below.
struct FixtureRun {
  std::vector<BuiltMessage> all;
  std::vector<testing::CheckedMessage> checked;  // the messages, then their stored headers alone
  std::string error;
};

const FixtureRun& BuiltFixtures() {
  static const FixtureRun run = [] {
    FixtureRun r;
    for (const auto& path : FixtureArchives()) {
      for (auto& m : BuildArchive(path)) r.all.push_back(std::move(m));
    }
    std::vector<std::string> texts;
    for (const BuiltMessage& m : r.all) texts.push_back(m.text);
    // The stored headers alone, read by the same parser, say what the kept fields decode to.
    for (const BuiltMessage& m : r.all) {
      texts.push_back(NormalizeLineEndings(TrimWhitespace(m.source.headers)) + "\r\n\r\n");
    }
    r.checked = testing::CheckMessages(texts, r.error);
    return r;
  }();
  return run;
}

// The must-show of the builder: every fixture message parses without a defect on the message
// or any part, attachments come back byte for byte, and the main headers decode as expected.
TEST(MimeFixtureMessages, EveryMessageParsesCleanly) {
  const FixtureRun& run = BuiltFixtures();
  const auto& all = run.all;
  const auto& checked = run.checked;
  std::map<std::string, int> embeddedParts;
  ASSERT_GE(all.size(), 18u) << "the fixtures hold 18 e-mail messages";
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(checked.size(), 2 * all.size());

  for (std::size_t i = 0; i < all.size(); ++i) {
    const BuiltMessage& m = all[i];
    const testing::CheckedMessage& c = checked[i];
    const testing::CheckedMessage& stored = checked[all.size() + i];
    const std::string where = m.archive + " #" + std::to_string(i) + " " + m.source.subject;
    EXPECT_TRUE(c.crlfOnly) << where;
    EXPECT_TRUE(c.defects.empty()) << where << ::testing::PrintToString(c.defects);
    if (!c.headerDefects.empty()) std::printf("header defects of %s: %s\n", where.c_str(), ::testing::PrintToString(c.headerDefects).c_str());

    for (const char* field : {"Subject", "From", "To", "Cc", "Date"}) {
      const std::string lower = platform::AsciiLower(std::string(field));
      const auto got = c.headers.find(field);
      if (HasStoredField(m.source, lower)) {
        ASSERT_NE(got, c.headers.end()) << where << " " << field;
        EXPECT_EQ(got->second, stored.headers.at(field)) << where << " " << field;
        continue;
      }
      if (lower == "subject") {
        if (m.source.subject.empty()) {
          EXPECT_EQ(got, c.headers.end()) << where;
        } else {
          EXPECT_EQ(got->second, UnfoldLineBreaks(m.source.subject)) << where;
        }
      } else if (lower == "date") {
        const std::string date = FormatMailDate(MessageTimestamp(m.source));
        if (!date.empty()) {
          ASSERT_NE(got, c.headers.end()) << where;
          EXPECT_EQ(got->second, AsPythonDate(date)) << where;
        }
      } else if (lower == "from") {
        const PstEmlSource& src = m.source;
        const bool sender = !src.senderAddress.empty() || !src.senderSmtpAddress.empty();
        const MailAddress from =
            sender ? MakeMailAddress(src.senderName, src.senderAddressType, src.senderAddress, src.senderSmtpAddress)
                   : MakeMailAddress(src.sentRepresentingName, src.sentRepresentingAddressType,
                                     src.sentRepresentingAddress, src.sentRepresentingSmtpAddress);
        if (!from.displayName.empty() || !from.address.empty()) {
          ASSERT_NE(got, c.headers.end()) << where;
          ExpectAddresses(got->second, {from}, where + " From");
        }
      } else {
        const std::vector<MailAddress> expected = ExpectedList(m.source, lower == "to" ? 1 : 2);
        if (expected.empty()) {
          EXPECT_EQ(got, c.headers.end()) << where << " " << field;
        } else {
          ASSERT_NE(got, c.headers.end()) << where << " " << field;
          ExpectAddresses(got->second, expected, where + " " + field);
        }
      }
    }

    // Attachment bytes as the reader got them from libpff (embedded messages aside).
    for (const ZelqAttachment& a : m.source.attachments) {
      if (a.mimeType == "message/rfc822") {
        ++embeddedParts[m.archive];
        continue;
      }
      bool found = false;
      for (const testing::CheckedPart& p : c.parts) {
        if (p.path.find(".m") == std::string::npos && p.disposition != "-" && p.payload == a.data) found = true;
      }
      EXPECT_TRUE(found) << where << " attachment " << a.name;
    }
  }
  // Embedded messages became message/rfc822 parts (not opaque .eml files) whose own message
  // was parsed and walked.
  std::map<std::string, int> rfc822Parts;
  std::map<std::string, int> innerParts;
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (const auto& p : checked[i].parts) {
      const bool outer = p.path.find(".m") == std::string::npos;
      if (outer && p.type == "message/rfc822") ++rfc822Parts[all[i].archive];
      if (p.path.find(".m") != std::string::npos) ++innerParts[all[i].archive];
    }
  }
  for (const char* archive : {"msgInMsg.pst", "submessage.pst", "user1@test.lab.pst"}) {
    EXPECT_GE(embeddedParts[archive], 1) << archive;
    EXPECT_EQ(rfc822Parts[archive], embeddedParts[archive]) << archive;
    EXPECT_GE(innerParts[archive], rfc822Parts[archive]) << archive;
  }
}

// pffexport, reading the same archives on its own, finds no attachment whose bytes the
// built messages lack.
TEST(MimeFixtureMessages, AttachmentsMatchPffexport) {
  const std::filesystem::path pffexport = platform::FindProgram("pffexport");
  if (pffexport.empty()) GTEST_SKIP() << "pffexport (pff-tools) is not installed";
  const FixtureRun& run = BuiltFixtures();
  ASSERT_EQ(run.error, "");
  std::map<std::string, std::vector<const std::string*>> payloads;
  for (std::size_t i = 0; i < run.all.size(); ++i) {
    for (const auto& part : run.checked[i].parts) payloads[run.all[i].archive].push_back(&part.payload);
  }
  const fnrytest::TempFolder scratch("fnry-pffexport");
  ASSERT_FALSE(scratch.path().empty());
  const std::filesystem::path& folder = scratch.path();
  int compared = 0;
  for (const auto& [archive, list] : payloads) {
    platform::ProcessParams params;
    params.program = pffexport;
    const auto target = folder / archive;
    params.arguments = {"-q", "-f", "all", "-t", target.string(), std::string(FNRY_FIXTURES_DIR) + "/pst/" + archive};
    params.timeout = std::chrono::seconds(60);
    params.output = platform::OutputMode::Discard;
    ASSERT_TRUE(platform::RunProcess(params).ExitedWith(0)) << archive;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / (archive + ".export"))) {
      if (!entry.is_regular_file() || entry.path().parent_path().filename() != "Attachments") continue;
      const std::string bytes = fnrytest::ReadFile(entry.path());
      bool found = false;
      for (const std::string* payload : list) found = found || *payload == bytes;
      EXPECT_TRUE(found) << archive << ": " << entry.path().filename();
      ++compared;
    }
  }
  EXPECT_GE(compared, 25) << "the fixtures hold at least 25 file attachments";
}

}  // namespace
}  // namespace harrowin
