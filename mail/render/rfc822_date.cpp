// RFC 822 date text of a FILETIME.
#include "mail/render/rfc822_date.h"

#include <cstdio>

#include "platform/filetime.h"

namespace morrick {

std::string FormatRfc822Date(std::uint64_t fileTime, Rfc822Day dayDigits) {
  if (fileTime == 0) return {};
  const auto utc = platform::FileTimeToUtc(fileTime);
  if (!utc) return {};
  const char* day = platform::EnglishDayName(utc->weekday);
  const char* month = platform::EnglishMonthName(utc->month);
  if (day == nullptr || month == nullptr) return {};
  const char* format = dayDigits == Rfc822Day::TwoDigits ? "%s, %02u %s %04u %02u:%02u:%02u +0000"
                                                        : "%s, %u %s %04u %02u:%02u:%02u +0000";
  char text[48];
  std::snprintf(text, sizeof text, format, day, static_cast<unsigned>(utc->day), month,
                static_cast<unsigned>(utc->year), static_cast<unsigned>(utc->hour),
                static_cast<unsigned>(utc->minute), static_cast<unsigned>(utc->second));
  return text;
}

}  // namespace morrick
