// Archive path rules.
#include "app/core/archive_path.h"

namespace app {

bool IsArchivePath(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || name.size() - dot != 4) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == "pst" || ext == "ost";
}

std::string AbsoluteAgainst(std::string_view path, const std::filesystem::path& workingFolder) {
  if (path.empty()) return {};
  std::filesystem::path p{std::string(path)};
  if (p.is_relative()) p = workingFolder / p;
  std::string out = p.lexically_normal().string();
  // lexically_normal keeps a trailing separator of a folder; the scan does not want it.
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace app
