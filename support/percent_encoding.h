// Percent-encoding of the bytes a caller picks ("%" and two upper-case hex digits).
#pragma once

#include <string>
#include <string_view>

namespace support {

template <typename NeedsEncoding>
std::string PercentEncode(std::string_view text, NeedsEncoding needsEncoding) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (needsEncoding(u)) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace support
