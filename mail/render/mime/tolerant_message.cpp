// The tolerant message reader.
#include "mail/render/mime/tolerant_message.h"

#include "mail/render/attachments/attachment_list_html.h"
#include "mail/render/mime/byte_text.h"
#include "mail/render/mime/charset_text.h"
#include "mail/render/mime/encoded_words.h"
#include "mail/render/mime/header_parameter.h"
#include "mail/render/mime/transfer_decoding.h"
#include "platform/html_escape.h"

namespace morrick {
namespace {

// The plain body goes into a preformatted block, as the rendered pages escape it.
constexpr auto kQuotes = platform::HtmlQuoteRule::Double;

constexpr std::string_view kPreOpen = "<pre style=\"white-space:pre-wrap;font-family:Segoe UI, sans-serif;\">";

// Names are compared without case because this reader stores them as written. The first match
// wins, and an absent header gives an empty string.
std::string Lookup(const std::vector<HeaderPair>& headers, std::string_view name) {
  for (const HeaderPair& h : headers) {
    if (EqualsNoCase(h.name, name)) return h.value;
  }
  return {};
}

}  // namespace

std::string MediaTypeOf(std::string_view contentType) {
  const std::size_t semi = contentType.find(';');
  return LowerCase(TrimSpace(std::string(contentType.substr(0, semi))));
}

// The headers end at whichever blank line form comes first. In "A: 1\n\nx\r\n\r\ny" the LF pair is
// at 4 and the CR LF pair at 7, so the body starts at "x". With neither form the whole text is
// headers and the body stays empty. The body is a view into text, which must outlive it.
void SplitTolerantHeaders(std::string_view text, std::vector<HeaderPair>& headers, std::string_view& body) {
  const std::size_t crlf = text.find("\r\n\r\n");
  const std::size_t lf = text.find("\n\n");
  std::size_t split = text.size();
  body = {};
  if (crlf == std::string_view::npos || (lf != std::string_view::npos && lf < crlf)) {
    if (lf != std::string_view::npos) {
      split = lf;
      body = text.substr(lf + 2);
    }
  } else {
    split = crlf;
    body = text.substr(crlf + 4);
  }
  const std::string_view block = text.substr(0, split);
  std::string name;
  std::string value;
  bool pending = false;
  // A header is stored only when the next one starts or the block ends, because continuation lines
  // may still add to its value.
  auto finish = [&] {
    if (pending) headers.push_back({name, TrimSpace(value)});
    pending = false;
  };
  std::size_t pos = 0;
  while (pos < block.size()) {
    const std::size_t end = block.find('\n', pos);
    std::string_view line = block.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? block.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (IsBlankOrTab(line[0])) {
      // After a line without a colon no header is pending, so its continuation lines are dropped
      // with it instead of joining an earlier header.
      if (pending) {
        // A fold becomes one blank whatever its indentation: "Subject: a" followed by "\t b" gives
        // "a b".
        value += ' ';
        value += TrimSpaceView(line);
      }
      continue;
    }
    finish();
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    name = std::string(TrimSpaceView(line.substr(0, colon)));
    value = std::string(TrimSpaceView(line.substr(colon + 1)));
    pending = true;
  }
  finish();
}

// The parts are views into body, so body must outlive them. An empty boundary is refused, since
// the delimiter would be a bare "--".
std::vector<std::string_view> SplitMultipartBody(std::string_view body, std::string_view boundary) {
  std::vector<std::string_view> parts;
  if (boundary.empty()) return parts;
  const std::string delimiter = "--" + std::string(boundary);
  std::size_t at = body.find(delimiter);
  while (at != std::string_view::npos) {
    std::size_t p = at + delimiter.size();
    // "--" right after the delimiter marks the closing one, and anything behind it is ignored.
    if (body.compare(p, 2, "--") == 0) break;
    while (p < body.size() && (body[p] == '\r' || body[p] == '\n')) ++p;
    const std::size_t next = body.find(delimiter, p);
    // When no delimiter follows, the last part runs to the end of the body, so a message cut off
    // before its closing line still shows that part.
    std::size_t end = next == std::string_view::npos ? body.size() : next;
    while (end > p && (body[end - 1] == '\r' || body[end - 1] == '\n')) --end;
    if (end > p) parts.push_back(body.substr(p, end - p));
    at = next;
  }
  return parts;
}

// The transfer encoding is undone first because the charset applies to the decoded bytes. An
// unknown or absent encoding passes the bytes through as they are.
std::string DecodeTolerantBody(std::string_view body, std::string_view transferEncoding, std::string_view charset) {
  const std::string encoding = LowerCase(TrimSpace(std::string(transferEncoding)));
  std::string bytes;
  if (encoding == "base64") {
    bytes = Base64Decode(body);
  } else if (encoding == "quoted-printable") {
    bytes = QuotedPrintableDecode(body);
  } else {
    bytes = std::string(body);
  }
  return CharsetTextToUtf8(bytes, charset);
}

// Every level shares html and plain, so the first non-empty text of each kind in message order
// wins across the whole tree.
void WalkTolerantParts(std::string_view text, int depth, TolerantMessage& message, std::string& html,
                       std::string& plain) {
  if (depth > kMaxTolerantDepth) return;
  std::vector<HeaderPair> headers;
  std::string_view body;
  SplitTolerantHeaders(text, headers, body);
  const std::string contentType = Lookup(headers, "Content-Type");
  const std::string disposition = Lookup(headers, "Content-Disposition");
  const std::string encoding = Lookup(headers, "Content-Transfer-Encoding");
  const std::string mediaType = MediaTypeOf(contentType);
  if (StartsWith(mediaType, "multipart/")) {
    for (const std::string_view part : SplitMultipartBody(body, GetHeaderParameter(contentType, "boundary"))) {
      WalkTolerantParts(part, depth + 1, message, html, plain);
    }
    return;
  }
  std::string name = GetHeaderParameter(disposition, "filename");
  if (name.empty()) name = GetHeaderParameter(contentType, "name");
  // A file name alone makes a part an attachment, so a named text part or inline picture is listed
  // and never becomes the body.
  if (StartsWithNoCase(disposition, "attachment") || !name.empty()) {
    message.attachmentNames.push_back(name.empty() ? "(attachment)" : name);
    return;
  }
  if (mediaType == "text/html") {
    // If a part decodes to nothing, html stays empty and a later HTML part can still fill it.
    if (html.empty()) html = DecodeTolerantBody(body, encoding, GetHeaderParameter(contentType, "charset"));
  } else if ((mediaType == "text/plain" || mediaType.empty()) && plain.empty()) {
    plain = DecodeTolerantBody(body, encoding, GetHeaderParameter(contentType, "charset"));
  }
}

// Fails only on empty input; text without any headers still gives a message. Attachment names are
// appended, so pass in a fresh message.
bool ParseTolerantMessage(std::string_view raw, TolerantMessage& message) {
  if (raw.empty()) return false;
  std::vector<HeaderPair> headers;
  std::string_view body;
  SplitTolerantHeaders(raw, headers, body);
  message.from = DecodePercentWords(Lookup(headers, "From"));
  message.to = DecodePercentWords(Lookup(headers, "To"));
  message.cc = DecodePercentWords(Lookup(headers, "Cc"));
  message.subject = DecodePercentWords(Lookup(headers, "Subject"));
  message.date = EnsureUtf8(Lookup(headers, "Date"));
  std::string html;
  std::string plain;
  // The walk gets the whole raw text, not body, because it reads the top-level type and encoding
  // from the headers itself.
  WalkTolerantParts(raw, 0, message, html, plain);
  if (!html.empty()) {
    message.bodyHtml = std::move(html);
  } else {
    // Without HTML the plain text is shown, and without that the top-level body as it stands, with
    // its transfer encoding not undone. Escaping makes any markup in it appear as text instead of
    // acting as part of the page.
    message.bodyHtml = std::string(kPreOpen) + platform::HtmlEscape(plain.empty() ? EnsureUtf8(body) : plain, kQuotes) + "</pre>";
  }
  return true;
}

}  // namespace morrick
