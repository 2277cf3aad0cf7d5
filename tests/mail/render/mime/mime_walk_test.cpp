// The raw MIME walks and the tolerant reader: edge cases over small messages.
#include <gtest/gtest.h>

#include <string>

#include "mail/render/mime/mime_walk.h"
#include "mail/render/mime/tolerant_message.h"
#include "platform/html_escape.h"

namespace morrick {
namespace {

// Checks the raw MIME walks, which report parts as offsets into the message text, and the tolerant
// reader, which fills decoded fields and an HTML body. The first two tests walk this same message
// and expect different sets of parts, so an edit here can change the counts and indexes in both.
// It contains a delimiter with trailing blanks that counts, a "--Bx" line that does not, and a
// part after the closing "--B--" that must be ignored. The later tests build their own input for
// limits, small helpers and malformed mail.
const std::string kMixed =
    "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
    "preamble\r\n"
    "--B \t\r\n"
    "Content-Type: text/plain\r\n\r\nbody text\r\n"
    "--Bx\r\n"
    "--B\r\n"
    "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment\r\n"
    "Content-Transfer-Encoding:  BASE64 \r\nContent-ID: <c1>\r\n\r\nYWJj\r\n"
    "--B\r\n"
    "Content-Type: image/png\r\nContent-Disposition: inline; filename=\"i.png\"\r\n\r\nPNG\r\n"
    "--B\r\n"
    "Content-Type: application/pkcs7-signature; name=\"s.p7s\"\r\nContent-Disposition: attachment\r\n\r\nsig\r\n"
    "--B\r\n"
    "Content-Type: multipart/digest; boundary=D\r\n\r\n--D\r\n\r\nFrom: x@y\r\n\r\ninner\r\n--D--\r\n"
    "--B\r\n"
    "Content-Disposition: attachment\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\nuu\r\n"
    "--B--\r\n"
    "--B\r\nContent-Disposition: attachment\r\n\r\nafter the end\r\n";

// The offsets index the original text, and the line break before the next delimiter belongs to the
// delimiter, so the pdf body is exactly "YWJj". The Content-ID is reported without its angle
// brackets.
TEST(MimeWalk, TopLevelAttachmentParts) {
  std::vector<RawPartSpan> parts;
  ListRawAttachmentParts(kMixed, parts);
  ASSERT_EQ(parts.size(), 3u);  // the pdf, the signature and the uuencoded part; not the inline one
  EXPECT_EQ(parts[0].fileName, "a.pdf");
  EXPECT_EQ(parts[0].contentType, "application/pdf");
  EXPECT_EQ(parts[0].contentId, "c1");
  EXPECT_TRUE(parts[0].base64);
  EXPECT_FALSE(parts[0].identity);
  EXPECT_EQ(kMixed.substr(parts[0].bodyOffset, parts[0].bodyLength), "YWJj");
  EXPECT_EQ(Base64DecodedSize(kMixed, parts[0].bodyOffset, parts[0].bodyLength), 3);
  // parts still holds three entries here, so the call must empty the vector as well as find
  // nothing.
  ListRawAttachmentParts("Content-Type: text/plain\r\n\r\nx", parts);
  EXPECT_TRUE(parts.empty());
}

// This walk also enters nested multiparts and applies other rules than the list above: the
// signature is left out, while the named inline picture and the digest child are included. Inside
// a digest, a part without Content-Type counts as message/rfc822.
TEST(MimeWalk, AttachmentLikeLeavesOfTheWholeTree) {
  std::vector<RawLeafPart> leaves;
  WalkRawMimeParts(kMixed, leaves);
  ASSERT_EQ(leaves.size(), 4u);
  EXPECT_EQ(leaves[0].fileName, "a.pdf");
  EXPECT_EQ(leaves[0].encoding, TransferEncodingKind::kBase64);
  EXPECT_EQ(leaves[1].fileName, "i.png");  // inline with a name counts here
  EXPECT_EQ(leaves[2].contentType, "message/rfc822");  // digest child without Content-Type
  EXPECT_EQ(kMixed.substr(leaves[2].bodyOffset, leaves[2].bodyLength), "From: x@y\r\n\r\ninner");
  EXPECT_EQ(leaves[3].encoding, TransferEncodingKind::kOther);
  WalkRawMimeParts("Content-Type: application/pdf\r\n\r\n%PDF", leaves);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].bodyLength, 4u);
}

