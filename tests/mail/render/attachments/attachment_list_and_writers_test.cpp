// The attachment list of a parsed message and the two attachment body writers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "mail/render/attachments/attachment_body_writers.h"
#include "mail/render/attachments/attachment_list.h"
#include "mail/render/mime/eml_loading.h"
#include "mail/render/mime/transfer_decoding.h"
#include "testing/read_file.h"
#include "testing/temp_folder.h"

namespace morrick {
namespace {

std::string Message(const std::string& parts) {
  return "From: a@b\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n" + parts + "--B--\r\n";
}

const std::string kThree = Message(
    "--B\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
    "--B\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"one.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nYWJj\r\n"
    "--B\r\nContent-Type: image/png\r\nContent-Disposition: attachment\r\nContent-ID: <Img001@x>\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nYWJjZA==\r\n"
    "--B\r\nContent-Type: Image/PNG\r\nContent-Disposition: attachment\r\nContent-Transfer-Encoding: quoted-printable"
    "\r\n\r\nq=3Dp\r\n");

TEST(AttachmentList, NamesTypesSizesAndCidReferences) {
  EmlMessage message;
  std::string error;
  ASSERT_TRUE(ParseEml(kThree, message, error)) << error;
  std::vector<AttachmentDescriptor> list;
  ListAttachments(message, &kThree, "", list, false);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "one.pdf");
  EXPECT_EQ(list[0].size, 3);
  EXPECT_TRUE(list[0].sizeExact);
  EXPECT_EQ(list[1].name, "attachment_2.png");
  EXPECT_TRUE(list[1].nameMadeUp);
  EXPECT_EQ(list[1].size, 4);
  EXPECT_EQ(list[2].name, "attachment_3.png");  // the walk lowers the type; Image/PNG itself gives .bin
  EXPECT_EQ(ExtensionForMimeType("Image/PNG"), ".bin");
  EXPECT_EQ(list[2].size, 5);
  EXPECT_FALSE(list[2].sizeExact);
  // Referenced as src="CID:img001": left out; cid:img001x is no reference.
  ListAttachments(message, &kThree, "<img src=\"CID:img001@X\">", list, false);
  EXPECT_EQ(list.size(), 2u);
  ListAttachments(message, &kThree, "<img src=\"cid:img001@xy\">", list, false);
  EXPECT_EQ(list.size(), 3u);
  // Without the raw text: sizes from the parser, exact, names made up with ".bin".
  ListAttachments(message, nullptr, "", list, false);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].name, "attachment_2.bin");
  EXPECT_EQ(list[2].size, 3);
  EXPECT_TRUE(list[2].sizeExact);
  // From the raw walk: numbering counts listed parts.
  ListAttachments(message, &kThree, "cid:img001@x;", list, true);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[1].fromRawPart);
  EXPECT_EQ(list[1].name, "attachment_2.png");
  EXPECT_EQ(list[1].index, 2);
  std::string name;
  std::int64_t size = 0;
  EXPECT_FALSE(MeasureAttachment(message, 3, name, size));
  EXPECT_TRUE(BodyReferencesCid("x cid:a", "A"));
  EXPECT_FALSE(BodyReferencesCid("", "a"));
  EXPECT_TRUE(BodyReferencesCidAnyCase("CID:A)", "a"));
  EXPECT_EQ(ExtensionForMimeType("message/rfc822"), ".eml");
}

struct WriterFixture {
  fnrytest::TempFolder folder{"fnry-writers"};
  EmlMessage message;
  std::string raw;
  std::vector<RawPartSpan> spans;
  void Load(const std::string& text) {
    raw = text;
    std::string error;
    ASSERT_TRUE(ParseEml(raw, message, error)) << error;
    ListRawAttachmentParts(raw, spans);
  }
};

TEST(AttachmentWriters, RawCopyWhenTheParserAgrees) {
  WriterFixture f;
  f.Load(Message(
      "--B\r\nContent-Disposition: attachment; filename=\"t.txt\"\r\n\r\nline one\r\nline two\r\n\r\n\r\n"
      "--B\r\nContent-Disposition: attachment; filename=\"b.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n"));
  std::string name;
  AttachmentWriteStats stats;
  ASSERT_TRUE(WriteAttachmentFromMessage(f.message, 0, f.raw, f.spans, true, f.folder / "t", name, stats));
  EXPECT_EQ(name, "t.txt");
  EXPECT_TRUE(stats.rawCopy);
  EXPECT_EQ(fnrytest::ReadFile(f.folder / "t"), "line one\r\nline two\r\n\r\n");  // CR LF and trailing breaks kept
  EXPECT_EQ(stats.written, 22u);
  ASSERT_TRUE(WriteAttachmentFromMessage(f.message, 1, f.raw, f.spans, true, f.folder / "b", name, stats));
  EXPECT_FALSE(stats.rawCopy);
  EXPECT_EQ(stats.written, 3u);
  EXPECT_EQ(fnrytest::ReadFile(f.folder / "b"), "abc");
  // Out of range: the parser's text, and no file on the raw-copy road.
  const std::vector<RawPartSpan> moreSpans(6, f.spans[0]);  // the raw text lists more than the parser
  EXPECT_FALSE(WriteAttachmentFromMessage(f.message, 5, f.raw, moreSpans, true, f.folder / "none", name, stats));
  EXPECT_TRUE(stats.failed);
  EXPECT_EQ(stats.error, "Bad attachment index.");
  EXPECT_FALSE(std::filesystem::exists(f.folder / "none"));
  // The decoded road creates an empty file.
  EXPECT_FALSE(WriteAttachmentFromMessage(f.message, 5, f.raw, {}, true, f.folder / "empty", name, stats));
  EXPECT_TRUE(std::filesystem::exists(f.folder / "empty"));
}

