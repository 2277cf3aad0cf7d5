// Inline assets: which parts become files, their names and numbers, the content-id map, the
// rewritten references and the stripped picture tags.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mail/render/html/inline_assets.h"
#include "mail/render/render_test_support.h"

namespace morrick {
namespace {

using namespace render_test;

struct TestPart {
  std::string headers;  // header lines, each ending in CR LF
  std::string body;
};

// One multipart/related message: an HTML body, then the parts in order.
std::string RelatedMessage(const std::vector<TestPart>& parts) {
  std::string text = "From: a@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/related; boundary=\"R\"\r\n\r\n--R\r\nContent-Type: text/html\r\n\r\n"
                     "<p><img src=\"cid:pic1\"></p>\r\n";
  for (const TestPart& p : parts) text += "--R\r\n" + p.headers + "\r\n" + p.body + "\r\n";
  return text + "--R--\r\n";
}

std::map<std::string, std::string> FilesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = ReadFile(entry.path());
  return files;
}

TEST(InlineAssets, WhichPartsBecomeFilesAndWhatTheMapHolds) {
  const std::string png = "\x89PNG\r\n\x1a\n-picture-";
  const std::string b64 = "Content-Transfer-Encoding: base64\r\n";
  const struct {
    const char* what;
    std::vector<TestPart> parts;
    std::string prefix;
    std::map<std::string, std::string> files;
    ContentIdMap cids;
  } cases[] = {
      {"an id in angle brackets, as mail programs write it without a domain",
       {{"Content-Type: image/png\r\nContent-ID: <pic1>\r\n" + b64, Base64(png)}}, "",
       {{"asset_1.png", png}}, {{"pic1", "assets/asset_1.png"}}},
      {"an id with a domain, inline disposition, the prefix of a combined page",
       {{"Content-Type: image/jpeg\r\nContent-Disposition: inline\r\nContent-ID: <p@x>\r\n", "jpegbytes"}}, "m3_",
       {{"m3_asset_1.jpg", "jpegbytes"}}, {{"p@x", "assets/m3_asset_1.jpg"}}},
      {"attachment disposition with an id is taken; without an id it is not",
       {{"Content-Type: image/gif\r\nContent-Disposition: attachment\r\nContent-ID: <g@x>\r\n", "gif"},
        {"Content-Type: image/gif\r\nContent-Disposition: attachment; filename=\"a.gif\"\r\n", "other"}}, "",
       {{"asset_1.gif", "gif"}}, {{"g@x", "assets/asset_1.gif"}}},
      {"neither disposition nor id: a file nothing points at",
       {{"Content-Type: image/webp\r\n", "webp"}}, "", {{"asset_1.webp", "webp"}}, {}},
      {"an inline application part and an unknown picture type get .bin",
       {{"Content-Type: application/pdf\r\nContent-Disposition: inline\r\n", "%PDF"},
        {"Content-Type: image/x-icon\r\nContent-ID: <i@x>\r\n", "ico"}}, "",
       {{"asset_1.bin", "%PDF"}, {"asset_2.bin", "ico"}}, {{"i@x", "assets/asset_2.bin"}}},
      {"the same id twice: two files, the map names the later",
       {{"Content-Type: image/png\r\nContent-ID: <d@x>\r\n", "first"},
        {"Content-Type: image/bmp\r\nContent-ID: <d@x>\r\n", "second"}}, "",
       {{"asset_1.png", "first"}, {"asset_2.bmp", "second"}}, {{"d@x", "assets/asset_2.bmp"}}},
      {"empty content uses no number",
       {{"Content-Type: image/png\r\nContent-ID: <e@x>\r\n", ""},
        {"Content-Type: image/png\r\nContent-ID: <f@x>\r\n", "f"}}, "",
       {{"asset_1.png", "f"}}, {{"f@x", "assets/asset_1.png"}}},
      {"text, audio and attached mail are no assets",
       {{"Content-Type: text/plain\r\nContent-ID: <t@x>\r\n", "text"},
        {"Content-Type: audio/mpeg\r\nContent-ID: <a@x>\r\n", "mp3"},
        {"Content-Type: message/rfc822\r\n", "From: z@x\r\n\r\nimage inside"}}, "", {}, {}},
      {"pictures inside nested multiparts are found in order",
       {{"Content-Type: multipart/alternative; boundary=\"N\"\r\n",
         "--N\r\nContent-Type: image/png\r\nContent-ID: <n1@x>\r\n\r\none\r\n--N\r\nContent-Type: image/png\r\n"
         "Content-ID: <n2@x>\r\n\r\ntwo\r\n--N--"},
        {"Content-Type: image/gif\r\nContent-ID: <n3@x>\r\n", "three"}}, "",
       {{"asset_1.png", "one"}, {"asset_2.png", "two"}, {"asset_3.gif", "three"}},
       {{"n1@x", "assets/asset_1.png"}, {"n2@x", "assets/asset_2.png"}, {"n3@x", "assets/asset_3.gif"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EmlMessage message;
    message.Parse(RelatedMessage(c.parts));
    ScratchFolder folder;
    ContentIdMap cids;
    int counter = 0;
    std::string error;
    std::uint64_t bytes = 0;
    WriteInlineAssets(message, message.Root(), folder.path(), cids, counter, error, c.prefix, bytes);
    EXPECT_EQ(error, "");
    EXPECT_EQ(FilesIn(folder.path()), c.files);
    EXPECT_EQ(cids, c.cids);
    std::uint64_t total = 0;
    for (const auto& [name, content] : c.files) total += content.size();
    EXPECT_EQ(bytes, total);
    EXPECT_EQ(counter, static_cast<int>(c.files.size()));
  }
}

// A folder that cannot take files: each picture still uses its number, the error is set,
// the walk goes on and nothing is mapped or counted.
TEST(InlineAssets, AFailedWriteIsReportedAndTheWalkGoesOn) {
  EmlMessage message;
  message.Parse(RelatedMessage({{"Content-Type: image/png\r\nContent-ID: <a@x>\r\n", "a"},
                                {"Content-Type: image/png\r\nContent-ID: <b@x>\r\n", "b"}}));
  ScratchFolder folder;
  ContentIdMap cids;
  int counter = 0;
  std::string error;
  std::uint64_t bytes = 0;
  WriteInlineAssets(message, message.Root(), folder.path() / "missing", cids, counter, error, "", bytes);
  EXPECT_EQ(error, "Cannot write inline asset.");
  EXPECT_EQ(counter, 2);
  EXPECT_TRUE(cids.empty());
  EXPECT_EQ(bytes, 0u);
}

TEST(InlineAssets, ReferencesAndPictureTags) {
  const ContentIdMap cids = {{"pic1", "assets/asset_1.png"}, {"b@x", "assets/m1_asset_2.gif"}};
  const struct {
    std::string html;
    std::string rewritten;
    std::string stripped;
  } cases[] = {
      {"<img src=\"cid:pic1\"><img src='cid:b@x'>", "<img src=\"assets/asset_1.png\"><img src='assets/m1_asset_2.gif'>", ""},
      // Capital letters are not rewritten; an unknown id stays.
      {"<IMG SRC=\"CID:pic1\">x<img src=cid:other>", "<IMG SRC=\"CID:pic1\">x<img src=cid:other>", "x"},
      // Every occurrence, also outside a tag; the search goes on after the inserted text.
      {"cid:pic1 and cid:pic1", "assets/asset_1.png and assets/asset_1.png", "cid:pic1 and cid:pic1"},
      // Tags whose name starts with img (any case) go, "<image>" does not; an unclosed one takes the rest.
      {"a<imgx src=x>b<ImG>c<image>d<img src=\"cid:pic1\"", "a<imgx src=x>b<ImG>c<image>d<img src=\"assets/asset_1.png\"",
       "abc<image>d"},
      {"<p>no pictures</p>", "<p>no pictures</p>", "<p>no pictures</p>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceCidReferences(c.html, cids), c.rewritten) << c.html;
    EXPECT_EQ(StripImgTags(c.html), c.stripped) << c.html;
  }
  for (const auto& [subtype, extension] : std::vector<std::pair<std::string, std::string>>{
           {"jpeg", ".jpg"}, {"jpg", ".jpg"}, {"png", ".png"}, {"gif", ".gif"}, {"webp", ".webp"},
           {"bmp", ".bmp"}, {"PNG", ".bin"}, {"svg+xml", ".bin"}, {"", ".bin"}}) {
    EXPECT_EQ(ImageExtensionForSubtype(subtype), extension) << subtype;
  }
}

// The in-memory listing: inline pictures with an id and content, named after their file name
// or their id.
TEST(InlineAssets, CollectInlinePartsListsPicturesWithAnId) {
  EmlMessage message;
  message.Parse(RelatedMessage({{"Content-Type: image/png; name=\"logo.png\"\r\nContent-ID: <logo@x>\r\n", "L"},
                                {"Content-Type: image/gif\r\nContent-ID: <a.b/c@x>\r\n", "G"},
                                {"Content-Type: application/octet-stream\r\nContent-ID: <bin>\r\n", "B"},
                                {"Content-Type: image/png\r\nContent-Disposition: attachment\r\nContent-ID: <att@x>\r\n", "A"},
                                {"Content-Type: image/png\r\n", "no id"},
                                {"Content-Type: image/png\r\nContent-ID: <empty@x>\r\n", ""}}));
  std::vector<InlinePart> list;
  CollectInlineParts(message, message.Root(), list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "logo.png");
  EXPECT_EQ(list[0].contentId, "logo@x");
  EXPECT_EQ(list[0].mimeType, "image/png");
  EXPECT_EQ(list[0].content, "L");
  EXPECT_EQ(list[1].name, "inline_a_b_c_x.gif");
  EXPECT_EQ(list[2].name, "inline_bin.bin");
  EXPECT_EQ(list[2].mimeType, "application/octet-stream");
}

}  // namespace
}  // namespace morrick
