// Whole-text base64, quoted-printable and percent decoding (lenient: bad bytes are skipped
// or copied, never reported).
#pragma once

#include <string>
#include <string_view>

namespace morrick {

// Bytes outside the base64 alphabet are skipped; the first "=" ends the data.
std::string Base64Decode(std::string_view text);
// Standard base64 with padding, no line breaks.
std::string Base64Encode(std::string_view bytes);
// "=?UTF-8?B?" + base64 of the whole text + "?=", one word whatever its length.
std::string EncodeUtf8Word(std::string_view utf8);

// "=XX" gives the byte; "=" before CR, LF or CR LF is a soft break; any other "=" is copied.
std::string QuotedPrintableDecode(std::string_view text);
// "%XX" gives the byte; everything else, a lone "%" included, is copied.
std::string PercentDecode(std::string_view text);

// Every `escape` followed by two hexadecimal digits becomes the byte they name.
std::string DecodeHexEscapes(std::string_view text, char escape);

// The sextet of a base64 alphabet byte, else -1.
constexpr int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace morrick
