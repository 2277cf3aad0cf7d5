// Loading, decoding, encoding and saving through the codec table.
#include "imaging/kit/image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "imaging/kit/codecs.h"
#include "platform/fd_io.h"
#include "platform/file_read.h"

namespace imgkit {
namespace {

// Turns bytes into pictures and back by looking up a format's decoder and encoder in one table.
// Load reads the file, tries the format it was given and then falls back to detection, where
// Decode runs the codecs one after another until one yields a valid picture. RAW has no codec
// functions here and is decoded from sourcePath, which Load sets before anything else. Save
// encodes to memory, lets the caller edit the bytes, and replaces the target through a temporary
// file. Failures are reported by a false result, with the reason kept in the picture's error
// fields.
constexpr Codec kCodecs[] = {
    {kFormatBmp, DecodeBmp, EncodeBmp},
    {kFormatGif, DecodeGif, EncodeGif},
    {kFormatJpeg, DecodeJpeg, EncodeJpeg},
    {kFormatPng, DecodePng, EncodePng},
    {kFormatIco, DecodeIco, EncodeIco},
    {kFormatTiff, DecodeTiff, EncodeTiff},
    {kFormatTga, DecodeTga, EncodeTga},
    {kFormatPcx, DecodePcx, EncodePcx},
    {kFormatWbmp, DecodeWbmp, EncodeWbmp},
    {kFormatWmf, DecodeWmf, nullptr},
    {kFormatJp2, DecodeJp2, EncodeJp2},
    {kFormatJpc, DecodeJpc, EncodeJpc},
    {kFormatPgx, DecodePgx, EncodePgx},
    {kFormatPnm, DecodePnm, EncodePnm},
    {kFormatRas, DecodeRas, EncodeRas},
    {kFormatMng, DecodeMng, EncodeMng},
    {kFormatSka, DecodeSka, nullptr},
    {kFormatRaw, nullptr, nullptr},
};

// The first codec that accepts the data wins, so the order decides for data that more than one
// decoder would take. RAW is absent because Decode tries it by path after these have failed.
constexpr std::array<ImageType, 17> kDetectionOrder = {
    kFormatBmp, kFormatJpeg, kFormatIco, kFormatGif, kFormatPng, kFormatTiff,
    kFormatMng, kFormatTga, kFormatPcx, kFormatWbmp, kFormatWmf, kFormatJp2,
    kFormatJpc, kFormatPgx, kFormatPnm, kFormatRas, kFormatSka};

// Files larger than this are not read into memory: no picture within the pixel budget
// needs more, and the RAW route reads its file by path.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 29;

// Fills `data` with the file, or leaves it empty for a file above the ceiling (`tooLarge`).
// On failure says why, with errno for the system's own errors.
bool ReadSourceFile(const std::filesystem::path& path, std::vector<uint8_t>& data, bool& tooLarge,
                    LoadFailure& failure, int& systemError, std::string& error) {
  // Cleared so that a value left by an earlier call is not reported as the cause of this failure.
  errno = 0;
  const platform::FileReadStatus status = platform::ReadWholeFile(path, kMaxFileBytes, data);
  // Saved at once, because later library calls may change errno.
  const int savedErrno = errno;
  tooLarge = status == platform::FileReadStatus::kTooLarge;
  switch (status) {
    case platform::FileReadStatus::kOk:
    case platform::FileReadStatus::kTooLarge:
      // A file above the ceiling counts as success here; the caller tells it from an empty file by
      // tooLarge.
      return true;
    case platform::FileReadStatus::kCannotOpen:
    case platform::FileReadStatus::kReadError:
      failure = LoadFailure::kSystemError;
      systemError = savedErrno != 0 ? savedErrno : EIO;
      error = std::string("Load: ") + std::strerror(systemError);
      return false;
    case platform::FileReadStatus::kNotRegularFile:
      break;
  }
  std::error_code ec;
  // The error_code overload does not throw; if the check itself fails, the path is reported as not
  // a regular file.
  if (std::filesystem::is_directory(path, ec)) {
    failure = LoadFailure::kFolder;
    error = "Load: is a folder";
  } else {
    failure = LoadFailure::kNotAPicture;
    error = "Load: not a regular file";
  }
  return false;
}

// The process's file-creation mask, read without changing it (umask() would, for a moment,
// for every thread).
mode_t CurrentUmask() {
  // Read once, on first use, and shared by the threads; a later change of the mask is not noticed.
  static const mode_t mask = [] {
    // The fallback when the status file cannot be opened or has no such line.
    mode_t m = 022;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, f)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
          m = static_cast<mode_t>(value);
          break;
        }
      }
      std::fclose(f);
    }
    return m;
  }();
  return mask;
}

}  // namespace

bool IsBlackAndWhite(const Image& image) {
  const auto& p = image.Palette();
  const Color black{0, 0, 0, 255}, white{255, 255, 255, 255};
  return image.Bpp() == 1 && p.size() == 2 && ((p[0] == black && p[1] == white) || (p[0] == white && p[1] == black));
}

// Writes red first, the reverse of the stored blue-first rows. The caller's buffer must hold
// Width() times 3 bytes, or times 4 with alpha.
void PackRgbRow(const Image& image, int y, uint8_t* out, bool withAlpha) {
  const int step = withAlpha ? 4 : 3;
  for (int x = 0; x < image.Width(); ++x) {
    const Color c = image.GetPixelColor(x, y);
    out[x * step] = c.r;
    out[x * step + 1] = c.g;
    out[x * step + 2] = c.b;
    if (withAlpha) out[x * step + 3] = c.a;
  }
}

const Codec* FindCodec(ImageType format) {
  for (const Codec& c : kCodecs)
    if (c.format == format) return &c;
  return nullptr;
}

