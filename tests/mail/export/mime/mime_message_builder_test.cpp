// The MIME builder on hand-built sources, checked with Python's email package.
#include "mail/export/mime/mime_message_builder.h"

#include <algorithm>
#include <cstdint>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mail/export/mime/mime_check.h"
#include "mail/export/mime/mime_encoding.h"
#include "mail/reader/attachment_pieces.h"
#include "mail/reader/pst_eml_source.h"

namespace harrowin {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::CheckedMessage;

std::string Build(const PstEmlSource& source, MimeBuildOptions options = {}, MimeBuildStats* statsOut = nullptr) {
  std::string out, error;
  MimeBuildStats stats;
  EXPECT_TRUE(BuildMimeMessage(source, options, out, stats, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(stats.bytes, out.size());
  if (statsOut) *statsOut = stats;
  return out;
}

std::vector<CheckedMessage> Check(const std::vector<std::string>& texts) {
  std::string error;
  auto checked = testing::CheckMessages(texts, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(checked.size(), texts.size());
  return checked;
}

ZelqAttachment Attachment(std::string name, std::string type, std::string data, std::string cid = {}) {
  ZelqAttachment a;
  a.name = std::move(name);
  a.mimeType = std::move(type);
  a.data = std::move(data);
  a.contentId = std::move(cid);
  a.isInline = !a.contentId.empty();
  a.size = a.data.size();
  return a;
}

std::string Binary(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  return s;
}

PstEmlSource RichSource() {
  PstEmlSource s;
  s.subject = "Quarterly report — Größe";
  s.senderName = "Ann Example";
  s.senderAddressType = "SMTP";
  s.senderAddress = "ann@example.com";
  s.recipients = {{"Bob", "SMTP", "bob@example.com", "", 1},
                  {"Carol, Jr.", "SMTP", "carol@example.com", "", 2},
                  {"Dan", "EX", "/o=Org/ou=Admin/cn=Recipients/cn=dan", "", 3}};
  s.deliveryTime = (1700000000ULL + 11644473600ULL) * 10000000ULL;
  s.plainBody = "Hello\nsecond line\r\nthird\r";
  s.htmlBody = "<html><body><p>Hello <img src=\"cid:img1@x\"></p></body></html>";
  s.attachments.push_back(Attachment("pixel.png", "image/png", Binary(300), "<img1@x>"));
  s.attachments.push_back(Attachment("report final.pdf", "", Binary(5000)));
  s.folderRow = 3;
  s.indexInSource = 7;
  return s;
}

std::size_t CountOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// A message with neither body nor attachment: an empty 7bit text/plain part.
TEST(MimeMessageBuilder, EmptySourceGivesEmptyTextPart) {
  PstEmlSource s;
  MimeBuildStats stats;
  const std::string text = Build(s, {}, &stats);
  EXPECT_TRUE(text.ends_with("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"));
  EXPECT_TRUE(stats.synthesisedId);
  EXPECT_FALSE(stats.storedHeaders);
  EXPECT_THAT(text, HasSubstr("Message-ID: <fnry-"));
  EXPECT_THAT(text, HasSubstr("@export.fennary.invalid>\r\n"));
  const auto checked = Check({text});
  EXPECT_TRUE(checked[0].defects.empty());
}

// Both bodies, an inline image and a PDF: mixed(related(alternative(plain, html), image), pdf).
TEST(MimeMessageBuilder, RichMessageStructureParsesCleanly) {
  const PstEmlSource s = RichSource();
  MimeBuildStats stats;
  const std::string text = Build(s, {}, &stats);
  EXPECT_EQ(text, Build(s)) << "not deterministic";
  EXPECT_EQ(stats.attachments, 2u);
  EXPECT_THAT(text, HasSubstr("type=\"multipart/alternative\""));
  const auto checked = Check({text});
  const CheckedMessage& m = checked[0];
  EXPECT_TRUE(m.crlfOnly);
  EXPECT_TRUE(m.defects.empty()) << ::testing::PrintToString(m.defects);
  EXPECT_TRUE(m.headerDefects.empty()) << ::testing::PrintToString(m.headerDefects);
  EXPECT_EQ(m.headers.at("Subject"), s.subject);
  EXPECT_EQ(m.headers.at("From"), "Ann Example <ann@example.com>");
  EXPECT_EQ(m.headers.at("To"), "Bob <bob@example.com>");
  EXPECT_EQ(m.headers.at("Cc"), "\"Carol, Jr.\" <carol@example.com>");
  EXPECT_EQ(m.headers.at("Bcc"), "Dan </o=Org/ou=Admin/cn=Recipients/cn=dan@exchange.fennary.invalid>");
  EXPECT_EQ(m.headers.at("Date"), "Tue, 14 Nov 2023 22:13:20 +0000");
  ASSERT_EQ(m.parts.size(), 4u);
  EXPECT_EQ(m.parts[0].path, "0.0.0.0");
  EXPECT_EQ(m.parts[0].type, "text/plain");
  // The last line end before a boundary belongs to the boundary.
  EXPECT_EQ(m.parts[0].text, "Hello\r\nsecond line\r\nthird");
  EXPECT_EQ(m.parts[1].type, "text/html");
  EXPECT_EQ(m.parts[2].path, "0.0.1");
  EXPECT_EQ(m.parts[2].contentId, "<img1@x>");
  EXPECT_EQ(m.parts[2].disposition, "inline");
  EXPECT_EQ(m.parts[2].payload, s.attachments[0].data);
  EXPECT_EQ(m.parts[3].path, "0.1");
  EXPECT_EQ(m.parts[3].type, "application/pdf");
  EXPECT_EQ(m.parts[3].filename, "report final.pdf");
  EXPECT_EQ(m.parts[3].payload, s.attachments[1].data);
}

// Stored headers are kept in order; body-structure fields go; the builder's own win.
TEST(MimeMessageBuilder, StoredHeadersMerge) {
  PstEmlSource s = RichSource();
  std::string refs;
  for (int i = 0; i < 80; ++i) refs += "<ref" + std::to_string(i) + "@example.com> ";
  s.headers = "From mbox-line-without-colon\n"
              "Received: from a by b; Mon, 1 Jan 2024 00:00:00 +0000\n"
              "Received: from c by d\n\tid 42; Mon, 1 Jan 2024 00:00:01 +0000\n"
              "MIME-Version: 1.0\nContent-Type: multipart/mixed;\n boundary=\"zzz\"\n"
              "Content-Transfer-Encoding: 7bit\nX-Mozilla-Status: 0001\n"
              "message-id: <stored@example.com>\n"
              "Subject: stored subject\n"
              "\n"
              "References: " + refs + "\n"
              "X-Custom: after blank line\n"
              "Received: from e by f\n"
              "Bad Name: dropped\n";
  MimeBuildStats stats;
  const std::string text = Build(s, {}, &stats);
  EXPECT_TRUE(stats.storedHeaders);
  EXPECT_FALSE(stats.synthesisedId);
  EXPECT_EQ(CountOf(text, "Received: "), 3u);
  EXPECT_THAT(text, HasSubstr("Received: from c by d\r\n\tid 42; Mon, 1 Jan 2024 00:00:01 +0000\r\n"));
  EXPECT_EQ(CountOf(text, "MIME-Version:"), 1u);
  EXPECT_EQ(CountOf(text, "Content-Transfer-Encoding: 7bit"), 2u);  // the two text parts only
  EXPECT_THAT(text, Not(HasSubstr("X-Mozilla-Status")));
  EXPECT_THAT(text, Not(HasSubstr("zzz")));
  EXPECT_THAT(text, Not(HasSubstr("Message-ID:")));
  EXPECT_THAT(text, HasSubstr("Subject: stored subject\r\n"));
  EXPECT_THAT(text, HasSubstr("X-Custom: after blank line\r\n"));
  EXPECT_THAT(text, Not(HasSubstr("Bad Name")));
  EXPECT_THAT(text, Not(HasSubstr("mbox-line")));
  const std::size_t refsAt = text.find("\r\nReferences: ");
  ASSERT_NE(refsAt, std::string::npos);
  const std::string refsField = text.substr(refsAt + 2, text.find("\r\nX-Custom") - refsAt - 2);
  EXPECT_GT(CountOf(refsField, "\r\n <ref"), 10u);
  for (std::size_t p = 0, e; p < refsField.size(); p = e + 2) {
    e = std::min(refsField.find("\r\n", p), refsField.size());
    EXPECT_LE(e - p, 78u);
  }
  const auto checked = Check({text});
  EXPECT_TRUE(checked[0].defects.empty()) << ::testing::PrintToString(checked[0].defects);
  EXPECT_EQ(checked[0].headers.at("Message-ID"), "<stored@example.com>");
  EXPECT_EQ(checked[0].parts.size(), 4u);
}

// The "[partial] " mark replaces a stored Subject.
TEST(MimeMessageBuilder, PartialMarkOverridesStoredSubject) {
  PstEmlSource s;
  s.subject = "[partial] Грусть";
  s.headers = "Subject: original\r\n";
  const std::string text = Build(s);
  EXPECT_THAT(text, Not(HasSubstr("original")));
  EXPECT_EQ(Check({text})[0].headers.at("Subject"), s.subject);
}

// skipAttachments keeps inline images and does not number the skipped file.
TEST(MimeMessageBuilder, SkipAttachmentsKeepsInlineParts) {
  PstEmlSource s = RichSource();
  s.attachments.insert(s.attachments.begin(), Attachment("", "", "abc"));
  s.attachments.push_back(Attachment(" ", "", "def", "<late@x>"));
  MimeBuildOptions options;
  options.skipAttachments = true;
  MimeBuildStats stats;
  const std::string text = Build(s, options, &stats);
  EXPECT_EQ(stats.attachments, 2u);
  EXPECT_THAT(text, Not(HasSubstr("multipart/mixed")));
  EXPECT_THAT(text, Not(HasSubstr("report final.pdf")));
  EXPECT_THAT(text, HasSubstr("name=\"attachment2.bin\""));
  EXPECT_THAT(text, Not(HasSubstr("attachment1.bin")));
  const std::string all = Build(s);
  EXPECT_THAT(all, HasSubstr("name=\"attachment1.bin\""));
  EXPECT_THAT(all, HasSubstr("name=\"attachment4.bin\""));
  EXPECT_EQ(CountOf(all, "Content-ID: <late@x>"), 1u);
}

// An inline-flagged attachment without an HTML body goes to mixed but stays "inline".
TEST(MimeMessageBuilder, InlineWithoutHtmlGoesToMixed) {
  PstEmlSource s;
  s.plainBody = "text";
  s.attachments.push_back(Attachment("a.png", "", "xyz", "cid1"));
  const std::string text = Build(s);
  EXPECT_THAT(text, HasSubstr("multipart/mixed"));
  EXPECT_THAT(text, Not(HasSubstr("multipart/related")));
  EXPECT_THAT(text, HasSubstr("Content-Disposition: inline; filename=\"a.png\""));
  EXPECT_THAT(text, Not(HasSubstr("Content-ID")));
}

// Text bodies: 990-byte ASCII lines stay 7bit; longer lines, NUL and 8-bit bytes go base64;
// bytes that are not UTF-8 are transcoded before they are labelled utf-8.
TEST(MimeMessageBuilder, TextPartEncodings) {
  struct Case {
    std::string body;
    std::string encoding;
  };
  const Case cases[] = {{std::string(990, 'a'), "7bit"},
                        {std::string(991, 'a'), "base64"},
                        {"nul\0here" + std::string(), "7bit"},
                        {std::string("nul\0here", 8), "base64"},
                        {"del\x7f ok", "7bit"},
                        {"caf\xc3\xa9", "base64"},
                        {"caf\xe9", "base64"}};
  std::vector<std::string> texts;
  for (const Case& c : cases) {
    PstEmlSource s;
    s.plainBody = c.body;
    texts.push_back(Build(s));
    EXPECT_THAT(texts.back(), HasSubstr("Content-Transfer-Encoding: " + c.encoding + "\r\n")) << c.body.size();
  }
  const auto checked = Check(texts);
  for (std::size_t i = 0; i < checked.size(); ++i) {
    EXPECT_TRUE(checked[i].defects.empty()) << i << ::testing::PrintToString(checked[i].defects);
    ASSERT_EQ(checked[i].parts.size(), 1u);
  }
  EXPECT_EQ(checked[5].parts[0].text, "caf\xc3\xa9");
  EXPECT_EQ(checked[6].parts[0].text, "caf\xc3\xa9");
}

// Embedded messages: 7bit or 8bit as message/rfc822; a 999-byte line or a NUL cannot be
// message/rfc822, so the .eml travels as application/octet-stream in base64.
TEST(MimeMessageBuilder, EmbeddedMessageEncodings) {
  PstEmlSource inner;
  inner.subject = "inner é";
  inner.plainBody = "inner body";
  const std::string innerText = Build(inner);
  struct Case {
    std::string data;
    std::string type;
    std::string encoding;
  };
  const Case cases[] = {
      {innerText, "message/rfc822", "7bit"},
      {"Subject: x\r\n\r\nh\xc3\xa9llo", "message/rfc822", "8bit"},
      {"Subject: x\r\n\r\n" + std::string(999, 'l'), "application/octet-stream", "base64"},
      {std::string("Subject: x\r\n\r\nn\0l", 17), "application/octet-stream", "base64"},
      {"Subject: x\n\n" + std::string(998, 'l'), "message/rfc822", "7bit"},
  };
  std::vector<std::string> texts;
  for (const Case& c : cases) {
    PstEmlSource s;
    s.plainBody = "outer";
    s.attachments.push_back(Attachment("inner.eml", "Message/RFC822", c.data));
    texts.push_back(Build(s));
    EXPECT_THAT(texts.back(), HasSubstr("Content-Transfer-Encoding: " + c.encoding + "\r\n"));
  }
  const auto checked = Check(texts);
  for (std::size_t i = 0; i < checked.size(); ++i) {
    EXPECT_TRUE(checked[i].defects.empty()) << i << ::testing::PrintToString(checked[i].defects);
    ASSERT_GE(checked[i].parts.size(), 2u);
    EXPECT_EQ(checked[i].parts[1].type, cases[i].type) << i;
    if (cases[i].encoding == "base64") {
      EXPECT_EQ(checked[i].parts[1].payload, cases[i].data);
      EXPECT_EQ(checked[i].parts[1].filename, "inner.eml");
    }
  }
  EXPECT_EQ(checked[0].parts[1].text, "inner é");
  EXPECT_EQ(checked[0].parts[2].path, "0.1.m");
  EXPECT_EQ(checked[0].parts[2].text, "inner body");
}

// Recipient rules: blank rows fall back to display texts; a name without address is "Name <>".
TEST(MimeMessageBuilder, RecipientFallbacks) {
  PstEmlSource blank;
  blank.recipients = {{"", "SMTP", "", "", 1}, {" ", "", "", "", 2}};
  blank.displayTo = "Ann; ;Bob ";
  blank.displayCc = "Cy";
  const std::string fromDisplay = "\r\n" + Build(blank);
  EXPECT_THAT(fromDisplay, HasSubstr("\r\nTo: Ann <>, Bob <>\r\n"));
  EXPECT_THAT(fromDisplay, HasSubstr("\r\nCc: Cy <>\r\n"));

  PstEmlSource named;
  named.recipients = {{"Only Name", "", "", "", 1}};
  named.displayTo = "Ignored";
  named.sentRepresentingName = "Rep";
  named.sentRepresentingAddress = "rep@example.com";
  const std::string text = "\r\n" + Build(named);
  EXPECT_THAT(text, HasSubstr("\r\nTo: Only Name <>\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\nFrom: Rep <rep@example.com>\r\n"));
  EXPECT_THAT(text, Not(HasSubstr("Ignored")));
  const auto checked = Check({fromDisplay.substr(2), text.substr(2)});
  for (const auto& m : checked) {
    EXPECT_TRUE(m.defects.empty());
    EXPECT_FALSE(m.headerDefects.empty()) << "the \" <>\" form is a header-level defect";
  }
}

TEST(MimeMessageBuilder, MozillaStatusAndMessageIds) {
  PstEmlSource s;
  MimeBuildOptions mbox;
  mbox.addMozillaStatus = true;
  EXPECT_TRUE(Build(s, mbox).starts_with("X-Mozilla-Status: 0000\r\nX-Mozilla-Status2: 00000000\r\n"));
  s.messageFlags = 1;
  EXPECT_TRUE(Build(s, mbox).starts_with("X-Mozilla-Status: 0000\r\n"));
  s.hasMessageFlags = 1;
  EXPECT_TRUE(Build(s, mbox).starts_with("X-Mozilla-Status: 0001\r\n"));
  EXPECT_FALSE(Build(s).starts_with("X-Mozilla"));

  s.internetMessageId = " abc@host ";
  EXPECT_THAT(Build(s), HasSubstr("Message-ID: <abc@host>\r\n"));
  s.internetMessageId = "<abc@host";
  EXPECT_THAT(Build(s), HasSubstr("Message-ID: <abc@host\r\n"));
  s.internetMessageId.clear();
  const std::string id = Build(s);
  const std::size_t at = id.find("Message-ID: <fnry-");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(id.substr(at + 34, 24), "@export.fennary.invalid>");
  s.indexInSource = 1;
  EXPECT_NE(Build(s), id) << "the identity feeds the hash";
}

// A boundary candidate that occurs in a child is passed over for the next one.
TEST(MimeMessageBuilder, BoundaryAvoidsChildContent) {
  PstEmlSource s;
  s.htmlBody = "<p>x</p>";
  s.plainBody = "first";
  const std::string first = Build(s);
  const std::size_t b = first.find("boundary=\"");
  const std::string boundary = first.substr(b + 10, first.find('"', b + 10) - b - 10);
  ASSERT_TRUE(boundary.starts_with("----=_FNRY_"));
  // Same hash (subject and identity unchanged), but the plain body now holds the boundary.
  s.plainBody = "first " + boundary;
  const std::string second = Build(s);
  EXPECT_THAT(second, Not(HasSubstr("boundary=\"" + boundary + "\"")));
  EXPECT_TRUE(Check({second})[0].defects.empty());
}

// Long and non-ASCII names survive the round trip through Python's parser.
TEST(MimeMessageBuilder, AttachmentNamesRoundTrip) {
  std::string longName;
  for (int i = 0; i < 120; ++i) longName += "名";
  longName += ".txt";
  const std::vector<std::string> names = {
      "plain.txt", "with \"quote\" and \\.txt", "Résumé.docx", longName, std::string(1100, 'a') + ".bin",
      "A rather long attachment name with many words in it, enough to fold the header line.pdf",
      "Two  blanks between words of a long name that folds exactly where the  run of blanks is.txt"};
  PstEmlSource s;
  s.plainBody = "see attached";
  for (const std::string& n : names) s.attachments.push_back(Attachment(n, "", "data of " + n));
  const std::string text = Build(s);
  const std::string header = text.substr(0, text.find("\r\n\r\n"));
  for (std::size_t p = 0, e; (e = text.find("\r\n", p)) != std::string::npos; p = e + 2) {
    EXPECT_LE(e - p, 998u);
  }
  const auto checked = Check({text});
  const CheckedMessage& m = checked[0];
  EXPECT_TRUE(m.defects.empty()) << ::testing::PrintToString(m.defects);
  EXPECT_TRUE(m.headerDefects.empty()) << ::testing::PrintToString(m.headerDefects);
  ASSERT_EQ(m.parts.size(), names.size() + 1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(m.parts[i + 1].filename, names[i]);
    EXPECT_EQ(m.parts[i + 1].payload, "data of " + names[i]);
  }
  EXPECT_EQ(m.parts[3].type, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
}

// A MIME tag from the archive that is not type/subtype, or a composite type, is not trusted.
TEST(MimeMessageBuilder, UnusableMimeTagsFallBack) {
  PstEmlSource s;
  s.plainBody = "x";
  s.attachments.push_back(Attachment("a.pdf", "jpg", "1"));
  s.attachments.push_back(Attachment("b.bin", "image/png; name=evil", "2"));
  s.attachments.push_back(Attachment("c.bin", "multipart/mixed", "3"));
  s.attachments.push_back(Attachment("d.bin", " image/gif ", "4"));
  const auto checked = Check({Build(s)});
  ASSERT_EQ(checked[0].parts.size(), 5u);
  EXPECT_TRUE(checked[0].defects.empty());
  EXPECT_EQ(checked[0].parts[1].type, "application/pdf");
  EXPECT_EQ(checked[0].parts[2].type, "application/octet-stream");
  EXPECT_EQ(checked[0].parts[3].type, "application/octet-stream");
  EXPECT_EQ(checked[0].parts[4].type, "image/gif");
  EXPECT_EQ(checked[0].parts[4].payload, "4");
}

// The streaming route: attachments read in pieces and the text handed on in pieces give
// the bytes of the whole build, however the pieces fall.

// Serves the attachments' bytes in pieces of a fixed size; a short one is zero-filled, as
// the archive's reader does.
class FakePieces final : public AttachmentPieces {
 public:
  FakePieces(std::vector<std::string> data, std::size_t pieceSize) : data_(std::move(data)), pieceSize_(pieceSize) {}
  bool Read(const ZelqAttachment& attachment, const AttachmentPieceSink& sink) override {
    const std::string& bytes = data_.at(static_cast<std::size_t>(attachment.index));
    std::string padded = bytes;
    padded.resize(static_cast<std::size_t>(attachment.size), '\0');
    for (std::size_t at = 0; at < padded.size(); at += pieceSize_) {
      const std::string_view piece = std::string_view(padded).substr(at, pieceSize_);
      served += piece.size();
      if (!sink(piece)) return false;
    }
    return true;
  }
  std::uint64_t served = 0;

 private:
  std::vector<std::string> data_;
  std::size_t pieceSize_;
};

// Collects the text; fails once `limit` bytes have come.
class StringSink final : public MimeSink {
 public:
  explicit StringSink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  bool Write(std::string_view bytes) override {
    ++writes;
    maxWrite = std::max(maxWrite, bytes.size());
    if (text.size() + bytes.size() > limit_) return false;
    text.append(bytes);
    return true;
  }
  std::string text;
  int writes = 0;
  std::size_t maxWrite = 0;

 private:
  std::size_t limit_;
};

// Both bodies, an inline picture, a large binary, a text message, a message that must go in
// base64, an unnamed attachment, and data that holds the boundary prefix.
PstEmlSource WholeSource() {
  PstEmlSource s = RichSource();
  s.plainBody += "\r\nFrom the start\r\n";
  s.htmlBody = "<p><img src=\"cid:pic\"></p>";
  s.attachments.clear();
  s.attachments.push_back(Attachment("pic.png", "image/png", Binary(70001), "<pic>"));
  s.attachments.push_back(Attachment("big.bin", "", Binary((1u << 20) + 7)));
  s.attachments.push_back(Attachment("note.eml", "message/rfc822", "Subject: x\r\n\r\nFrom here\nline"));
  s.attachments.push_back(Attachment("nul.eml", "message/rfc822", std::string("a\0b", 3)));
  s.attachments.push_back(Attachment("", "application/octet-stream", "----=_FNRY_0000\r\n" + Binary(5000)));
  s.attachments.push_back(Attachment("small.txt", "text/plain", "kept whole"));
  return s;
}

// The same source with every attachment but the last left in the "archive".
PstEmlSource StreamedSource(FakePieces& pieces) {
  PstEmlSource s = WholeSource();
  for (std::size_t i = 0; i + 1 < s.attachments.size(); ++i) {
    s.attachments[i].data.clear();
    s.attachments[i].streamed = 1;
    s.attachments[i].index = static_cast<int32_t>(i);
  }
  s.pieces = &pieces;
  return s;
}

std::vector<std::string> AttachmentData(const PstEmlSource& s) {
  std::vector<std::string> data;
  for (const ZelqAttachment& a : s.attachments) data.push_back(a.data);
  return data;
}

TEST(StreamMimeMessage, SameBytesAsTheWholeBuildForEveryPieceSize) {
  const PstEmlSource whole = WholeSource();
  for (const bool skip : {false, true}) {
    MimeBuildOptions options;
    options.addMozillaStatus = true;
    options.skipAttachments = skip;
    const std::string expected = Build(whole, options);
    // Pieces that end inside a base64 group, a line of 57 bytes, and a whole megabyte.
    for (const std::size_t pieceSize : {std::size_t(1), std::size_t(2), std::size_t(56), std::size_t(1000),
                                        std::size_t(65537), std::size_t(1) << 20}) {
      SCOPED_TRACE(std::string(skip ? "skip, " : "") + "pieces of " + std::to_string(pieceSize));
      FakePieces pieces(AttachmentData(whole), pieceSize);
      const PstEmlSource streamed = StreamedSource(pieces);
      StringSink sink;
      MimeBuildStats stats;
      std::string error;
      ASSERT_TRUE(StreamMimeMessage(streamed, options, sink, stats, error));
      EXPECT_EQ(error, "");
      EXPECT_TRUE(sink.text == expected);
      EXPECT_EQ(stats.bytes, expected.size());
      // The whole build of a streamed source reads the pieces too.
      EXPECT_TRUE(Build(streamed, options) == expected);
      // Handed on as it was made: never much more than one encoded piece at a time.
      EXPECT_LT(sink.maxWrite, (256u << 10) + 2 * pieceSize + 200000);
    }
  }
}

// A short read comes as zeros: the same text as the whole build of the zero-filled data.
TEST(StreamMimeMessage, ShortReadsAreZeroFilled) {
  PstEmlSource whole = WholeSource();
  std::vector<std::string> served = AttachmentData(whole);
  served[1].resize(1000);
  whole.attachments[1].data = served[1];
  whole.attachments[1].data.resize(whole.attachments[1].size, '\0');
  FakePieces pieces(served, 4096);
  const PstEmlSource streamed = StreamedSource(pieces);
  StringSink sink;
  MimeBuildStats stats;
  std::string error;
  ASSERT_TRUE(StreamMimeMessage(streamed, {}, sink, stats, error));
  EXPECT_TRUE(sink.text == Build(whole, {}));
}

// A sink that stops ends the build early: no further attachment data is read.
TEST(StreamMimeMessage, StoppedSinkEndsTheBuild) {
  const PstEmlSource whole = WholeSource();
  FakePieces pieces(AttachmentData(whole), 4096);
  const PstEmlSource streamed = StreamedSource(pieces);
  StringSink sink(300000);
  MimeBuildStats stats;
  std::string error;
  EXPECT_FALSE(StreamMimeMessage(streamed, {}, sink, stats, error));
  EXPECT_EQ(error, "the message could not be written");
  EXPECT_LT(pieces.served, 600000u);
}

TEST(AttachmentRoute, ChoiceTable) {
  constexpr std::uint64_t kMiB = 1u << 20;
  struct Case {
    std::uint64_t declared, streamFrom, held;
    AttachmentRoute route;
  };
  const Case cases[] = {
      {100, 0, 0, AttachmentRoute::kWhole},
      {kWholeAttachmentLimit - 1, 0, 0, AttachmentRoute::kWhole},
      {kWholeAttachmentLimit, 0, 0, AttachmentRoute::kTooLarge},
      {3ull << 30, 0, 0, AttachmentRoute::kTooLarge},
      {3ull << 30, kMiB, 0, AttachmentRoute::kPieces},
      {kMiB - 1, kMiB, 0, AttachmentRoute::kWhole},
      {kMiB, kMiB, 0, AttachmentRoute::kPieces},
      {kMiB / 2, kMiB, 8 * kMiB - kMiB / 2, AttachmentRoute::kWhole},
      {kMiB / 2, kMiB, 8 * kMiB, AttachmentRoute::kPieces},
      // A threshold above the whole-read limit still sends 2 GiB and more in pieces.
      {kWholeAttachmentLimit, 4ull << 30, 0, AttachmentRoute::kPieces},
      {1, 1, 0, AttachmentRoute::kPieces},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseAttachmentRoute(c.declared, c.streamFrom, c.held), c.route)
        << c.declared << " from " << c.streamFrom << " held " << c.held;
  }
}

}  // namespace
}  // namespace harrowin
