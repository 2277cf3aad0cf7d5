// Stored transport headers.
#include "mail/export/mime/stored_headers.h"

#include "mail/export/mime/mime_encoding.h"
#include "mail/export/mime/recovered_message.h"
#include "platform/ascii_text.h"

namespace harrowin {
namespace {

// A field name that parsers accept: printable ASCII without blanks and colons. Anything else
// would read as the end of the header block and push the rest of it into the body.
bool IsValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 32 || c >= 127 || c == ':') return false;
  }
  return true;
}

}  // namespace

std::vector<StoredHeader> ParseStoredHeaders(std::string_view text) {
  const std::string t = NormalizeLineEndings(text);
  std::vector<StoredHeader> headers;
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t end = t.find("\r\n", pos);
    if (end == std::string::npos) end = t.size();
    const std::string_view line = std::string_view(t).substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) continue;
    if (line[0] == ' ' || line[0] == '\t') {
      if (!headers.empty()) {
        headers.back().line += "\r\n";
        headers.back().line += line;
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.push_back(
        {platform::AsciiLower(TrimWhitespace(line.substr(0, colon))), std::string(line)});
  }
  return headers;
}

bool IsDroppedStoredHeader(std::string_view lowerName) {
  static constexpr std::string_view kDropped[] = {
      "mime-version",        "content-type",     "content-transfer-encoding",
      "content-disposition", "content-id",       "content-description",
      "content-length",      "x-mozilla-status", "x-mozilla-status2",
      "x-mozilla-keys"};
  for (std::string_view name : kDropped) {
    if (name == lowerName) return true;
  }
  return false;
}

namespace {

bool HasOverlongLine(std::string_view field) {
  std::size_t start = 0;
  while (start <= field.size()) {
    std::size_t end = field.find("\r\n", start);
    if (end == std::string_view::npos) end = field.size();
    if (end - start > kMaxLineLength) return true;
    start = end + 2;
  }
  return false;
}

}  // namespace

void MergeStoredHeaders(std::string_view storedText, std::string_view subject, std::string& block,
                        std::set<std::string>& seen) {
  if (storedText.empty()) return;
  for (StoredHeader& header : ParseStoredHeaders(storedText)) {
    if (IsDroppedStoredHeader(header.name) || !IsValidFieldName(header.name)) continue;
    seen.insert(header.name);
    const std::size_t colon = header.line.find(':');
    const std::string_view rawName = std::string_view(header.line).substr(0, colon);
    if (header.name == "subject" && subject.starts_with(kPartialSubjectMark)) {
      block += FoldHeaderLine("Subject", EncodeHeaderText(subject)) + "\r\n";
    } else if (rawName.size() != header.name.size() || HasOverlongLine(header.line)) {
      // Blanks around the name are obsolete syntax that parsers stop at; an overlong line,
      // the first or a stored continuation, would pass the line limit. Both are written
      // again from name and unfolded value.
      block += FoldHeaderLine(TrimWhitespace(rawName),
                              TrimWhitespace(UnfoldLineBreaks(header.line.substr(colon + 1)))) +
               "\r\n";
    } else {
      block += header.line + "\r\n";
    }
  }
}

}  // namespace harrowin
