// Every fixture that parses first time, read beside Python's email package (policy=default):
// subject, addresses, date, text bodies, attachment names and bytes from both writers.
#include <gtest/gtest.h>

#include <sstream>

#include "mail/render/attachments/attachment_body_writers.h"
#include "mail/render/mime/charset_text.h"
#include "mail/render/mime/eml_loading.h"
#include "mail/render/mime/fixture_messages.h"
#include "mail/render/mime/header_text_rules.h"
#include "mail/render/mime/mime_walk.h"
#include "testing/read_file.h"
#include "testing/temp_folder.h"

namespace morrick {
namespace {

// Line breaks as LF, runs of blanks as one, no white space at the ends.
std::string Normalized(const std::string& text) {
  std::string out;
  for (char c : NormalizeLineBreaks(text)) {
    // The tab becomes a space before the run test, so "a \t b" comes out as "a b". Blanks that
    // touch a line break inside the text stay, at most one on each side.
    if (c == '\t') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  while (!out.empty() && (out.front() == ' ' || out.front() == '\n')) out.erase(0, 1);
  return out;
}

// Walks depth first in child order, so the texts come out in the order of their parts in the
// message and can be compared with Python's by index. A part that is neither multipart nor text
// adds nothing, and neither does a text part marked as an attachment.
void CollectTexts(const EmlMessage& message, const EmlPart& part, std::vector<std::string>& texts) {
  if (part.kind == EmlMediaKind::kMultipart) {
    for (const EmlPart& child : part.children) CollectTexts(message, child, texts);
    return;
  }
  if (part.kind != EmlMediaKind::kText || part.disposition == EmlDisposition::kAttachment) return;
  std::ostringstream bytes;
  message.WritePartContent(part, bytes);
  // The stream holds the part's bytes in its own charset. They are turned into UTF-8 here, so that
  // both sides compare in one encoding.
  texts.push_back(CharsetTextToUtf8(bytes.str(), part.charset));
}

std::string WithoutTrailingBreaks(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

TEST(PythonCrossCheck, FixturesParsedFirstTimeReadAsPythonReadsThem) {
  // Declared before the fixtures, so the folder outlives every path that the loop reads.
  const fnrytest::TempFolder scratch("fnry-eml-python");
  std::string error;
  const std::vector<testing::FixtureMessage> fixtures = testing::FixtureMessages(scratch.path(), error);
  ASSERT_EQ(error, "");
  // Entries are matched to fixtures by index further down, so the two lists must keep the same
  // order and length.
  const std::vector<testing::ReferenceMessage> reference = testing::ReadWithPython(fixtures, scratch.path(), error);
  ASSERT_EQ(error, "");
  int compared = 0;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const std::string raw = fnrytest::ReadFile(fixtures[i].path);
    EmlMessage message;
    std::string parseError;
    // A fixture that the parser refuses is passed over. The count checked after the loop keeps the
    // test from passing when too many are.
    if (!ParseEml(raw, message, parseError)) continue;
    ++compared;
    const testing::ReferenceMessage& py = reference[i];
    const std::string& name = fixtures[i].name;
    ASSERT_EQ(py.error, "") << name;
    std::string subject;
    ASSERT_TRUE(GetEmlSubjectText(message, subject));
    EXPECT_EQ(Normalized(subject), Normalized(py.subject)) << name;

    // Flattened per header: plain mailboxes first, then the members of its groups. With a and c as
    // mailboxes and b in a group, the order is a, c, b, and Python's list has to follow the same
    // order.
    std::vector<testing::ReferenceAddress> ours;
    const std::pair<const char*, EmlAddressList> lists[] = {
        {"from", message.From()}, {"to", message.To()}, {"cc", message.Cc()}};
    for (const auto& [header, list] : lists) {
      for (const EmlMailbox& m : list.mailboxes) ours.push_back({header, m.name, m.address});
      for (const EmlAddressGroup& g : list.groups) {
        for (const EmlMailbox& m : g.members) ours.push_back({header, m.name, m.address});
      }
    }
    ASSERT_EQ(ours.size(), py.addresses.size()) << name;
    for (std::size_t k = 0; k < ours.size(); ++k) {
      EXPECT_EQ(ours[k].header, py.addresses[k].header) << name;
      EXPECT_EQ(ours[k].address, py.addresses[k].address) << name;
      // With an empty address, FormatMailAddress gives only the name as it would be shown. That
      // form is compared, not the raw name.
      const std::string shown = FormatMailAddress({ours[k].name, ""});
      EXPECT_EQ(Normalized(shown), Normalized(py.addresses[k].name)) << name;
    }

    const std::optional<EmlDate> date = message.Date();
    EXPECT_EQ(date.has_value(), py.hasDate) << name;
    // With a date on one side only, the check above has already failed and there is no pair of
    // values to compare.
    if (date && py.hasDate) {
      EXPECT_EQ(date->utcSeconds, py.utcSeconds) << name;
      EXPECT_EQ(date->offsetMinutes, py.offsetMinutes) << name;
    }

    std::vector<std::string> texts;
    CollectTexts(message, message.Root(), texts);
    ASSERT_EQ(texts.size(), py.texts.size()) << name;
    for (std::size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(Normalized(texts[k]), Normalized(py.texts[k])) << name;

    std::vector<RawPartSpan> spans;
    ListRawAttachmentParts(raw, spans);
    ASSERT_EQ(message.AttachmentCount(), py.attachments.size()) << name;
    // The same k picks the parsed attachment, the raw span and Python's entry. Each round has its
    // own folder, so no file from the round before can be read by mistake.
    for (std::size_t k = 0; k < py.attachments.size(); ++k) {
      const fnrytest::TempFolder out("fnry-eml-att");
      std::string attachmentName;
      AttachmentWriteStats stats;
      ASSERT_TRUE(WriteAttachmentFromMessage(message, k, raw, spans, true, out / "a", attachmentName, stats)) << name;
      EXPECT_EQ(attachmentName, py.attachments[k].name) << name;
      const std::string fromMessage = fnrytest::ReadFile(out / "a");
      ASSERT_EQ(spans.size(), py.attachments.size()) << name;
      RawLeafPart leaf;
      // Copies only the span fields that the leaf inherits. The encoding belongs to the leaf and
      // is set from the span's flags next: identity first, then base64, and quoted-printable when
      // neither is set.
      static_cast<RawPartSpan&>(leaf) = spans[k];
      leaf.encoding = spans[k].identity ? TransferEncodingKind::kIdentity
                      : spans[k].base64 ? TransferEncodingKind::kBase64
                                        : TransferEncodingKind::kQuotedPrintable;
      ASSERT_TRUE(WriteRawLeafPart(raw, leaf, out / "b", stats)) << name;
      const std::string fromRaw = fnrytest::ReadFile(out / "b");
      // Unencoded bodies may differ in the line break before the boundary, so "notes\r\n" and
      // "notes" count as equal. Decoded bodies must match to the byte.
      if (spans[k].identity) {
        EXPECT_EQ(WithoutTrailingBreaks(fromMessage), WithoutTrailingBreaks(py.attachments[k].bytes)) << name;
        EXPECT_EQ(WithoutTrailingBreaks(fromRaw), WithoutTrailingBreaks(py.attachments[k].bytes)) << name;
      } else {
        // A plain comparison keeps the attachment's bytes out of the failure message, where
        // EXPECT_EQ would print them.
        EXPECT_TRUE(fromMessage == py.attachments[k].bytes) << name << " attachment " << k;
        EXPECT_TRUE(fromRaw == py.attachments[k].bytes) << name << " attachment " << k;
      }
    }
  }
  EXPECT_GE(compared, 12);
}

}  // namespace
}  // namespace morrick
