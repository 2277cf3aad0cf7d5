// The search and date filter of the message list as plain functions: picked local days to
// UTC FILETIME bounds, the date presets from a given "now", and the row test.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <string>

#include "mail/reader/pst_message_info.h"

namespace app {

// FILETIME (100 ns since 1601, UTC) of an instant.
std::uint64_t FileTimeFromDateTime(const QDateTime& when);

// A picked day runs from its local midnight to the next local midnight less 100 ns, both in
// UTC; a day with a clock change has 23 or 25 hours.
std::uint64_t LocalDayStart(const QDate& day, const QTimeZone& zone);
std::uint64_t LocalDayEnd(const QDate& day, const QTimeZone& zone);

// The FILETIME bounds of the pickers; 0 where a picker has no date.
struct DateBounds {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};
DateBounds BoundsForDays(const std::optional<QDate>& from, const std::optional<QDate>& to, const QTimeZone& zone);

enum DatePreset { kPresetAll = 0, kPreset7Days, kPreset30Days, kPresetYear, kPresetCustom };

// The pickers' dates for a preset ("All time": both without a date); nothing for Custom
// or an unknown choice, which leave the pickers alone.
struct PresetDates {
  std::optional<QDate> from;
  std::optional<QDate> to;
};
std::optional<PresetDates> DatesForPreset(int preset, const QDateTime& now, const QTimeZone& zone);

enum SearchField { kSearchSubject = 0, kSearchFrom, kSearchTo, kSearchBody };

struct MessageFilter {
  int field = kSearchSubject;
  QString text;  // as typed; trimmed and lowercased when tested
  DateBounds dates;
};

// True when the lowercased UTF-8 field holds `loweredNeedle`.
bool ContainsText(const std::string& field, const QString& loweredNeedle);
// A message without a date passes every range.
bool MatchesDateRange(const harrowin::PstMessageInfo& message, const DateBounds& dates);
bool MatchesFilter(const harrowin::PstMessageInfo& message, const MessageFilter& filter);

// The list's date text: local short date and the time without seconds; empty for 0.
QString FormatListDate(std::uint64_t fileTime, const QTimeZone& zone, const QLocale& locale);

}  // namespace app
