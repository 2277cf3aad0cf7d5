// Output naming of the image batch.
#include "imaging/pipeline/output_naming.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <system_error>
#include <wctype.h>

#include "imaging/image_type.h"
#include "imaging/output_format_rules.h"

namespace imaging {
namespace {

namespace fs = std::filesystem;

// Works out the path one input's result is written to. BuildOutputPath takes the folder from the
// destination or the input and joins prefix, base name, suffix and extension. It asks
// GetOutputImageType for the format, so that name and data agree when the input is overwritten.
// MakeAutoRenamePath starts from a finished path and claims a free variant of it on disk. Names
// are handled as UTF-8 bytes, and the one piece of shared state is a locale created on first use.
constexpr size_t kMaxNamePart = 255;

// Changes ASCII letters only, so the bytes of multi-byte characters pass through and the locale
// has no say.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

const char* ExtensionOfType(ImageType type) {
  switch (type) {
    case imgkit::kFormatBmp: return ".bmp";
    case imgkit::kFormatGif: return ".gif";
    case imgkit::kFormatJpeg: return ".jpg";
    case imgkit::kFormatPng: return ".png";
    case imgkit::kFormatTiff: return ".tif";
    case imgkit::kFormatTga: return ".tga";
    case imgkit::kFormatPcx: return ".pcx";
    case imgkit::kFormatWebp: return ".webp";
    default: return ".jpg";
  }
}

// The extension a format list text names, or empty.
std::string FormatExtension(const std::string& formatText) {
  const size_t dot = formatText.find('.');
  if (dot == std::string::npos || ImageTypeFromExtension(formatText) == imgkit::kFormatUnknown) return {};
  const std::string_view ext = std::string_view(formatText).substr(dot, 4);
  // Four characters from the dot turn ".webp" into ".web", which is completed here.
  return ext == ".web" ? std::string(".webp") : std::string(ext);
}

// One UTF-8 code point at `i` (advances it); -1 for a byte that starts none.
long DecodeUtf8(const std::string& s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the number of bytes that follow: 0xC3 >> 5 is 6, so one
  // more.
  const int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (n == 0) {
    ++i;
    return b;
  }
  if (n < 0 || i + n >= s.size()) {
    ++i;
    return -1;
  }
  // The mask keeps the lead byte's payload. For C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 gives
  // U+00E9.
  long cp = b & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is consumed, so the byte that broke the sequence is examined afresh.
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = cp << 6 | (c & 0x3F);
  }
  i += n + 1;
  return cp;
}

void EncodeUtf8(long cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A function-local static is initialised once even when several workers arrive together. Without
// "C.UTF-8" the "C" locale still maps ASCII letters.
locale_t Utf8Locale() {
  static const locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l ? l : ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

}  // namespace

std::string ChangeCase(const std::string& text, int fileNameCase) {
  if (fileNameCase != 1 && fileNameCase != 2) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t from = i;
    const long cp = DecodeUtf8(text, i);
    if (cp < 0) {
      out.append(text, from, i - from);
      continue;
    }
    const wint_t wc = static_cast<wint_t>(cp);
    const wint_t changed = fileNameCase == 1 ? ::towlower_l(wc, Utf8Locale()) : ::towupper_l(wc, Utf8Locale());
    EncodeUtf8(static_cast<long>(changed), out);
  }
  return out;
}

std::string CutAtCodePoint(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[cut] is the first byte dropped; a continuation byte there means the cut splits a
  // character. "a" plus C3 A9 cut to 2 bytes backs up to 1 and leaves "a".
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

bool CreateDirectories(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Tests the folder itself, because create_directories also returns false when the folder was
  // already there.
  return fs::is_directory(folder, ec);
}

ImageType GetOutputImageType(const fs::path& input, const NamingSettings& naming) {
  ImageType code = ImageTypeFromExtension("." + naming.formatText.substr(0, 3));
  if (code == imgkit::kFormatUnknown) code = ImageTypeFromExtension(input.filename().string());
  return IsSupportedOutputFormat(code) ? code : imgkit::kFormatJpeg;
}

fs::path BuildOutputPath(const fs::path& input, const NamingSettings& naming) {
  std::error_code ec;
  const fs::path full = fs::absolute(input, ec).lexically_normal();
  const fs::path inputFolder = full.parent_path();
  std::string ext = full.extension().string();
  const std::string base = full.stem().string();
  const std::string lowerExt = Lower(ext);
  if (lowerExt == ".pst" || lowerExt == ".ost") ext = DocumentFormatExtension(naming.pstFormat);

  const bool overwrite = naming.destination == naming.overwriteText;
  fs::path folder;
  if (overwrite) {
    folder = inputFolder;
  } else {
    folder = fs::absolute(fs::path(naming.destination), ec).lexically_normal();
    if (naming.useFolderStructure) {
      // relative_path drops the root; appending an absolute path would replace the destination.
      // Input /pics/a/x.png with destination /out gives /out/pics/a.
      folder /= inputFolder.relative_path();
      CreateDirectories(folder);
    }
  }
  const std::string formatExt = FormatExtension(naming.formatText);
  if (!formatExt.empty()) ext = formatExt;
  const ImageType type = GetOutputImageType(input, naming);
  // Writing onto the input in another format: the name tells the truth about the data.
  if (overwrite && ImageTypeFromExtension(ext) != type) ext = ExtensionOfType(type);

  std::string stem = (naming.usePrefix ? naming.prefix : "") + base + (naming.useSuffix ? naming.suffix : "");
  // Only the stem gives way: ".webp" leaves it 250 of the 255 bytes.
  stem = CutAtCodePoint(stem, kMaxNamePart > ext.size() ? kMaxNamePart - ext.size() : 0);
  const std::string name = ChangeCase(stem + ext, naming.fileNameCase);
  // Case mapping can lengthen UTF-8 (U+0250 has two bytes, its capital U+2C6F three), so the limit
  // is applied again.
  return folder / CutAtCodePoint(name, kMaxNamePart);
}

fs::path MakeAutoRenamePath(const fs::path& path) {
  const std::string stem = path.stem().string();
  const std::string ext = path.extension().string();
  for (unsigned n = 1;; ++n) {
    const std::string tail = "_new(" + std::to_string(n) + ")" + ext;
    const std::string name = CutAtCodePoint(stem, kMaxNamePart > tail.size() ? kMaxNamePart - tail.size() : 0) + tail;
    const fs::path candidate = path.parent_path() / name;
    // O_EXCL makes the test and the creation one step, so two workers cannot claim the same name.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a taken name moves on to the next number. Another error, such as a missing folder,
    // would repeat forever, so it ends with an empty path.
    if (errno != EEXIST) return {};
  }
}

}  // namespace imaging
