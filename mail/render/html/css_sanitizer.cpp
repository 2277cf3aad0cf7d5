// CSS neutralising of the HTML sanitiser.
#include "mail/render/html/css_sanitizer.h"

#include "mail/render/html/sanitizer_text.h"

namespace morrick::sanitizer {
namespace {

// Replaces each call of the function `lowerName` (blanks allowed before the parenthesis)
// through its first ")" by "none". Builds a new string, so a text of many calls costs one
// pass rather than one shift of the rest of the text per call.
std::string ReplaceCalls(std::string_view css, std::string_view lowerName) {
  std::string out;
  out.reserve(css.size());
  std::size_t from = 0;
  while (true) {
    const std::ptrdiff_t hit = FindNoCase(css, lowerName, from);
    if (hit < 0) break;
    const std::size_t start = static_cast<std::size_t>(hit);
    std::size_t i = start + lowerName.size();
    while (i < css.size() && IsHtmlWhitespace(css[i])) ++i;
    if (i < css.size() && css[i] == '(') {
      const std::size_t close = css.find(')', i + 1);
      out.append(css.substr(from, start - from));
      out += "none";
      from = close == std::string_view::npos ? css.size() : close + 1;
    } else {
      out.append(css.substr(from, start + lowerName.size() - from));
      from = start + lowerName.size();
    }
  }
  out.append(css.substr(from));
  return out;
}

std::string ReplaceAllNoCase(std::string_view text, std::string_view lowerWord,
                             std::string_view with) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (true) {
    const std::ptrdiff_t hit = FindNoCase(text, lowerWord, from);
    if (hit < 0) break;
    out.append(text.substr(from, static_cast<std::size_t>(hit) - from));
    out += with;
    from = static_cast<std::size_t>(hit) + lowerWord.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string SanitizeCss(std::string_view text) {
  std::string css = ReplaceCalls(text, "url");
  // image-set() takes plain strings as picture addresses, so it loads like url().
  css = ReplaceCalls(css, "image-set");
  // image() and src() take addresses too; engines that implement them would fetch.
  css = ReplaceCalls(css, "image");
  css = ReplaceCalls(css, "src");
  css = ReplaceAllNoCase(css, "expression", "blocked");
  css = ReplaceAllNoCase(css, "@import", "@blocked");
  css = ReplaceAllNoCase(css, "behavior", "blocked");
  css = ReplaceAllNoCase(css, "-moz-binding", "-blocked");
  css = ReplaceAllNoCase(css, "javascript:", "blocked:");
  return ReplaceAllNoCase(css, "vbscript:", "blocked:");
}

bool IsUnsafeCss(std::string_view text) {
  return MatchFormContains(text, {"url(", "image-set(", "image(", "src(", "expression(", "@import", "behavior",
                                  "-moz-binding", "javascript:", "vbscript:"});
}

std::string NeutraliseMarkupInCss(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  for (std::size_t i = 0; i < css.size(); ++i) {
    if (css[i] != '<') {
      out += css[i];
    } else if (css.substr(i, 4) == "<!--") {
      out += ' ';  // a blank, so the text around it cannot join into a new word
      i += 3;
    } else {
      out += "\\3c ";
    }
  }
  return out;
}

}  // namespace morrick::sanitizer
