// Language files, the text table and the language choice.
#include "app/core/locale_manager.h"

#include <system_error>

#include "app/core/default_texts.h"
#include "app/core/wide_space.h"
#include "platform/file_read.h"
#include "platform/paths.h"
#include "platform/utf.h"

namespace app {
namespace {

constexpr std::size_t kMaxTextUnits = 4095;
constexpr std::uintmax_t kMaxFileBytes = 16u << 20;  // far above any language file
constexpr char kLanguageKey[] = "APP_LANGUAGE";

std::string_view FindDefault(const DefaultText* table, std::size_t count, std::string_view key) {
  for (std::size_t i = 0; i < count; ++i) {
    if (key == table[i].key) return table[i].text;
  }
  return {};
}

bool HasDefault(const DefaultText* table, std::size_t count, std::string_view key) {
  for (std::size_t i = 0; i < count; ++i) {
    if (key == table[i].key) return true;
  }
  return false;
}

std::string CutText(std::string text) {
  if (text.size() <= kMaxTextUnits) return text;  // UTF-8 bytes >= UTF-16 units
  const std::u16string wide = platform::Utf8ToUtf16(text);
  return platform::Utf16ToUtf8(platform::CutUtf16(wide, kMaxTextUnits));
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string DecodeFile(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    return platform::SanitizeUtf8(bytes.substr(3));
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    return platform::Utf16ToUtf8(platform::BeBytesToUtf16(bytes.substr(2)));
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") bytes.remove_prefix(2);
  return platform::Utf16ToUtf8(platform::LeBytesToUtf16(bytes));
}

bool IsLanguageFileName(const std::filesystem::path& name) {
  const std::string text = name.filename().string();
  if (text.size() < 5) return false;
  std::string extension = text.substr(text.size() - 4);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == ".lan";
}

// "<base>.lan", or the file whose extension differs only in case.
std::filesystem::path LanguageFilePath(const std::filesystem::path& folder, const std::string& baseName) {
  auto path = folder / (baseName + ".lan");
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (IsLanguageFileName(it->path()) && it->path().stem() == baseName) return it->path();
  }
  return path;
}

}  // namespace

std::string_view BaseDefaultText(std::string_view key) {
  if (HasDefault(kBaseDefaultTexts, kBaseDefaultTextsCount, key)) {
    return FindDefault(kBaseDefaultTexts, kBaseDefaultTextsCount, key);
  }
  return key;
}

std::string NormalizeDisplayName(std::string_view displayName) {
  if (displayName == "\u0420\u00A0ortugu\u0413\u0404s") return "Portugu\u0413\u0404s";
  return std::string(displayName);
}

std::unordered_map<std::string, std::string> LocaleManagerBase::ParseLanguageFile(std::string_view bytes) {
  std::unordered_map<std::string, std::string> texts;
  const std::string text = DecodeFile(bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // text mode: CR LF ends a line
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    std::string key = TrimWideSpace(line.substr(0, equals));
    if (key.empty()) continue;
    std::string value(line.substr(equals + 1));
    ReplaceAll(value, "\\r", "\r");
    ReplaceAll(value, "\\n", "\n");
    texts[std::move(key)] = std::move(value);
  }
  return texts;
}

LocaleManagerBase::LocaleManagerBase(std::filesystem::path folder) : folder_(std::move(folder)) {
  Scan();
  LoadFile("en");
}

std::string_view LocaleManagerBase::GetDefaultText(std::string_view key) const { return BaseDefaultText(key); }

std::shared_ptr<const LocaleManagerBase::Table> LocaleManagerBase::ReadTable(std::string_view baseName) const {
  auto table = std::make_shared<Table>();
  table->baseName = std::string(baseName);
  std::string bytes;
  if (platform::ReadWholeFile(LanguageFilePath(folder_, table->baseName), kMaxFileBytes, bytes) ==
      platform::FileReadStatus::kOk) {
    table->texts = ParseLanguageFile(bytes);
  }
  return table;
}

void LocaleManagerBase::Publish(std::shared_ptr<const Table> table) {
  std::lock_guard lock(mutex_);
  current_ = std::move(table);
}

std::string LocaleManagerBase::Lookup(const Table& table, std::string_view key, bool baseDefaultsOnly) const {
  const auto found = table.texts.find(std::string(key));
  if (found != table.texts.end() && !found->second.empty()) return CutText(found->second);
  return CutText(std::string(baseDefaultsOnly ? BaseDefaultText(key) : GetDefaultText(key)));
}

void LocaleManagerBase::Scan() {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (!IsLanguageFileName(it->path()) || it->is_directory(typeError)) continue;
    const std::string baseName = it->path().stem().string();
    // While the files are being found only the base defaults apply.
    files[baseName] = Lookup(*ReadTable(baseName), kLanguageKey, true);
  }
  if (files.empty()) files["en"] = "English";
  std::lock_guard lock(mutex_);
  files_ = std::move(files);
}

std::string LocaleManagerBase::GetString(std::string_view key) const {
  std::shared_ptr<const Table> table;
  {
    std::lock_guard lock(mutex_);
    table = current_;
  }
  if (!table) return CutText(std::string(GetDefaultText(key)));
  return Lookup(*table, key, false);
}

void LocaleManagerBase::LoadFile(std::string_view baseName) {
  std::lock_guard load(loadMutex_);
  Publish(ReadTable(baseName));
}

void LocaleManagerBase::ReloadCurrentFile() { LoadFile(GetCurrentFileName()); }

void LocaleManagerBase::LoadFileByIndex(int n) {
  const auto files = LanguageFiles();
  if (n < 0 || static_cast<std::size_t>(n) >= files.size()) return;
  auto it = files.begin();
  std::advance(it, n);
  LoadFile(it->first);
}

void LocaleManagerBase::Rescan() {
  Scan();
  LoadFile("en");
}

bool LocaleManagerBase::SetLanguage(std::string_view displayName) {
  const std::string wanted = NormalizeDisplayName(displayName);
  std::lock_guard load(loadMutex_);
  const std::string saved = GetCurrentFileName();
  for (const auto& [baseName, recorded] : LanguageFiles()) {
    auto table = ReadTable(baseName);
    if (Lookup(*table, kLanguageKey, false) == wanted) {
      Publish(std::move(table));
      return true;
    }
  }
  Publish(ReadTable(saved));
  return false;
}

std::filesystem::path LocaleManagerBase::GetCurrentFilePath() const {
  return LanguageFilePath(folder_, GetCurrentFileName());
}

std::string LocaleManagerBase::GetCurrentFileName() const {
  std::lock_guard lock(mutex_);
  return current_ ? current_->baseName : std::string();
}

std::map<std::string, std::string> LocaleManagerBase::LanguageFiles() const {
  std::lock_guard lock(mutex_);
  return files_;
}

std::string LocaleManagerBase::LanguageNameOf(std::string_view baseName) const {
  return Lookup(*ReadTable(baseName), kLanguageKey, false);
}

LocaleManager::LocaleManager(std::filesystem::path folder) : LocaleManagerBase(std::move(folder)) {}

std::string_view LocaleManager::GetDefaultText(std::string_view key) const {
  if (HasDefault(kOwnDefaultTexts, kOwnDefaultTextsCount, key)) {
    return FindDefault(kOwnDefaultTexts, kOwnDefaultTextsCount, key);
  }
  return LocaleManagerBase::GetDefaultText(key);
}

LocaleManager& LocaleManager::Instance() {
  static LocaleManager* const instance = [] {
    return new LocaleManager(platform::ExecutableFolder());
  }();
  return *instance;
}

}  // namespace app
