// FILETIME arithmetic: pure day-count conversions, plus localtime_r for local time.
#include "platform/filetime.h"

#include <ctime>
#include <chrono>

namespace platform {
namespace {

// The largest FILETIME Windows converts (30828-09-14 02:48:05.477).
constexpr std::uint64_t kMaxFileTime = 0x7FFF35F4F06C7FFFULL;

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (month == 2 && IsLeap(year)) ? 29 : kDays[month - 1];
}

}  // namespace

// Howard Hinnant's days_from_civil.
std::int64_t DaysFromCivil(int year, int month, int day) {
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

std::int64_t FileTimeToUnixSeconds(std::uint64_t fileTime) {
  return static_cast<std::int64_t>(fileTime / kFileTimeTicksPerSecond) - kFileTimeEpochOffsetSeconds;
}

std::optional<std::uint64_t> UnixSecondsToFileTime(std::int64_t unixSeconds) {
  if (unixSeconds < -kFileTimeEpochOffsetSeconds) return std::nullopt;
  const auto since1601 = static_cast<std::uint64_t>(unixSeconds + kFileTimeEpochOffsetSeconds);
  if (since1601 > kMaxFileTime / kFileTimeTicksPerSecond) return std::nullopt;
  return since1601 * kFileTimeTicksPerSecond;
}

std::optional<CivilTime> FileTimeToUtc(std::uint64_t fileTime) {
  if (fileTime > kMaxFileTime) return std::nullopt;
  return FileTimeToUtcUnbounded(fileTime);
}

CivilTime FileTimeToUtcUnbounded(std::uint64_t fileTime) {
  const std::int64_t unixSeconds = FileTimeToUnixSeconds(fileTime);
  std::int64_t days = unixSeconds / 86400;
  std::int64_t rest = unixSeconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  CivilTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  t.millisecond = static_cast<int>(fileTime % kFileTimeTicksPerSecond / 10000);
  t.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return t;
}

std::optional<CivilTime> FileTimeToLocal(std::uint64_t fileTime) {
  if (fileTime > kMaxFileTime) return std::nullopt;
  const std::time_t seconds = static_cast<std::time_t>(FileTimeToUnixSeconds(fileTime));
  std::tm tm{};
  if (localtime_r(&seconds, &tm) == nullptr) return std::nullopt;
  CivilTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = static_cast<int>(fileTime % kFileTimeTicksPerSecond / 10000);
  t.weekday = tm.tm_wday;
  t.utcOffsetSeconds = tm.tm_gmtoff;
  return t;
}

std::optional<std::uint64_t> CivilToFileTime(const CivilTime& t) {
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month) ||
      t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 ||
      t.second > 60 || t.millisecond < 0 || t.millisecond > 999) {
    return std::nullopt;
  }
  const std::int64_t seconds = DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 +
                               t.minute * 60 + t.second - t.utcOffsetSeconds;
  auto ft = UnixSecondsToFileTime(seconds);
  if (!ft) return std::nullopt;
  return *ft + static_cast<std::uint64_t>(t.millisecond) * 10000;
}

std::uint64_t NowFileTime() {
  using namespace std::chrono;
  const auto ticks = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  return static_cast<std::uint64_t>(ticks) +
         static_cast<std::uint64_t>(kFileTimeEpochOffsetSeconds) * kFileTimeTicksPerSecond;
}

const char* EnglishDayName(int weekday) {
  static constexpr const char* kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return weekday >= 0 && weekday <= 6 ? kNames[weekday] : nullptr;
}

const char* EnglishMonthName(int month) {
  static constexpr const char* kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? kNames[month - 1] : nullptr;
}

}  // namespace platform
