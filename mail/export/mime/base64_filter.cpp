// Base64 encoding filter.
#include "mail/export/mime/base64_filter.h"

#include <cstring>

#include "platform/cpu_features.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define FNRY_BASE64_AVX2 1
#endif

namespace harrowin {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineLength = 76;

// Two output characters for each 12-bit value, so a group of three bytes takes two look-ups.
struct PairTable {
  char pairs[4096][2];
};
constexpr PairTable kPairs = [] {
  PairTable table{};
  for (int v = 0; v < 4096; ++v) {
    table.pairs[v][0] = kAlphabet[v >> 6];
    table.pairs[v][1] = kAlphabet[v & 63];
  }
  return table;
}();

constexpr std::size_t kGroupsPerLine = kLineLength / 4;
constexpr std::size_t kLineBytes = kGroupsPerLine * 3;  // 57 bytes make one line

void EncodeGroup(const unsigned char* in, char* to) {
  const unsigned v = (in[0] << 16) | (in[1] << 8) | in[2];
  std::memcpy(to, kPairs.pairs[v >> 12], 2);
  std::memcpy(to + 2, kPairs.pairs[v & 0xFFF], 2);
}

#if defined(FNRY_BASE64_AVX2)
// Eight groups at once: 24 bytes in (32 are read), 32 characters out. Each 32-bit lane takes
// one group's bytes as b1 b0 b2 b1, so that two multiplies move the four 6-bit values into
// its four bytes; a table by value range then adds the distance to each one's character.
__attribute__((target("avx2"))) void EncodeEightGroups(const unsigned char* in, char* to) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0));
  v = _mm256_shuffle_epi8(v, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                              1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
  const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                         _mm256_set1_epi32(0x01000010));
  const __m256i values = _mm256_or_si256(high, low);
  // 0-25 -> 13, 26-51 -> 0, 52-63 -> 1-12: the rows of the distance table.
  __m256i row = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
  row = _mm256_or_si256(row, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), values),
                                              _mm256_set1_epi8(13)));
  const __m256i distance = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(distance, row));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), text);
}

// Whole lines: 57 bytes to 76 characters and CRLF each. Both eight-group steps of a line read
// inside it (the second reads bytes 24 to 55).
__attribute__((target("avx2"))) void EncodeLinesAvx2(const unsigned char* in, std::size_t lines,
                                                     char* to) {
  for (std::size_t line = 0; line < lines; ++line, in += kLineBytes, to += kLineLength + 2) {
    EncodeEightGroups(in, to);
    EncodeEightGroups(in + 24, to + 32);
    EncodeGroup(in + 48, to + 64);
    EncodeGroup(in + 51, to + 68);
    EncodeGroup(in + 54, to + 72);
    to[kLineLength] = '\r';
    to[kLineLength + 1] = '\n';
  }
}

// Groups without line breaks, eight at a time while 32 bytes can be read; returns how many.
__attribute__((target("avx2"))) std::size_t EncodeFlatAvx2(const unsigned char* in,
                                                           std::size_t groups, char* to) {
  std::size_t done = 0;
  for (; done + 11 <= groups; done += 8) EncodeEightGroups(in + done * 3, to + done * 4);
  return done;
}

#endif

}  // namespace

std::size_t Base64Filter::EncodedSize(std::size_t n, bool wrapLines) {
  const std::size_t chars = (n + 2) / 3 * 4;
  if (!wrapLines) return chars;
  return chars + (chars + kLineLength - 1) / kLineLength * 2;
}

void Base64Filter::Filter(std::string_view chunk, std::string& out) {
  std::size_t pos = 0;
  while (heldCount_ > 0 && heldCount_ < 3 && pos < chunk.size()) {
    held_[heldCount_++] = static_cast<unsigned char>(chunk[pos++]);
  }
  if (heldCount_ == 3) {
    EmitGroups(held_, 1, out);
    heldCount_ = 0;
  }
  // Whole groups straight from the chunk; only a tail of one or two bytes is held back.
  const std::size_t groups = (chunk.size() - pos) / 3;
  EmitGroups(reinterpret_cast<const unsigned char*>(chunk.data()) + pos, groups, out);
  pos += groups * 3;
  while (pos < chunk.size()) held_[heldCount_++] = static_cast<unsigned char>(chunk[pos++]);
}

void Base64Filter::EmitGroups(const unsigned char* bytes, std::size_t groups, std::string& out) {
  if (groups == 0) return;
  // 76 is a multiple of 4, so a line only ever ends after a whole group.
  const std::size_t lineEnds = wrapLines_ ? (column_ / 4 + groups) / kGroupsPerLine : 0;
  const std::size_t old = out.size();
  out.resize(old + groups * 4 + lineEnds * 2);
  char* p = out.data() + old;
  if (!wrapLines_) {
    std::size_t g = 0;
#if defined(FNRY_BASE64_AVX2)
    if (platform::CpuHasAvx2()) g = EncodeFlatAvx2(bytes, groups, p);
#endif
    for (; g < groups; ++g) EncodeGroup(bytes + g * 3, p + g * 4);
    column_ += groups * 4;
    return;
  }
  // A line at a time: the groups up to the line's end, then its CRLF.
  while (groups > 0) {
#if defined(FNRY_BASE64_AVX2)
    if (column_ == 0 && groups >= kGroupsPerLine && platform::CpuHasAvx2()) {
      const std::size_t lines = groups / kGroupsPerLine;
      EncodeLinesAvx2(bytes, lines, p);
      bytes += lines * kLineBytes;
      p += lines * (kLineLength + 2);
      groups -= lines * kGroupsPerLine;
      continue;
    }
#endif
    const std::size_t room = (kLineLength - column_) / 4;
    const std::size_t run = groups < room ? groups : room;
    for (std::size_t g = 0; g < run; ++g, bytes += 3, p += 4) EncodeGroup(bytes, p);
    groups -= run;
    column_ += run * 4;
    if (column_ == kLineLength) {
      p[0] = '\r';
      p[1] = '\n';
      p += 2;
      column_ = 0;
    }
  }
}

void Base64Filter::Complete(std::string& out) {
  if (heldCount_ > 0) {
    const unsigned v = (held_[0] << 16) | (heldCount_ > 1 ? held_[1] << 8 : 0);
    const char quartet[4] = {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63],
                             heldCount_ > 1 ? kAlphabet[(v >> 6) & 63] : '=', '='};
    out.append(quartet, 4);
    column_ += 4;
  }
  if (wrapLines_ && column_ > 0) out.append("\r\n");
  Reset();
}

void Base64Filter::Reset() {
  heldCount_ = 0;
  column_ = 0;
}

}  // namespace harrowin
