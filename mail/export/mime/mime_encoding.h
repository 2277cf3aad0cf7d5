// Byte-string encoders for MIME text: base64, encoded words, parameters, folding, line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace harrowin {

// Header lines are folded at this column and never pass kMaxLineLength before CR LF.
inline constexpr std::size_t kFoldColumn = 78;
inline constexpr std::size_t kMaxLineLength = 998;
// Bytes of text carried by one encoded word.
inline constexpr std::size_t kEncodedWordTextBytes = 36;

std::string Base64Lines(std::string_view bytes);
std::string Base64Encode(std::string_view bytes);

// The bytes unchanged when they are valid UTF-8, else read as Windows-1252 (whose five
// unassigned bytes stand for the C1 controls of the same value), so nothing is lost and
// nothing is mislabelled as UTF-8.
std::string TextAsUtf8(std::string_view bytes);

bool NeedsEncodedWord(std::string_view text);
std::size_t Utf8ChunkEnd(std::string_view bytes, std::size_t start, std::size_t limit);
// The text itself, or "=?UTF-8?B?...?=" words of at most 36 bytes each, joined by blanks.
std::string EncodeHeaderText(std::string_view text);

std::string PercentEncode(std::string_view bytes);
std::string QuoteString(std::string_view text);
// name="value", or name*=UTF-8''%XX... for values outside printable ASCII or holding a run
// of blanks; a parameter longer than one header line may hold is written as RFC 2231
// sections name*0*=...
std::string FormatMimeParameter(std::string_view name, std::string_view value);

void AppendHeaderWord(std::string& line, std::size_t& currentLength, std::string_view word);
// "Name: value" folded at 78 columns, without the final CR LF.
std::string FoldHeaderLine(std::string_view name, std::string_view value);
// The same line appended to `out`, so a header block grows in one buffer.
void AppendFoldedHeaderLine(std::string& out, std::string_view name, std::string_view value);

std::string NormalizeLineEndings(std::string_view text);
std::string EnsureTrailingCrlf(std::string_view text);
std::string UnfoldLineBreaks(std::string_view text);
std::string TrimWhitespace(std::string_view text);
// The part of `text` that TrimWhitespace keeps.
std::string_view TrimmedView(std::string_view text);
// TrimWhitespace(UnfoldLineBreaks(text)); `storage` holds the result only when a line break
// had to become a blank, else the view is into `text`.
std::string_view UnfoldedTrimmed(std::string_view text, std::string& storage);

// "Sun, 5 Jan 2020 10:02:03 +0000"; empty for 0 or an unconvertible time.
std::string FormatMailDate(std::uint64_t fileTime);
std::string MimeTypeForFileName(std::string_view name);

// Starting state of the message builder's content hash.
inline constexpr std::uint64_t kFnvMessageSeed = 0x14650FB0739D0383ULL;
std::uint64_t Fnv1a64(std::string_view bytes, std::uint64_t state);
std::string Hex64(std::uint64_t value);

}  // namespace harrowin
