// Code page conversion of stored bodies.
#include "mail/reader/body_charset.h"

#include "platform/charset.h"
#include "platform/utf.h"

namespace harrowin {

namespace {

// Code pages the shared table names but this reader has never converted (iconv knew none of the
// names it used): their bodies keep falling through to the next code page.
bool ReaderSkipsCodepage(uint32_t codepage) {
  return codepage == 65000 || codepage == 20932 || codepage == 20936;
}

}  // namespace

bool ConvertCodepageToUtf8(std::string_view bytes, uint32_t codepage, std::string& out) {
  out.clear();
  if (codepage == 65001) {
    if (!platform::IsValidUtf8(bytes)) return false;
    out.assign(bytes);
    return true;
  }
  if (ReaderSkipsCodepage(codepage)) return false;
  return platform::IconvToUtf8(bytes, platform::IconvNameForCodePage(codepage),
                               platform::InvalidBytes::kFail, out);
}

std::string FallbackToUtf8(std::string_view bytes) {
  if (platform::IsValidUtf8(bytes)) return std::string(bytes);
  return platform::Windows1252ToUtf8(bytes, platform::Cp1252Unassigned::kReplacement);
}

bool LooksLikeUtf16Le(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return true;
  }
  // The last high byte may be missing: readers strip trailing NUL bytes.
  if (bytes.size() < 4) return false;
  // HTML starts with markup or blanks, and markup keeps most high bytes zero.
  for (size_t i = 0; i < 4; i += 2) {
    if (bytes[i] == '\0' || bytes[i + 1] != '\0') return false;
  }
  const size_t probe = bytes.size() < 256 ? bytes.size() : 256;
  size_t units = 0;
  size_t zeroHigh = 0;
  for (size_t i = 0; i + 1 < probe; i += 2) {
    ++units;
    if (bytes[i + 1] == '\0') ++zeroHigh;
  }
  return zeroHigh * 5 >= units * 3;
}

std::string HtmlBodyToUtf8(std::string_view bytes, uint32_t internetCodepage,
                           uint32_t messageCodepage) {
  if (bytes.empty()) return {};
  if (LooksLikeUtf16Le(bytes)) {
    std::string text = platform::Utf16LeBytesToUtf8(bytes);
    // The odd last byte is a unit of its own (high byte zero), not dropped.
    if (bytes.size() % 2 != 0) platform::AppendUtf8(text, static_cast<unsigned char>(bytes.back()));
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF" && platform::IsValidUtf8(bytes)) {
    return std::string(bytes.substr(3));
  }
  const uint32_t order[] = {internetCodepage, messageCodepage, 1252};
  for (uint32_t codepage : order) {
    if (codepage == 0) continue;
    std::string out;
    if (ConvertCodepageToUtf8(bytes, codepage, out)) return out;
  }
  return FallbackToUtf8(bytes);
}

}  // namespace harrowin