TEST(MimeWalk, LimitsAndHelpers) {
  // Nested deeper than the depth limit: nothing below it is recorded.
  std::string deep = "Content-Type: application/pdf\r\n\r\nx\r\n";
  // Wraps from the inside out, so the pdf ends up below 40 multiparts and b39 is the outermost
  // boundary.
  for (int i = 0; i < 40; ++i) {
    const std::string b = "b" + std::to_string(i);
    deep = "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n" + deep + "--" + b + "--\r\n";
  }
  std::vector<RawLeafPart> leaves;
  WalkRawMimeParts(deep, leaves);
  EXPECT_TRUE(leaves.empty());
  // More parts than the visit limit: the walk stops quietly.
  std::string many = "Content-Type: multipart/mixed; boundary=M\r\n\r\n";
  for (int i = 0; i < 10050; ++i) many += "--M\r\nContent-Type: image/gif\r\n\r\nG\r\n";
  many += "--M--\r\n";
  WalkRawMimeParts(many, leaves);
  // 9999 leaves fit a limit of 10000 visits in which the enclosing multipart takes one. Parts
  // found before the limit are kept.
  EXPECT_EQ(leaves.size(), 9999u);
  // -1 means that no exact size can be given. Line breaks are skipped, but unlike Base64Decode
  // this function rejects foreign characters, missing padding and data after the padding.
  const struct {
    const char* text;
    std::int64_t size;
  } sizes[] = {{"YWJj", 3}, {"YQ==", 1}, {"YQ=", -1}, {"YQ==YQ==", -1}, {"YW\r\nJj", 3}, {"Y!Jj", -1}, {"", -1}};
  for (const auto& c : sizes) EXPECT_EQ(Base64DecodedSize(c.text, 0, std::string_view(c.text).size()), c.size) << c.text;
  EXPECT_EQ(Base64DecodedSize("YWJj", 2, 4), -1);  // beyond the text
  // The result is the offset just after the blank line, where the body starts; -1 means there is
  // no blank line.
  EXPECT_EQ(FindHeaderEnd("\r\nx", 0, 3), 2);
  EXPECT_EQ(FindHeaderEnd("A: b\nno end", 0, 11), -1);
  std::vector<HeaderPair> headers;
  ParseHeaderBlock("Subject : x\r\nContent-Type: a\r\n b\r\n", 0, 36, headers);
  EXPECT_EQ(FindHeader(headers, "subject"), "");  // blank before the colon
  EXPECT_EQ(FindHeader(headers, "content-type"), "a b");
  // The name must match as a whole, so "xboundary" does not count, and a blank before "=" hides
  // the parameter.
  EXPECT_EQ(GetHeaderParam("multipart/mixed; xboundary=no; boundary = \"q\"", "boundary"), "");
  EXPECT_EQ(GetHeaderParam("multipart/mixed; boundary=\"q\"", "boundary"), "q");
  EXPECT_EQ(GetHeaderParam("multipart/mixed;boundary=abc def", "boundary"), "abc");
  EXPECT_TRUE(IsIdentityEncoding(" 8BIT "));
  EXPECT_FALSE(IsIdentityEncoding("base64"));
  EXPECT_EQ(NormalizeLineBreaks("a\r\nb\rc\n"), "a\nb\nc\n");
  const std::string raw = "x\r\nline\r\n\r\n";
  std::vector<RawPartSpan> spans(1);
  spans[0].identity = true;
  spans[0].bodyOffset = 2;
  spans[0].bodyLength = 9;
  // With line breaks normalised, the raw span reads "\nline\n\n", one final break more than the
  // decoded text. That difference is tolerated, and the raw bytes are returned with their CRLFs.
  EXPECT_EQ(PreferRawBody(raw, spans, 0, "\nline\n"), raw.substr(2));
  EXPECT_EQ(PreferRawBody(raw, spans, 0, "other"), "other");
  // Index 1 lies past the single span, so the decoded text is returned.
  EXPECT_EQ(PreferRawBody(raw, spans, 1, "d"), "d");
}

