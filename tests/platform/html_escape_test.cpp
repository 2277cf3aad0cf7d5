// One HTML escaper, three quote rules, side by side.
#include "platform/html_escape.h"

#include <gtest/gtest.h>

namespace {

using platform::HtmlQuoteRule;

// Every rule turns & < > into references and leaves other bytes (UTF-8 too) alone; they differ
// only in the quote marks.
TEST(HtmlEscape, EachQuoteRule) {
  struct Case {
    const char* in;
    const char* none;
    const char* dbl;
    const char* both;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"plain \xC3\xA9", "plain \xC3\xA9", "plain \xC3\xA9", "plain \xC3\xA9"},
      {"a&b<c>d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d"},
      {"\"q\"", "\"q\"", "&quot;q&quot;", "&quot;q&quot;"},
      {"it's", "it's", "it's", "it&#39;s"},
      {"&amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;"},
      {"<a href=\"x\">&'</a>", "&lt;a href=\"x\"&gt;&amp;'&lt;/a&gt;",
       "&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;",
       "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::HtmlEscape(c.in, HtmlQuoteRule::None), c.none) << c.in;
    EXPECT_EQ(platform::HtmlEscape(c.in, HtmlQuoteRule::Double), c.dbl) << c.in;
    EXPECT_EQ(platform::HtmlEscape(c.in, HtmlQuoteRule::DoubleAndSingle), c.both) << c.in;
    std::string appended = "x";
    platform::AppendHtmlEscaped(appended, c.in, HtmlQuoteRule::Double);
    EXPECT_EQ(appended, std::string("x") + c.dbl) << c.in;
  }
}

}  // namespace
