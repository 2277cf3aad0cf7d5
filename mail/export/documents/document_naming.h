// File and folder names of the document export and the attachment extraction, made from
// message subjects, attachment names and archive folder paths.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace harrowin {

// Room kept for a "_N" that makes a name unique.
inline constexpr std::size_t kUniqueSuffixBytes = 11;

// One name part (UTF-8): \ / : * ? " < > | and NUL become "_", other control characters stay,
// blanks and tabs at both ends go, at most 120 UTF-16 units (a pair is never split), then cut
// at a code-point boundary so that it, a "_N" and `extensionBytes` more fit 255 bytes. With
// `keepExtension` a cut name keeps its extension. "." and ".." become "_"; empty stays empty.
std::string SanitizeNameComponent(std::string_view name, std::size_t extensionBytes = 0,
                                  bool keepExtension = false);

// The archive folder path ("\" separated) as a relative disk path: each part sanitised,
// empty parts dropped.
std::filesystem::path SanitizeFolderPath(std::string_view folderPath);

// The extension from the last dot, lower-cased (A to Z); empty without a dot, with the last
// "/" or "\" after it, or with the dot last.
std::string LowerExtension(std::string_view name);

// The base names given out in one run of the document export.
class DocumentNameSet {
 public:
  // Empty: "email1", "email2", ...; taken: name + "_2", "_3", ...
  std::string MakeUnique(const std::string& name);

 private:
  std::set<std::string> names_;
  int unnamed_ = 0;
};

}  // namespace harrowin
