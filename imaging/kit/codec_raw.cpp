// Camera RAW: LibRaw develops the picture, which comes back through a temporary PPM.
#include "imaging/kit/raw_ppm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <memory>

#include <libraw/libraw.h>

#include "imaging/kit/codecs.h"
#include "platform/paths.h"

namespace imgkit {
namespace {

// Files above this size are read through LibRaw's large-file stream.
constexpr INT64 kBufferedLimit = 262'144'000;

// Frees the picture LibRaw allocated when the scope ends, whichever way it is left.
struct MemImage {
  libraw_processed_image_t* image = nullptr;
  ~MemImage() {
    if (image) LibRaw::dcraw_clear_mem(image);
  }
};

}  // namespace

// Returns nothing on failure, so DecodeRawFile learns of a refused or failed write from the Load
// that follows.
void WritePpmFile(const libraw_processed_image_t* image, const std::filesystem::path& path) {
  if (!image || image->type != LIBRAW_IMAGE_BITMAP) return;
  if (image->colors != 1 && image->colors != 3) {
    std::fputs("Only monochrome and 3-color images supported for PPM output\n", stdout);
    return;
  }
  const size_t bytesPer = image->bits == 16 ? 2 : 1;
  const size_t need = static_cast<size_t>(image->width) * image->height * image->colors * bytesPer;
  if (image->bits != 8 && image->bits != 16) return;
  // Tested before any output, so the writes below stay inside the buffer LibRaw filled.
  if (need > image->data_size) return;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  // The maximum follows from the depth: (1 << 8) - 1 = 255, (1 << 16) - 1 = 65535.
  std::fprintf(f, "P%d\n%d %d\n%d\n", image->colors == 3 ? 6 : 5, image->width, image->height, (1 << image->bits) - 1);
  if (bytesPer == 1) {
    std::fwrite(image->data, 1, need, f);
  } else {
    // LibRaw keeps 16-bit samples in host order; PPM wants them big-endian.
    std::vector<unsigned char> row(static_cast<size_t>(image->width) * image->colors * 2);
    for (unsigned y = 0; y < image->height; ++y) {
      const unsigned char* src = image->data + y * row.size();
      for (size_t i = 0; i < row.size(); i += 2) {
        uint16_t v;
        std::memcpy(&v, src + i, 2);
        row[i] = static_cast<unsigned char>(v >> 8);
        row[i + 1] = static_cast<unsigned char>(v);
      }
      std::fwrite(row.data(), 1, row.size(), f);
    }
  }
  std::fclose(f);
}

void WritePnmSampleFile(const libraw_processed_image_t* image, const std::string& baseName) {
  if (!image) return;
  char name[4096];
  // The letter completes the extension: .pgm for one colour, .ppm otherwise.
  std::snprintf(name, sizeof name, "%s.p%cm", baseName.c_str(), image->colors == 1 ? 'g' : 'p');
  WritePpmFile(image, name);
}

bool DecodeRawFile(const std::filesystem::path& path, Image& image) {
  if (path.empty()) return false;
  auto processor = std::make_unique<LibRaw>();
  if (processor->open_file(path.c_str(), kBufferedLimit) != LIBRAW_SUCCESS) {
    processor->recycle();
    return false;
  }
  // The dimensions are known once the file is open, so an oversized picture is turned down before
  // the costly unpack.
  const bool overLimit = Rgb24Bytes(processor->imgdata.sizes.width, processor->imgdata.sizes.height) > kMaxPixelBytes;
  if (overLimit) image.MarkOverPixelLimit();
  if (overLimit || processor->unpack() != LIBRAW_SUCCESS) {
    processor->recycle();
    return false;
  }
  processor->dcraw_process();
  bool ok = false;
  {
    int error = 0;
    // The inner block makes this buffer go before recycle() runs on the processor that produced
    // it.
    MemImage mem{processor->dcraw_make_mem_image(&error)};
    if (mem.image && mem.image->type == LIBRAW_IMAGE_BITMAP && mem.image->colors == 3) {
      std::string err;
      const auto folder = platform::TemporaryRoot(err);
      if (!folder.empty()) {
        std::string name = (folder / "IMGppXXXXXX.tmp").string();
        // mkstemps replaces the XXXXXX inside `name`, so the string must be writable; 4 is the
        // length of the ".tmp" suffix it leaves alone.
        const int fd = ::mkstemps(name.data(), 4);
        // The call has created the file, which reserves the name. The descriptor itself is not
        // needed, because WritePpmFile opens the file again by path.
        if (fd >= 0) {
          ::close(fd);
          WritePpmFile(mem.image, name);
          ok = image.Load(name, kFormatPnm);
          ::unlink(name.c_str());
        }
      }
    }
  }
  processor->recycle();
  // Drops whatever a failed Load may have left in the image.
  if (!ok) image.Destroy();
  return ok;
}

}  // namespace imgkit
