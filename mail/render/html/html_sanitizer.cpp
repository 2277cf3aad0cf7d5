// The mail HTML sanitiser: scan, tag rebuilding, attribute rules and picture addresses.
#include "mail/render/html/html_sanitizer.h"

#include "mail/render/html/css_sanitizer.h"
#include "mail/render/html/css_scope.h"
#include "mail/render/html/sanitizer_text.h"

namespace morrick {
namespace sanitizer {
namespace {

// Elements whose whole content is active or foreign.
constexpr std::string_view kDroppedWithContent[] = {
    "script", "iframe", "frame", "frameset", "object", "embed", "applet",
    "noscript", "xml", "title", "noembed", "noframes", "template"};

// Elements whose tags go but whose content stays (the document skeleton unwraps).
constexpr std::string_view kTagDropped[] = {
    "link", "base", "meta", "html", "head", "body", "bgsound", "param", "isindex"};

constexpr std::string_view kForbiddenAttributes[] = {
    "srcset", "ping", "formaction", "action"};

constexpr std::string_view kResourceAttributes[] = {
    "src", "background", "poster", "lowsrc", "dynsrc", "data", "codebase", "classid"};

bool IsLinkAttribute(std::string_view lowerName) {
  return lowerName == "href" || (lowerName.size() > 5 && lowerName.ends_with(":href"));
}

bool AllNameChars(std::string_view name) {
  for (char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

// Kept values go out in double quotes. "<" and ">" are written as references too, so a
// value cannot end an enclosing raw-text element such as xmp or textarea.
void AppendAttribute(std::string& out, std::string_view name, bool hasValue,
                     std::string_view value) {
  out += ' ';
  out += name;
  if (!hasValue) return;
  out += "=\"";
  for (char c : value) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  out += '"';
}

std::string_view StripLeadingWhitespace(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && IsHtmlWhitespace(value[i])) ++i;
  return value.substr(i);
}

std::string LookUpContentId(std::string_view id, const ContentIdMap& cids) {
  if (!id.empty() && id.front() == '<') id.remove_prefix(1);
  if (!id.empty() && id.back() == '>') id.remove_suffix(1);
  const auto exact = cids.find(std::string(id));
  if (exact != cids.end()) return exact->second;
  const std::string lowerId = ToLowerAscii(id);
  for (const auto& [key, value] : cids) {
    if (ToLowerAscii(key) == lowerId) return value;
  }
  return std::string(kPlaceholderImage);
}

}  // namespace

std::ptrdiff_t FindClosingTag(std::string_view html, std::string_view lowerName,
                              std::size_t from, std::size_t* closeStart) {
  const std::string needle = "</" + std::string(lowerName);
  std::size_t pos = from;
  while (true) {
    const std::ptrdiff_t hit = FindNoCase(html, needle, pos);
    if (hit < 0) return -1;
    const std::size_t after = static_cast<std::size_t>(hit) + needle.size();
    if (after >= html.size()) return -1;
    if (IsNameChar(html[after])) {
      pos = static_cast<std::size_t>(hit) + 1;
      continue;
    }
    const std::size_t close = html.find('>', after);
    if (close == std::string_view::npos) return -1;
    if (closeStart) *closeStart = static_cast<std::size_t>(hit);
    return static_cast<std::ptrdiff_t>(close + 1);
  }
}

std::string RewriteImageUrl(std::string_view value, const ContentIdMap& cids) {
  const std::string_view stripped = StripLeadingWhitespace(value);
  if (ToLowerAscii(stripped.substr(0, 4)) == "cid:") return LookUpContentId(stripped.substr(4), cids);
  // An SVG document can carry script of its own (a use element runs it), so only the
  // other inline picture types stay.
  if (stripped.find('&') == std::string_view::npos &&
      ToLowerAscii(stripped.substr(0, 11)) == "data:image/" &&
      !MatchFormBeginsWith(stripped, {"data:image/svg"})) {
    return std::string(stripped);
  }
  return std::string(kPlaceholderImage);
}

std::string SanitizeAttributes(std::string_view tagName, std::string_view text,
                               const ContentIdMap& cids) {
  std::string out;
  const bool isLinkElement = tagName == "a" || tagName == "area";
  std::size_t p = 0;
  const std::size_t n = text.size();
  while (true) {
    while (p < n && (IsHtmlWhitespace(text[p]) || text[p] == '/')) ++p;
    if (p >= n) return out;
    const std::size_t nameStart = p;
    while (p < n && !IsHtmlWhitespace(text[p]) && text[p] != '=' && text[p] != '/') ++p;
    const std::string_view name = text.substr(nameStart, p - nameStart);
    std::size_t q = p;
    while (q < n && IsHtmlWhitespace(text[q])) ++q;
    bool hasValue = false;
    std::string_view value;
    p = q;
    if (q < n && text[q] == '=') {
      hasValue = true;
      ++q;
      while (q < n && IsHtmlWhitespace(text[q])) ++q;
      if (q < n && (text[q] == '"' || text[q] == '\'')) {
        const std::size_t close = text.find(text[q], q + 1);
        value = text.substr(q + 1, close == std::string_view::npos ? std::string_view::npos
                                                                   : close - q - 1);
        p = close == std::string_view::npos ? n : close + 1;
      } else {
        const std::size_t valueStart = q;
        while (q < n && !IsHtmlWhitespace(text[q])) ++q;
        value = text.substr(valueStart, q - valueStart);
        p = q;
      }
    }
    if (name.empty()) {
      if (p < n) ++p;
      continue;
    }
    if (!AllNameChars(name)) continue;

    const std::string lower = ToLowerAscii(name);
    if (lower.starts_with("on") || IsOneOf(lower, kForbiddenAttributes)) continue;
    if (IsLinkAttribute(lower) && isLinkElement) {
      if (hasValue && MatchFormBeginsWith(value, {"javascript:", "vbscript:", "data:"})) continue;
      AppendAttribute(out, name, hasValue, value);
    } else if (IsLinkAttribute(lower) || IsOneOf(lower, kResourceAttributes)) {
      AppendAttribute(out, name, true, RewriteImageUrl(hasValue ? value : "", cids));
    } else if (lower == "style") {
      if (!hasValue) {
        AppendAttribute(out, name, false, {});
        continue;
      }
      const std::string css = SanitizeCss(value);
      if (!IsUnsafeCss(css)) AppendAttribute(out, name, true, css);
    } else {
      // SVG presentation attributes (fill, filter, mask, cursor, ...) load url() and
      // image-set() addresses like CSS does. An animation aimed at an event handler would
      // set script through its values, and one aimed at an href would load or link any
      // address its values name; without its target the animation does nothing.
      if (hasValue && (MatchFormContains(value, {"javascript:", "vbscript:"}) ||
                       MatchFormContains(value, {"url(", "image-set(", "image(", "src("}) ||
                       (lower == "attributename" && (MatchFormBeginsWith(value, {"on"}) ||
                                                     MatchFormContains(value, {"href"}))))) {
        continue;
      }
      AppendAttribute(out, name, hasValue, value);
    }
  }
}

std::string SanitizeHtml(std::string_view html, const ContentIdMap& cids,
                         std::string_view styleScope) {
  std::string out;
  out.reserve(html.size());
  const std::size_t n = html.size();
  std::size_t i = 0;
  while (i < n) {
    if (html[i] != '<') {
      const std::size_t next = html.find('<', i);
      const std::size_t end = next == std::string_view::npos ? n : next;
      out.append(html.substr(i, end - i));
      i = end;
      continue;
    }
    if (html.substr(i, 4) == "<!--") {
      const std::size_t close = html.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    if (i + 1 < n && (html[i + 1] == '!' || html[i + 1] == '?')) {
      const std::size_t close = html.find('>', i + 2);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    std::size_t j = i + 1;
    const bool closing = j < n && html[j] == '/';
    if (closing) ++j;
    const std::size_t nameStart = j;
    while (j < n && IsNameChar(html[j])) ++j;
    if (j == nameStart) {
      out += "&lt;";
      ++i;
      continue;
    }
    if (j == n) break;
    std::size_t k = j;
    char quote = 0;
    for (; k < n; ++k) {
      const char c = html[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (k >= n) break;
    const std::string_view attributes = html.substr(j, k - j);
    const bool selfClosing = !attributes.empty() && attributes.back() == '/';
    const std::string name = ToLowerAscii(html.substr(nameStart, j - nameStart));
    i = k + 1;

    if (IsOneOf(name, kDroppedWithContent)) {
      if (!closing && !selfClosing) {
        const std::ptrdiff_t end = FindClosingTag(html, name, i, nullptr);
        if (end < 0) break;
        i = static_cast<std::size_t>(end);
      }
      continue;
    }
    if (IsOneOf(name, kTagDropped)) continue;
    // The mail may neither close nor open the element that confines its styles.
    if (!styleScope.empty() && name == styleScope) continue;
    if (name == "style") {
      if (closing) continue;
      std::size_t closeStart = n;
      const std::ptrdiff_t end = FindClosingTag(html, "style", i, &closeStart);
      const std::string_view content = html.substr(i, (end < 0 ? n : closeStart) - i);
      i = end < 0 ? n : static_cast<std::size_t>(end);
      std::string css = SanitizeCss(content);
      if (!styleScope.empty()) css = ScopeCss(css, styleScope);
      css = NeutraliseMarkupInCss(css);
      if (!IsUnsafeCss(css)) {
        out += "<style>";
        out += css;
        out += "</style>";
      }
      continue;
    }
    if (closing) {
      out += "</";
      out += name;
      out += '>';
      continue;
    }
    out += '<';
    out += name;
    out += SanitizeAttributes(name, attributes, cids);
    if (selfClosing) out += " /";
    out += '>';
  }
  return out;
}

}  // namespace sanitizer

std::string SanitizeMailHtml(const std::string& html) {
  static const ContentIdMap kEmpty;
  return sanitizer::SanitizeHtml(html, kEmpty);
}

std::string SanitizeMailHtml(const std::string& html, const ContentIdMap& cids) {
  return sanitizer::SanitizeHtml(html, cids);
}

std::string SanitizeMailHtmlScoped(const std::string& html, std::string_view styleScope) {
  static const ContentIdMap kEmpty;
  return sanitizer::SanitizeHtml(html, kEmpty, styleScope);
}

}  // namespace morrick