bool Image::Load(const std::filesystem::path& path, ImageType format) {
  sourcePath = path;
  loadFailure_ = LoadFailure::kNone;
  systemError_ = 0;
  std::vector<uint8_t> data;
  std::string error;
  bool tooLarge = false;
  if (!ReadSourceFile(path, data, tooLarge, loadFailure_, systemError_, error)) {
    SetError(error);
    return false;
  }
  // An oversized file also arrives without data but goes on, so that the RAW route can still read
  // it by path.
  if (data.empty() && !tooLarge) {
    Destroy();
    loadFailure_ = LoadFailure::kEmptyFile;
    SetError("Load: the file is empty");
    return false;
  }
  if (FindCodec(format) && format != kFormatUnknown) {
    if (Decode(data, format)) return true;
  }
  // Both values are taken before the detection run, which resets overPixelLimit_ and sets its own
  // general message on failure.
  const std::string firstError = error_;
  const bool firstOverLimit = overPixelLimit_;
  if (Decode(data, kFormatUnknown)) return true;
  if (!firstError.empty()) SetError(firstError);
  loadFailure_ = firstOverLimit || overPixelLimit_ ? LoadFailure::kOverPixelLimit : LoadFailure::kNotAPicture;
  return false;
}

bool Image::Decode(std::span<const uint8_t> data, ImageType format) {
  // Destroy comes between here and the decoding, so the requested frame is kept and set again
  // before a codec runs.
  const int frame = frame_;
  overPixelLimit_ = false;
  if (format == kFormatRaw) {
    Destroy();
    return DecodeRawFile(sourcePath, *this);
  }
  if (format == kFormatUnknown) {
    // Trial decoders may write this field, so the earlier value is put back whether detection
    // succeeds or fails.
    const int orientation = exifOrientation;
    for (ImageType f : kDetectionOrder) {
      const Codec* c = FindCodec(f);
      Destroy();
      frame_ = frame;
      if (c && c->decode && c->decode(data, *this) && IsValid()) {
        exifOrientation = orientation;
        format_ = f;
        return true;
      }
    }
    exifOrientation = orientation;
    Destroy();
    // The last resort needs a path; a picture decoded purely from memory, with sourcePath empty,
    // skips it.
    if (!sourcePath.empty() && DecodeRawFile(sourcePath, *this)) return true;
    Destroy();
    SetError("Decode: Unknown or wrong format");
    return false;
  }
  const Codec* c = FindCodec(format);
  if (!c || !c->decode) {
    SetError("Decode: Unknown or wrong format");
    return false;
  }
  const int orientation = exifOrientation;
  Destroy();
  frame_ = frame;
  if (c->decode(data, *this) && IsValid()) {
    format_ = format;
    // JPEG keeps the orientation its decoder left; other formats get the earlier value back.
    if (format != kFormatJpeg) exifOrientation = orientation;
    return true;
  }
  exifOrientation = orientation;
  Destroy();
  // A message set by the codec says more than the general one, so it is kept.
  if (error_.empty()) SetError("Decode: Unknown or wrong format");
  return false;
}

// On failure `out` is left empty, so no partial encoding reaches the caller. Formats with a null
// encoder, such as WMF, are refused like unknown ones.
bool Image::Encode(std::vector<uint8_t>& out, ImageType format) const {
  out.clear();
  if (!IsValid()) {
    SetError("Encode: invalid image");
    return false;
  }
  const Codec* c = FindCodec(format);
  if (!c || !c->encode) {
    SetError("Encode: Unknown format");
    return false;
  }
  if (!c->encode(*this, out)) {
    out.clear();
    if (error_.empty()) SetError("Encode: encoder failed");
    return false;
  }
  return true;
}

bool WriteFileReplacing(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                        const std::function<void(int fd)>& finish, int& systemError, std::string& error) {
  // Written beside the target and renamed when complete, so a failure leaves no partial
  // file and the target (possibly the input itself) is never truncated in place.
  std::string tmpl = path.string() + ".partXXXXXX";
  systemError = 0;
  // mkstemp writes the chosen name into tmpl, which the rename and the unlink below then use.
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    systemError = errno;
    error = std::string("Save: cannot create file (") + std::strerror(systemError) + ")";
    return false;
  }
  errno = 0;
  bool ok = platform::WriteAll(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // A failed write must give a nonzero code, since the steps below take 0 as success; EIO stands
  // in when errno was not set.
  int failure = ok ? 0 : (errno != 0 ? errno : EIO);
  // mkstemp makes the file private; give it the mode a plain create would have.
  ::fchmod(fd, 0666 & ~CurrentUmask());
  // Runs after the bytes are written and while the file is still open under its temporary name, so
  // what it does to the file is in place before the target is replaced.
  if (failure == 0 && finish) finish(fd);
  // The descriptor is closed even after a failure. An error reported only at close still stops the
  // rename, while an earlier error is kept as the cause.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(tmpl.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(tmpl.c_str());
    systemError = failure;
    error = std::string("Save: cannot write file (") + std::strerror(failure) + ")";
    return false;
  }
  return true;
}

bool Image::Save(const std::filesystem::path& path, ImageType format) const { return Save(path, format, SaveSteps{}); }

bool Image::Save(const std::filesystem::path& path, ImageType format, const SaveSteps& steps) const {
  std::vector<uint8_t> bytes;
  if (!Encode(bytes, format)) return false;
  // The edit sees the finished encoding and changes only what is written, not the picture.
  if (steps.edit) steps.edit(bytes);
  std::string error;
  if (!WriteFileReplacing(path, bytes, steps.finish, systemError_, error)) {
    SetError(error);
    return false;
  }
  return true;
}

}  // namespace imgkit
