// File-system names and folders of a mailbox export.
#include "mail/export/output_naming.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "mail/export/piece_file_writer.h"
#include "platform/reserved_names.h"
#include "platform/utf.h"

namespace harrowin {
namespace fs = std::filesystem;

namespace {

bool IsReplacedUnit(char16_t unit) {
  if (unit < 32) return true;
  switch (unit) {
    case u'"': case u'*': case u'/': case u':': case u'<':
    case u'>': case u'?': case u'\\': case u'|':
      return true;
    default:
      return false;
  }
}

template <typename String>
void TrimTrailingDotsAndBlanksInPlace(String& name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}


std::string NumberSuffix(int k) { return " (" + std::to_string(k) + ")"; }

std::uint32_t Fnv1a32(std::u16string_view units) {
  std::uint32_t h = 0x811C9DC5u;
  for (char16_t unit : units) {
    h ^= static_cast<std::uint16_t>(unit);
    h *= 0x01000193u;
  }
  return h;
}

}  // namespace

std::string TrimTrailingDotsAndBlanks(std::string_view name) {
  std::string out(name);
  TrimTrailingDotsAndBlanksInPlace(out);
  return out;
}

std::string FitNameBytes(std::string_view name, std::size_t suffixBytes) {
  const std::size_t limit = suffixBytes < kMaxNameBytes ? kMaxNameBytes - suffixBytes : 1;
  std::string out(platform::CutUtf8(name, limit));
  if (out.size() == name.size()) return out;
  TrimTrailingDotsAndBlanksInPlace(out);
  if (out.empty()) out = "_";
  return out;
}

std::string SanitizeFileNameComponent(std::string_view name, std::size_t suffixBytes) {
  std::u16string units = platform::Utf8ToUtf16(name);
  for (char16_t& unit : units) {
    if (IsReplacedUnit(unit)) unit = u'_';
  }
  TrimTrailingDotsAndBlanksInPlace(units);
  if (units.empty()) units = u"_";
  std::string utf8 = platform::Utf16ToUtf8(units);
  if (platform::IsReservedDeviceName(utf8, platform::ReservedNameRule::BeforeDot)) {
    units.insert(units.begin(), u'_');
  }
  if (units.size() > kNameComponentUnits) {
    units = std::u16string(platform::CutUtf16(units, kNameComponentUnits));
    TrimTrailingDotsAndBlanksInPlace(units);
    if (units.empty()) units = u"_";
  }
  return FitNameBytes(platform::Utf16ToUtf8(units), suffixBytes);
}

std::string PathStem(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

fs::path JoinPath(const fs::path& a, const fs::path& b) {
  if (a.empty()) return b;
  return a / b;
}

std::vector<std::string> SplitFolderPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool CreateDirectoryTree(const fs::path& path) {
  if (path.empty()) return true;
  std::error_code ec;
  fs::create_directories(path, ec);
  return fs::is_directory(path, ec);
}

std::string FlatMboxName(const std::vector<std::string>& components) {
  std::string joined;
  for (const std::string& component : components) {
    if (!joined.empty()) joined += '-';
    joined += SanitizeFileNameComponent(component);
  }
  constexpr std::size_t kExtension = 5 + kRenameProbeBytes;  // ".mbox" and " (n)"
  constexpr std::size_t kHashSuffix = 9;                      // "-%08x"
  const std::u16string units = platform::Utf8ToUtf16(joined);
  if (units.size() <= kFlatMboxNameUnits && joined.size() <= kMaxNameBytes - kExtension) {
    return joined;
  }
  const std::string head =
      platform::Utf16ToUtf8(platform::CutUtf16(units, kFlatMboxNameUnits));
  std::array<char, 16> hash{};
  std::snprintf(hash.data(), hash.size(), "-%08x", Fnv1a32(units));
  return std::string(platform::CutUtf8(head, kMaxNameBytes - kExtension - kHashSuffix)) +
         hash.data();
}

std::string FolderNameTable::Resolve(const fs::path& parent, const std::string& archiveName,
                                     const std::string& base,
                                     const std::vector<std::string>& suffixes, int row,
                                     std::size_t reserveBytes) {
  Level& level = levels_[parent.string()];
  auto found = level.byArchiveName.find(archiveName);
  if (found != level.byArchiveName.end()) {
    Entry& entry = found->second;
    if (row < 0 || entry.ownerRow < 0 || entry.ownerRow == row) {
      if (row >= 0) entry.ownerRow = row;
      return entry.stem;
    }
  }
  std::size_t longestSuffix = reserveBytes;
  for (const std::string& suffix : suffixes) longestSuffix = std::max(longestSuffix, suffix.size());
  auto isFree = [&](const std::string& stem) {
    return std::none_of(suffixes.begin(), suffixes.end(), [&](const std::string& suffix) {
      return level.taken.count(stem + suffix) > 0;
    });
  };
  std::string stem = base;
  for (int k = 2; !isFree(stem); ++k) {
    const std::string number = NumberSuffix(k);
    stem = FitNameBytes(base, longestSuffix + number.size()) + number;
  }
  for (const std::string& suffix : suffixes) level.taken.insert(stem + suffix);
  if (found == level.byArchiveName.end()) {
    level.byArchiveName.emplace(archiveName, Entry{stem, row});
  }
  return stem;
}

void FolderNameTable::Reserve(const fs::path& parent, const std::string& name) {
  levels_[parent.string()].taken.insert(name);
}

bool BuildMboxPath(const fs::path& root, const std::vector<std::string>& components,
                   bool flatLayout, int row, FolderNameTable& names, fs::path& path,
                   const fs::path* parentSbd) {
  if (components.empty()) return false;
  if (flatLayout) {
    std::string key;
    for (const std::string& component : components) key += component + '\\';
    const std::string stem =
        names.Resolve(root, key, FlatMboxName(components), {".mbox"}, row,
                      std::size_t{5} + kRenameProbeBytes);
    if (!CreateDirectoryTree(root)) return false;
    path = JoinPath(root, stem + ".mbox");
    return true;
  }
  // A folder's stem names both its mbox file (which may take a " (n)" probe) and its ".sbd"
  // folder; it is cut the same way in either role, so the two always match.
  static const std::vector<std::string> kTreeSuffixes{"", ".sbd"};
  auto stemOf = [&](const fs::path& parent, const std::string& component, int owner) {
    return names.Resolve(parent, component,
                         SanitizeFileNameComponent(component, kRenameProbeBytes), kTreeSuffixes,
                         owner, kRenameProbeBytes);
  };
  fs::path dir = root;
  if (parentSbd != nullptr) {
    dir = *parentSbd;
  } else {
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
      dir = JoinPath(dir, stemOf(dir, components[i], -1) + ".sbd");
    }
  }
  if (!CreateDirectoryTree(dir)) return false;
  path = JoinPath(dir, stemOf(dir, components.back(), row));
  return true;
}

bool CreateEmlFolder(const fs::path& root, const std::vector<std::string>& components, int row,
                     FolderNameTable& names, fs::path& folder) {
  static const std::vector<std::string> kPlain{""};
  fs::path dir = root;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool leaf = i + 1 == components.size();
    dir = JoinPath(dir, names.Resolve(dir, components[i],
                                      SanitizeFileNameComponent(components[i]), kPlain,
                                      leaf ? row : -1));
  }
  if (!CreateDirectoryTree(dir)) return false;
  folder = dir;
  return true;
}

