// Small format rules shared by the image batch and the document export.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "imaging/image_type.h"

namespace imaging {

// True when the file can be opened for reading.
inline bool FileExists(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The image formats the converters can write: 1-4, 6-8 and 21.
inline bool IsSupportedOutputFormat(ImageType code) {
  switch (code) {
    case imgkit::kFormatBmp:
    case imgkit::kFormatGif:
    case imgkit::kFormatJpeg:
    case imgkit::kFormatPng:
    case imgkit::kFormatTiff:
    case imgkit::kFormatTga:
    case imgkit::kFormatPcx:
    case imgkit::kFormatWebp:
      return true;
    default:
      return false;
  }
}

// The extension of a document format (`pst_format`): ".html" for 1, ".txt" for 2, else ".pdf".
inline const char* DocumentFormatExtension(std::int32_t format) {
  switch (format) {
    case 1: return ".html";
    case 2: return ".txt";
    default: return ".pdf";
  }
}

}  // namespace imaging
