// Message filter.
#include "app/panel/message_filter.h"

#include <QRegularExpression>

namespace app {
namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

}  // namespace

std::uint64_t FileTimeFromDateTime(const QDateTime& when) {
  const qint64 ms = when.toMSecsSinceEpoch();
  // A millisecond is 10,000 ticks of 100 ns, so 1970-01-01 UTC (ms 0) gives 116444736000000000.
  // The sum stays signed because instants before 1970 have negative milliseconds; a result at or
  // before the start of 1601 becomes 0, which the filter and the list text read as no date.
  const qint64 ticks = ms * 10000 + static_cast<qint64>(kUnixEpochAsFileTime);
  return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 0;
}

std::uint64_t LocalDayStart(const QDate& day, const QTimeZone& zone) {
  // A midnight that a clock change skips becomes the first valid time after it.
  return FileTimeFromDateTime(QDateTime(day, QTime(0, 0), zone));
}

std::uint64_t LocalDayEnd(const QDate& day, const QTimeZone& zone) {
  // addDays moves on the calendar and the zone then places that midnight; adding 24 hours would
  // miss it by an hour when the clocks change.
  return LocalDayStart(day.addDays(1), zone) - 1;
}

DateBounds BoundsForDays(const std::optional<QDate>& from, const std::optional<QDate>& to, const QTimeZone& zone) {
  DateBounds b;
  if (from && from->isValid()) b.from = LocalDayStart(*from, zone);
  if (to && to->isValid()) b.to = LocalDayEnd(*to, zone);
  return b;
}

std::optional<PresetDates> DatesForPreset(int preset, const QDateTime& now, const QTimeZone& zone) {
  // The date is taken in the given zone: 23:30 UTC is already the next day at UTC+1.
  const QDate today = now.toTimeZone(zone).date();
  switch (preset) {
    case kPresetAll: return PresetDates{};
    // Today is one of the seven days, hence minus 6: on 10 March the range is 4 to 10 March.
    case kPreset7Days: return PresetDates{today.addDays(-6), today};
    case kPreset30Days: return PresetDates{today.addDays(-29), today};
    case kPresetYear: return PresetDates{QDate(today.year(), 1, 1), today};
    default: return std::nullopt;
  }
}

bool ContainsText(const std::string& field, const QString& loweredNeedle) {
  return QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size())).toLower().contains(loweredNeedle);
}

bool MatchesDateRange(const harrowin::PstMessageInfo& message, const DateBounds& dates) {
  if (message.date == 0) return true;
  // Both bounds are inclusive, and a bound of 0 leaves that side open.
  if (dates.from != 0 && message.date < dates.from) return false;
  if (dates.to != 0 && message.date > dates.to) return false;
  return true;
}

bool MatchesFilter(const harrowin::PstMessageInfo& m, const MessageFilter& filter) {
  if (!MatchesDateRange(m, filter.dates)) return false;
  const QString needle = filter.text.trimmed().toLower();
  // Text of nothing but spaces counts as no search, so the date range alone decides.
  if (needle.isEmpty()) return true;
  switch (filter.field) {
    case kSearchSubject: return ContainsText(m.subject, needle);
    case kSearchFrom: return ContainsText(m.senderName, needle) || ContainsText(m.senderAddress, needle);
    case kSearchTo: return ContainsText(m.displayTo, needle);
    default:
      // "Body" reads no body text: subject, sender name or display-to.
      return ContainsText(m.subject, needle) || ContainsText(m.senderName, needle) ||
             ContainsText(m.displayTo, needle);
  }
}

QString FormatListDate(std::uint64_t fileTime, const QTimeZone& zone, const QLocale& locale) {
  if (fileTime == 0) return {};
  // Each side is divided before the subtraction, so both fit a signed number and dates before 1970
  // come out negative.
  const qint64 ms = static_cast<qint64>(fileTime / 10000) - static_cast<qint64>(kUnixEpochAsFileTime / 10000);
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms, zone);
  if (!when.isValid()) return {};
  QString date = locale.toString(when.date(), QLocale::ShortFormat);
  if (date.isEmpty()) date = when.date().toString(QStringLiteral("yyyy-MM-dd"));
  // The locale's short time without its seconds, which some locales keep in it.
  QString format = locale.timeFormat(QLocale::ShortFormat);
  // Takes the separator along with the seconds: "h:mm:ss AP" becomes "h:mm AP".
  format.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
  const QString time = locale.toString(when.time(), format.trimmed());
  return time.isEmpty() ? date : date + QLatin1Char(' ') + time;
}

}  // namespace app
