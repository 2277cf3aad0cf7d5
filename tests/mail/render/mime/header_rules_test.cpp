// Header text rules, content header rebuild and header repair: byte-exact edge cases.
#include <gtest/gtest.h>

#include <string>

#include "mail/render/mime/content_header_rebuild.h"
#include "mail/render/mime/header_repair.h"
#include "mail/render/mime/header_text_rules.h"

namespace morrick {
namespace {

const std::string kPlaceholder = "<" + std::string(kSenderPlaceholderAddress) + ">";

TEST(HeaderTextRules, MessageDateInItsOwnZone) {
  EmlMessage message;
  EXPECT_EQ(FormatMessageDate(message), "");
  // 2024-03-05 13:03:07 UTC.
  message.SetDate(EmlDate{1709643787, 60});
  EXPECT_EQ(FormatMessageDate(message), "Tue, 05 Mar 2024 14:03:07 +0100");
  message.SetDate(EmlDate{1709643787, -210});
  EXPECT_EQ(FormatMessageDate(message), "Tue, 05 Mar 2024 09:33:07 -0330");
  message.SetDate(EmlDate{-1, 0});
  EXPECT_EQ(FormatMessageDate(message), "Wed, 31 Dec 1969 23:59:59 +0000");
}

TEST(HeaderTextRules, AddressTexts) {
  EXPECT_EQ(FormatMailAddress({"=?UTF-8?B?4oKs?=", "a@b.c"}), "\xE2\x82\xAC <a@b.c>");
  EXPECT_EQ(FormatMailAddress({"Name", std::string(kSenderPlaceholderAddress)}), "Name");
  EXPECT_EQ(FormatMailAddress({"", std::string(kSenderPlaceholderAddress)}), "");
  EXPECT_EQ(FormatMailAddress({"", "a@b.c"}), "<a@b.c>");
  EmlAddressList list;
  list.mailboxes = {{"A", "a@x"}, {"", std::string(kSenderPlaceholderAddress)}, {"", "b@x"}};
  list.groups = {{"team", {{"C", "c@x"}}}};
  EXPECT_EQ(FormatMailAddressList(list), "A <a@x>, <b@x>, C <c@x>");
}

TEST(HeaderTextRules, CharacterRules) {
  const std::string local(316, 'a');
  EXPECT_TRUE(IsValidAddrSpec(local + "@b.c"));    // 320 bytes
  EXPECT_FALSE(IsValidAddrSpec(local + "@b.cd"));  // 321
  for (const char* bad : {"a@@b", "a@b@c", "@ab", "ab@", "a b@c", "a,b@c", "<a@b>", ""}) {
    EXPECT_FALSE(IsValidAddrSpec(bad)) << bad;
  }
  EXPECT_TRUE(IsValidAddrSpec("a.b+c@d"));
  for (const char* good : {"<a@b>", "<a@b> <c@d>", " <a@b>\r\n\t<c@d> "}) EXPECT_TRUE(IsValidMsgIdList(good)) << good;
  for (const char* bad : {"<ab>", "<a@b@c>", "<>", "<a@b", "   ", "<a@b>,<c@d>", "a@b"}) {
    EXPECT_FALSE(IsValidMsgIdList(bad)) << bad;
  }
  // A part's id may lack the domain (pictures are often "<image1>"); it still needs its brackets.
  for (const char* good : {"<a@b>", "<image1>", " <part.1_x> "}) EXPECT_TRUE(IsValidContentId(good)) << good;
  for (const char* bad : {"image1", "<>", "<a b>", "<a@b@c>", "<a><b>", "<a", "   "}) {
    EXPECT_FALSE(IsValidContentId(bad)) << bad;
  }
  EXPECT_EQ(NormalizeDisplayName(" \"John Smith\" "), "John Smith");
  EXPECT_EQ(NormalizeDisplayName("J. Smith-Jones"), "J. Smith-Jones");
  EXPECT_EQ(NormalizeDisplayName("Smith, John"), "=?UTF-8?B?U21pdGgsIEpvaG4=?=");
  EXPECT_EQ(NormalizeDisplayName("Ren\xE9"), "=?UTF-8?B?UmVuw6k=?=");  // 1252 first made UTF-8
  EXPECT_EQ(NormalizeDisplayName("=?utf-8?q?x?="), "=?utf-8?q?x?=");
  EXPECT_EQ(FormatHeaderParam("name", "a b", false), "; name=\"a b\"");
  EXPECT_EQ(FormatHeaderParam("name", "it's", false), "; name=\"=?UTF-8?B?aXQncw==?=\"");
  EXPECT_EQ(FormatHeaderParam("name", "it's", true), "; name=\"it's\"");
  EXPECT_EQ(FormatHeaderParam("()", "x", false), "");
  EXPECT_EQ(FormatHeaderParam("file name", "x", false), "; filename=\"x\"");
  EXPECT_TRUE(IsKnownHeaderName("content-transfer-encoding"));
  EXPECT_FALSE(IsKnownHeaderName("Subject"));
}

TEST(HeaderTextRules, InvalidBoundariesAreRenamedOnlyWhereTheyAreBoundaries) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Content-Type: multipart/mixed; boundary=\"ok\"\r\n\r\n--ok\r\nx\r\n--ok--\r\n",
       "Content-Type: multipart/mixed; boundary=\"ok\"\r\n\r\n--ok\r\nx\r\n--ok--\r\n"},
      // Declared in capitals; the body's own apostrophes and the attachment bytes stay.
      {"Content-Type: multipart/mixed; BOUNDARY=\"'\"\r\n\r\n--'\r\nit's here\r\n--'--\r\n",
       "Content-Type: multipart/mixed; BOUNDARY=\"MorrickBoundary0_1\"\r\n\r\n--MorrickBoundary0_1\r\nit's here\r\n"
       "--MorrickBoundary0_1--\r\n"},
      // Two bad values, one declared twice; unquoted with blanks after "=".
      {"a; boundary=\"x'y\"\nb; boundary=  p\\q\nc; boundary=\"x'y\"\n--x'y\n--p\\q \nx'y p\\q\n",
       "a; boundary=\"MorrickBoundary0_3\"\nb; boundary=  MorrickBoundary1_3\nc; boundary=\"MorrickBoundary0_3\"\n"
       "--MorrickBoundary0_3\n--MorrickBoundary1_3 \nx'y p\\q\n"},
      // An opening quote without a closing one ends the scan; what was found still counts.
      {"boundary=\"a'b\" boundary=\"open\n--a'b\n", "boundary=\"MorrickBoundary0_3\" boundary=\"open\n--MorrickBoundary0_3\n"},
      // "--value" that goes on with other text is no delimiter line.
      {"boundary=\"a'\"\n--a'x\n--a'--\n", "boundary=\"MorrickBoundary0_2\"\n--a'x\n--MorrickBoundary0_2--\n"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    FixInvalidBoundaries(text);
    EXPECT_EQ(text, c.out) << c.in;
    FixInvalidBoundaries(text);
    EXPECT_EQ(text, c.out) << "second run of " << c.in;
  }
}

