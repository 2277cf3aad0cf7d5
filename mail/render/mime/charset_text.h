// Charset names to Windows code pages, and text in any charset to UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morrick {

inline constexpr std::uint32_t kUtf8CodePage = 65001;

// "utf-8", "us-ascii", empty -> 65001; "koi8-r" 20866, "koi8-u" 21866; "windows-N"/"cpN" with N
// from 437 to 65001 -> N; "iso-8859-N" with N from 1 to 16 -> 28590 + N; anything else 65001.
std::uint32_t CharsetToCodePage(std::string_view charset);

// The bytes of code page `codePage` in UTF-8 (bytes it cannot hold become U+FFFD; 1252 is read
// as Windows reads it). The input unchanged when it is empty or no converter knows the page.
std::string CodePageToUtf8(std::string_view bytes, std::uint32_t codePage);

// Text declared in `charset` in UTF-8. Known code pages go through CodePageToUtf8; names with
// no code page (Shift_JIS, ISO-2022-JP, EUC-KR, ...) through iconv under GMime's name for them,
// with ks_c_5601-1987 read as CP949; UTF-8 and unknown names through EnsureUtf8.
std::string CharsetTextToUtf8(std::string_view bytes, std::string_view charset);

// The bytes when they are well-formed UTF-8, else their Windows-1252 reading.
std::string EnsureUtf8(std::string_view bytes);

// Well-formed UTF-8 (empty counts as valid); overlong forms and surrogates are refused.
bool IsValidUtf8(std::string_view bytes);

}  // namespace morrick