TEST(RawCompareBuf, LineBreaksMatchAnyForm) {
  const struct {
    std::string expected;
    std::string given;
    bool mismatch;
  } cases[] = {
      {"a\r\nb", "a\nb", false}, {"a\nb", "a\r\nb", false}, {"a\rb", "a\nb", false}, {"ab", "a\nb", true},
      {"a\r\nb", "ab", true},    {"ab", "abc", true},       {"a\n", "a\n\n\n", false},
  };
  for (const auto& c : cases) {
    RawCompareBuf buf(c.expected);
    std::ostream out(&buf);
    out << c.given;
    out.flush();
    EXPECT_EQ(buf.mismatch(), c.mismatch) << c.expected;
    EXPECT_EQ(buf.total(), c.given.size());
  }
}

TEST(AttachmentWriters, RawLeafPartsDecodeInPieces) {
  const fnrytest::TempFolder folder("fnry-raw-leaf");
  // 9 MiB of quoted-printable: three pieces, escapes cut across their edges.
  std::string qp;
  std::string expected;
  while (qp.size() < 9u * 1024 * 1024 + 7) {
    qp += "ab=3D=\r\n";
    expected += "ab=";
  }
  RawLeafPart part;
  part.bodyOffset = 0;
  part.bodyLength = qp.size();
  part.encoding = TransferEncodingKind::kQuotedPrintable;
  AttachmentWriteStats stats;
  ASSERT_TRUE(WriteRawLeafPart(qp, part, folder / "qp", stats));
  EXPECT_TRUE(fnrytest::ReadFile(folder / "qp") == expected);
  EXPECT_EQ(stats.written, expected.size());
  part.encoding = TransferEncodingKind::kIdentity;
  part.bodyLength = 0;
  ASSERT_TRUE(WriteRawLeafPart(qp, part, folder / "empty", stats));
  EXPECT_EQ(stats.written, 0u);
  EXPECT_TRUE(stats.rawCopy);
  part.bodyOffset = qp.size();
  part.bodyLength = 1;
  EXPECT_FALSE(WriteRawLeafPart(qp, part, folder / "x", stats));
  EXPECT_EQ(stats.error, "attachment body outside the message text");
  part.bodyOffset = 0;
  part.encoding = TransferEncodingKind::kOther;
  EXPECT_FALSE(WriteRawLeafPart(qp, part, folder / "x", stats));
  EXPECT_EQ(stats.error, "unsupported Content-Transfer-Encoding");
}

TEST(AttachmentWriters, AFullDiskSetsWriteFailed) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  WriterFixture f;
  const std::string big = Base64Encode(std::string(200000, 'x'));
  f.Load(Message("--B\r\nContent-Disposition: attachment; filename=\"t.txt\"\r\n\r\ntext\r\n"
                 "--B\r\nContent-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n" + big + "\r\n"));
  std::string name;
  AttachmentWriteStats stats;
  EXPECT_FALSE(WriteAttachmentFromMessage(f.message, 0, f.raw, f.spans, true, "/dev/full", name, stats));
  EXPECT_TRUE(stats.writeFailed);
  EXPECT_FALSE(WriteAttachmentFromMessage(f.message, 1, f.raw, f.spans, true, "/dev/full", name, stats));
  EXPECT_TRUE(stats.writeFailed);
  std::vector<RawLeafPart> leaves;
  WalkRawMimeParts(f.raw, leaves);
  ASSERT_EQ(leaves.size(), 2u);
  for (const RawLeafPart& leaf : leaves) {
    EXPECT_FALSE(WriteRawLeafPart(f.raw, leaf, "/dev/full", stats));
    EXPECT_TRUE(stats.writeFailed);
  }
  EXPECT_FALSE(WriteAttachmentFromMessage(f.message, 0, f.raw, f.spans, true, f.folder / "no/such/dir", name, stats));
  EXPECT_TRUE(stats.writeFailed);
}

TEST(AttachmentWriters, ReplaceFileMovesOrDropsTheSource) {
  const fnrytest::TempFolder folder("fnry-replace");
  const auto source = folder.Write("s", "new");
  const auto target = folder.Write("t", "old");
  EXPECT_TRUE(ReplaceFile(source, target));
  EXPECT_EQ(fnrytest::ReadFile(target), "new");
  const auto again = folder.Write("s2", "x");
  EXPECT_FALSE(ReplaceFile(again, folder / "missing-dir/t"));
  EXPECT_FALSE(std::filesystem::exists(again));
}

}  // namespace
}  // namespace morrick
