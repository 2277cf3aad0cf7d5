// ASCII-only byte helpers.
#include "mail/render/mime/byte_text.h"

#include <climits>

namespace morrick {

// Small helpers for header bytes that change or compare only ASCII letters and spaces, independent
// of locale, so UTF-8 bytes pass through as they are. The view-returning trim shares the caller's
// storage, which must outlive the result.
std::string LowerCase(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

std::string_view TrimSpaceView(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsAsciiSpace(text[begin])) ++begin;
  while (end > begin && IsAsciiSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string TrimSpace(std::string text) {
  const std::string_view trimmed = TrimSpaceView(text);
  // Equal sizes mean nothing was trimmed, so the parameter can be moved out instead of copied.
  if (trimmed.size() == text.size()) return text;
  return std::string(trimmed);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool IsAscii(std::string_view bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Accepts either letter case; -1 marks a non-hex character, so callers must test for it before
// combining digits.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

long ParseLeadingInt(std::string_view text) {
  long value = 0;
  for (const char c : text) {
    if (!IsAsciiDigit(c)) break;
    // Checked before multiplying, so value * 10 + 9 still fits and signed overflow cannot occur;
    // longer numbers saturate at LONG_MAX. "12ab" gives 12, and text without a leading digit gives
    // 0.
    if (value > (LONG_MAX - 9) / 10) return LONG_MAX;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace morrick
