// Streaming filters give the same bytes whether fed whole or one byte at a time.
#include "mail/export/mime/base64_filter.h"
#include "mail/export/mime/crlf_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace harrowin {
namespace {

std::string FeedBytewise(MimeFilter& filter, std::string_view input) {
  std::string out;
  filter.Reset();
  for (char c : input) filter.Filter(std::string_view(&c, 1), out);
  filter.Complete(out);
  return out;
}

std::string AllBytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 7 + 3));
  return s;
}

// Chunk boundaries inside a 3-byte group or a CR LF pair change nothing.
TEST(MimeFilter, BytewiseFeedingMatchesWholeBuffer) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 200u}) {
    const std::string input = AllBytes(n);
    Base64Filter wrapped(true);
    Base64Filter flat(false);
    EXPECT_EQ(FeedBytewise(wrapped, input), RunFilter(wrapped, input)) << n;
    EXPECT_EQ(FeedBytewise(flat, input), RunFilter(flat, input)) << n;
    EXPECT_EQ(RunFilter(wrapped, input).size(), Base64Filter::EncodedSize(n, true)) << n;
  }
  CrlfFilter crlf;
  const std::string text = "a\rb\nc\r\nd\r\r\n\n\r";
  EXPECT_EQ(FeedBytewise(crlf, text), "a\r\nb\r\nc\r\nd\r\n\r\n\r\n\r\n");
  EXPECT_EQ(RunFilter(crlf, text), FeedBytewise(crlf, text));
}

// Known vectors of RFC 4648 with padding.
TEST(MimeFilter, Base64Vectors) {
  Base64Filter flat(false);
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& [in, expected] : cases) EXPECT_EQ(RunFilter(flat, in), expected) << in;
}

// Six bits at a time, then cut into lines: independent of the encoder's tables and of the
// wide steps it takes where the processor has them.
std::string ReferenceBase64(std::string_view bytes, bool wrapLines) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string flat;
  const std::size_t bits = bytes.size() * 8;
  for (std::size_t at = 0; at < bits; at += 6) {
    unsigned value = 0;
    for (std::size_t k = at; k < at + 6; ++k) {
      const unsigned bit = k < bits ? (static_cast<unsigned char>(bytes[k / 8]) >> (7 - k % 8)) & 1u : 0u;
      value = value << 1 | bit;
    }
    flat.push_back(kAlphabet[value]);
  }
  while (flat.size() % 4 != 0) flat.push_back('=');
  if (!wrapLines) return flat;
  std::string lines;
  for (std::size_t at = 0; at < flat.size(); at += 76) lines += flat.substr(at, 76) + "\r\n";
  return lines;
}

// Random bytes of every length up to several lines, fed whole and in chunks that start lines
// part-way, give the reference's text, wrapped and flat.
TEST(MimeFilter, Base64MatchesBitwiseReference) {
  std::mt19937 random(76);
  std::string input(1200, '\0');
  for (char& c : input) c = static_cast<char>(random());
  for (std::size_t n = 0; n <= input.size(); n += n < 300 ? 1 : 37) {
    const std::string_view bytes = std::string_view(input).substr(0, n);
    for (const bool wrap : {true, false}) {
      const std::string expected = ReferenceBase64(bytes, wrap);
      for (std::size_t chunk : {n == 0 ? std::size_t(1) : n, std::size_t(1), std::size_t(4), std::size_t(58),
                                std::size_t(171), std::size_t(500)}) {
        Base64Filter filter(wrap);
        std::string out;
        for (std::size_t pos = 0; pos < n; pos += chunk) filter.Filter(bytes.substr(pos, chunk), out);
        filter.Complete(out);
        ASSERT_EQ(out, expected) << "length " << n << ", chunk " << chunk << (wrap ? ", wrapped" : ", flat");
      }
    }
  }
}

// Wrapped output is the flat output cut into 76-character lines, whatever the chunk sizes.
TEST(MimeFilter, Base64LinesAreSeventySixCharacters) {
  const std::string input = AllBytes(1000);
  Base64Filter flat(false);
  const std::string expected = RunFilter(flat, input);
  for (std::size_t chunk : {1u, 2u, 5u, 56u, 57u, 58u, 100u, 1000u}) {
    Base64Filter wrapped(true);
    std::string out;
    for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
      wrapped.Filter(std::string_view(input).substr(pos, chunk), out);
    }
    wrapped.Complete(out);
    std::string joined;
    std::size_t start = 0;
    while (start < out.size()) {
      const std::size_t end = out.find("\r\n", start);
      ASSERT_NE(end, std::string::npos) << chunk;
      const std::size_t length = end - start;
      if (end + 2 < out.size()) {
        EXPECT_EQ(length, 76u) << chunk;
      }
      EXPECT_LE(length, 76u) << chunk;
      joined += out.substr(start, length);
      start = end + 2;
    }
    EXPECT_EQ(joined, expected) << chunk;
  }
}

// CR and LF anywhere in a long run, fed in chunks of every size, become CRLF pairs.
TEST(MimeFilter, CrlfChunksMatchWholeBuffer) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += (i % 7 == 0) ? "\r" : (i % 5 == 0) ? "\n" : (i % 11 == 0) ? "\r\n" : "xy";
  CrlfFilter whole;
  const std::string expected = RunFilter(whole, text);
  EXPECT_EQ(expected.find("\r\r"), std::string::npos);
  for (std::size_t chunk = 1; chunk < 40; ++chunk) {
    CrlfFilter filter;
    std::string out;
    for (std::size_t pos = 0; pos < text.size(); pos += chunk) {
      filter.Filter(std::string_view(text).substr(pos, chunk), out);
    }
    filter.Complete(out);
    EXPECT_EQ(out, expected) << chunk;
  }
}

}  // namespace
}  // namespace harrowin
