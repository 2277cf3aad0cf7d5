// The preview page's text functions: document detection, escaping, insertion points, cid
// references, header lines and the page around the body.
#include "mail/reader/preview_page.h"
#include "platform/html_escape.h"

#include <gtest/gtest.h>

namespace {

using harrowin::PstMessageInfo;

// The FILETIME of 2024-01-02 03:04:05 UTC.
constexpr uint64_t kJan2 = 133486382450000000ULL;

TEST(PreviewPage, IsHtmlDocument) {
  const std::string comment = "<!-- " + std::string(60, 'x') + " --><html><body>x</body></html>";
  const struct {
    std::string body;
    bool expected;
  } cases[] = {
      {"<html>", true},
      {"  <HTML lang=en>", true},
      {"<htm", false},                      // under 5 bytes
      {"<!DOCTYPE html><p>x</p>", true},
      {"<!doctyp", false},                  // 8 bytes
      {"<p>no document</p>", false},
      {comment, false},                     // "<html" after byte 64
      {std::string(59, ' ') + "<html", true},  // ends exactly at byte 64
      {std::string(60, ' ') + "<html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(harrowin::IsHtmlDocument(c.body), c.expected) << c.body;
}

TEST(PreviewPage, HtmlEscape) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"a&b", "a&amp;b"},
      {"<b>\"x\"</b>", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;"},
      {"it's", "it's"},  // the apostrophe stays
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::HtmlEscape(c.in, platform::HtmlQuoteRule::Double), c.out) << c.in;
  }
}

TEST(PreviewPage, InsertHeaderIntoDocument) {
  const struct {
    const char* document;
    const char* expected;
  } cases[] = {
      {"<html><body>x</body></html>", "<html><body>HDRx</body></html>"},
      {"<HTML><BODY class=\"a\">x</BODY>", "<HTML><BODY class=\"a\">HDRx</BODY>"},
      {"<p>no body</p>", "HDR<p>no body</p>"},
      {"<body", "HDR<body"},  // no ">" after it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harrowin::InsertHeaderIntoDocument(c.document, "HDR"), c.expected) << c.document;
  }
}

TEST(PreviewPage, InsertAttachmentsBlock) {
  const struct {
    const char* page;
    const char* expected;
  } cases[] = {
      {"<body>x</body></html>", "<body>xBLK</body></html>"},
      {"<body>x</BODY >", "<body>xBLK</BODY >"},
      {"<p>x</p>", "<p>x</p>BLK"},
  };
  for (const auto& c : cases) EXPECT_EQ(harrowin::InsertAttachmentsBlock(c.page, "BLK"), c.expected);
}

TEST(PreviewPage, HtmlReferencesCid) {
  const struct {
    const char* body;
    const char* id;
    bool expected;
  } cases[] = {
      {"<img src=\"cid:pic1\">", "pic1", true},     // followed by a quote
      {"<img src=\"cid:PIC1\">", "pic1", false},    // the body is already lower-cased
      {"<img src=\"cid:pic1\">", "PIC1", true},     // the id is lower-cased
      {"<img src=\"cid:pic12\">", "pic1", false},   // followed by a letter
      {"cid:pic1x cid:pic1)", "pic1", true},        // the second occurrence qualifies
      {"see cid:pic1", "pic1", true},               // at the end
      {"cid:pic1 ", "pic1", true},
      {"url(cid:pic1)", "pic1", true},
      {"cid:pic1&amp;", "pic1", true},
      {"", "pic1", false},
      {"cid:", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harrowin::HtmlReferencesCid(c.body, c.id), c.expected) << c.body << " / " << c.id;
  }
}

std::string HeaderLines(const PstMessageInfo& m) {
  std::string html = harrowin::BuildHeaderHtml(m);
  // The lines between the opening div and the rule.
  const std::size_t start = html.find("\">") + 2;
  return html.substr(start, html.find("<hr/>") - start);
}

