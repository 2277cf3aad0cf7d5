// RFC 822 date text: fixed English names, always UTC, empty for what cannot convert.
#include "mail/render/rfc822_date.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/filetime.h"

namespace {

std::uint64_t FileTimeOf(std::int64_t unixSeconds) { return *platform::UnixSecondsToFileTime(unixSeconds); }

// Both rules side by side: the preview's two-digit day and the exported mail's day as needed.
TEST(Rfc822Date, FormatsInUtcWithEnglishNames) {
  // The local zone must not matter.
  ::setenv("TZ", "Asia/Kolkata", 1);
  ::tzset();
  struct Case {
    std::int64_t unixSeconds;
    const char* twoDigits;
    const char* asNeeded;
  };
  const Case cases[] = {
      {1704067200, "Mon, 01 Jan 2024 00:00:00 +0000", "Mon, 1 Jan 2024 00:00:00 +0000"},
      {1709164799, "Wed, 28 Feb 2024 23:59:59 +0000", "Wed, 28 Feb 2024 23:59:59 +0000"},
      {1709251199, "Thu, 29 Feb 2024 23:59:59 +0000", "Thu, 29 Feb 2024 23:59:59 +0000"},
      {1578218523, "Sun, 05 Jan 2020 10:02:03 +0000", "Sun, 5 Jan 2020 10:02:03 +0000"},
      {0, "Thu, 01 Jan 1970 00:00:00 +0000", "Thu, 1 Jan 1970 00:00:00 +0000"},
      {-11644473600 + 1, "Mon, 01 Jan 1601 00:00:01 +0000", "Mon, 1 Jan 1601 00:00:01 +0000"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 +0000", "Fri, 31 Dec 9999 23:59:59 +0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unixSeconds);
    EXPECT_EQ(morrick::FormatRfc822Date(FileTimeOf(c.unixSeconds), morrick::Rfc822Day::TwoDigits), c.twoDigits);
    EXPECT_EQ(morrick::FormatRfc822Date(FileTimeOf(c.unixSeconds), morrick::Rfc822Day::AsNeeded), c.asNeeded);
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST(Rfc822Date, ZeroAndUnconvertibleTimesGiveEmptyText) {
  for (const auto day : {morrick::Rfc822Day::TwoDigits, morrick::Rfc822Day::AsNeeded}) {
    EXPECT_EQ(morrick::FormatRfc822Date(0, day), "");
    EXPECT_EQ(morrick::FormatRfc822Date(~0ULL, day), "");
  }
}

}  // namespace