TEST(ContentHeaderRebuild, EdgeCases) {
  const struct {
    const char* name;
    const char* value;
    bool strip;
    const char* out;
  } cases[] = {
      {"Content-Type", "text/plain", false, "Content-Type: text/plain"},
      {"Content-Type", "text plain", false, "Content-Type: application/octet-stream"},
      {"Content-Type", "", false, "Content-Type: application/octet-stream"},
      {"Content-Disposition", "att:ach", false, "Content-Disposition: attachment"},
      {"Content-Type", "text/\xE9", false, "Content-Type: application/octet-stream"},
      {"Content-Type", "multipart/mixed; boundary=abc; x=1", false,
       "Content-Type: multipart/mixed; boundary=\"abc\"; x=\"1\""},
      {"Content-Type", "multipart/mixed; x=1; boundary=abc; charset=windows-1251", true,
       "Content-Type: multipart/mixed; boundary=\"abc\"; charset=\"windows-1251\""},
      {"Content-Type", "text/plain; charset=\"a'b\"", false, "Content-Type: text/plain"},
      {"Content-Type", "text/plain; charset=\"\xE9\"", false, "Content-Type: text/plain"},
      {"content-type", "text/plain; charset=utf-8", false, "content-type: text/plain; charset=\"utf-8\""},
      {"Content-Type", "text/plain; name=\"\xC3\xA9.txt\"", false,
       "Content-Type: text/plain; name=\"=?UTF-8?B?w6kudHh0?=\""},
      {"Content-Type", "text/plain; name=\"\xE9.txt\"", false, "Content-Type: text/plain; name=\"=?UTF-8?B?w6kudHh0?=\""},
      {"Content-Disposition", "attachment; filename*0*=UTF-8''%E2%82%AC; filename*1=.pdf", false,
       "Content-Disposition: attachment; filename=\"=?UTF-8?B?4oKsLnBkZg==?=\""},
      {"Content-Disposition", "inline; title*=us-ascii'en'A%20B", false, "Content-Disposition: inline; title=\"A B\""},
      {"Content-Disposition", "attachment; a*0=x; b=y; a*1=z", false,
       "Content-Disposition: attachment; b=\"y\"; a=\"xz\""},
      {"Content-Type", "text/plain; bare; empty=", false, "Content-Type: text/plain"},
      {"Content-Type", "text/plain; name=\"a\\\"b\" junk; x=1", false,
       "Content-Type: text/plain; name=\"=?UTF-8?B?YSJi?=\"; x=\"1\""},
      {"Content-Type", "text/plain; file name=x", false, "Content-Type: text/plain; filename=\"x\""},
  };
  for (const auto& c : cases) {
    HeaderField field{c.name, c.value, 1};
    EXPECT_EQ(RebuildContentHeader(field, c.value, c.strip), c.out) << c.value;
  }
}

