// Plain-text export of HTML: exactly which tags give line feeds, and the file errors.
#include "mail/render/html_to_text.h"

#include <gtest/gtest.h>

#include "mail/render/file_utils.h"
#include "platform/file_read.h"
#include "testing/temp_folder.h"

namespace {

TEST(HtmlToText, DropsTagsAndBreaksOnlyForBrAndP) {
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"a<br>b<p>c</p>d&amp;e", "a\nb\nc" "d&amp;e"},
      {"x<BR>y<P>z", "x\ny\nz"},
      {"x<br/>y<Br>z<br >w", "xyzw"},  // only the four exact spellings
      {"<b>bold</b> <i>it</i>", "bold it"},
      {"tail<br>", "tail"},             // a final tag with nothing after it gives nothing
      {"tail<p>", "tail"},
      {"a > b < c", "a  b "},           // a bare "<" opens a tag up to the next ">"
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(morrick::HtmlToPlainText(c.html), c.text) << c.html;
}

TEST(HtmlToText, WritesTextFileOrExplains) {
  fnrytest::TempFolder folder;
  const auto html = folder.Write("in.html", "<p>Gr\xC3\xBC\xC3\x9F" "e\r\n<br>x");
  std::string error = "stale";
  ASSERT_TRUE(morrick::HtmlFileToText(html, folder / "out.txt", error));
  EXPECT_EQ(error, "");
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile(folder / "out.txt", morrick::kMaxPageFileBytes, text),
            platform::FileReadStatus::kOk);
  EXPECT_EQ(text, "\nGr\xC3\xBC\xC3\x9F" "e\r\n\nx");

  EXPECT_FALSE(morrick::HtmlFileToText(folder / "missing.html", folder / "x.txt", error));
  EXPECT_EQ(error, "Cannot read HTML for text export.");
  EXPECT_FALSE(morrick::HtmlFileToText(html, folder / "no-folder" / "x.txt", error));
  EXPECT_EQ(error, "Cannot write text file.");
}

}  // namespace