std::string MakeEmlFileName(std::string_view subject, int sequence,
                            std::set<std::string>& usedNames) {
  std::string name = SanitizeFileNameComponent(subject);
  if (name == "_") name = "message";
  std::u16string units = platform::Utf8ToUtf16(name);
  if (units.size() > kEmlSubjectUnits) {
    units = std::u16string(platform::CutUtf16(units, kEmlSubjectUnits));
    TrimTrailingDotsAndBlanksInPlace(units);
    name = units.empty() ? std::string("message") : platform::Utf16ToUtf8(units);
  }
  std::array<char, 24> number{};
  std::snprintf(number.data(), number.size(), "-%04d", sequence);
  constexpr std::size_t kLongestProbe = 7;  // " (9999)"
  constexpr std::size_t kExtension = 4;     // ".eml"
  const std::string base =
      FitNameBytes(name, std::strlen(number.data()) + kLongestProbe + kExtension) + number.data();
  std::string candidate = base;
  for (int k = 2; usedNames.count(candidate) > 0 && k <= 9999; ++k) {
    candidate = base + NumberSuffix(k);
  }
  usedNames.insert(candidate);
  return candidate + ".eml";
}

void RemoveEmptySubfolders(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> subfolders;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code statusError;
    if (it->symlink_status(statusError).type() == fs::file_type::directory) {
      subfolders.push_back(it->path());
    }
  }
  for (const fs::path& sub : subfolders) {
    RemoveEmptySubfolders(sub);
    ::rmdir(sub.c_str());  // fails while it still holds something, which is fine
  }
}

std::string FormatErrnoSentence(std::string_view text, int errorNumber) {
  std::string out(text);
  out += " (errno " + std::to_string(errorNumber) + ": " + std::strerror(errorNumber) + ")";
  return out;
}

bool WriteWholeFile(const fs::path& path, std::string_view bytes, std::string& error) {
  PieceFileWriter writer;
  return writer.Open(path, error) && writer.Write(bytes, error) && writer.Finish(error);
}

}  // namespace harrowin
