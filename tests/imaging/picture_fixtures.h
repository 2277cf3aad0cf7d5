// The generated pictures of tests/imaging/fixtures/make_picture_fixtures.sh, made once per
// test program in a private folder; and ImageMagick's reading of a picture.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_folder.h"

namespace imagingtest {

inline const std::filesystem::path& PictureFixtures() {
  static fnrytest::TempFolder folder("fnry-pictures");
  static const bool made = [] {
    const std::string command = std::string("sh '") + FNRY_SOURCE_DIR +
                                "/tests/imaging/fixtures/make_picture_fixtures.sh' '" + folder.path().string() + "'";
    return std::system(command.c_str()) == 0;
  }();
  static const std::filesystem::path none;
  return made ? folder.path() : none;
}

// Output of a command line (no shell metacharacters in our own arguments).
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// R G B bytes of ImageMagick's reading of the first picture of `path`, rows top first.
inline std::string MagickRgb(const std::filesystem::path& path) {
  return CommandOutput("/usr/bin/convert '" + path.string() + "[0]' -depth 8 rgb:- 2>/dev/null");
}

}  // namespace imagingtest
