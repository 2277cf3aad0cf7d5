// Code page names and iconv conversion.
#include "platform/charset.h"

#include <iconv.h>

#include <cerrno>

#include "platform/utf.h"

namespace platform {
namespace {

struct IconvEntry {
  std::uint32_t codePage;
  const char* name;
};

// The code pages whose iconv name is not "CP" and the number (ISO-8859 ones are computed).
constexpr IconvEntry kIconvNames[] = {
    {65001, "UTF-8"},       {65000, "UTF-7"},       {1200, "UTF-16LE"},      {1201, "UTF-16BE"},
    {20127, "ASCII"},       {20866, "KOI8-R"},      {21866, "KOI8-U"},       {10000, "MACINTOSH"},
    {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP"}, {50222, "ISO-2022-JP"},  {50225, "ISO-2022-KR"},
    {51932, "EUC-JP"},      {20932, "EUC-JP"},      {51936, "GB2312"},       {20936, "GB2312"},
    {51949, "EUC-KR"},      {52936, "HZ-GB-2312"},  {54936, "GB18030"},      {936, "GBK"},
    {1361, "JOHAB"},
};

// Windows-1252 0x80-0x9F; 0 marks the five unassigned bytes.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::string Windows1252ToUtf8(std::string_view bytes, Cp1252Unassigned unassigned) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const char c : bytes) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out.push_back(c);
    } else if (u >= 0xA0) {
      AppendUtf8(out, u);
    } else if (kCp1252High[u - 0x80] != 0) {
      AppendUtf8(out, kCp1252High[u - 0x80]);
    } else {
      AppendUtf8(out, unassigned == Cp1252Unassigned::kC1Control ? char32_t{u} : U'\uFFFD');
    }
  }
  return out;
}

std::string IconvNameForCodePage(std::uint32_t codePage) {
  if (codePage == 0) return {};
  for (const IconvEntry& entry : kIconvNames) {
    if (entry.codePage == codePage) return entry.name;
  }
  if (codePage >= 28591 && codePage <= 28606) return "ISO-8859-" + std::to_string(codePage - 28590);
  return "CP" + std::to_string(codePage);
}

bool IconvToUtf8(std::string_view bytes, const std::string& iconvName, InvalidBytes mode,
                 std::string& utf8) {
  if (iconvName.empty()) return false;
  iconv_t cd = iconv_open("UTF-8", iconvName.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char buffer[8192];
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  bool ok = true;
  bool flushed = false;
  while (!flushed) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const bool finishing = inLeft == 0;
    // The final call with no input writes any shift sequence the state still owes.
    const std::size_t rc = finishing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                     : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (rc != static_cast<std::size_t>(-1)) {
      flushed = finishing;
      continue;
    }
    if (errno == E2BIG) continue;
    if (mode == InvalidBytes::kFail) {
      ok = false;
      break;
    }
    AppendUtf8(out, U'\uFFFD');
    if (errno == EILSEQ && inLeft > 0) {
      ++in;
      --inLeft;
    } else {
      // A sequence cut off by the end of the input, or another failure: nothing more to read.
      inLeft = 0;
    }
  }
  iconv_close(cd);
  if (!ok) return false;
  utf8 = std::move(out);
  return true;
}

}  // namespace platform