// Header lines without a colon are skipped, and the date is kept as text without being parsed. The
// HTML part has a name, so it is listed as an attachment and the plain text part becomes the body.
// An attachment without a name is listed as "(attachment)".
TEST(TolerantMessage, ReadsWhatNoParserAccepts) {
  TolerantMessage m;
  EXPECT_FALSE(ParseTolerantMessage("", m));
  const std::string text =
      "From: =?UTF-8?P?caf%C3%A9?= <a@b>\nSubject: one\n two\nno colon line\nDate: 5 Mar \xE9\n"
      "Content-Type: multipart/mixed; boundary=\"B\"\n\n\r\n\r\n"
      "--B\nContent-Type: text/html; name=\"page.html\"\n\n<p>not the body</p>\n"
      "--B\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\ncaf=E9 --B inside\n"
      "--B\nContent-Disposition: attachment\n\nx\n--B--\n";
  ASSERT_TRUE(ParseTolerantMessage(text, m));
  EXPECT_EQ(m.from, "caf\xC3\xA9 <a@b>");
  EXPECT_EQ(m.subject, "one two");
  EXPECT_EQ(m.date, "5 Mar \xC3\xA9");
  EXPECT_EQ(m.attachmentNames, (std::vector<std::string>{"page.html", "(attachment)"}));
  EXPECT_EQ(m.bodyHtml, "<pre style=\"white-space:pre-wrap;font-family:Segoe UI, sans-serif;\">caf\xC3\xA9 </pre>");  // the boundary inside the text cuts it
  // Without a blank line the whole text is read as headers, and the body is an empty pre element.
  TolerantMessage headersOnly;
  ASSERT_TRUE(ParseTolerantMessage("Subject: s\r\nTo: <t@x>", headersOnly));
  EXPECT_EQ(headersOnly.to, "<t@x>");
  EXPECT_EQ(headersOnly.bodyHtml, "<pre style=\"white-space:pre-wrap;font-family:Segoe UI, sans-serif;\"></pre>");
  EXPECT_EQ(platform::HtmlEscape("<a href=\"x\">&'</a>", platform::HtmlQuoteRule::Double),
            "&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;");
  std::vector<HeaderPair> headers;
  std::string_view body;
  // The first blank line ends the headers whichever line end it uses, so "B: 2" already belongs to
  // the body. body is a view and relies on the input text staying alive.
  SplitTolerantHeaders("A: 1\n\nB: 2\r\n\r\nbody", headers, body);
  EXPECT_EQ(body, "B: 2\r\n\r\nbody");
  // Deeper than six levels: not read.
  std::string deep = "Content-Type: text/plain\n\ndeep text";
  // L0 is the innermost of the eight multiparts and L7 the outermost, so the text lies below the
  // depth that is read. The parse still succeeds.
  for (int i = 0; i < 8; ++i) deep = "Content-Type: multipart/mixed; boundary=L" + std::to_string(i) + "\n\n--L" +
                                     std::to_string(i) + "\n" + deep + "\n--L" + std::to_string(i) + "--";
  TolerantMessage deepMessage;
  ASSERT_TRUE(ParseTolerantMessage(deep, deepMessage));
  EXPECT_EQ(deepMessage.bodyHtml.find("deep text"), deepMessage.bodyHtml.find("deep text", 200));
}

}  // namespace
}  // namespace morrick
