// ASCII-only lower case.
#include "platform/ascii_text.h"

#include <gtest/gtest.h>

namespace {

TEST(AsciiText, AsciiLowerTouchesOnlyAToZ) {
  EXPECT_EQ(platform::AsciiLower("AbZ@\xC3\x84"), "abz@\xC3\x84");
}

}  // namespace
