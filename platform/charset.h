// Windows code pages to iconv names, and conversion of bytes to UTF-8 through iconv.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The iconv name of a Windows code page ("CP" and the number where nothing else is known), or
// empty for code page 0.
std::string IconvNameForCodePage(std::uint32_t codePage);

enum class InvalidBytes {
  kFail,     // the conversion fails on the first byte the charset rejects
  kReplace,  // each rejected byte becomes U+FFFD; a sequence cut off by the end becomes one
};

// Converts `bytes` from the iconv charset `iconvName` to UTF-8. False when iconv does not know
// the charset, or (kFail) when the bytes are not valid in it; `utf8` is only set on success.
bool IconvToUtf8(std::string_view bytes, const std::string& iconvName, InvalidBytes mode,
                 std::string& utf8);

// What Windows-1252 makes of the five bytes it leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D),
// which glibc's CP1252 refuses outright.
enum class Cp1252Unassigned {
  kC1Control,   // the C1 control of the same value, as Windows converts them
  kReplacement, // U+FFFD
};

// Every byte read as Windows-1252 (never fails; ASCII stays as it is).
std::string Windows1252ToUtf8(std::string_view bytes, Cp1252Unassigned unassigned);

}  // namespace platform
