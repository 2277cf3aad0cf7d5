// Header checks of the strict gate.
#include "mail/render/mime/eml_gate.h"

#include <stdexcept>

#include <gmime/gmime.h>

#include "mail/render/mime/address_parser.h"
#include "mail/render/mime/byte_text.h"
#include "mail/render/mime/charset_text.h"
#include "mail/render/mime/gmime_runtime.h"
#include "mail/render/mime/header_text_rules.h"
#include "mail/render/mime/mime_walk.h"

namespace morrick {
namespace {

// Checks the headers of a mail and of its nested MIME parts, and throws at the first fault.
// CheckEmlText starts CheckPart on the whole text; CheckPart finds the header block, has
// CheckBlock unfold and test its fields, and calls itself for the ranges that a multipart boundary
// cuts out. One visit counter is shared by the whole recursion, and only the outermost call hands
// its fields back. Fail does not return, so the code after a test can rely on what was tested.
[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

bool IsAddressHeader(const std::string& n) {
  return n == "from" || n == "sender" || n == "reply-to" || n == "to" || n == "cc" || n == "bcc" ||
         n == "disposition-notification-to";
}

bool IsIdHeader(const std::string& n) {
  return n == "message-id" || n == "in-reply-to" || n == "references" || n == "content-id";
}

bool IsUnquotedValueChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("\"\\;,()<>").find(c) == std::string_view::npos;
}

// Tests one piece between semicolons as name=value. The value is either fully quoted or made only
// of IsUnquotedValueChar bytes, and the two forms have different rules.
void CheckParameter(std::string_view segment) {
  const std::string_view s = TrimSpaceView(segment);
  if (s.empty()) return;  // "text/plain; charset=x;" is common and harmless
  const std::size_t eq = s.find('=');
  const std::string_view name = TrimSpaceView(s.substr(0, eq == std::string_view::npos ? s.size() : eq));
  // Without an equals sign the whole piece counts as the name. The message shows the first byte of
  // the piece: "charset" is reported with "c", "=x" with "=".
  if (eq == std::string_view::npos || name.empty()) Fail("Parsing attribute value failure at `" + std::string(1, s[0]) + "`.");
  for (const char c : name) {
    // The filter gets one byte at a time; an empty result means that this byte may not stand in a
    // parameter name.
    if (FilterTokenChars(std::string_view(&c, 1)).empty()) Fail("Parsing attribute value failure at `" + std::string(1, c) + "`.");
  }
  const std::string_view value = TrimSpaceView(s.substr(eq + 1));
  if (value.empty()) Fail("Parsing attribute value failure at `" + std::string(1, s[eq]) + "`.");
  if (value.front() == '"') {
    if (value.size() < 2 || value.back() != '"') Fail("Parsing attribute value failure at `\"`.");
    for (const char c : value.substr(1, value.size() - 2)) {
      const unsigned char u = static_cast<unsigned char>(c);
      // This is narrower than MIME: even an apostrophe or a backslash escape inside the quotes is
      // refused, so name="it's" fails here.
      if (c == '\'' || c == '\\' || c == '"' || (u < 0x20 && c != '\t') || u == 0x7F || u >= 0x80) {
        Fail("Parsing attribute value failure at `" + std::string(1, c) + "`.");
      }
    }
    return;
  }
  // An RFC 2231 name ending in a star needs apostrophes around its language, as in
  // name*=utf-8'en'x.
  const bool extended = name.back() == '*';
  for (const char c : value) {
    if (!IsUnquotedValueChar(c) && !(extended && c == '\'')) Fail("Parsing attribute value failure at `" + std::string(1, c) + "`.");
  }
}

void CheckContentHeader(std::string_view value) {
  std::size_t i = 0;
  bool quoted = false;
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // The loop runs one step past the last byte to close the final segment, which has no semicolon
  // after it. An empty value thus still gives one segment, and segments.front() below is valid.
  for (; i <= value.size(); ++i) {
    if (i < value.size() && value[i] == '"') quoted = !quoted;
    if (i == value.size() || (value[i] == ';' && !quoted)) {
      segments.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  const std::string_view main = TrimSpaceView(segments.front());
  bool usable = !main.empty();
  for (const char c : main) usable = usable && IsMediaTypeChar(c);
  if (!usable) Fail("Parsing content type value failure.");
  for (std::size_t k = 1; k < segments.size(); ++k) CheckParameter(segments[k]);
}

void CheckDate(const std::string& value) {
  EnsureGMimeReady();
  GDateTime* date = g_mime_utils_header_decode_date(value.c_str());
  if (date == nullptr) Fail("Parsing failure of date.");
  // The decoded date is ours to release; only whether it could be read matters here.
  g_date_time_unref(date);
}

void CheckField(const std::string& name, const std::string& value) {
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E || c == '"' || c == ',' || c == ':') Fail("Format failure of the header name `" + name + "`.");
  }
  // The loop above passes an empty name, so it needs a test of its own.
  if (name.empty()) Fail("Format failure of the header name ``.");
  if (!IsValidUtf8(value)) Fail("Format failure of the header value `" + value + "`.");
  const std::string n = LowerCase(name);
  if (IsAddressHeader(n)) {
    EmlAddressList list;
    std::string at;
    // The parsed list is thrown away; EmlMessage::Parse reads the addresses again from the
    // returned fields.
    if (!ParseAddressList(value, list, at)) Fail("Parsing failure of address at `" + at + "`.");
  } else if (n == "content-type" || n == "content-disposition") {
    CheckContentHeader(value);
  } else if (IsIdHeader(n)) {
    if (!(n == "content-id" ? IsValidContentId(value) : IsValidMsgIdList(value))) Fail("Parsing failure of the ID: " + value);
  } else if (n == "date") {
    CheckDate(value);
  }
}

// Checks the header lines of [start, end) and returns the fields.
std::vector<GateField> CheckBlock(std::string_view text, std::uint64_t start, std::uint64_t end) {
  std::vector<GateField> fields;
  std::string name;
  std::string value;
  bool pending = false;
  // A field is complete only when the next one starts or the block ends, since folded lines may
  // still follow. Hence finish runs in both places, and pending keeps it from checking a field
  // that was never begun.
  auto finish = [&] {
    if (!pending) return;
    const std::string trimmed = TrimSpace(value);
    CheckField(name, trimmed);
    fields.push_back({name, trimmed});
    pending = false;
  };
  std::uint64_t pos = start;
  while (pos < end) {
    const std::size_t lf = text.find('\n', pos);
    // A line feed at or past end belongs to the text after this block, so the line is cut at end.
    const std::uint64_t lineEnd = lf == std::string_view::npos || lf >= end ? end : lf;
    std::string_view line = text.substr(pos, lineEnd - pos);
    pos = lineEnd + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (IsBlankOrTab(line[0])) {
      // pending is false here only before the first field, so this refuses a block that opens with
      // a folded line.
      if (!pending) Fail("Parsing failure of header line.");
      // The leading blank of the folded line stays: "a" followed by " b" becomes "a b".
      value.append(line);
      continue;
    }
    finish();
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) Fail("Parsing failure of header line.");
    name.assign(line.substr(0, colon));
    value.assign(line.substr(colon + 1));
    pending = true;
  }
  finish();
  return fields;
}

void CheckPart(std::string_view text, std::uint64_t start, std::uint64_t end, int depth, int& visits,
               std::vector<GateField>* topFields) {
  // Reaching the limit ends the walk without an error. Siblings and nested parts draw on the same
  // count, as visits is passed by reference.
  if (visits >= kMaxWalkVisits) return;
  ++visits;
  const std::int64_t found = FindHeaderEnd(text, start, end);
  const bool hasBody = found >= 0 && static_cast<std::uint64_t>(found) <= end;
  // Without a header end the whole range is checked as header lines and no parts are looked for.
  const std::uint64_t headerEnd = hasBody ? static_cast<std::uint64_t>(found) : end;
  std::vector<GateField> fields = CheckBlock(text, start, headerEnd);
  const GateField* type = FindGateField(fields, "content-type");
  if (type != nullptr && hasBody && depth < kMaxWalkDepth && StartsWithNoCase(type->value, "multipart/")) {
    const std::string boundary = GetHeaderParam(type->value, "boundary");
    if (!boundary.empty()) {
      std::vector<BoundaryLine> lines;
      FindBoundaryLines(text, headerEnd, end, "--" + boundary, lines);
      for (const ByteRange& part : CutParts(text, lines)) CheckPart(text, part.start, part.end, depth + 1, visits, nullptr);
    }
  }
  // Moved last, because type points into fields. Nested calls pass null, and their fields are
  // dropped once checked.
  if (topFields != nullptr) *topFields = std::move(fields);
}

}  // namespace

// The pointer leads into the vector passed in, so it must not outlive that vector or a change to
// it.
const GateField* FindGateField(const std::vector<GateField>& fields, std::string_view name) {
  for (const GateField& f : fields) {
    if (EqualsNoCase(f.name, name)) return &f;
  }
  return nullptr;
}

std::vector<GateField> CheckEmlText(std::string_view text) {
  std::vector<GateField> fields;
  int visits = 0;
  CheckPart(text, 0, text.size(), 0, visits, &fields);
  return fields;
}

}  // namespace morrick
