// EXIF carry-over from a source picture into a written JPEG.
#include "imaging/exif_carry_over.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include <libraw/libraw.h>

#include "imaging/bridge_log.h"
#include "imaging/heic_exif.h"
#include "imaging/image_type.h"
#include "imaging/kit/image.h"
#include "imaging/tiff_bytes.h"
#include "platform/file_read.h"

namespace imaging {
namespace {

// Carries the EXIF data of a source picture into a JPEG and copies file times. The block passed
// between the functions is an APP1 payload that starts with this six-byte header, without marker
// or length; InsertExifSegment adds those. ReadExifBlock fetches it by file type, InjectExif
// patches and inserts it into a JPEG in memory, and WriteExifSegment inserts it unpatched into a
// file on disk.
constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr int64_t kLibRawBufferedLimit = 262'144'000;

bool ReadRawPreviewExif(const std::filesystem::path& path, std::vector<uint8_t>& block) {
  auto processor = std::make_unique<LibRaw>();
  bool found = false;
  if (processor->open_file(path.c_str(), kLibRawBufferedLimit) == LIBRAW_SUCCESS &&
      processor->unpack_thumb() == LIBRAW_SUCCESS) {
    int error = 0;
    // The preview is a separate allocation that must be freed with dcraw_clear_mem; FindExifInJpeg
    // has copied the block out by then. A preview that is not a JPEG yields no EXIF.
    libraw_processed_image_t* thumb = processor->dcraw_make_mem_thumb(&error);
    if (thumb && thumb->type == LIBRAW_IMAGE_JPEG)
      found = FindExifInJpeg({thumb->data, thumb->data_size}, block);
    if (thumb) LibRaw::dcraw_clear_mem(thumb);
  }
  processor->recycle();
  return found;
}

}  // namespace

bool ReadExifBlock(const std::filesystem::path& path, std::vector<uint8_t>& block) {
  block.clear();
  // The extension picks the reader, not the content. Other types are all tried as JPEG, and
  // FindExifInJpeg turns away bytes without the FF D8 start.
  switch (ImageTypeFromExtension(path.string())) {
    case imgkit::kFormatHeic:
      return ReadHeicExif(path, block);
    case imgkit::kFormatRaw:
      return ReadRawPreviewExif(path, block);
    default:
      break;
  }
  std::vector<uint8_t> bytes;
  if (platform::ReadWholeFile(path, 67'108'863, bytes) != platform::FileReadStatus::kOk || bytes.size() < 5)
    return false;
  return FindExifInJpeg(bytes, block);
}

bool FindExifInJpeg(std::span<const uint8_t> jpeg, std::vector<uint8_t>& block) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size()) {
    if (jpeg[pos] != 0xFF) return false;
    const uint8_t marker = jpeg[pos + 1];
    // Compressed picture data follows the scan marker and has no segment lengths to step by, so
    // the search ends here.
    if (marker == 0xD9 || marker == 0xDA) return false;
    // A marker may be preceded by extra FF fill bytes; step over them one at a time.
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    // The length counts its own two bytes but not the marker: with 16, the payload is 14 bytes and
    // the next marker is 18 bytes on.
    const size_t length = ReadU16BE(&jpeg[pos + 2]);
    if (length < 2 || pos + 2 + length > jpeg.size()) return false;
    const uint8_t* payload = &jpeg[pos + 4];
    // XMP also travels in APP1, so the header decides, and other APP1 segments are passed over.
    // The length test keeps memcmp inside the payload.
    if (marker == 0xE1 && length - 2 > 5 && std::memcmp(payload, kExifHeader, 6) == 0) {
      block.assign(payload, payload + length - 2);
      return true;
    }
    pos += length + 2;
  }
  return false;
}

