// Encoded-word decoding, one word at a time.
#include "mail/render/mime/encoded_words.h"

#include "mail/render/mime/byte_text.h"
#include "mail/render/mime/charset_text.h"
#include "mail/render/mime/transfer_decoding.h"

namespace morrick {
namespace {

// Decodes encoded words by scanning for "=?", cutting each candidate into charset, encoding letter
// and text, and turning its bytes into UTF-8. ParseWord only finds the bounds; the two public
// decoders decide which letters they accept, so one cutter serves B, Q and P words. Both decoders
// copy plain text when a word is accepted or the input ends, which leaves a rejected candidate in
// the output unchanged. A Word holds views into the scanned text, which must outlive it.
struct Word {
  std::string_view charset;
  char encoding = 0;
  std::string_view text;
  std::size_t end = 0;  // just after "?="
};

// A word at `pos` ("=?" there); false when the text there does not complete one.
bool ParseWord(std::string_view t, std::size_t pos, Word& w) {
  if (t.compare(pos, 2, "=?") != 0) return false;
  const std::size_t q1 = t.find('?', pos + 2);
  if (q1 == std::string_view::npos || q1 + 2 >= t.size() || t[q1 + 2] != '?') return false;
  // The search starts behind the third question mark: in "=?utf-8?Q?=41?=" that mark and the "="
  // of the escape would otherwise pass for the end.
  const std::size_t close = t.find("?=", q1 + 3);
  if (close == std::string_view::npos) return false;
  w.charset = t.substr(pos + 2, q1 - pos - 2);
  w.encoding = t[q1 + 1];
  w.text = t.substr(q1 + 3, close - q1 - 3);
  w.end = close + 2;
  return true;
}

bool IsRfc2047Word(const Word& w) {
  if (w.charset.empty()) return false;
  for (const char c : w.charset) {
    if (IsAsciiSpace(c) || c == '?' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  for (const char c : w.text) {
    if (IsAsciiSpace(c)) return false;
  }
  const char e = LowerAscii(w.encoding);
  return e == 'b' || e == 'q';
}

// Underscores become blanks before the escapes are decoded, so an escaped underscore survives:
// "a_b=5Fc" gives "a b_c".
std::string QDecode(std::string_view text) {
  std::string blanks(text);
  for (char& c : blanks) {
    if (c == '_') c = ' ';
  }
  return DecodeHexEscapes(blanks, '=');
}

std::string WithoutLanguage(std::string_view charset) {
  const std::size_t star = charset.find('*');
  return std::string(star == std::string_view::npos ? charset : charset.substr(0, star));
}

bool IsAllSpace(std::string_view text) {
  for (const char c : text) {
    if (!IsAsciiSpace(c)) return false;
  }
  return true;
}

}  // namespace

bool HasEncodedWordStart(std::string_view text) {
  if (text.size() < 2) return false;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '=' && text[i + 1] == '?') return true;
  }
  return false;
}

std::string DecodeEncodedWords(std::string_view text) {
  if (!HasEncodedWordStart(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  std::size_t pendingStart = 0;  // text copied lazily, so blanks between two words can vanish
  bool lastWasWord = false;
  while (pos < text.size()) {
    const std::size_t start = text.find("=?", pos);
    if (start == std::string_view::npos) break;
    Word w;
    if (!ParseWord(text, start, w) || !IsRfc2047Word(w)) {
      // Steps past the "=" alone and leaves pendingStart where it was, so the rejected text is
      // copied later and a word starting inside it can still be found.
      pos = start + 1;
      continue;
    }
    const std::string_view between = text.substr(pendingStart, start - pendingStart);
    // An empty gap counts as all space too. White space before the first word is kept, because
    // lastWasWord is still false there.
    if (!(lastWasWord && IsAllSpace(between))) out.append(between);
    const std::string bytes = LowerAscii(w.encoding) == 'b' ? Base64Decode(w.text) : QDecode(w.text);
    out += CharsetTextToUtf8(bytes, WithoutLanguage(w.charset));
    pos = pendingStart = w.end;
    lastWasWord = true;
  }
  out.append(text.substr(pendingStart));
  return out;
}

std::string DecodePercentWords(std::string_view text) {
  const std::string t = EnsureUtf8(text);
  std::string out;
  bool decodedAny = false;
  std::size_t pos = 0;
  std::size_t copied = 0;
  while (pos < t.size()) {
    const std::size_t start = t.find("=?", pos);
    if (start == std::string::npos) break;
    Word w;
    if (!ParseWord(t, start, w) || LowerAscii(w.encoding) != 'p') {
      pos = start + 1;
      continue;
    }
    out.append(t, copied, start - copied);
    std::string encoded(w.text);
    // As in QDecode, this comes before the escapes are decoded, so "%5F" stays an underscore.
    for (char& c : encoded) {
      if (c == '_') c = ' ';
    }
    const std::string bytes = PercentDecode(encoded);
    const std::uint32_t codePage = CharsetToCodePage(w.charset);
    out += codePage == kUtf8CodePage ? EnsureUtf8(bytes) : CodePageToUtf8(bytes, codePage);
    decodedAny = true;
    pos = copied = w.end;
  }
  out.append(t, copied, std::string::npos);
  if (!decodedAny || out.empty()) return DecodeEncodedWords(t);
  return out;
}

}  // namespace morrick
