// UTF conversions: round trips, replacement of malformed input, boundary-safe cuts.
#include "platform/utf.h"

#include <gtest/gtest.h>

namespace {

using platform::CutUtf16;
using platform::CutUtf8;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

TEST(Utf, RoundTripsEveryPlane) {
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";  // a é 中 😀 z
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"a\u00e9\u4e2d\U0001F600z");
  EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(Utf, MalformedInputBecomesReplacementCharacter) {
  struct Case {
    std::string input;
    std::u16string expected;
  };
  const Case cases[] = {
      {"\xFF", u"\uFFFD"},                      // impossible byte
      {"a\xC3", u"a\uFFFD"},                    // truncated at the end
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE4\xB8x", u"\uFFFDx"},                // cut sequence followed by ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.input), c.expected) << "input size " << c.input.size();
    EXPECT_FALSE(platform::IsValidUtf8(c.input));
    EXPECT_TRUE(platform::IsValidUtf8(platform::SanitizeUtf8(c.input)));
  }
}

TEST(Utf, LoneSurrogatesBecomeReplacementCharacter) {
  const std::u16string lone = {u'a', char16_t(0xD800), u'b', char16_t(0xDC00)};
  EXPECT_EQ(Utf16ToUtf8(lone), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(Utf, CutsNeverSplitASequence) {
  const std::string text = "ab\xE4\xB8\xAD";  // "ab中"
  EXPECT_EQ(CutUtf8(text, 2), "ab");
  EXPECT_EQ(CutUtf8(text, 3), "ab");
  EXPECT_EQ(CutUtf8(text, 4), "ab");
  EXPECT_EQ(CutUtf8(text, 5), text);
  EXPECT_EQ(CutUtf8(text, 0), "");
  const std::u16string wide = u"x\U0001F600";
  EXPECT_EQ(CutUtf16(wide, 2), u"x");
  EXPECT_EQ(CutUtf16(wide, 3), wide);
}

TEST(Utf, LittleEndianBytesRoundTrip) {
  const std::u16string wide = u"/tmp/\u00e9.pst";
  const std::string bytes = platform::Utf16ToLeBytes(wide);
  ASSERT_EQ(bytes.size(), wide.size() * 2);
  EXPECT_EQ(bytes[0], '/');
  EXPECT_EQ(bytes[1], '\0');
  EXPECT_EQ(platform::LeBytesToUtf16(bytes), wide);
  EXPECT_EQ(platform::LeBytesToUtf16(bytes + "x"), wide);  // odd byte dropped
}

TEST(Utf, LittleEndianBytesStraightToUtf8AsThroughUnits) {
  const std::string cases[] = {
      "",
      std::string("A\0", 2),
      std::string("Hello, world\0\0", 14),                    // ASCII runs and a terminator
      platform::Utf16ToLeBytes(u"Hello, w\u00e9rld! \u20ac"),   // two- and three-byte forms in runs
      std::string("\xac\x20\x41\0\x3d\xd8\x00\xde", 8),       // U+20AC, 'A', a pair
      std::string("\x3d\xd8\x41\0", 4),                       // a high surrogate alone
      std::string("\x00\xde\x3d\xd8", 4),                     // a low one, then a high at the end
      std::string("ABCDEFGH\x7f\0\x80\0", 12),                // the edges of ASCII
      std::string("A\0B\0C\0D\0E", 9),                       // odd: the last byte dropped
      std::string("a\0\0\0b\0", 6),                          // a NUL unit in the middle
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    EXPECT_EQ(platform::Utf16LeBytesToUtf8(bytes),
              platform::Utf16ToUtf8(platform::LeBytesToUtf16(bytes)));
  }
}

}  // namespace