void PatchExif(std::vector<uint8_t>& block, int dpi, bool keepOrientation) {
  // 14 bytes are the EXIF header plus the eight-byte TIFF header. A block that fails any of these
  // checks is left unchanged.
  if (block.size() < 14 || std::memcmp(block.data(), kExifHeader, 6) != 0) return;
  const uint8_t* t = block.data() + 6;
  bool little;
  if (t[0] == 'I' && t[1] == 'I') little = true;
  else if (t[0] == 'M' && t[1] == 'M') little = false;
  else return;
  // TIFF offsets count from the byte after the EXIF header.
  TiffBytes tiff(block.data() + 6, block.size() - 6, little);
  if (tiff.U16(2) != 42) return;
  const uint64_t ifd = tiff.U32(4);
  if (!tiff.Fits(ifd, 2)) return;
  const uint64_t count = tiff.U16(ifd);
  if (!tiff.Fits(ifd, count * 12 + 2)) return;
  // Only entries already present in the first directory are changed; none are added.
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t entry = ifd + 2 + i * 12;
    const uint16_t tag = tiff.U16(entry);
    if (tag == 274 && !keepOrientation) {
      // Orientation 1 means upright. The short value sits in the entry itself, at byte 8.
      tiff.PutU16(entry + 8, 1);
    } else if (tag == 282 || tag == 283) {
      // A resolution is an eight-byte fraction, too big for the entry, which holds its offset
      // instead. 300 dpi is written as 300/1.
      const uint64_t at = tiff.U32(entry + 8);
      if (tiff.Fits(at, 8)) {
        tiff.PutU32(at, static_cast<uint32_t>(dpi));
        tiff.PutU32(at + 4, 1);
      }
    } else if (tag == 296) {
      // Unit 2 is inches, to match the dpi values above.
      tiff.PutU16(entry + 8, 2);
    }
  }
}

bool InsertExifSegment(std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& block) {
  // The 16-bit segment length includes itself, so a block can have at most 65533 bytes.
  if (block.empty() || block.size() + 2 > 65535) return false;
  if (jpeg.size() <= 3 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  size_t insert = 2, pos = 2, oldStart = 0, oldLength = 0;
  while (pos + 4 <= jpeg.size()) {
    if (jpeg[pos] != 0xFF) break;
    const uint8_t marker = jpeg[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;
    const size_t length = ReadU16BE(&jpeg[pos + 2]);
    if (length < 2 || pos + 2 + length > jpeg.size()) break;
    // The new segment goes after the leading APP0 segments, as JFIF wants its APP0 directly after
    // the start marker.
    if (marker == 0xE0) {
      pos += length + 2;
      insert = pos;
      continue;
    }
    // An APP1 that comes next is replaced; the walk then ends, so later segments are kept.
    if (marker == 0xE1) {
      oldStart = pos;
      oldLength = length + 2;
    }
    break;
  }
  std::vector<uint8_t> out;
  out.reserve(jpeg.size() + block.size() + 4);
  out.insert(out.end(), jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(insert));
  const size_t segment = block.size() + 2;
  out.push_back(0xFF);
  out.push_back(0xE1);
  // High byte first: a 300-byte block gives 302, written as 01 2E.
  out.push_back(static_cast<uint8_t>(segment >> 8));
  out.push_back(static_cast<uint8_t>(segment));
  out.insert(out.end(), block.begin(), block.end());
  size_t rest = insert;
  // Fill bytes may lie between the insert point and the old segment; they are kept and only the
  // segment is dropped.
  if (oldLength != 0 && oldStart >= insert) {
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(insert),
               jpeg.begin() + static_cast<std::ptrdiff_t>(oldStart));
    rest = oldStart + oldLength;
  }
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(rest), jpeg.end());
  jpeg.swap(out);
  return true;
}

bool WriteExifSegment(const std::filesystem::path& path, const std::vector<uint8_t>& block) {
  std::vector<uint8_t> bytes;
  if (platform::ReadWholeFile(path, uint64_t{1} << 30, bytes) != platform::FileReadStatus::kOk) return false;
  if (!InsertExifSegment(bytes, block)) return false;
  int systemError = 0;
  std::string error;
  return imgkit::WriteFileReplacing(path, bytes, {}, systemError, error);
}

// The block is taken by value, so patching leaves the caller's copy alone. The path serves only
// the log line.
bool InjectExif(std::vector<uint8_t>& jpeg, std::vector<uint8_t> block, int dpi, bool keepOrientation,
                const std::filesystem::path& path) {
  if (block.empty()) return false;
  PatchExif(block, dpi, keepOrientation);
  const bool ok = InsertExifSegment(jpeg, block);
  WriteRawLog("exif inject -> '%s': len=%zu ok=%d", path.c_str(), block.size(), ok ? 1 : 0);
  return ok;
}

bool CopyFileTimes(const std::filesystem::path& source, int targetFd) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return false;
  // Access time first, then modification time, the order futimens expects. A later write to the
  // target would renew its modification time, so call this after the last one.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return ::futimens(targetFd, times) == 0;
}

bool CopyFileTimes(const std::filesystem::path& source, const std::filesystem::path& target) {
  // Setting times needs ownership rather than a writable descriptor, so read-only is enough. A
  // target that is a symbolic link fails to open.
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool ok = CopyFileTimes(source, fd);
  ::close(fd);
  return ok;
}

}  // namespace imaging
