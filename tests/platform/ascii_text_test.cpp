// ASCII-only lower case and comparison.
#include "platform/ascii_text.h"

#include <gtest/gtest.h>

namespace {

TEST(AsciiText, AsciiLowerTouchesOnlyAToZ) {
  EXPECT_EQ(platform::AsciiLower("AbZ@\xC3\x84"), "abz@\xC3\x84");
}

TEST(AsciiText, AsciiEqualsIgnoreCaseFoldsOnlyAToZ) {
  EXPECT_TRUE(platform::AsciiEqualsIgnoreCase("SMTP:", "smtp:"));
  EXPECT_TRUE(platform::AsciiEqualsIgnoreCase("", ""));
  EXPECT_FALSE(platform::AsciiEqualsIgnoreCase("ex", "exx"));
  EXPECT_FALSE(platform::AsciiEqualsIgnoreCase("@", "`"));  // one apart, like A and a
  EXPECT_FALSE(platform::AsciiEqualsIgnoreCase("\xC3\x84", "\xC3\xA4"));
}

}  // namespace
