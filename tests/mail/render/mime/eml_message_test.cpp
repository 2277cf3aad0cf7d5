// The EML adapter: the strict gate (one minimal message per refusal) and what a parsed message
// gives.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "mail/render/mime/eml_message.h"
#include "mail/render/mime/header_text_rules.h"

namespace morrick {
namespace {

// Checks the strict parser from both sides: messages it must refuse, with the exact text, and
// messages it must accept. Both tables go through ParseError, which turns the thrown runtime_error
// into its text and gives an empty string when the parse succeeds. The last test parses one
// multipart message and follows it through headers, part tree, decoded content and attachments,
// then clears it again. Its steps share one EmlMessage, so the calls that change it come last.
std::string ParseError(const std::string& text) {
  EmlMessage message;
  try {
    message.Parse(text);
  } catch (const std::runtime_error& e) {
    // A refusal must not leave a half-read message that counts as parsed. This is checked for each
    // refused row of the table.
    EXPECT_FALSE(message.IsParsed());
    return e.what();
  }
  return "";
}

// Each row is built around one fault, since parsing stops with a single text. The back quotes show
// where reading stopped: in `c d@e` it is the `@`, because two words came before it, and empty
// quotes for an address mean the text ran out. A bad header name is quoted whole, but a bad
// attribute value only by its first wrong byte, so the two-byte letter in the name attribute shows
// just C3.
TEST(EmlGate, RefusesEachFaultWithItsText) {
  const struct {
    std::string message;
    std::string error;
  } cases[] = {
      {"From: a@b\r\nno colon here\r\n\r\nx", "Parsing failure of header line."},
      {" leading continuation\r\nFrom: a@b\r\n\r\n", "Parsing failure of header line."},
      {"From: a@b\r\nSub ject: x\r\n\r\n", "Format failure of the header name `Sub ject`."},
      {"From: a@b\r\n: x\r\n\r\n", "Format failure of the header name ``."},
      {"From: a@b\r\nX-\"q\": x\r\n\r\n", "Format failure of the header name `X-\"q\"`."},
      {"From: a@b\r\nX-\xC3\xA9: x\r\n\r\n", "Format failure of the header name `X-\xC3\xA9`."},
      {"From: a@b\r\nSubject: caf\xE9\r\n\r\n", "Format failure of the header value `caf\xE9`."},
      {"From: a@b\r\nTo: Just A Name\r\n\r\n", "Parsing failure of address at ``."},
      {"From: a@b, c d@e\r\n\r\n", "Parsing failure of address at `@`."},
      {"From: a@b\r\nDisposition-Notification-To: <x@\r\n\r\n", "Parsing failure of address at ``."},
      {"From: a@b\r\nContent-Type: text plain\r\n\r\n", "Parsing content type value failure."},
      {"From: a@b\r\nContent-Disposition: \r\n\r\n", "Parsing content type value failure."},
      {"From: a@b\r\nContent-Type: text/plain; charset\r\n\r\n", "Parsing attribute value failure at `c`."},
      {"From: a@b\r\nContent-Type: text/plain; name=\"it's\"\r\n\r\n", "Parsing attribute value failure at `'`."},
      {"From: a@b\r\nContent-Type: text/plain; name=\"a\\b\"\r\n\r\n", "Parsing attribute value failure at `\\`."},
      {"From: a@b\r\nContent-Type: text/plain; name=\"caf\xC3\xA9\"\r\n\r\n", "Parsing attribute value failure at `\xC3`."},
      {"From: a@b\r\nContent-Type: text/plain; name=a b\r\n\r\n", "Parsing attribute value failure at ` `."},
      {"From: a@b\r\nMessage-ID: abc\r\n\r\n", "Parsing failure of the ID: abc"},
      {"From: a@b\r\nReferences: <a@b>, <c@d>\r\n\r\n", "Parsing failure of the ID: <a@b>, <c@d>"},
      {"From: a@b\r\nDate: Tue, 32 Mar 2024 14:03:07 +0100\r\n\r\n", "Parsing failure of date."},
      {"From: a@b\r\nDate: someday\r\n\r\n", "Parsing failure of date."},
      {"To: a@b\r\n\r\n", "No author address."},
      // Part headers are checked as well.
      {"From: a@b\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-ID: nope\r\n\r\nx\r\n--b--\r\n",
       "Parsing failure of the ID: nope"},
      // Message ids keep the strict form; part ids may lack the domain (see AcceptsTheUsualForms).
      {"From: a@b\r\nMessage-ID: <nodomain>\r\n\r\n", "Parsing failure of the ID: <nodomain>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError(c.message), c.error) << c.message;
}

// These rows mark the other side of the refusals above. A comma inside a quoted name does not
// split addresses, and groups, comments and an empty Cc are allowed, though an empty
// Content-Disposition is not. A semicolon may end the parameters, lines may end in a bare line
// feed, and an unquoted boundary may hold `=`. References may be parted by a fold but not by a
// comma. A date may lack weekday and seconds.
TEST(EmlGate, AcceptsTheUsualForms) {
  const std::string accepted[] = {
      "From: \"Smith, J\" <j@x.org>, (comment) k@y\r\nTo: team: a@b, C <c@d>;, e@f\r\nCc:\r\n\r\n",
      "From: =?utf-8?q?Ren=C3=A9?= <r@x>\r\nContent-Type: text/plain; charset=utf-8;\r\n\r\nbody",
      "From: a@b\nContent-Type: multipart/mixed;\n boundary=----=_Part_1_2.3\n\n------=_Part_1_2.3\n"
      "Content-Disposition: attachment; filename*=UTF-8''%E2%82%AC.txt\n\nx\n------=_Part_1_2.3--\n",
      "From: a@b\r\nMessage-ID: <a.b@c>\r\nReferences: <a@b>\r\n <c@d>\r\nDate: 5 Mar 2024 14:03 +0100\r\n\r\n",
      "From: a@b\r\nContent-Type: multipart/related; boundary=\"R\"\r\n\r\n--R\r\nContent-Type: image/png\r\n"
      "Content-ID: <pic1>\r\n\r\nx\r\n--R--\r\n",
  };
  for (const std::string& text : accepted) EXPECT_EQ(ParseError(text), "") << text;
}

TEST(EmlMessage, GivesHeadersPartsAndAttachments) {
  const std::string text =
      "From: =?iso-8859-1?q?Ren=E9?= <r@x.org>\r\n"
      "To: a@b, G: c@d;\r\n"
      "Subject: =?utf-8?q?caf=C3=A9?=\r\n"
      "Date: Tue, 05 Mar 2024 14:03:07 +0100\r\n"
      "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
      "--XX\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "caf=E9\r\n"
      "--XX\r\nContent-Type: image/PNG; name=\"n.png\"\r\nContent-Disposition: attachment\r\n"
      "Content-ID: <id1@x>\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n"
      "--XX\r\nContent-Type: message/rfc822\r\nContent-Disposition: x-odd; filename=\"m.eml\"\r\n\r\n"
      "From: z@z\r\nSubject: inner\r\n\r\ninner body\r\n"
      "--XX--\r\n";
  EmlMessage message;
  message.Parse(text);
  ASSERT_TRUE(message.IsParsed());
  EXPECT_EQ(FormatMailAddressList(message.From()), "Ren\xC3\xA9 <r@x.org>");
  // The group name G is dropped and its member stands in the list like any other address.
  EXPECT_EQ(FormatMailAddressList(message.To()), "<a@b>, <c@d>");
  EXPECT_EQ(GetDecodedSubject(message), "caf\xC3\xA9");
  EXPECT_EQ(FormatMessageDate(message), "Tue, 05 Mar 2024 14:03:07 +0100");
  const EmlPart& root = message.Root();
  EXPECT_EQ(root.kind, EmlMediaKind::kMultipart);
  ASSERT_EQ(root.children.size(), 3u);
  EXPECT_EQ(root.children[0].charset, "iso-8859-1");
  // A part without a Content-Disposition header is kNone, and this one is not among the
  // attachments counted below.
  EXPECT_EQ(root.children[0].disposition, EmlDisposition::kNone);
  EXPECT_EQ(root.children[1].kind, EmlMediaKind::kImage);
  // The header says PNG; the subtype is stored in lower case, so compare it with lower-case names.
  EXPECT_EQ(root.children[1].subtype, "png");
  // The angle brackets of the Content-ID are taken off.
  EXPECT_EQ(root.children[1].contentId, "id1@x");
  EXPECT_EQ(root.children[2].kind, EmlMediaKind::kMessage);
  EXPECT_EQ(root.children[2].disposition, EmlDisposition::kAttachment);  // other values count as attachment
  std::ostringstream body;
  message.WritePartContent(root.children[0], body);
  // Part content has its transfer encoding undone but not its charset: `=E9` becomes the byte E9,
  // not the UTF-8 pair that the headers give. Callers need the part's charset to read it.
  EXPECT_EQ(body.str(), "caf\xE9");  // the line break before a delimiter belongs to it
  // Two of the three parts count: the image and the enclosed message, but not the text.
  ASSERT_EQ(message.AttachmentCount(), 2u);
  std::ostringstream first;
  // Attachments are numbered from 1, so 0 and 3 both throw below. The name comes from the name
  // parameter of Content-Type here, as the disposition has no filename.
  EXPECT_EQ(message.WriteAttachment(1, first), "n.png");
  EXPECT_EQ(first.str(), "hello");
  std::ostringstream second;
  EXPECT_EQ(message.WriteAttachment(2, second), "m.eml");
  // An enclosed message is written as an attachment with its own body included.
  EXPECT_NE(second.str().find("inner body"), std::string::npos);
  std::ostringstream none;
  EXPECT_THROW(message.WriteAttachment(3, none), std::runtime_error);
  EXPECT_THROW(message.WriteAttachment(0, none), std::runtime_error);
  message.SetDate(std::nullopt);
  EXPECT_EQ(FormatMessageDate(message), "");
  message.Reset();
  EXPECT_FALSE(message.IsParsed());
  // Asking for the count after a reset is allowed and gives zero instead of throwing.
  EXPECT_EQ(message.AttachmentCount(), 0u);
}

}  // namespace
}  // namespace morrick
