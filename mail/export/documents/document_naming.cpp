// Names of the document export and the attachment extraction.
#include "mail/export/documents/document_naming.h"

#include "mail/export/output_naming.h"
#include "platform/utf.h"

namespace harrowin {
namespace {

// Extensions longer than this are part of the name, not its type.
constexpr std::size_t kMaxKeptExtensionUnits = 16;

bool IsReplaced(char16_t unit) {
  switch (unit) {
    case u'\0': case u'\\': case u'/': case u':': case u'*':
    case u'?': case u'"': case u'<': case u'>': case u'|':
      return true;
    default:
      return false;
  }
}

bool IsBlank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

// Position of the extension's dot, or npos (no dot, or the only dot first).
std::size_t ExtensionDot(std::u16string_view name) {
  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return std::u16string_view::npos;
  return dot;
}

}  // namespace

std::string SanitizeNameComponent(std::string_view name, std::size_t extensionBytes,
                                  bool keepExtension) {
  std::u16string units = platform::Utf8ToUtf16(name);
  for (char16_t& unit : units) {
    if (IsReplaced(unit)) unit = u'_';
  }
  std::size_t begin = 0;
  while (begin < units.size() && IsBlank(units[begin])) ++begin;
  std::size_t end = units.size();
  while (end > begin && IsBlank(units[end - 1])) --end;
  units = units.substr(begin, end - begin);
  if (units.empty()) return {};
  if (units == u"." || units == u"..") return "_";

  std::u16string extension;
  if (keepExtension) {
    const std::size_t dot = ExtensionDot(units);
    // The dot counts towards the 16 units, so an extension of up to 15 characters is split off; a
    // longer one stays in the stem and can be cut with it.
    if (dot != std::u16string::npos && units.size() - dot <= kMaxKeptExtensionUnits) {
      extension = units.substr(dot);
      units.resize(dot);
    }
  }
  // The extension takes its share first: with ".pdf" the stem gets 120 - 4 = 116 units.
  const std::size_t stemUnits =
      kNameComponentUnits > extension.size() ? kNameComponentUnits - extension.size() : 1;
  if (units.size() > stemUnits) units = std::u16string(platform::CutUtf16(units, stemUnits));
  const std::string tail = platform::Utf16ToUtf8(extension);
  std::string stem = platform::Utf16ToUtf8(units);
  // The unit limit does not bound the bytes, since 120 units of three-byte characters take 360.
  // The stem is therefore cut again, leaving room for the "_N", the caller's extension and the
  // kept one, which is not shortened itself.
  const std::string fitted = FitNameBytes(stem, kUniqueSuffixBytes + extensionBytes + tail.size());
  // FitNameBytes trims trailing dots and blanks only when it cuts; "_" stands for nothing.
  std::string out = fitted + tail;
  if (out == "." || out == "..") return "_";
  return out;
}

std::filesystem::path SanitizeFolderPath(std::string_view folderPath) {
  std::filesystem::path out;
  std::size_t begin = 0;
  // With <= an empty path or a trailing separator yields one last empty part, which is dropped. As
  // ".." turns into "_", "a\..\b" gives a/_/b and does not climb to the parent.
  while (begin <= folderPath.size()) {
    std::size_t end = folderPath.find('\\', begin);
    if (end == std::string_view::npos) end = folderPath.size();
    const std::string part = SanitizeNameComponent(folderPath.substr(begin, end - begin));
    if (!part.empty()) out /= part;
    begin = end + 1;
  }
  return out;
}

std::string LowerExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  // A dot inside a folder name is no extension: "v1.2/readme" has its last slash after the dot and
  // gives nothing.
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos && slash > dot) return {};
  std::string out(name.substr(dot));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string DocumentNameSet::MakeUnique(const std::string& name) {
  std::string chosen;
  if (name.empty()) {
    // The counter runs on across calls, and a number is skipped when a message already took that
    // name, as with the subject "email1".
    do {
      chosen = "email" + std::to_string(++unnamed_);
    } while (names_.count(chosen) != 0);
  } else {
    chosen = name;
    // Numbered names are looked up too: with "Plan" and "Plan_2" both taken, the next "Plan"
    // becomes "Plan_3".
    for (int k = 2; names_.count(chosen) != 0; ++k) chosen = name + "_" + std::to_string(k);
  }
  names_.insert(chosen);
  return chosen;
}

}  // namespace harrowin
