// UTF-8 / UTF-16 conversions and UTF-8 cutting; invalid input becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Malformed UTF-8 (bad lead, truncated or overlong sequence, surrogate, > U+10FFFF)
// becomes one U+FFFD per maximal bad subpart.
std::u16string Utf8ToUtf16(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Same as Utf8ToUtf16 but through UTF-32 (one element per code point).
std::u32string Utf8ToUtf32(std::string_view utf8);
std::string Utf32ToUtf8(std::u32string_view utf32);

// True when the bytes are well-formed UTF-8; runs of ASCII are checked eight bytes at a time,
// since it runs over whole message bodies.
bool IsValidUtf8(std::string_view bytes);

// Returns the bytes with every malformed sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);
// The same, but well-formed text is moved through instead of copied (large bodies).
std::string SanitizeUtf8(std::string&& text);
inline std::string SanitizeUtf8(const char* bytes) { return SanitizeUtf8(std::string_view(bytes)); }

// Longest prefix of at most maxBytes that does not end inside a UTF-8 sequence.
std::string_view CutUtf8(std::string_view utf8, std::size_t maxBytes);

// Longest prefix of at most maxUnits UTF-16 units that does not split a surrogate pair.
std::u16string_view CutUtf16(std::u16string_view utf16, std::size_t maxUnits);

// Appends the UTF-8 form of one code point (invalid ones as U+FFFD).
void AppendUtf8(std::string& out, char32_t codePoint);

// UTF-16LE bytes without a terminator, and back (an odd last byte is dropped).
std::string Utf16ToLeBytes(std::u16string_view utf16);
std::u16string LeBytesToUtf16(std::string_view bytes);
// UTF-16LE bytes straight to UTF-8 in one pass, as Utf16ToUtf8(LeBytesToUtf16(bytes)) gives
// them (an odd last byte dropped, unpaired surrogates as U+FFFD); for whole message bodies.
std::string Utf16LeBytesToUtf8(std::string_view bytes);
// UTF-16BE bytes to units (an odd last byte is dropped).
std::u16string BeBytesToUtf16(std::string_view bytes);

}  // namespace platform
