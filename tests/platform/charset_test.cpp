// Code page names and the two ways of meeting bytes a charset rejects.
#include "platform/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::IconvNameForCodePage;
using platform::IconvToUtf8;
using platform::InvalidBytes;

TEST(Charset, NamesCodePages) {
  EXPECT_EQ(IconvNameForCodePage(28592), "ISO-8859-2");
  EXPECT_EQ(IconvNameForCodePage(1251), "CP1251");
  EXPECT_EQ(IconvNameForCodePage(28605), "ISO-8859-15");
  EXPECT_EQ(IconvNameForCodePage(50221), "ISO-2022-JP");
  EXPECT_EQ(IconvNameForCodePage(1201), "UTF-16BE");
  EXPECT_EQ(IconvNameForCodePage(0), "");
}

TEST(Charset, StrictFailsAndReplaceGoesOn) {
  // 0x81 is undefined in windows-1252.
  const std::string bytes = "caf\xE9 \x81 ok";
  std::string out = "untouched";
  EXPECT_FALSE(IconvToUtf8(bytes, "CP1252", InvalidBytes::kFail, out));
  EXPECT_EQ(out, "untouched");
  ASSERT_TRUE(IconvToUtf8(bytes, "CP1252", InvalidBytes::kReplace, out));
  EXPECT_EQ(out, "caf\xC3\xA9 \xEF\xBF\xBD ok");
  ASSERT_TRUE(IconvToUtf8("caf\xE9", "CP1252", InvalidBytes::kFail, out));
  EXPECT_EQ(out, "caf\xC3\xA9");
}

TEST(Charset, CutSequenceAndUnknownCharset) {
  // A Shift_JIS lead byte with nothing after it.
  std::string out;
  EXPECT_FALSE(IconvToUtf8("a\x82", "CP932", InvalidBytes::kFail, out));
  ASSERT_TRUE(IconvToUtf8("a\x82", "CP932", InvalidBytes::kReplace, out));
  EXPECT_EQ(out, "a\xEF\xBF\xBD");
  EXPECT_FALSE(IconvToUtf8("a", "NO-SUCH-CHARSET", InvalidBytes::kReplace, out));
  EXPECT_FALSE(IconvToUtf8("a", "", InvalidBytes::kReplace, out));
}

TEST(Charset, StatefulCharsetAndLongInput) {
  // ISO-2022-JP switches back to ASCII at the end; longer than one output buffer.
  std::string bytes;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    bytes += "\x1B$B\x24\x22\x1B(B";  // あ
    expected += "\xE3\x81\x82";
  }
  std::string out;
  ASSERT_TRUE(IconvToUtf8(bytes, IconvNameForCodePage(50220), InvalidBytes::kFail, out));
  EXPECT_EQ(out, expected);
}

TEST(Charset, Windows1252KeepsOrReplacesTheUnassignedBytes) {
  using platform::Cp1252Unassigned;
  using platform::Windows1252ToUtf8;
  // 0x80 euro, 0x81 and 0x9D unassigned, 0x9F Y with diaeresis, 0xE9 e acute.
  const std::string bytes = "a\x80\x81\x9D\x9F\xE9";
  EXPECT_EQ(Windows1252ToUtf8(bytes, Cp1252Unassigned::kC1Control),
            "a\xE2\x82\xAC\xC2\x81\xC2\x9D\xC5\xB8\xC3\xA9");
  EXPECT_EQ(Windows1252ToUtf8(bytes, Cp1252Unassigned::kReplacement),
            "a\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xC5\xB8\xC3\xA9");
  EXPECT_EQ(Windows1252ToUtf8("", Cp1252Unassigned::kC1Control), "");
}

}  // namespace
