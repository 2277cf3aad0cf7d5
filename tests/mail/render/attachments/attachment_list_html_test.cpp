// Tests of the attachment block HTML and display-name cleaning.
#include "mail/render/attachments/attachment_list_html.h"
#include "platform/html_escape.h"

#include <gtest/gtest.h>

namespace {

using namespace morrick;

// The whole block for a linked item with a size, a plain failed item and the PDF note.
TEST(AttachmentListHtml, BuildsTheBlock) {
  std::string html;
  OpenAttachmentList(html);
  AppendAttachmentItem(html, "a&b <c>.pdf", "1.0 KB", "./x_attachments/a%26b.pdf?q=1&r=\"2\"", false);
  AppendAttachmentItem(html, "", "", "", true);
  CloseAttachmentList(html, true);
  EXPECT_EQ(html,
            "<div class=\"att\" style=\"margin-top:24px;font-size:90%;color:#555;\"><strong>Attachments:</strong>"
            "<ul style=\"margin:4px 0 0 0;padding-left:20px;\">"
            "<li style=\"page-break-inside:avoid;\"><a href=\"./x_attachments/a%26b.pdf?q=1&amp;r=&quot;2&quot;\" "
            "style=\"display:inline-block;max-width:100%;word-wrap:break-word;color:#1a5fb4;text-decoration:underline;\">"
            "a&amp;b &lt;c&gt;.pdf</a> <span style=\"color:#888;\">(1.0 KB)</span></li>"
            "<li style=\"page-break-inside:avoid;\">attachment <span style=\"color:#a00;\">(could not be saved)</span></li>"
            "</ul><div style=\"margin-top:4px;font-size:90%;color:#888;page-break-inside:avoid;\">The files are embedded "
            "in this PDF. If clicking a name does nothing (web browsers), open the PDF in a desktop PDF reader and use "
            "its Attachments panel.</div></div>");
  std::string plain;
  CloseAttachmentList(plain, false);
  EXPECT_EQ(plain, "</ul></div>");
}

// Only the four characters are escaped; the apostrophe and other bytes stay.
TEST(AttachmentListHtml, EscapesFourCharacters) {
  std::string html = "x";
  platform::AppendHtmlEscaped(html, "\"&<>'\xC3\xA9", platform::HtmlQuoteRule::Double);
  EXPECT_EQ(html, "x&quot;&amp;&lt;&gt;'\xC3\xA9");
}

struct CleanCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(AttachmentListHtml, CleanDisplayName) {
  const CleanCase cases[] = {
      {"plain_unchanged", "report.pdf", "report.pdf"},
      {"only_override_and_bom", "\xE2\x80\xAE\xEF\xBB\xBF", ""},
      {"rtl_override_trick", "invoice\xE2\x80\xAE" "fdp.exe", "invoicefdp.exe"},
      {"controls_and_c1", "a\tb\x7F" "c\xC2\x85" "d", "abcd"},
      {"marks_and_isolates", "\xE2\x80\x8E" "a\xE2\x80\x8F" "b\xE2\x81\xA6" "c\xE2\x81\xA9", "abc"},
      {"keeps_other_format_chars", "a\xE2\x80\x8D" "b", "a\xE2\x80\x8D" "b"},
      {"invalid_utf8_unchanged", "bad\xFF\x01name", "bad\xFF\x01name"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanDisplayName(c.input), c.expected) << c.name;

  std::string html;
  AppendAttachmentItem(html, "\xE2\x80\xAE\xEF\xBB\xBF", "", "", false);
  EXPECT_EQ(html, "<li style=\"page-break-inside:avoid;\">attachment</li>");
}

TEST(AttachmentListHtml, InvisibleCharacterRanges) {
  for (char16_t u : {u'\0', char16_t(0x1F), char16_t(0x7F), char16_t(0x9F), char16_t(0x200E),
                     char16_t(0x200F), char16_t(0x202A), char16_t(0x202E), char16_t(0x2066),
                     char16_t(0x2069), char16_t(0xFEFF)}) {
    EXPECT_TRUE(IsInvisibleChar(u)) << int(u);
  }
  for (char16_t u : {u' ', u'a', char16_t(0xA0), char16_t(0x200D), char16_t(0x2029),
                     char16_t(0x202F), char16_t(0x2065), char16_t(0x206A), char16_t(0xFEFE)}) {
    EXPECT_FALSE(IsInvisibleChar(u)) << int(u);
  }
}

}  // namespace
