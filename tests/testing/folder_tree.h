// Every regular file below a folder, by its path relative to the folder, with its bytes:
// two exports compare file for file with one EXPECT_EQ.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/read_file.h"

namespace fnrytest {

inline std::map<std::string, std::string> ReadFolderTree(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) {
      files[it->path().lexically_relative(root).string()] = ReadFile(it->path());
    }
  }
  return files;
}

// The relative paths present in only one tree or with different bytes; empty when equal.
inline std::vector<std::string> DifferingFiles(const std::map<std::string, std::string>& a,
                                               const std::map<std::string, std::string>& b) {
  std::vector<std::string> differing;
  for (const auto& [name, bytes] : a) {
    const auto other = b.find(name);
    if (other == b.end() || other->second != bytes) differing.push_back(name);
  }
  for (const auto& [name, bytes] : b) {
    if (!a.contains(name)) differing.push_back(name);
  }
  return differing;
}

}  // namespace fnrytest
