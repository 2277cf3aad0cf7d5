// ASCII-only byte tests and small byte-string helpers of the mail reading code.
// None of them looks at the process locale: Qt sets it, and a char above 0x7F is negative.
#pragma once

#include <string>
#include <string_view>

namespace morrick {

inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsAsciiAlnum(char c) { return IsAsciiDigit(c) || IsAsciiAlpha(c); }
// Blank, tab, LF, VT, FF, CR: what isspace holds for in the C locale.
inline bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Every ASCII capital lowered; other bytes unchanged.
std::string LowerCase(std::string text);
// Leading and trailing IsAsciiSpace bytes removed.
std::string TrimSpace(std::string text);
std::string_view TrimSpaceView(std::string_view text);

// Case-insensitive (ASCII) prefix test.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// Exact prefix test.
bool StartsWith(std::string_view text, std::string_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);

// True when no byte is 0x80 or above.
bool IsAscii(std::string_view bytes);

// 0 to 15 for a hexadecimal digit (either case), else -1.
int HexDigitValue(char c);

// The leading decimal digits as a number, like atoi on a string of digits: a blank, sign
// or other byte first gives 0; stops at the first non-digit; saturates instead of overflowing.
long ParseLeadingInt(std::string_view text);

}  // namespace morrick
