// Walks over the raw message text that locate MIME parts by byte offsets, without a parser.
// Offsets and lengths are 64-bit; lines end in LF, with CR LF accepted everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morrick {

struct HeaderPair {
  std::string name;   // lower-cased as written (here; the tolerant reader keeps the case)
  std::string value;  // after the first colon, untrimmed; continuation lines appended as they are
};

struct BoundaryLine {
  std::uint64_t lineStart = 0;
  std::uint64_t nextLineStart = 0;  // after the LF, or the range end for a last line
  bool closing = false;
};

// One attachment part: the encoded body's range in the raw text (0, 0 when the part has no
// blank line after its headers) and what its headers say.
struct RawPartSpan {
  std::uint64_t bodyOffset = 0;
  std::uint64_t bodyLength = 0;
  bool identity = false;  // no transfer encoding, 7bit, 8bit or binary
  bool base64 = false;
  std::string fileName;    // UTF-8, as GetHeaderParameter gives it
  std::string contentType; // lower case, without parameters
  std::string contentId;   // without angle brackets
};

enum class TransferEncodingKind : std::uint32_t { kIdentity = 0, kBase64 = 1, kQuotedPrintable = 2, kOther = 3 };

struct RawLeafPart : RawPartSpan {
  TransferEncodingKind encoding = TransferEncodingKind::kIdentity;
};

inline constexpr int kMaxWalkVisits = 10000;
inline constexpr int kMaxWalkDepth = 32;  // containers at depth 0..31 are split

// The direct children of a multipart message whose disposition is attachment, in order: entry k
// stands for EmlMessage attachment k + 1.
void ListRawAttachmentParts(std::string_view raw, std::vector<RawPartSpan>& parts);
// Every attachment-like leaf of the whole tree (signatures left out).
void WalkRawMimeParts(std::string_view raw, std::vector<RawLeafPart>& parts);
void WalkRawPart(std::string_view raw, std::uint64_t start, std::uint64_t end, int depth,
                 const std::string& defaultType, int& visits, std::vector<RawLeafPart>& parts);

// Offset just after the first empty line of [start, end), or -1.
std::int64_t FindHeaderEnd(std::string_view text, std::uint64_t start, std::uint64_t end);
void ParseHeaderBlock(std::string_view text, std::uint64_t start, std::uint64_t end,
                      std::vector<HeaderPair>& headers);
std::string TrimHeaderValue(std::string_view value);
// The parameter (lower-case name) as written: quoted up to the next quote, else up to ";",
// blank or tab. Empty when absent.
std::string GetHeaderParam(std::string_view value, std::string_view name);
// Lines of [start, end) equal to `delimiter` (closing: followed by "--"), trailing blanks,
// tabs and one CR ignored.
void FindBoundaryLines(std::string_view text, std::uint64_t start, std::uint64_t end,
                       std::string_view delimiter, std::vector<BoundaryLine>& lines);
// The part ranges between consecutive delimiter lines, up to the closing one; each without the
// line break before the next delimiter; empty ones left out.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
std::vector<ByteRange> CutParts(std::string_view text, const std::vector<BoundaryLine>& lines);

bool IsIdentityEncoding(std::string_view value);
// Decoded size of a clean base64 range, -1 when it is not clean base64.
std::int64_t Base64DecodedSize(std::string_view text, std::uint64_t start, std::uint64_t length);
std::string NormalizeLineBreaks(std::string_view text);
void StripTrailingLineFeeds(std::string& text);
// The raw bytes of span `index` when it is identity-encoded and equals `decoded` up to line
// breaks, else `decoded`.
std::string PreferRawBody(std::string_view raw, const std::vector<RawPartSpan>& parts, std::size_t index,
                          const std::string& decoded);

// The first header of that lower-case name, trimmed; empty when absent.
std::string FindHeader(const std::vector<HeaderPair>& headers, std::string_view lowerName);

}  // namespace morrick
