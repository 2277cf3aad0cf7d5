// Stored string property bytes to UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace harrowin {

inline constexpr uint32_t kValueTypeString8 = 0x001E;
inline constexpr uint32_t kValueTypeUnicode = 0x001F;

// The UTF-8 text of a string property as stored: 0x001F is UTF-16LE (a lone surrogate becomes
// U+FFFD), 0x001E is in `codepage` (bytes that do not fit go through FallbackToUtf8), any other
// type is taken as UTF-8 and sanitised. Trailing NUL characters are dropped.
std::string DecodeStringValue(std::string_view bytes, uint32_t valueType, uint32_t codepage);

}  // namespace harrowin