TEST(PreviewPage, HeaderLines) {
  PstMessageInfo full;
  full.senderName = "Ann & Co";
  full.senderAddress = "ann@example.org";
  full.displayTo = "Bob <bob@example.org>";
  full.subject = "Re: \"x\"";
  full.date = kJan2;
  PstMessageInfo addressOnly;
  addressOnly.senderAddress = "ann@example.org";
  PstMessageInfo nameOnly;
  nameOnly.senderName = "Ann";
  const struct {
    const char* name;
    PstMessageInfo message;
    std::string expected;
  } cases[] = {
      {"full", full,
       "<div><b>From:</b> Ann &amp; Co &lt;ann@example.org&gt;</div>"
       "<div><b>Date:</b> Tue, 02 Jan 2024 03:04:05 +0000</div>"
       "<div><b>To:</b> Bob &lt;bob@example.org&gt;</div>"
       "<div><b>Subject:</b> Re: &quot;x&quot;</div>"},
      {"address_only_date_0", addressOnly, "<div><b>From:</b>  &lt;ann@example.org&gt;</div>"},
      {"name_only", nameOnly, "<div><b>From:</b> Ann</div>"},
      {"empty", PstMessageInfo{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HeaderLines(c.message), c.expected) << c.name;
  EXPECT_TRUE(harrowin::BuildHeaderHtml(full).ends_with("<hr/></div>"));
}

struct PageCase {
  const char* name;
  std::string body;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// What the page holds around each kind of body.
TEST(PreviewPage, BodyForms) {
  PstMessageInfo m;
  m.subject = "S<1>";
  const PageCase cases[] = {
      {"plain_without_brackets", "a & b\nline 2",
       {"<pre style=\"white-space:pre-wrap;font-family:Segoe UI,Arial,sans-serif;\">a &amp; b\nline 2</pre>"},
       {"<fnry-mail"}},
      // A quoted address makes it a fragment: it goes through the sanitiser.
      {"plain_with_brackets", "Write to <ann@example.org> now",
       {"<fnry-mail", "Write to "},
       {"<pre", "ann@example.org"}},
      {"late_html_is_fragment", "<!-- " + std::string(70, 'c') + " --><html><body><b>x</b><script>1</script></body></html>",
       {"<b>x</b>"},
       {"<script", std::string(70, 'c')}},
      {"document_with_script_and_codepage",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
       "<script>alert(1)</script></head><body onload=\"x()\">Caf\xC3\xA9</body></html>",
       {"<meta charset=\"utf-8\">", "Caf\xC3\xA9"},
       {"windows-1252", "<script", "onload", "alert"}},
      {"scope_element_cannot_be_closed", "<p>a</p></fnry-mail><div style=\"position:fixed\">b</div>",
       {"<div style=\"position:fixed\">b</div></fnry-mail></body>"},
       {"</fnry-mail><div"}},
  };
  for (const auto& c : cases) {
    const std::string page = harrowin::BuildMessageHtml(m, c.body);
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>S&lt;1&gt;</title></head><body><div"))
        << c.name;
    EXPECT_TRUE(page.ends_with("</body></html>")) << c.name;
    for (const auto& s : c.present) EXPECT_NE(page.find(s), std::string::npos) << c.name << " lacks " << s << ": " << page;
    for (const auto& s : c.absent) EXPECT_EQ(page.find(s), std::string::npos) << c.name << " keeps " << s << ": " << page;
  }
}

// The mail's rules for html and body reach its own element, never the header block.
TEST(PreviewPage, MailStylesStayInsideTheMail) {
  const std::string page = harrowin::BuildMessageHtml(
      PstMessageInfo{}, "<style>body{margin:0;background:#eef2f7} div,b{color:red}</style><p>x</p>");
  EXPECT_NE(page.find("<style>fnry-mail{margin:0;background:#eef2f7}fnry-mail div,fnry-mail b{color:red}</style>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("body{"), std::string::npos);
}

}  // namespace
