// Charset conversion through platform/charset (iconv).
#include "mail/render/mime/charset_text.h"

#include <gmime/gmime.h>

#include "mail/render/mime/byte_text.h"
#include "mail/render/mime/gmime_runtime.h"
#include "platform/charset.h"
#include "platform/utf.h"

namespace morrick {
namespace {

// Turns text in a declared charset into UTF-8. The charset name is first mapped to a code page
// number, and 65001 is the answer both for UTF-8 and for names without a known page.
// CharsetTextToUtf8 therefore looks at the name a second time before it chooses between iconv and
// the Windows-1252 fallback. The name tests expect a trimmed, lowered name, which both callers
// prepare.
bool IsUtf8Name(const std::string& n) {
  return n.empty() || n == "utf-8" || n == "utf8" || n == "us-ascii" || n == "ascii";
}

// The iconv name for a charset that has no code page answer; empty when iconv cannot know it.
std::string IconvNameForCharset(const std::string& lowered) {
  // GMime maps ks_c_5601-1987 to EUC-KR, but mail that says so is written in CP949 (its
  // extension) and EUC-KR refuses the extra syllables.
  if (lowered == "ks_c_5601-1987" || lowered == "ks_c_5601" || lowered == "ks_c_5601-1989") return "CP949";
  EnsureGMimeReady();
  const char* name = g_mime_charset_iconv_name(lowered.c_str());
  return name != nullptr ? std::string(name) : std::string();
}

}  // namespace

std::uint32_t CharsetToCodePage(std::string_view charset) {
  const std::string n = LowerCase(TrimSpace(std::string(charset)));
  if (IsUtf8Name(n)) return kUtf8CodePage;
  if (n == "koi8-r") return 20866;
  if (n == "koi8-u") return 21866;
  if (StartsWith(n, "windows-") || StartsWith(n, "cp")) {
    // The number starts at the first digit, wherever it stands: "cp1251" and "cp-1251" both give
    // 1251. "windows-31j" gives 31, which is below 437, so it ends as 65001 and CharsetTextToUtf8
    // looks it up by name.
    const std::size_t digit = n.find_first_of("0123456789");
    if (digit != std::string::npos) {
      const long number = ParseLeadingInt(std::string_view(n).substr(digit));
      if (number >= 437 && number <= 65001) return static_cast<std::uint32_t>(number);
    }
  }
  if (StartsWith(n, "iso-8859-")) {
    const long number = ParseLeadingInt(std::string_view(n).substr(9));
    // "iso-8859-2" gives 28592; a suffix after the digits is ignored, so "iso-8859-8-i" gives
    // 28598.
    if (number >= 1 && number <= 16) return static_cast<std::uint32_t>(28590 + number);
  }
  return kUtf8CodePage;
}

std::string CodePageToUtf8(std::string_view bytes, std::uint32_t codePage) {
  if (bytes.empty()) return std::string(bytes);
  if (codePage == 1252) return platform::Windows1252ToUtf8(bytes, platform::Cp1252Unassigned::kC1Control);
  if (codePage == kUtf8CodePage) return platform::SanitizeUtf8(bytes);
  std::string utf8;
  if (!platform::IconvToUtf8(bytes, platform::IconvNameForCodePage(codePage), platform::InvalidBytes::kReplace,
                             utf8) ||
      utf8.empty()) {
    // The raw bytes go back here, so the result need not be valid UTF-8.
    return std::string(bytes);
  }
  return utf8;
}

std::string CharsetTextToUtf8(std::string_view bytes, std::string_view charset) {
  const std::uint32_t codePage = CharsetToCodePage(charset);
  if (codePage != kUtf8CodePage) return CodePageToUtf8(bytes, codePage);
  const std::string n = LowerCase(TrimSpace(std::string(charset)));
  if (IsUtf8Name(n) || bytes.empty()) return EnsureUtf8(bytes);
  const std::string iconvName = IconvNameForCharset(n);
  std::string utf8;
  // A name that iconv would read as UTF-8 is left to EnsureUtf8, which can fall back to
  // Windows-1252 instead of replacing bad bytes.
  if (!iconvName.empty() && !EqualsNoCase(iconvName, "UTF-8") &&
      platform::IconvToUtf8(bytes, iconvName, platform::InvalidBytes::kReplace, utf8) && !utf8.empty()) {
    return utf8;
  }
  return EnsureUtf8(bytes);
}

std::string EnsureUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  // One malformed byte switches the whole text to Windows-1252, so correct multi-byte characters
  // elsewhere in it turn into several characters each.
  return platform::Windows1252ToUtf8(bytes, platform::Cp1252Unassigned::kC1Control);
}

bool IsValidUtf8(std::string_view bytes) { return platform::IsValidUtf8(bytes); }

}  // namespace morrick
