// FILETIME (100 ns since 1601-01-01 UTC) <-> calendar time, UTC and local.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// A broken-down time. weekday: 0 = Sunday.
struct CivilTime {
  int year = 1601;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int weekday = 1;
  // Offset of this time from UTC in seconds (0 for UTC; local times carry theirs).
  long utcOffsetSeconds = 0;
};

inline constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000ULL;
// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr std::int64_t kFileTimeEpochOffsetSeconds = 11'644'473'600LL;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

std::int64_t FileTimeToUnixSeconds(std::uint64_t fileTime);
// Negative seconds before 1601 give nullopt.
std::optional<std::uint64_t> UnixSecondsToFileTime(std::int64_t unixSeconds);

// Any FILETIME up to year 30828 converts; larger values (the system's own limit) fail.
std::optional<CivilTime> FileTimeToUtc(std::uint64_t fileTime);
// Every FILETIME converts, also beyond that limit (mbox separators show such dates as they are).
CivilTime FileTimeToUtcUnbounded(std::uint64_t fileTime);
// Uses the process's time zone (TZ).
std::optional<CivilTime> FileTimeToLocal(std::uint64_t fileTime);

// Fields out of range give nullopt; utcOffsetSeconds is subtracted.
std::optional<std::uint64_t> CivilToFileTime(const CivilTime& time);

// The current time as a FILETIME.
std::uint64_t NowFileTime();

// The English three-letter names that mail dates use, whatever the locale: weekday 0..6
// ("Sun".."Sat", as CivilTime counts) and month 1..12 ("Jan".."Dec"); nullptr out of range.
const char* EnglishDayName(int weekday);
const char* EnglishMonthName(int month);

}  // namespace platform
