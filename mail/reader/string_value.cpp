// Stored string property bytes to UTF-8.
#include "mail/reader/string_value.h"

#include "mail/reader/body_charset.h"
#include "platform/utf.h"

namespace harrowin {

std::string DecodeStringValue(std::string_view bytes, uint32_t valueType, uint32_t codepage) {
  std::string text;
  if (valueType == kValueTypeUnicode) {
    // Trailing NUL units become trailing NUL bytes, which go below.
    text = platform::Utf16LeBytesToUtf8(bytes);
  } else {
    while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    if (valueType != kValueTypeString8 ||
        !ConvertCodepageToUtf8(bytes, codepage == 0 ? 1252 : codepage, text)) {
      text = valueType == kValueTypeString8 ? FallbackToUtf8(bytes)
                                            : platform::SanitizeUtf8(bytes);
    }
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace harrowin
