// Selector scoping of mail style sheets.
#include "mail/render/html/css_scope.h"

#include <vector>

#include "mail/render/html/sanitizer_text.h"

namespace morrick::sanitizer {
namespace {

constexpr std::string_view kGroupingRules[] = {"media", "supports", "document", "-moz-document",
                                               "layer", "container"};
constexpr std::string_view kKeptBlockRules[] = {
    "font-face", "keyframes", "-webkit-keyframes", "-moz-keyframes", "page",
    "counter-style", "font-feature-values", "property"};

bool IsCombinator(char c) { return c == '>' || c == '+' || c == '~'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsHtmlWhitespace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsHtmlWhitespace(s.back())) s.remove_suffix(1);
  return s;
}

// Index after a comment, string or escape starting at `i`, or `i` when none starts there.
std::size_t SkipOpaque(std::string_view css, std::size_t i) {
  if (css.substr(i, 2) == "/*") {
    const std::size_t end = css.find("*/", i + 2);
    return end == std::string_view::npos ? css.size() : end + 2;
  }
  if (css[i] == '\\') return std::min(css.size(), i + 2);
  if (css[i] == '"' || css[i] == '\'') {
    std::size_t j = i + 1;
    while (j < css.size() && css[j] != css[i]) j += css[j] == '\\' ? 2 : 1;
    return std::min(css.size(), j + 1);
  }
  return i;
}

// First index at or after `from` of a byte of `stops` at nesting depth 0 (parentheses and
// brackets), outside strings and comments; npos when none.
std::size_t FindTopLevel(std::string_view css, std::size_t from, std::string_view stops) {
  int depth = 0;
  std::size_t i = from;
  while (i < css.size()) {
    const std::size_t skipped = SkipOpaque(css, i);
    if (skipped != i) {
      i = skipped;
      continue;
    }
    const char c = css[i];
    if (depth == 0 && stops.find(c) != std::string_view::npos) return i;
    if (c == '(' || c == '[') ++depth;
    if ((c == ')' || c == ']') && depth > 0) --depth;
    ++i;
  }
  return std::string_view::npos;
}

// Index of the "}" that closes the block whose "{" is at `open`; npos when unclosed.
std::size_t MatchingBrace(std::string_view css, std::size_t open) {
  int depth = 0;
  std::size_t i = open;
  while (i < css.size()) {
    const std::size_t skipped = SkipOpaque(css, i);
    if (skipped != i) {
      i = skipped;
      continue;
    }
    if (css[i] == '{') ++depth;
    if (css[i] == '}' && --depth == 0) return i;
    ++i;
  }
  return std::string_view::npos;
}

// Splits at top-level separators: whitespace or a combinator ends a compound.
std::size_t CompoundEnd(std::string_view s, std::size_t from) {
  const std::size_t end = FindTopLevel(s, from, " \t\n\r\f>+~");
  return end == std::string_view::npos ? s.size() : end;
}

bool IsDocumentCompound(std::string_view compound) {
  const std::string lower = ToLowerAscii(compound);
  if (lower.starts_with(":root")) return true;
  std::size_t n = 0;
  while (n < lower.size() && (IsNameChar(lower[n]) && lower[n] != ':' && lower[n] != '.')) ++n;
  const std::string_view name(lower.data(), n);
  return name == "html" || name == "body";
}

}  // namespace

std::string ScopeSelector(std::string_view selector, std::string_view scope) {
  std::string_view rest = Trim(selector);
  if (rest.empty()) return {};
  while (!rest.empty()) {
    const std::size_t end = CompoundEnd(rest, 0);
    if (end == 0 || !IsDocumentCompound(rest.substr(0, end))) break;
    rest = rest.substr(end);
    while (!rest.empty() && (IsHtmlWhitespace(rest.front()) || IsCombinator(rest.front()))) {
      // A sibling of html or body matches nothing in the mail.
      if (rest.front() == '+' || rest.front() == '~') return {};
      rest.remove_prefix(1);
    }
  }
  if (rest.empty()) return std::string(scope);
  // The scope's own siblings lie outside it.
  if (rest.front() == '+' || rest.front() == '~') return {};
  std::string out(scope);
  if (rest.front() != '>') out += ' ';
  out += rest;
  return out;
}

std::string ScopeCss(std::string_view css, std::string_view scope) {
  std::string out;
  out.reserve(css.size() + css.size() / 4);
  std::size_t i = 0;
  while (i < css.size()) {
    if (IsHtmlWhitespace(css[i])) {
      ++i;
      continue;
    }
    if (css.substr(i, 2) == "/*") {
      i = SkipOpaque(css, i);
      continue;
    }
    if (css.substr(i, 4) == "<!--" || css.substr(i, 3) == "-->") {
      i += css[i] == '<' ? 4 : 3;
      continue;
    }
    const std::size_t stop = FindTopLevel(css, i, "{;}");
    if (stop == std::string_view::npos) break;  // an unfinished rule: nothing to keep
    if (css[stop] != '{') {
      // A statement (@charset, @namespace) is kept; a stray ";" or "}" ends nothing.
      if (css[i] == '@' && css[stop] == ';') out.append(css.substr(i, stop + 1 - i));
      i = stop + 1;
      continue;
    }
    const std::size_t close = MatchingBrace(css, stop);
    const std::size_t blockEnd = close == std::string_view::npos ? css.size() : close;
    const std::string_view prelude = Trim(css.substr(i, stop - i));
    const std::string_view block = css.substr(stop + 1, blockEnd - stop - 1);
    i = close == std::string_view::npos ? css.size() : close + 1;
    if (!prelude.empty() && prelude.front() == '@') {
      std::size_t n = 1;
      while (n < prelude.size() && (IsNameChar(prelude[n]) || prelude[n] == '\\')) ++n;
      const std::string name = ToLowerAscii(prelude.substr(1, n - 1));
      if (IsOneOf(name, kGroupingRules)) {
        out.append(prelude);
        out += '{';
        out += ScopeCss(block, scope);
        out += '}';
      } else if (IsOneOf(name, kKeptBlockRules)) {
        out.append(prelude);
        out += '{';
        out.append(block);
        out += '}';
      }
      continue;
    }
    std::string selectors;
    std::size_t from = 0;
    while (from <= prelude.size()) {
      std::size_t comma = FindTopLevel(prelude, from, ",");
      if (comma == std::string_view::npos) comma = prelude.size();
      const std::string scoped = ScopeSelector(prelude.substr(from, comma - from), scope);
      if (!scoped.empty()) {
        if (!selectors.empty()) selectors += ',';
        selectors += scoped;
      }
      from = comma + 1;
    }
    if (selectors.empty()) continue;
    out += selectors;
    out += '{';
    out.append(block);
    out += '}';
  }
  return out;
}

}  // namespace morrick::sanitizer
