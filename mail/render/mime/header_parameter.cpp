// Header parameters with RFC 2231 continuations.
#include "mail/render/mime/header_parameter.h"

#include <map>
#include <optional>
#include <vector>

#include "mail/render/mime/byte_text.h"
#include "mail/render/mime/charset_text.h"
#include "mail/render/mime/encoded_words.h"
#include "mail/render/mime/transfer_decoding.h"

namespace morrick {
namespace {

// Reads one parameter out of a structured header in a single pass over its segments, then picks
// the best form found. The pass sorts matches into numbered sections, the extended form and the
// plain form, keeping the first of each; the choice waits until the end because the forms may come
// in any order. Semicolons inside quotes do not split, so a quoted file name may hold them.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view h) {
  std::vector<std::string_view> segments;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    if (h[i] == '"') quoted = !quoted;
    if (h[i] == ';' && !quoted) {
      segments.push_back(h.substr(start, i - start));
      start = i + 1;
    }
  }
  segments.push_back(h.substr(start));
  return segments;
}

struct Section {
  std::string value;
  bool encoded = false;
};

}  // namespace

void SplitRfc2231Value(std::string& charset, std::string& value) {
  const std::size_t first = value.find('\'');
  if (first == std::string::npos) {
    charset.clear();
    return;
  }
  charset = value.substr(0, first);
  const std::size_t second = value.find('\'', first + 1);
  value.erase(0, (second == std::string::npos ? first : second) + 1);
}

std::string GetHeaderParameter(std::string_view header, std::string_view name) {
  const std::string n = LowerCase(std::string(name));
  std::optional<std::string> plain;
  std::optional<std::string> extended;
  std::map<long, Section> sections;
  for (const std::string_view segment : SplitOutsideQuotes(header)) {
    const std::size_t eq = segment.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = LowerCase(std::string(TrimSpaceView(segment.substr(0, eq))));
    std::string value(TrimSpaceView(segment.substr(eq + 1)));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (key == n) {
      if (!plain) plain = std::move(value);
    } else if (key == n + "*") {
      if (!extended) extended = std::move(value);
    } else if (key.size() > n.size() + 1 && StartsWith(key, n + "*")) {
      std::string suffix = key.substr(n.size() + 1);
      bool encoded = false;
      if (!suffix.empty() && suffix.back() == '*') {
        suffix.pop_back();
        encoded = true;
      }
      if (suffix.empty() || suffix.size() > 3) continue;
      bool digits = true;
      for (const char c : suffix) digits = digits && IsAsciiDigit(c);
      if (!digits) continue;
      sections.try_emplace(ParseLeadingInt(suffix), Section{std::move(value), encoded});
    }
  }
  // The map is ordered, so its first key tells whether section 0 exists. Without it the sections
  // are ignored and the other forms get their turn.
  if (!sections.empty() && sections.begin()->first == 0) {
    std::string joined;
    std::string charset;
    bool haveCharset = false;
    for (long number = 0;; ++number) {
      const auto it = sections.find(number);
      if (it == sections.end()) break;
      std::string value = it->second.value;
      if (it->second.encoded) {
        // The charset prefix is looked for in section 0 alone; an apostrophe in a later section is
        // part of the value.
        if (number == 0) {
          SplitRfc2231Value(charset, value);
          haveCharset = !charset.empty();
        }
        value = PercentDecode(value);
      }
      joined += value;
    }
    // Conversion waits until the bytes are joined, since a character may be split between
    // sections: "%C3" in one and "%A9" in the next make a single UTF-8 letter.
    return haveCharset ? CharsetTextToUtf8(joined, charset) : DecodePercentWords(joined);
  }
  if (extended) {
    std::string charset;
    std::string value = *extended;
    SplitRfc2231Value(charset, value);
    value = PercentDecode(value);
    // Without a named charset the bytes are taken as UTF-8 where possible, which is left to
    // EnsureUtf8.
    return charset.empty() ? EnsureUtf8(value) : CharsetTextToUtf8(value, charset);
  }
  if (plain) return DecodePercentWords(*plain);
  return {};
}

}  // namespace morrick
