// The settings file: one value a line, written to a temporary file and renamed.
#include "platform/settings_store.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_io.h"
#include "platform/paths.h"
#include "platform/utf.h"

namespace platform {
namespace {

constexpr char kHeader[] =
    "# Fennary settings: name, type (sz, binary, dword) and bytes in hexadecimal, one a line.\n";

const char* TypeWord(ValueType type) {
  switch (type) {
    case ValueType::String: return "sz";
    case ValueType::Dword: return "dword";
    case ValueType::Binary: break;
  }
  return "binary";
}

std::optional<ValueType> TypeFromWord(std::string_view word) {
  if (word == "sz") return ValueType::String;
  if (word == "dword") return ValueType::Dword;
  if (word == "binary") return ValueType::Binary;
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendHex(std::string& out, unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

// Names keep printable ASCII; blanks, '%' and everything else become %XX.
std::string EscapeName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '%') {
      out += '%';
      AppendHex(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> UnescapeName(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = HexDigit(text[i + 1]);
    const int lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<std::string> DecodeHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string ErrnoText() { return std::strerror(errno); }

// An exclusive flock on "<store>.lock", released with the object.
class StoreLock {
 public:
  explicit StoreLock(const std::filesystem::path& store) {
    const auto path = store.string() + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = "Cannot open the settings lock " + path + ": " + ErrnoText() + ".";
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error_ = "Cannot lock the settings file " + store.string() + ": " + ErrnoText() + ".";
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

bool EnsureFolder(const std::filesystem::path& folder, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "Cannot create the settings folder " + folder.string() + ": " + ErrnoText() + ".";
    return false;
  }
  return true;
}

}  // namespace

std::filesystem::path SettingsStore::DefaultPath() {
  const auto config = XdgConfigHome();
  if (config.empty()) return {};
  return config / kVendorFolder / "Fennary.conf";
}

std::string SettingsStore::Serialize() const {
  std::string out = kHeader;
  for (const auto& [name, value] : values_) {
    out += EscapeName(name);
    out += ' ';
    out += TypeWord(value.type);
    out += ' ';
    for (const char c : value.bytes) AppendHex(out, static_cast<unsigned char>(c));
    out += '\n';
  }
  return out;
}

void SettingsStore::Parse(std::string_view text) {
  values_.clear();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(' ', first + 1);
    const auto name = UnescapeName(line.substr(0, first));
    const auto type = TypeFromWord(line.substr(first + 1, second == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : second - first - 1));
    const auto bytes =
        DecodeHex(second == std::string_view::npos ? std::string_view() : line.substr(second + 1));
    if (!name || name->empty() || !type || !bytes) continue;  // damaged line: skip it alone
    values_[*name] = StoredValue{*type, *bytes};
  }
}

bool SettingsStore::Load(std::string& error) {
  error.clear();
  values_.clear();
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec) && !ec) return true;
    error = "Cannot read the settings file " + file_.string() + ".";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = "Cannot read the settings file " + file_.string() + ".";
    return false;
  }
  Parse(text.str());
  return true;
}

bool SettingsStore::Save(std::string& error) const {
  error.clear();
  if (file_.empty()) {
    error = "No settings file is known (no configuration folder).";
    return false;
  }
  if (!EnsureFolder(file_.parent_path(), error)) return false;
  std::string temp = file_.string() + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "Cannot create a temporary settings file beside " + file_.string() + ": " + ErrnoText() + ".";
    return false;
  }
  const bool written = WriteAll(fd, Serialize()) && ::fsync(fd) == 0;
  const int savedErrno = errno;
  if (::close(fd) != 0 || !written) {
    errno = written ? errno : savedErrno;
    error = "Cannot write the settings file " + file_.string() + ": " + ErrnoText() + ".";
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), file_.c_str()) != 0) {
    error = "Cannot replace the settings file " + file_.string() + ": " + ErrnoText() + ".";
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool SettingsStore::Update(const std::function<void(SettingsStore&)>& change, std::string& error) {
  error.clear();
  if (file_.empty()) {
    error = "No settings file is known (no configuration folder).";
    return false;
  }
  if (!EnsureFolder(file_.parent_path(), error)) return false;
  StoreLock lock(file_);
  if (!lock.ok()) {
    error = lock.error();
    return false;
  }
  if (!Load(error)) return false;
  change(*this);
  return Save(error);
}

const StoredValue* SettingsStore::Find(std::string_view name) const {
  const auto found = values_.find(name);
  return found == values_.end() ? nullptr : &found->second;
}

void SettingsStore::Set(std::string_view name, ValueType type, std::string bytes) {
  values_[std::string(name)] = StoredValue{type, std::move(bytes)};
}

void SettingsStore::Erase(std::string_view name) {
  const auto found = values_.find(name);
  if (found != values_.end()) values_.erase(found);
}

void SettingsStore::SetString(std::string_view name, std::string_view utf8) {
  std::string bytes = Utf16ToLeBytes(Utf8ToUtf16(utf8));
  bytes.append(2, '\0');
  Set(name, ValueType::String, std::move(bytes));
}

void SettingsStore::SetDword(std::string_view name, std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  Set(name, ValueType::Dword, std::move(bytes));
}

void SettingsStore::SetBinary(std::string_view name, std::string bytes) {
  Set(name, ValueType::Binary, std::move(bytes));
}

std::optional<std::string> SettingsStore::ReadExact(std::string_view name, std::size_t size) const {
  const StoredValue* value = Find(name);
  if (value == nullptr || value->bytes.size() != size) return std::nullopt;
  return value->bytes;
}

std::optional<std::string> SettingsStore::ReadString(std::string_view name,
                                                     std::size_t capacityBytes) const {
  const StoredValue* value = Find(name);
  if (value == nullptr || value->bytes.size() > capacityBytes) return std::nullopt;
  std::u16string text = LeBytesToUtf16(value->bytes);
  const auto nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return Utf16ToUtf8(text);
}

std::optional<std::uint32_t> SettingsStore::ReadDword(std::string_view name) const {
  const auto bytes = ReadExact(name, 4);
  if (!bytes) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>((*bytes)[static_cast<std::size_t>(i)]);
  return value;
}

}  // namespace platform
