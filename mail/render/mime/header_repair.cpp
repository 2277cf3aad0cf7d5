// Header repair and strip.
#include "mail/render/mime/header_repair.h"

#include "mail/render/mime/byte_text.h"
#include "mail/render/mime/charset_text.h"
#include "mail/render/mime/content_header_rebuild.h"
#include "mail/render/mime/header_text_rules.h"

namespace morrick {
namespace {

// Rewrites a message in one forward pass: boundaries first, then the top header block field by
// field, then the header lines of parts inside the body. Repair and strip share RebuildEmlHeaders
// and differ by its flag. The boundary fix has to precede the splitting into lines, because a
// boundary's declaration and its delimiter lines must change together. A missing From is added
// last, when the whole block has been seen. Field names are compared in lower case but written
// back as they were.
bool IsUsableName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E || c == ':') return false;
  }
  return true;
}

bool IsAddressField(const std::string& n) {
  return n == "from" || n == "to" || n == "cc" || n == "bcc" || n == "reply-to" || n == "sender";
}

bool IsIdField(const std::string& n) {
  return n == "message-id" || n == "in-reply-to" || n == "references" || n == "content-id";
}

}  // namespace

// Joining text and eol of all the lines gives the input back byte for byte, which keeps untouched
// body lines exact. A lone CR does not end a line, and a final line end adds no empty line:
// "a\r\nb\n" gives two lines.
std::vector<EmlLine> SplitEmlLines(std::string_view text) {
  std::vector<EmlLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back({std::string(text.substr(start)), {}});
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      lines.push_back({std::string(line), "\r\n"});
    } else {
      lines.push_back({std::string(line), "\n"});
    }
    start = lf + 1;
  }
  return lines;
}

// On false the field is left as it was. On true the caller must move on by lineCount, or the
// folded lines would be read again.
bool ParseHeaderField(const std::vector<EmlLine>& lines, std::size_t index, HeaderField& field) {
  if (index >= lines.size()) return false;
  const std::string& l = lines[index].text;
  if (l.empty() || IsBlankOrTab(l[0])) return false;
  const std::size_t colon = l.find(':');
  if (colon == std::string::npos) return false;
  field.name = TrimSpace(l.substr(0, colon));
  field.value = TrimSpace(l.substr(colon + 1));
  field.lineCount = 1;
  for (std::size_t i = index + 1; i < lines.size(); ++i) {
    const std::string& next = lines[i].text;
    // Only a truly empty line stops the folding here; a line of blanks still counts as a
    // continuation.
    if (next.empty() || !IsBlankOrTab(next[0])) break;
    field.value += ' ';
    field.value += TrimSpace(next);
    ++field.lineCount;
  }
  // An empty first line or a blank continuation would leave a blank at an end, which the next
  // pass would trim: the rewrite must be stable.
  field.value = TrimSpace(std::move(field.value));
  return true;
}

// One pass with a quote flag and a bracket depth: "\"b, c\" <d>; e" gives the pieces "\"b, c\"
// <d>" and "e". An unclosed quote or bracket keeps the rest of the list in one piece.
std::vector<std::string> SplitAddressList(std::string_view v) {
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false;
  int depth = 0;
  auto finish = [&] {
    std::string piece = TrimSpace(std::move(current));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    current.clear();
  };
  for (const char c : v) {
    if (c == '"') {
      quoted = !quoted;
      current.push_back(c);
    } else if (quoted) {
      current.push_back(c);
    } else if (c == '<') {
      ++depth;
      current.push_back(c);
    } else if (c == '>') {
      // A stray ">" must not take the depth below zero, or the separators after it would no longer
      // split.
      if (depth > 0) --depth;
      current.push_back(c);
    } else if ((c == ',' || c == ';') && depth == 0) {
      finish();
    } else {
      current.push_back(c);
    }
  }
  finish();
  return pieces;
}

// Each piece yields exactly one mailbox, so the result is empty only when the list has no pieces.
// A piece without brackets is an address if it holds "@" and no blank, otherwise a display name.
std::string RepairAddressList(std::string_view value, bool& anyValid) {
  std::string out;
  for (const std::string& piece : SplitAddressList(value)) {
    std::string display;
    std::string address;
    const std::size_t a = piece.find('<');
    const std::size_t q = piece.rfind('>');
    if (a != std::string::npos && q != std::string::npos && a < q) {
      display = piece.substr(0, a);
      address = TrimSpace(piece.substr(a + 1, q - a - 1));
    } else if (piece.find('@') != std::string::npos && piece.find(' ') == std::string::npos) {
      address = piece;
    } else {
      display = piece;
    }
    if (StartsWithNoCase(address, "smtp:")) address = TrimSpace(address.substr(5));
    if (IsValidAddrSpec(address)) {
      anyValid = true;
    } else {
      // The unusable address moves into the display name, so the reader still sees what was
      // written.
      if (!address.empty()) display = TrimSpace(display.empty() ? address : display + " " + address);
      address = std::string(kSenderPlaceholderAddress);
    }
    display = NormalizeDisplayName(display);
    if (!out.empty()) out += ", ";
    out += display.empty() ? "<" + address + ">" : display + " <" + address + ">";
  }
  return out;
}

