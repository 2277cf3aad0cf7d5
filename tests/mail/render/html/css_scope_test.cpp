// Scoping of mail style sheets to the element that holds the mail, and the picture-loading
// CSS functions that the sanitiser neutralises.
#include "mail/render/html/css_scope.h"

#include <gtest/gtest.h>

#include "mail/render/html/css_sanitizer.h"
#include "mail/render/html/html_sanitizer.h"

namespace {

using morrick::sanitizer::ScopeCss;
using morrick::sanitizer::ScopeSelector;

TEST(CssScope, Selectors) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"body", "m"},
      {"HTML", "m"},
      {":root", "m"},
      {"html body", "m"},
      {"body.x#y", "m"},
      {"body > table td", "m table td"},
      {"html>body>div", "m div"},
      {"div p", "m div p"},
      {"*", "m *"},
      {".a:hover", "m .a:hover"},
      {"bodyguard", "m bodyguard"},   // only the names html and body count
      {"a[title=\"body x\"]", "m a[title=\"body x\"]"},
      {"body + div", ""},             // the scope's siblings are outside it
      {"~ p", ""},
      {"> p", "m> p"},
      {"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ScopeSelector(c.in, "m"), c.out) << c.in;
}

TEST(CssScope, StyleSheets) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"body{margin:0;background:#eef2f7}", "m{margin:0;background:#eef2f7}"},
      {"h1, body p {color:red}", "m h1,m p{color:red}"},
      {"/* c */ p{a:b} /* d */", "m p{a:b}"},
      {"@media screen{body{x:y} p{z:w}}", "@media screen{m{x:y}m p{z:w}}"},
      {"@font-face{font-family:F}", "@font-face{font-family:F}"},
      {"@keyframes k{from{a:b}to{a:c}}", "@keyframes k{from{a:b}to{a:c}}"},
      {"@scope (body){p{x:y}} p{a:b}", "m p{a:b}"},  // unknown block rules go
      {"@charset \"utf-8\"; p{a:b}", "@charset \"utf-8\";m p{a:b}"},
      {"<!-- p{a:b} -->", "m p{a:b}"},
      {"p{content:\"}\"} q{a:b}", "m p{content:\"}\"}m q{a:b}"},
      {"body + div{a:b}", ""},
      {"p{a:b", "m p{a:b}"},
      {"p", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ScopeCss(c.in, "m"), c.out) << c.in;
}

TEST(CssScope, SanitiserScopesStyleElementsAndDropsTheScopeTags) {
  EXPECT_EQ(morrick::SanitizeMailHtmlScoped("<style>body{x:y}</style></m><m>a</m>", "m"),
            "<style>m{x:y}</style>a");
  // Without a scope the style sheet stays as it was.
  EXPECT_EQ(morrick::SanitizeMailHtml("<style>body{x:y}</style>"), "<style>body{x:y}</style>");
}

// image() and src() take addresses like url(): neutralised in style sheets, style
// attributes and SVG presentation attributes.
TEST(CssScope, ImageAndSrcFunctionsAreNeutralised) {
  using morrick::sanitizer::IsUnsafeCss;
  using morrick::sanitizer::SanitizeCss;
  EXPECT_EQ(SanitizeCss("background:image(\"https://x/a.png\")"), "background:none");
  EXPECT_EQ(SanitizeCss("background:IMAGE (ltr 'https://x/a.png', red)"), "background:none");
  EXPECT_EQ(SanitizeCss("background:src(\"https://x/a.png\")"), "background:none");
  EXPECT_EQ(SanitizeCss("a:image-set(\"x\" 1x);b:-webkit-image-set(\"y\" 1x)"), "a:none;b:-webkit-none");
  EXPECT_EQ(SanitizeCss("background-image:none;srcx:1"), "background-image:none;srcx:1");
  EXPECT_TRUE(IsUnsafeCss("a:im\\61ge(x)"));
  EXPECT_TRUE(IsUnsafeCss("a:s/**/rc(x)"));
  const std::string out = morrick::SanitizeMailHtml(
      "<p style=\"background:image('https://x/a')\">a</p>"
      "<style>p{background:src('https://x/b')}</style>"
      "<svg><rect fill=\"image(https://x/c)\"/></svg>");
  EXPECT_EQ(out.find("https://"), std::string::npos) << out;
}

}  // namespace
