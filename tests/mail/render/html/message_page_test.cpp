// The message page: which body is shown and how, the header rows, the attachment block with
// and without staging, and the tolerant page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/render/attachments/attachment_link_table.h"
#include "mail/render/attachments/attachment_links.h"
#include "mail/render/html/message_page.h"
#include "mail/render/render_test_support.h"

namespace morrick {
namespace {

using namespace render_test;

const std::string kHead = "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n";

std::string Page(const std::string& text, const HtmlRenderOptions& options, const fs::path& folder) {
  EmlMessage message;
  message.Parse(text);
  HtmlPageFiles files;
  std::string error;
  EXPECT_TRUE(EmlToHtml(message, folder, files, error, options)) << error;
  return ReadFile(folder / "index.html");
}

bool Has(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

TEST(MessagePage, BodyChoiceAndOptions) {
  const std::string alt = "Content-Type: multipart/alternative; boundary=\"A\"\r\n\r\n--A\r\nContent-Type: text/plain\r\n\r\n"
                          "plain <text> & more\r\n--A\r\nContent-Type: text/html\r\n\r\n<p>html body</p>\r\n--A--\r\n";
  const std::string picture = "Content-Type: multipart/related; boundary=\"R\"\r\n\r\n--R\r\nContent-Type: text/html\r\n\r\n"
                              "<p>pic <img src=\"cid:p@x\" onclick=\"x()\"></p>\r\n--R\r\nContent-Type: image/png\r\n"
                              "Content-ID: <p@x>\r\n\r\nPNGDATA\r\n--R--\r\n";
  HtmlRenderOptions plain;
  HtmlRenderOptions noPictures(false);
  HtmlRenderOptions keep;
  keep.keepHtml = true;
  HtmlRenderOptions sanitized;
  sanitized.sanitize = true;
  const struct {
    const char* what;
    std::string body;
    const HtmlRenderOptions* options;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::size_t assets;
  } cases[] = {
      {"HTML wins over plain", alt, &plain, {"<div class=\"body\"><p>html body</p>"}, {"plain"}, 0},
      {"plain only: escaped in a preformatted block", "Content-Type: text/plain\r\n\r\nplain <text> & more\r\n", &plain,
       {"<pre style=\"white-space:pre-wrap;font-family:Segoe UI, sans-serif;\">plain &lt;text&gt; &amp; more"}, {}, 0},
      {"no text at all", "Content-Type: image/png\r\n\r\nPNG\r\n", &plain, {"<p><em>(No displayable body)</em></p>"}, {}, 1},
      {"the first HTML in depth-first order, not the one of an attached message",
       "Content-Type: multipart/mixed; boundary=\"M\"\r\n\r\n--M\r\nContent-Type: message/rfc822\r\n\r\n"
       "From: z@x\r\nContent-Type: text/html\r\n\r\n<p>inner</p>\r\n--M\r\nContent-Type: multipart/alternative; "
       "boundary=\"A\"\r\n\r\n--A\r\nContent-Type: text/plain\r\n\r\nfirst plain\r\n--A\r\nContent-Type: text/html\r\n\r\n"
       "<p>later html</p>\r\n--A--\r\n--M--\r\n", &plain, {"<p>later html</p>"}, {"inner", "first plain"}, 0},
      {"a declared charset becomes UTF-8", "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nGr\xFC\xDF" "e\r\n", &plain,
       {"Gr\xC3\xBC\xC3\x9F" "e"}, {}, 0},
      {"inline pictures on: the reference points at the asset", picture, &plain, {"src=\"assets/asset_1.png\""},
       {"cid:"}, 1},
      {"inline pictures off: no picture tag, no asset, the folder still made", picture, &noPictures, {"<p>pic </p>"},
       {"<img", "assets/"}, 0},
      {"keepHtml: the body byte for byte", picture, &keep, {"<p>pic <img src=\"cid:p@x\" onclick=\"x()\"></p>"}, {}, 0},
      {"sanitised: the handler goes, the picture keeps its asset", picture, &sanitized, {"assets/asset_1.png"},
       {"onclick"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    const std::string page = Page(kHead + c.body, *c.options, folder.path() / "job");
    for (const std::string& p : c.present) EXPECT_TRUE(Has(page, p)) << p << "\n" << page;
    for (const std::string& a : c.absent) EXPECT_FALSE(Has(page, a)) << a << "\n" << page;
    ASSERT_TRUE(fs::is_directory(folder.path() / "job/assets"));
    std::size_t assets = 0;
    for (const auto& entry : fs::directory_iterator(folder.path() / "job/assets")) assets += entry.is_regular_file();
    EXPECT_EQ(assets, c.assets);
  }
}

TEST(MessagePage, HeaderRows) {
  const struct {
    std::string headers;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      // No date, no Cc: no such rows; From, To and Subject always, empty or not.
      {"From: a@b\r\n", {">From</td>", ">To</td><td></td>", ">Subject</td><td></td>"}, {">Date<", ">Cc<"}},
      {"From: a@b\r\nCc: C <c@d>\r\nDate: Tue, 05 Mar 2024 14:03:07 +0100\r\n",
       {">Date</td><td>Tue, 05 Mar 2024 14:03:07 +0100<", ">Cc</td><td>C &lt;c@d&gt;<"}, {}},
      // A subject's markup characters are escaped in the title and in the row.
      {"From: a@b\r\nSubject: <b>\"x\" & y</b>\r\n",
       {"<title>&lt;b&gt;&quot;x&quot; &amp; y&lt;/b&gt;</title>", ">Subject</td><td>&lt;b&gt;&quot;x&quot; &amp; y&lt;/b&gt;<"},
       {"<b>"}},
  };
  for (const auto& c : cases) {
    ScratchFolder folder;
    const std::string page = Page(c.headers + "\r\nbody\r\n", HtmlRenderOptions(), folder.path());
    for (const std::string& p : c.present) EXPECT_TRUE(Has(page, p)) << p << "\n" << page;
    for (const std::string& a : c.absent) EXPECT_FALSE(Has(page, a)) << a << "\n" << page;
  }
}

// The staging callback of these tests: attachment 0 kept but not linked, the others dropped.
void KeepFirst(void*, const EmlMessage&, StagedAttachment* record) {
  record->status = record->attachmentIndex == 0 ? AttachmentFileState::Kept : AttachmentFileState::Dropped;
  record->linked = false;
}

TEST(MessagePage, AttachmentBlock) {
  ScratchFolder folder;
  const std::string two = MakeMessage("s", "body", {{"a.txt", "text/plain", "aaa"}, {"b.bin", "application/octet-stream", "bb"}});
  EXPECT_FALSE(Has(Page(MakeMessage("s", "body"), HtmlRenderOptions(), folder.path() / "0"), "Attachments:"));

  // List only (mode 2): names and sizes, no links, no records even with a table given.
  AttachmentLinkTable links;
  links.jobToken = std::string(32, 'a');
  HtmlRenderOptions listOnly;
  listOnly.attachmentContext = &links;
  listOnly.onAttachment = &KeepFirst;
  std::string page = Page(two, listOnly, folder.path() / "1");
  EXPECT_TRUE(Has(page, "a.txt <span style=\"color:#888;\">(3 B)</span>")) << page;
  EXPECT_TRUE(Has(page, "b.bin"));
  EXPECT_FALSE(Has(page, "<a href"));
  EXPECT_TRUE(links.staged.empty());

  // Embedding (mode 0): the kept one links to its placeholder and brings the note; the
  // dropped one has no link and the not-saved mark.
  HtmlRenderOptions embed = listOnly;
  embed.attachmentMode = 0;
  page = Page(two, embed, folder.path() / "2");
  ASSERT_EQ(links.staged.size(), 2u);
  EXPECT_TRUE(Has(page, "<a href=\"" + MakeAttachmentLinkUrl(links, 0, 0) + "\"")) << page;
  EXPECT_FALSE(Has(page, MakeAttachmentLinkUrl(links, 0, 1)));
  EXPECT_TRUE(Has(page, "b.bin <span style=\"color:#888;\">(2 B)</span> <span style=\"color:#a00;\">(could not be saved)</span>"));
  EXPECT_TRUE(Has(page, "The files are embedded in this PDF."));
}

TEST(MessagePage, TolerantPage) {
  ScratchFolder folder;
  const struct {
    std::string file;
    std::vector<std::string> present;
  } cases[] = {
      // No headers at all: an empty header table, and the note at the end.
      {"\r\n\r\njust a body\r\n", {"<table class=\"hdr\"></table>", "just a body"}},
      // Headers and no blank line: the headers shown, an empty preformatted body.
      {"From: a@b\r\nSubject: only headers", {">Subject</td><td>only headers<", "<pre"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path eml = folder.path() / ("t" + std::to_string(n++) + ".eml");
    WriteFile(eml, c.file);
    fs::create_directories(folder.path() / eml.stem());
    HtmlPageFiles files;
    std::string error;
    ASSERT_TRUE(EmlToHtmlTolerant(eml, folder.path() / eml.stem(), files, error, true)) << error;
    const std::string page = ReadFile(files.indexFile);
    for (const std::string& p : c.present) EXPECT_TRUE(Has(page, p)) << p << "\n" << page;
    EXPECT_TRUE(Has(page, "in a tolerant mode. Text and attachment names may be incomplete.</em></div></body></html>"));
  }
  HtmlPageFiles files;
  std::string error;
  EXPECT_FALSE(EmlToHtmlTolerant(folder.path() / "missing.eml", folder.path() / "m", files, error, false));
  EXPECT_EQ(error, "Cannot read EML file.");
}

}  // namespace
}  // namespace morrick