std::string RebuildEmlHeaders(std::string_view text, bool strip) {
  std::string fixed(text);
  FixInvalidBoundaries(fixed);
  const std::vector<EmlLine> lines = SplitEmlLines(fixed);
  // Rebuilt fields use the line end of the first line; a text without one there gets CRLF.
  const std::string eol = !lines.empty() && !lines[0].eol.empty() ? lines[0].eol : "\r\n";
  std::string headers;
  std::string body;
  body.reserve(fixed.size());
  bool fromSeen = false;
  bool fallbackTaken = false;
  std::string fallbackFrom;
  std::size_t i = 0;
  bool anyField = false;
  for (; i < lines.size();) {
    if (lines[i].text.empty()) {
      ++i;
      break;
    }
    // After the first field, a line that is neither a field nor a fold starts the body (as
    // mail readers take it): the blank line was missing, and dropping the line would lose
    // the start of the text. Junk before any field is still dropped.
    const char first = lines[i].text[0];
    if (anyField && first != ' ' && first != '\t' && lines[i].text.find(':') == std::string::npos) break;
    HeaderField field;
    if (!ParseHeaderField(lines, i, field) || !IsUsableName(field.name)) {
      // Drops one line only. If it was folded, its indented continuations fail ParseHeaderField in
      // turn and go the same way.
      ++i;
      continue;
    }
    anyField = true;
    // Moving on before the checks below makes each dropped field take its folded lines along.
    i += static_cast<std::size_t>(field.lineCount);
    // An empty From is dropped here without setting fromSeen, so a substitute is still added at
    // the end.
    if (field.value.empty()) continue;
    const std::string n = LowerCase(field.name);
    if (strip && !IsKnownHeaderName(n)) continue;
    if (IsIdField(n) && !(n == "content-id" ? IsValidContentId(field.value) : IsValidMsgIdList(field.value))) continue;
    if (IsAddressField(n)) {
      bool anyValid = false;
      const std::string repaired = RepairAddressList(field.value, anyValid);
      if (repaired.empty()) continue;
      // A From that holds nothing but placeholders counts as seen too; the fallback is for
      // messages without a From field.
      if (n == "from") fromSeen = true;
      if ((n == "sender" || n == "reply-to") && anyValid && !fallbackTaken) {
        fallbackFrom = repaired;
        fallbackTaken = true;
      }
      headers += field.name + ": " + repaired + eol;
      continue;
    }
    if (n == "content-type" || n == "content-disposition") {
      headers += RebuildContentHeader(field, field.value, strip) + eol;
      continue;
    }
    headers += field.name + ": " + (IsAscii(field.value) ? field.value : EnsureUtf8(field.value)) + eol;
  }
  // The body keeps its bytes except for content headers, which are rebuilt, and Content-ID fields
  // with an invalid value, which are left out with their folds.
  while (i < lines.size()) {
    const std::string& t = lines[i].text;
    HeaderField field;
    if ((StartsWithNoCase(t, "content-type:") || StartsWithNoCase(t, "content-disposition:")) &&
        ParseHeaderField(lines, i, field) && IsUsableName(field.name)) {
      body += RebuildContentHeader(field, field.value, strip) + eol;
      i += static_cast<std::size_t>(field.lineCount);
      continue;
    }
    if (StartsWithNoCase(t, "content-id:") && ParseHeaderField(lines, i, field) && !IsValidContentId(field.value)) {
      i += static_cast<std::size_t>(field.lineCount);
      continue;
    }
    body += t;
    body += lines[i].eol;
    ++i;
  }
  if (!fromSeen) {
    const std::string from = fallbackTaken ? fallbackFrom : "<" + std::string(kSenderPlaceholderAddress) + ">";
    headers = "From: " + from + eol + headers;
  }
  // The separating blank line is written here in both cases: when the loop consumed one and when
  // the body began without it.
  return headers + eol + body;
}

bool RepairEmlHeaders(std::string_view text, std::string& out) {
  if (text.empty()) return false;
  out = RebuildEmlHeaders(text, false);
  return out != text;
}

bool StripEmlHeaders(std::string_view text, std::string& out) {
  if (text.empty()) return false;
  out = RebuildEmlHeaders(text, true);
  return out != text;
}

}  // namespace morrick
