// Raw MIME walks.
#include "mail/render/mime/mime_walk.h"

#include "mail/render/mime/byte_text.h"
#include "mail/render/mime/header_parameter.h"

namespace morrick {
namespace {

// Locates MIME parts in the raw message by byte offset. A walk finds the blank line that ends the
// headers, parses them into pairs, reads the boundary parameter, collects the delimiter lines and
// cuts the ranges between them. ListRawAttachmentParts does this once for the top-level children,
// while WalkRawPart recurses through nested containers with one visit counter shared by the whole
// tree. Both record ranges of still encoded bytes, so the raw text must stay unchanged while the
// offsets are in use. PreferRawBody later uses such a range to give back a body with its own line
// breaks.
bool IsSignatureType(const std::string& t) {
  return t == "application/pkcs7-signature" || t == "application/x-pkcs7-signature" ||
         t == "application/pgp-signature" || t == "application/pgp-encrypted";
}

// Without a semicolon, find gives npos and substr takes the whole value. An absent header gives an
// empty type, which WalkRawPart replaces with the parent's default.
std::string MainType(const std::string& contentType) {
  const std::size_t semi = contentType.find(';');
  return LowerCase(TrimHeaderValue(std::string_view(contentType).substr(0, semi)));
}

// Each bracket is removed on its own, so "<a@b>", "<a@b" and "a@b>" all give "a@b".
std::string ContentIdOf(const std::vector<HeaderPair>& headers) {
  std::string id = FindHeader(headers, "content-id");
  if (!id.empty() && id.front() == '<') id.erase(0, 1);
  if (!id.empty() && id.back() == '>') id.pop_back();
  return id;
}

// The disposition's filename wins over the type's name parameter, which is read only when the
// first is absent or empty.
std::string FileNameOf(const std::vector<HeaderPair>& headers) {
  std::string name = GetHeaderParameter(FindHeader(headers, "content-disposition"), "filename");
  if (name.empty()) name = GetHeaderParameter(FindHeader(headers, "content-type"), "name");
  return name;
}

bool IsAttachmentDisposition(const std::vector<HeaderPair>& headers) {
  return StartsWith(LowerCase(FindHeader(headers, "content-disposition")), "attachment");
}

bool IsTrimByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string FindHeader(const std::vector<HeaderPair>& headers, std::string_view lowerName) {
  for (const HeaderPair& h : headers) {
    if (h.name == lowerName) return TrimHeaderValue(h.value);
  }
  return {};
}

// An empty line is an LF at the line's first byte or right after a lone CR there. For "A:
// 1\r\n\r\nx" the second line starts at 6 and its LF is at 7, so the result is 8, the offset of
// "x". A last line without an LF inside the range cannot end the headers.
std::int64_t FindHeaderEnd(std::string_view text, std::uint64_t start, std::uint64_t end) {
  if (end > text.size()) end = text.size();
  std::uint64_t line = start;
  while (line < end) {
    const std::size_t lf = text.find('\n', line);
    if (lf == std::string_view::npos || lf >= end) return -1;
    if (lf == line || (lf == line + 1 && text[line] == '\r')) return static_cast<std::int64_t>(lf + 1);
    line = lf + 1;
  }
  return -1;
}

void ParseHeaderBlock(std::string_view text, std::uint64_t start, std::uint64_t end,
                      std::vector<HeaderPair>& headers) {
  if (end > text.size()) end = text.size();
  std::uint64_t pos = start;
  while (pos < end) {
    std::size_t lf = text.find('\n', pos);
    const std::uint64_t lineEnd = lf == std::string_view::npos || lf >= end ? end : lf;
    std::string_view line = text.substr(pos, lineEnd - pos);
    // The CR belongs to the line break only when an LF follows within the range; a CR that is the
    // range's last byte stays in the value.
    if (!line.empty() && line.back() == '\r' && lineEnd != end) line.remove_suffix(1);
    pos = lineEnd + 1;
    if (line.empty()) continue;
    if (IsBlankOrTab(line[0])) {
      // The continuation keeps its leading blank, which separates it from the text before it. One
      // that comes before any header has nothing to join and is dropped.
      if (!headers.empty()) headers.back().value.append(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.push_back({LowerCase(std::string(line.substr(0, colon))), std::string(line.substr(colon + 1))});
  }
}

std::string TrimHeaderValue(std::string_view value) {
  std::size_t b = 0;
  std::size_t e = value.size();
  while (b < e && IsTrimByte(value[b])) ++b;
  while (e > b && IsTrimByte(value[e - 1])) --e;
  return std::string(value.substr(b, e - b));
}

std::string GetHeaderParam(std::string_view value, std::string_view name) {
  // The name is searched in the lowered copy but the value is cut from the original at the same
  // offsets, so lowering must keep the byte count. Boundaries are case-sensitive and need the
  // original letters.
  const std::string lowered = LowerCase(std::string(value));
  const std::string needle = std::string(name) + "=";
  std::size_t at = 0;
  for (;;) {
    at = lowered.find(needle, at);
    if (at == std::string::npos) return {};
    // A match counts only at the start or after a semicolon, blank or tab. Looking for "name" in
    // filename="a"; name="b", the hit at 4 follows an "e" and is passed over, and the next one
    // yields b.
    if (at == 0 || lowered[at - 1] == ';' || IsBlankOrTab(lowered[at - 1])) break;
    ++at;
  }
  std::size_t p = at + needle.size();
  while (p < value.size() && IsBlankOrTab(value[p])) ++p;
  if (p < value.size() && value[p] == '"') {
    const std::size_t close = value.find('"', p + 1);
    // A quote that is never closed makes the parameter count as absent.
    if (close == std::string_view::npos) return {};
    return std::string(value.substr(p + 1, close - p - 1));
  }
  const std::size_t end = value.find_first_of("; \t", p);
  return std::string(value.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p));
}

void FindBoundaryLines(std::string_view text, std::uint64_t start, std::uint64_t end,
                       std::string_view delimiter, std::vector<BoundaryLine>& lines) {
  if (end > text.size()) end = text.size();
  std::uint64_t pos = start;
  while (pos < end) {
    const std::size_t lf = text.find('\n', pos);
    const bool lastLine = lf == std::string_view::npos || lf >= end;
    const std::uint64_t lineEnd = lastLine ? end : lf;
    const std::uint64_t next = lastLine ? end : lf + 1;
    // Only lines that start with "--" can be delimiters; skip the rest cheaply.
    if (lineEnd - pos >= delimiter.size() && text.compare(pos, delimiter.size(), delimiter) == 0) {
      std::string_view line = text.substr(pos, lineEnd - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      while (!line.empty() && IsBlankOrTab(line.back())) line.remove_suffix(1);
      // The whole line must match, not just its beginning: with delimiter "--a", the line "--ab"
      // of a nested boundary passes the prefix test but is rejected here.
      if (line.size() == delimiter.size()) {
        lines.push_back({pos, next, false});
      } else if (line.size() == delimiter.size() + 2 && line.substr(delimiter.size()) == "--") {
        lines.push_back({pos, next, true});
      }
    }
    pos = next;
  }
}

// A part needs a delimiter line on both sides, so fewer than two lines give none. For
// "--a\nX\r\n--a--" the first line's next start is 4 and the closing line starts at 7; dropping
// the LF and then the CR leaves [4, 5), the single byte X.
std::vector<ByteRange> CutParts(std::string_view text, const std::vector<BoundaryLine>& lines) {
  std::vector<ByteRange> parts;
  if (lines.size() < 2) return parts;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    if (lines[k].closing) break;
    std::uint64_t s = lines[k].nextLineStart;
    std::uint64_t e = lines[k + 1].lineStart;
    // Two delimiter lines in a row enclose nothing. The check also makes sure text[e - 1] below
    // belongs to this part.
    if (e <= s) continue;
    if (text[e - 1] == '\n') --e;
    if (e > s && text[e - 1] == '\r') --e;
    if (e <= s) continue;
    parts.push_back({s, e});
  }
  return parts;
}

void ListRawAttachmentParts(std::string_view raw, std::vector<RawPartSpan>& parts) {
  parts.clear();
  const std::int64_t headerEnd = FindHeaderEnd(raw, 0, raw.size());
  if (headerEnd < 0) return;
  std::vector<HeaderPair> headers;
  ParseHeaderBlock(raw, 0, static_cast<std::uint64_t>(headerEnd), headers);
  const std::string contentType = FindHeader(headers, "content-type");
  if (!StartsWith(LowerCase(contentType), "multipart/")) return;
  const std::string boundary = GetHeaderParam(contentType, "boundary");
  if (boundary.empty()) return;
  std::vector<BoundaryLine> lines;
  FindBoundaryLines(raw, static_cast<std::uint64_t>(headerEnd), raw.size(), "--" + boundary, lines);
  for (const ByteRange& part : CutParts(raw, lines)) {
    const std::int64_t partHeaderEnd = FindHeaderEnd(raw, part.start, part.end);
    // Without a blank line the whole part is read as headers. The span then keeps offset and
    // length 0 and identity false, so PreferRawBody falls back to the decoded text.
    const bool hasBody = partHeaderEnd >= 0 && static_cast<std::uint64_t>(partHeaderEnd) <= part.end;
    std::vector<HeaderPair> partHeaders;
    ParseHeaderBlock(raw, part.start, hasBody ? static_cast<std::uint64_t>(partHeaderEnd) : part.end, partHeaders);
    // Other children are skipped without leaving a gap in parts, since callers pair the entries
    // with attachments by index.
    if (!IsAttachmentDisposition(partHeaders)) continue;
    RawPartSpan span;
    const std::string encoding = FindHeader(partHeaders, "content-transfer-encoding");
    if (hasBody) {
      span.bodyOffset = static_cast<std::uint64_t>(partHeaderEnd);
      span.bodyLength = part.end - span.bodyOffset;
      span.identity = IsIdentityEncoding(encoding);
    }
    span.base64 = LowerCase(encoding) == "base64";
    span.fileName = FileNameOf(partHeaders);
    span.contentType = MainType(FindHeader(partHeaders, "content-type"));
    span.contentId = ContentIdOf(partHeaders);
    parts.push_back(std::move(span));
  }
}

void WalkRawMimeParts(std::string_view raw, std::vector<RawLeafPart>& parts) {
  parts.clear();
  int visits = 0;
  WalkRawPart(raw, 0, raw.size(), 0, std::string(), visits, parts);
}

// Containers are walked depth first, so leaves come out in message order. Each call that gets past
// the limit uses up one visit, whether it turns out to be a container, a kept leaf or a dropped
// one.
void WalkRawPart(std::string_view raw, std::uint64_t start, std::uint64_t end, int depth,
                 const std::string& defaultType, int& visits, std::vector<RawLeafPart>& parts) {
  if (visits >= kMaxWalkVisits) return;
  ++visits;
  if (end > raw.size()) end = raw.size();
  const std::int64_t found = FindHeaderEnd(raw, start, end);
  const bool hasBody = found >= 0 && static_cast<std::uint64_t>(found) <= end;
  const std::uint64_t headerEnd = hasBody ? static_cast<std::uint64_t>(found) : end;
  std::vector<HeaderPair> headers;
  ParseHeaderBlock(raw, start, headerEnd, headers);
  const std::string contentType = FindHeader(headers, "content-type");
  std::string mediaType = MainType(contentType);
  if (mediaType.empty()) mediaType = defaultType;
  if (StartsWith(mediaType, "multipart/")) {
    // A container at the depth limit is dropped with everything in it rather than reported as a
    // leaf.
    if (!hasBody || depth >= kMaxWalkDepth) return;
    const std::string boundary = GetHeaderParam(contentType, "boundary");
    if (boundary.empty()) return;
    std::vector<BoundaryLine> lines;
    FindBoundaryLines(raw, headerEnd, end, "--" + boundary, lines);
    // A digest's children may omit their type and then count as whole messages, which the keep
    // test below accepts. In other containers an untyped child stays untyped and needs a file name
    // or an attachment disposition to be kept.
    const std::string childDefault = mediaType == "multipart/digest" ? "message/rfc822" : "";
    for (const ByteRange& part : CutParts(raw, lines)) {
      if (visits >= kMaxWalkVisits) break;
      WalkRawPart(raw, part.start, part.end, depth + 1, childDefault, visits, parts);
    }
    return;
  }
  // This comes before the keep test, so a signature is left out even when it has a file name.
  if (IsSignatureType(mediaType)) return;
  const std::string fileName = FileNameOf(headers);
  // An image/png part is kept without a name, while text/plain needs a name or an attachment
  // disposition. An embedded message is kept as one leaf and its own parts are not walked.
  const bool keep = mediaType == "message/rfc822" || mediaType == "message/global" ||
                    IsAttachmentDisposition(headers) || !fileName.empty() ||
                    (!mediaType.empty() && !StartsWith(mediaType, "text/") && !StartsWith(mediaType, "message/"));
  if (!keep) return;
  RawLeafPart leaf;
  const std::string encoding = FindHeader(headers, "content-transfer-encoding");
  if (IsIdentityEncoding(encoding)) {
    leaf.encoding = TransferEncodingKind::kIdentity;
  } else if (LowerCase(encoding) == "base64") {
    leaf.encoding = TransferEncodingKind::kBase64;
  } else if (LowerCase(encoding) == "quoted-printable") {
    leaf.encoding = TransferEncodingKind::kQuotedPrintable;
  } else {
    leaf.encoding = TransferEncodingKind::kOther;
  }
  leaf.identity = leaf.encoding == TransferEncodingKind::kIdentity;
  leaf.base64 = leaf.encoding == TransferEncodingKind::kBase64;
  if (hasBody) {
    leaf.bodyOffset = headerEnd;
    leaf.bodyLength = end - headerEnd;
  }
  leaf.fileName = fileName;
  leaf.contentType = mediaType;
  leaf.contentId = ContentIdOf(headers);
  parts.push_back(std::move(leaf));
}

bool IsIdentityEncoding(std::string_view value) {
  const std::string v = LowerCase(TrimHeaderValue(value));
  // An absent header arrives as an empty string and counts as identity, so bodies without a
  // declared encoding can be used as they stand.
  return v.empty() || v == "7bit" || v == "8bit" || v == "binary";
}

std::int64_t Base64DecodedSize(std::string_view text, std::uint64_t start, std::uint64_t length) {
  // The length is compared with what remains after start, because start + length could wrap around
  // in 64 bits.
  if (length == 0 || start > text.size() || length > text.size() - start) return -1;
  std::int64_t count = 0;
  int equals = 0;
  for (std::uint64_t i = start; i < start + length; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      if (++equals > 2) return -1;
      // Padding counts towards the groups of four and is subtracted at the end: "TWE=" has count 4
      // and one "=", so the size is 4 / 4 * 3 - 1 = 2.
      ++count;
      continue;
    }
    if (!(IsAsciiAlnum(c) || c == '+' || c == '/')) return -1;
    // Data after padding, as in two joined base64 texts, makes the range unclean.
    if (equals > 0) return -1;
    ++count;
  }
  if (count == 0 || count % 4 != 0) return -1;
  return count / 4 * 3 - equals;
}

// CR LF and a lone CR each become one LF, so "a\r\r\nb" gives "a\n\nb".
std::string NormalizeLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void StripTrailingLineFeeds(std::string& text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
}

std::string PreferRawBody(std::string_view raw, const std::vector<RawPartSpan>& parts, std::size_t index,
                          const std::string& decoded) {
  if (index >= parts.size()) return decoded;
  const RawPartSpan& span = parts[index];
  if (!span.identity || span.bodyOffset > raw.size() || span.bodyLength > raw.size() - span.bodyOffset) return decoded;
  const std::string_view bytes = raw.substr(span.bodyOffset, span.bodyLength);
  // A raw range shorter than the decoded text is not used, even if the two differ only in line
  // breaks.
  if (bytes.size() < decoded.size()) return decoded;
  std::string a = NormalizeLineBreaks(bytes);
  std::string b = NormalizeLineBreaks(decoded);
  StripTrailingLineFeeds(a);
  StripTrailingLineFeeds(b);
  // Raw "a\r\nb\r\n" and decoded "a\nb" both reduce to "a\nb", so the raw six bytes are returned.
  // The reduced copies serve the comparison only.
  return a == b ? std::string(bytes) : decoded;
}

}  // namespace morrick