TEST(HeaderRepair, EdgeCases) {
  const std::string ph = kPlaceholder;
  const struct {
    std::string in;
    bool strip;
    std::string out;
  } cases[] = {
      // An mbox line and a whitespace-only fold are dropped; after a field, a line without
      // colon starts the body (the blank line was missing), so its text is kept.
      {"From a@b Mon Jan  1 00:00:00 2024\r\nFrom: a@b\r\n   \r\nSubject: x\r\n\r\nbody\r\n", false,
       "From: <a@b>\r\nSubject: x\r\n\r\nbody\r\n"},
      {"From: a@b\r\nSubject: x\r\nno colon\r\nLooks: like a field\r\n\r\nbody\r\n", false,
       "From: <a@b>\r\nSubject: x\r\n\r\nno colon\r\nLooks: like a field\r\n\r\nbody\r\n"},
      {"junk before any field\r\nFrom: a@b\r\nOrg: Q\r\n \r\nThe text; \"blank line\"\r\nhas a space.\r\n\r\n", false,
       "From: <a@b>\r\nOrg: Q\r\n\r\nThe text; \"blank line\"\r\nhas a space.\r\n\r\n"},
      // Folded Subject unfolded; empty field dropped.
      {"From: a@b\r\nSubject: one\r\n two\r\n\tthree\r\nX-Empty:\r\n\r\n", false,
       "From: <a@b>\r\nSubject: one two three\r\n\r\n"},
      // Message ids that do not parse are dropped; good References stay.
      {"From: a@b\nMessage-ID: abc@d\nReferences: <a@b>,<c@d>\nIn-Reply-To: <a@b> <c@d>\n\n", false,
       "From: <a@b>\nIn-Reply-To: <a@b> <c@d>\n\n"},
      // Names without addresses get the placeholder; smtp: prefixes go.
      {"From: a@b\nTo: Just A Name, SMTP:c@d, <>\n\n", false,
       "From: <a@b>\nTo: Just A Name " + ph + ", <c@d>, " + ph + "\n\n"},
      // No From: the first valid Sender/Reply-To, else the placeholder.
      {"Sender: nobody\nReply-To: R <r@x>\nSender: s@x\n\n", false,
       "From: R <r@x>\nSender: nobody " + ph + "\nReply-To: R <r@x>\nSender: <s@x>\n\n"},
      {"Reply-To: r@x\nSubject: s\n\n", true, "From: " + ph + "\nSubject: s\n\n"},
      {"To: ,\nSubject: s\n\n", false, "From: " + ph + "\nSubject: s\n\n"},
      // Strip mode keeps the nine fields only.
      {"From: a@b\r\nMessage-ID: <a@b>\r\nReceived: x\r\nX-Mailer: y\r\nBcc: c@d\r\nDate: nonsense\r\n"
       "MIME-Version: 1.0\r\nContent-Transfer-Encoding: 7bit\r\n\r\n",
       true, "From: <a@b>\r\nDate: nonsense\r\nMIME-Version: 1.0\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"},
      // 8-bit values become UTF-8.
      {"From: a@b\nSubject: caf\xE9\nX-Ok: caf\xC3\xA9\n\n", false, "From: <a@b>\nSubject: caf\xC3\xA9\nX-Ok: caf\xC3\xA9\n\n"},
      // No line end at all; no blank line: all headers, then one line end.
      {"Subject: s", false, "From: " + ph + "\r\nSubject: s\r\n\r\n"},
      // Body: content headers rebuilt, bad Content-IDs dropped, other lines byte for byte.
      {"From: a@b\n\nline\r\ncontent-type: text/plain; charset=utf-8\r\nContent-ID: bad\r\nContent-ID: <g@d>\r\n", false,
       "From: <a@b>\n\nline\r\ncontent-type: text/plain; charset=\"utf-8\"\nContent-ID: <g@d>\r\n"},
      // A bracketed part id without a domain is kept, in the message's header block and in the body.
      {"From: a@b\nContent-ID: <top>\nMessage-ID: <nodomain>\n\nContent-ID: <pic1>\r\n", false,
       "From: <a@b>\nContent-ID: <top>\n\nContent-ID: <pic1>\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RebuildEmlHeaders(c.in, c.strip), c.out) << c.in;
    // A second pass changes nothing.
    EXPECT_EQ(RebuildEmlHeaders(c.out, c.strip), c.out) << "second pass of " << c.in;
  }
  std::string out = "untouched";
  EXPECT_FALSE(RepairEmlHeaders("", out));
  EXPECT_FALSE(StripEmlHeaders("", out));
  EXPECT_EQ(out, "untouched");
  EXPECT_FALSE(RepairEmlHeaders("From: <a@b>\r\n\r\nx", out));  // unchanged by the rewrite
  EXPECT_TRUE(RepairEmlHeaders("From: a@b\r\n\r\nx", out));
}

TEST(HeaderRepair, FieldsAndAddressPieces) {
  const std::vector<EmlLine> lines = SplitEmlLines("A: 1\r\n b\nC: 2");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].eol, "\r\n");
  EXPECT_EQ(lines[1].eol, "\n");
  EXPECT_EQ(lines[2].eol, "");
  HeaderField field;
  ASSERT_TRUE(ParseHeaderField(lines, 0, field));
  EXPECT_EQ(field.value, "1 b");
  EXPECT_EQ(field.lineCount, 2);
  EXPECT_FALSE(ParseHeaderField(lines, 1, field));
  EXPECT_EQ(SplitAddressList("\"a, b\" <x@y>; c@d, <e,f@g>"),
            (std::vector<std::string>{"\"a, b\" <x@y>", "c@d", "<e,f@g>"}));
  bool anyValid = false;
  EXPECT_EQ(RepairAddressList("nobody", anyValid), "nobody " + kPlaceholder);
  EXPECT_FALSE(anyValid);
  EXPECT_EQ(RepairAddressList("x <bad address>", anyValid), "x  bad address " + kPlaceholder);
  EXPECT_FALSE(anyValid);
}

}  // namespace
}  // namespace morrick
