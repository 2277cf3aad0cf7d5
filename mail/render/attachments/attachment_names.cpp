// File-name rules for attachments.
#include "mail/render/attachments/attachment_names.h"

#include <locale.h>
#include <wctype.h>

#include <cstdio>
#include <unordered_set>

#include "mail/render/attachments/attachment_list_html.h"
#include "platform/reserved_names.h"
#include "platform/utf.h"

namespace morrick {
namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

void TrimTrailingDotsAndBlanks(std::u16string& s) {
  while (!s.empty() && (s.back() == u'.' || s.back() == u' ')) s.pop_back();
}

void CutUnits(std::u16string& s, std::size_t units) {
  if (s.size() <= units) return;
  s.resize(units);
  if (!s.empty() && IsHighSurrogate(s.back())) s.pop_back();
}

std::size_t Utf8Size(std::u16string_view s) { return platform::Utf16ToUtf8(s).size(); }

// Cuts `stem` (at a code-point boundary) so that stem + extension fits 255 UTF-8 bytes.
void CutToByteLimit(std::u16string& stem, std::size_t extensionBytes) {
  const std::size_t budget = extensionBytes >= kMaxNameBytes ? 0 : kMaxNameBytes - extensionBytes;
  const std::string utf8 = platform::Utf16ToUtf8(stem);
  if (utf8.size() <= budget) return;
  stem = platform::Utf8ToUtf16(platform::CutUtf8(utf8, budget));
}

void SplitWide(std::u16string_view name, std::u16string& stem, std::u16string& extension) {
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string_view::npos && dot != 0 && name.size() - dot <= kMaxExtensionUnits) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  } else {
    stem = name;
    extension.clear();
  }
}

// Ordinal comparison ignoring case folds each unit to upper case; outside ASCII this uses
// the C.UTF-8 tables when the system has them.
char16_t FoldUnit(char16_t u) {
  if (u < 0x80) return (u >= 'a' && u <= 'z') ? static_cast<char16_t>(u - 'a' + 'A') : u;
  static const locale_t utf8Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8Locale == static_cast<locale_t>(0) || (u >= 0xD800 && u <= 0xDFFF)) return u;
  const wint_t upper = towupper_l(static_cast<wint_t>(u), utf8Locale);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : u;
}

std::u16string FoldKey(std::string_view utf8) {
  std::u16string key = platform::Utf8ToUtf16(utf8);
  for (char16_t& u : key) u = FoldUnit(u);
  return key;
}

}  // namespace

void SplitExtension(std::string_view utf8Name, std::string& stem, std::string& extension) {
  std::u16string wideStem, wideExtension;
  SplitWide(platform::Utf8ToUtf16(utf8Name), wideStem, wideExtension);
  stem = platform::Utf16ToUtf8(wideStem);
  extension = platform::Utf16ToUtf8(wideExtension);
}

std::string SanitizeFileName(std::string_view utf8Name) {
  std::u16string name;
  for (char16_t u : platform::Utf8ToUtf16(utf8Name)) {
    if (IsInvisibleChar(u)) continue;
    switch (u) {
      case u'"': case u'*': case u'/': case u':': case u'<':
      case u'>': case u'?': case u'\\': case u'|':
        name += u'_';
        break;
      default:
        name += u;
    }
  }
  TrimTrailingDotsAndBlanks(name);
  if (name.empty()) return "attachment";
  if (platform::IsReservedDeviceName(platform::Utf16ToUtf8(name),
                                     platform::ReservedNameRule::BeforeDotTrimmedWithSuperscripts)) name.insert(name.begin(), u'_');
  if (name.size() > kMaxNameUnits || Utf8Size(name) > kMaxNameBytes) {
    std::u16string stem, extension;
    SplitWide(name, stem, extension);
    if (stem.size() > kMaxNameUnits - extension.size()) CutUnits(stem, kMaxNameUnits - extension.size());
    CutToByteLimit(stem, Utf8Size(extension));
    TrimTrailingDotsAndBlanks(stem);
    if (stem.empty()) stem = u"attachment";
    name = stem + extension;
    if (name.size() > kMaxNameUnits) {
      CutUnits(name, kMaxNameUnits);
      TrimTrailingDotsAndBlanks(name);
      if (name.empty()) name = u"attachment";
    }
  }
  return platform::Utf16ToUtf8(name);
}

std::string MakeUniqueName(std::vector<std::string>& usedNames, std::string_view safeName) {
  std::unordered_set<std::u16string> taken;
  taken.reserve(usedNames.size());
  for (const std::string& used : usedNames) taken.insert(FoldKey(used));

  const std::u16string name = platform::Utf8ToUtf16(safeName);
  std::u16string stem, extension;
  SplitWide(name, stem, extension);
  const std::size_t extensionBytes = Utf8Size(extension);
  for (int n = 1; n <= 99999; ++n) {
    std::string candidate;
    if (n == 1) {
      candidate = std::string(safeName);
    } else {
      const std::u16string counter = u" (" + platform::Utf8ToUtf16(std::to_string(n)) + u")";
      std::u16string cut = stem;
      const std::size_t fixed = counter.size() + extension.size();
      if (cut.size() + fixed > kMaxNameUnits) CutUnits(cut, fixed >= kMaxNameUnits ? 0 : kMaxNameUnits - fixed);
      CutToByteLimit(cut, extensionBytes + counter.size());
      candidate = platform::Utf16ToUtf8(cut + counter + extension);
    }
    if (!taken.count(FoldKey(candidate))) {
      usedNames.push_back(candidate);
      return candidate;
    }
  }
  return std::string(safeName);
}

std::string PercentEncode(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '(' ||
        b == ')' || b == '-' || b == '.' || b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::string MakeRelativeLink(std::string_view folderName, std::string_view fileName) {
  return "./" + PercentEncode(folderName) + "/" + PercentEncode(fileName);
}

std::string FormatMessageFolder(std::int32_t messageIndex) {
  char text[16];
  std::snprintf(text, sizeof text, "%05d", static_cast<int>(messageIndex));
  return text;
}

std::string FormatByteSize(std::int64_t bytes, bool exact) {
  if (bytes < 0) return {};
  const std::string prefix = exact ? "" : "~";
  if (bytes < 1024) return prefix + std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return prefix + text;
}

std::string MakeExtendedPath(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  if (p.starts_with("\\\\?\\")) return p;
  if (p.starts_with("\\\\")) return "\\\\?\\UNC\\" + p.substr(2);
  return "\\\\?\\" + p;
}

}  // namespace morrick
