// UTF-8 / UTF-16 conversions.
#include "platform/utf.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at bytes[pos]; advances pos past it, or past the maximal
// ill-formed subpart (at least one byte) when the sequence is malformed.
char32_t DecodeOne(std::string_view bytes, std::size_t& pos, bool& ok) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(pos);
  ok = true;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length = 0;
  char32_t cp = 0;
  unsigned char lowest = 0x80, highest = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lowest = 0xA0;
    if (lead == 0xED) highest = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lowest = 0x90;
    if (lead == 0xF4) highest = 0x8F;
  } else {
    ++pos;
    ok = false;
    return kReplacement;
  }
  std::size_t i = pos + 1;
  for (int k = 1; k < length; ++k, ++i) {
    if (i >= bytes.size()) {
      pos = i;
      ok = false;
      return kReplacement;
    }
    const unsigned char b = byte(i);
    const unsigned char lo = (k == 1) ? lowest : 0x80;
    const unsigned char hi = (k == 1) ? highest : 0xBF;
    if (b < lo || b > hi) {
      pos = i;
      ok = false;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

// Writes the UTF-8 bytes of a scalar value (no surrogate, at most U+10FFFF) at `to`; returns
// how many.
std::size_t EncodeUtf8(char32_t cp, unsigned char* to) {
  if (cp < 0x80) {
    to[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    to[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    to[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    to[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    to[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    to[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  to[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  to[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  to[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  to[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  unsigned char bytes[4];
  out.append(reinterpret_cast<const char*>(bytes), EncodeUtf8(cp, bytes));
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  bool ok = true;
  while (pos < utf8.size()) AppendUtf16(out, DecodeOne(utf8, pos, ok));
  return out;
}

std::u32string Utf8ToUtf32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  bool ok = true;
  while (pos < utf8.size()) out.push_back(DecodeOne(utf8, pos, ok));
  return out;
}

std::string Utf32ToUtf8(std::u32string_view utf32) {
  std::string out;
  out.reserve(utf32.size());
  for (char32_t cp : utf32) AppendUtf8(out, cp);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t unit = utf16[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      const char32_t low = utf16[++i];
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else {
      AppendUtf8(out, unit);  // a lone surrogate becomes U+FFFD
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t pos = 0;
  bool ok = true;
  while (pos < n) {
    // Skip ASCII a word at a time.
    while (pos + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + pos, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      pos += 8;
    }
    while (pos < n && p[pos] < 0x80) ++pos;
    if (pos >= n) break;
    DecodeOne(bytes, pos, ok);
    if (!ok) return false;
  }
  return true;
}

std::string SanitizeUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  bool ok = true;
  while (pos < bytes.size()) AppendUtf8(out, DecodeOne(bytes, pos, ok));
  return out;
}

std::string SanitizeUtf8(std::string&& text) {
  if (IsValidUtf8(text)) return std::move(text);
  return SanitizeUtf8(std::string_view(text));
}

std::string_view CutUtf8(std::string_view utf8, std::size_t maxBytes) {
  if (utf8.size() <= maxBytes) return utf8;
  std::size_t end = maxBytes;
  // Step back over continuation bytes to the start of the sequence that straddles the cut.
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return utf8.substr(0, end);
}

std::u16string_view CutUtf16(std::u16string_view utf16, std::size_t maxUnits) {
  if (utf16.size() <= maxUnits) return utf16;
  std::size_t end = maxUnits;
  if (end > 0 && utf16[end - 1] >= 0xD800 && utf16[end - 1] <= 0xDBFF) --end;
  return utf16.substr(0, end);
}

std::string Utf16ToLeBytes(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 2);
  for (char16_t unit : utf16) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

std::u16string LeBytesToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return out;
}

std::string Utf16LeBytesToUtf8(std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  std::string out;
  // Three bytes at most per unit (a pair takes four for its two units).
  out.resize(units * 3);
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  std::size_t i = 0;
  while (i < units) {
    // Four ASCII units (high bytes zero, low bytes below 0x80) at a time.
    if (std::endian::native == std::endian::little && i + 4 <= units) {
      std::uint64_t word;
      std::memcpy(&word, in + 2 * i, sizeof word);
      if ((word & 0xFF80FF80FF80FF80ULL) == 0) {
        to[0] = static_cast<unsigned char>(word);
        to[1] = static_cast<unsigned char>(word >> 16);
        to[2] = static_cast<unsigned char>(word >> 32);
        to[3] = static_cast<unsigned char>(word >> 48);
        to += 4;
        i += 4;
        continue;
      }
    }
    char32_t cp = static_cast<char32_t>(in[2 * i] | (in[2 * i + 1] << 8));
    ++i;
    if (cp >= 0xD800 && cp <= 0xDBFF && i < units) {
      const char32_t low = static_cast<char32_t>(in[2 * i] | (in[2 * i + 1] << 8));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;  // a lone surrogate
    to += EncodeUtf8(cp, to);
  }
  out.resize(static_cast<std::size_t>(to - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

std::u16string BeBytesToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                        static_cast<unsigned char>(bytes[i + 1])));
  }
  return out;
}

}  // namespace platform
