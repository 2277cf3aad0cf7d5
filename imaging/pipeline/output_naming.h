// Where and under which name and format the image batch writes one input's result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "imaging/image_type.h"

namespace imaging {

// The window state and settings that naming reads, copied when a batch starts.
struct NamingSettings {
  std::string destination;                              // the destination list's text
  std::string overwriteText = "Overwrite original files";  // its "write beside the input" entry
  bool useFolderStructure = false;                      // "Use folder structure in output folder"
  std::string formatText;                               // the output format list's text
  bool usePrefix = false;
  std::string prefix;
  bool useSuffix = false;
  std::string suffix;
  int32_t fileNameCase = 0;  // 0 keep, 1 lower, 2 upper
  int32_t pstFormat = 0;     // document format of an archive input
};

// The output path of `input`; may create the folder chain below the destination. Name
// parts are cut to 255 bytes (extension kept); case changes touch the file name only.
std::filesystem::path BuildOutputPath(const std::filesystem::path& input, const NamingSettings& naming);

// The format code written for `input`: the format list's, else the input's own, and JPEG
// for a code no encoder here writes.
ImageType GetOutputImageType(const std::filesystem::path& input, const NamingSettings& naming);

// "<base>_new(n)<ext>" with the first n whose name could be claimed (O_CREAT|O_EXCL): the
// claimed empty file is the caller's, who removes it when nothing is written there.
std::filesystem::path MakeAutoRenamePath(const std::filesystem::path& path);

// Creates the folder chain; true when the folder exists afterwards.
bool CreateDirectories(const std::filesystem::path& folder);

// Lower- (1) or upper-cases (2) UTF-8 text per code point; other bytes are kept.
std::string ChangeCase(const std::string& text, int fileNameCase);
// Cuts UTF-8 text to at most `bytes` bytes at a code-point boundary.
std::string CutAtCodePoint(const std::string& text, size_t bytes);

}  // namespace imaging
