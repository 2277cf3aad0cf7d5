// Reading a message that no parser accepts: lenient headers, a simple boundary search, the
// first HTML and plain-text parts, and the names of the attachment-like parts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/render/mime/mime_walk.h"

namespace morrick {

struct TolerantMessage {
  std::string from;
  std::string to;
  std::string cc;
  std::string subject;
  std::string date;
  std::string bodyHtml;  // the HTML part, else the plain text (or the raw body) in a <pre>
  std::vector<std::string> attachmentNames;
};

inline constexpr int kMaxTolerantDepth = 6;

// False only for an empty text. All texts come out as UTF-8.
bool ParseTolerantMessage(std::string_view raw, TolerantMessage& message);
// Fields (names and values trimmed, names keep their case) up to the first blank line (LF LF
// or CR LF CR LF, whichever comes first), and the body after it.
void SplitTolerantHeaders(std::string_view text, std::vector<HeaderPair>& headers, std::string_view& body);
void WalkTolerantParts(std::string_view text, int depth, TolerantMessage& message, std::string& html,
                       std::string& plain);
// The parts between "--boundary" occurrences (anywhere, not only at line starts).
std::vector<std::string_view> SplitMultipartBody(std::string_view body, std::string_view boundary);
std::string DecodeTolerantBody(std::string_view body, std::string_view transferEncoding, std::string_view charset);
std::string MediaTypeOf(std::string_view contentType);

}  // namespace morrick
