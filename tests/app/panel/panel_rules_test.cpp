// The panel's rules without widgets: date presets from a given "now", picked local days as
// UTC bounds (New York, Tokyo, clock changes), the search fields, folder icons, list dates.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/panel/folder_icon.h"
#include "app/panel/message_filter.h"

namespace app {
namespace {

const QTimeZone kNewYork("America/New_York");
const QTimeZone kTokyo("Asia/Tokyo");
constexpr std::uint64_t kTicksPerHour = 36000000000ull;

std::uint64_t At(const QDate& d, const QTime& t, const QTimeZone& zone) {
  return FileTimeFromDateTime(QDateTime(d, t, zone));
}

harrowin::PstMessageInfo Dated(std::uint64_t date) {
  harrowin::PstMessageInfo m;
  m.date = date;
  return m;
}

TEST(DateFilter, PresetsFollowTheInjectedNowInTheZone) {
  ASSERT_TRUE(kNewYork.isValid());
  // Wednesday 15 May 2024, 10:00 in New York.
  const QDateTime now(QDate(2024, 5, 15), QTime(10, 0), kNewYork);
  ASSERT_EQ(now.date().dayOfWeek(), 3);
  const struct {
    int preset;
    QDate from, to;
  } cases[] = {{kPreset7Days, QDate(2024, 5, 9), QDate(2024, 5, 15)},  // Thursday of the week before
               {kPreset30Days, QDate(2024, 4, 16), QDate(2024, 5, 15)},
               {kPresetYear, QDate(2024, 1, 1), QDate(2024, 5, 15)}};
  for (const auto& c : cases) {
    const auto d = DatesForPreset(c.preset, now, kNewYork);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->from, c.from) << c.preset;
    EXPECT_EQ(d->to, c.to) << c.preset;
  }
  const auto all = DatesForPreset(kPresetAll, now, kNewYork);
  ASSERT_TRUE(all.has_value());
  EXPECT_FALSE(all->from.has_value());
  EXPECT_FALSE(all->to.has_value());
  EXPECT_FALSE(DatesForPreset(kPresetCustom, now, kNewYork).has_value());
  EXPECT_FALSE(DatesForPreset(-1, now, kNewYork).has_value());
  // "Today" is the zone's day: 02:00 UTC on the 16th is still the 15th in New York.
  const QDateTime lateUtc(QDate(2024, 5, 16), QTime(2, 0), QTimeZone::utc());
  EXPECT_EQ(DatesForPreset(kPreset7Days, lateUtc, kNewYork)->to, QDate(2024, 5, 15));
  EXPECT_EQ(DatesForPreset(kPreset7Days, lateUtc, kTokyo)->to, QDate(2024, 5, 16));
}

// A message at 23:30 local time on the last picked day is inside; 00:30 the next day is not;
// the first day starts at its local midnight. Read as UTC, the range would be hours off.
TEST(DateFilter, PickedDaysAreLocalDaysInUtc) {
  const QDate first(2024, 5, 10), last(2024, 5, 15);
  for (const QTimeZone& zone : {kNewYork, kTokyo}) {
    SCOPED_TRACE(zone.id().toStdString());
    const DateBounds b = BoundsForDays(first, last, zone);
    EXPECT_EQ(b.from, At(first, QTime(0, 0), zone));
    const struct {
      QDate day;
      QTime time;
      bool inside;
    } cases[] = {{last, QTime(23, 30), true},        {last.addDays(1), QTime(0, 30), false},
                 {last, QTime(23, 59, 59, 999), true}, {first, QTime(0, 0), true},
                 {first.addDays(-1), QTime(23, 30), false}, {first, QTime(0, 30), true}};
    for (const auto& c : cases) {
      EXPECT_EQ(MatchesDateRange(Dated(At(c.day, c.time, zone)), b), c.inside)
          << c.day.toString().toStdString() << " " << c.time.toString().toStdString();
    }
    // The last tick of the day is in, the next local midnight is out.
    EXPECT_EQ(b.to + 1, At(last.addDays(1), QTime(0, 0), zone));
  }
}

TEST(DateFilter, DaysWithAClockChangeHave23Or25Hours) {
  const struct {
    QDate day;
    std::uint64_t hours;
  } cases[] = {{QDate(2024, 3, 10), 23}, {QDate(2024, 11, 3), 25}, {QDate(2024, 5, 15), 24}};
  for (const auto& c : cases) {
    EXPECT_EQ(LocalDayEnd(c.day, kNewYork) + 1 - LocalDayStart(c.day, kNewYork), c.hours * kTicksPerHour)
        << c.day.toString().toStdString();
  }
  EXPECT_EQ(LocalDayEnd(QDate(2024, 3, 10), kTokyo) + 1 - LocalDayStart(QDate(2024, 3, 10), kTokyo),
            24 * kTicksPerHour);
}

TEST(DateFilter, OpenEndsAndUndatedMessages) {
  const DateBounds none = BoundsForDays(std::nullopt, std::nullopt, kTokyo);
  EXPECT_EQ(none.from, 0u);
  EXPECT_EQ(none.to, 0u);
  const DateBounds tight = BoundsForDays(QDate(2024, 1, 1), QDate(2024, 1, 1), kTokyo);
  EXPECT_TRUE(MatchesDateRange(Dated(0), tight));  // no date: always listed
  EXPECT_TRUE(MatchesDateRange(Dated(1), none));
  const DateBounds fromOnly = BoundsForDays(QDate(2024, 1, 1), std::nullopt, kTokyo);
  EXPECT_FALSE(MatchesDateRange(Dated(fromOnly.from - 1), fromOnly));
  EXPECT_TRUE(MatchesDateRange(Dated(fromOnly.from + 1000 * kTicksPerHour), fromOnly));
}

TEST(SearchFilter, FieldsAndTexts) {
  harrowin::PstMessageInfo m;
  m.subject = "Quarterly Report";
  m.senderName = "Zoë Åberg";
  m.senderAddress = "zoe@example.org";
  m.displayTo = "Team Lead";
  const struct {
    int field;
    const char* text;
    bool match;
  } cases[] = {
      {kSearchSubject, "report", true},   {kSearchSubject, "zoë", false},
      {kSearchFrom, "ZOË ÅB", true},      {kSearchFrom, "example.org", true},  // name or address
      {kSearchFrom, "team", false},       {kSearchTo, "lead", true},
      {kSearchBody, "example.org", false},  // Body reads no address
      {kSearchBody, "ÅBERG", true},       {kSearchBody, "quarterly", true},
      {kSearchBody, "team", true},        {kSearchBody, "nowhere", false},
      {kSearchSubject, "   ", true},      // blanks only: every row
      {kSearchSubject, "  report  ", true},
  };
  for (const auto& c : cases) {
    MessageFilter f;
    f.field = c.field;
    f.text = QString::fromUtf8(c.text);
    EXPECT_EQ(MatchesFilter(m, f), c.match) << c.field << " '" << c.text << "'";
  }
  // The search and the date range both apply.
  MessageFilter f;
  f.text = QStringLiteral("report");
  f.dates = BoundsForDays(QDate(2024, 1, 1), QDate(2024, 1, 2), kTokyo);
  m.date = At(QDate(2024, 1, 3), QTime(12, 0), kTokyo);
  EXPECT_FALSE(MatchesFilter(m, f));
}

TEST(FolderIcons, NamesInAnyCaseAndLanguage) {
  const struct {
    const char* name;
    int icon;
  } cases[] = {
      {"Inbox ", kFolderIconInbox},  {"INBOX", kFolderIconInbox},  {"Inbox2", kFolderIconAny},
      {"  sent items", kFolderIconSent}, {"Posteingang", kFolderIconInbox}, {"Корзина", kFolderIconDeleted},
      {"Junk E-mail", kFolderIconJunk}, {"Drafts", kFolderIconDrafts}, {"", kFolderIconAny},
      {"Top of Personal Folders", kFolderIconAny}, {"root", kFolderIconAny}, {"收件箱", kFolderIconInbox},
      // Persian names keep their zero-width non-joiner; without it they are other words.
      {"\xD8\xB2\xD8\xA8\xD8\xA7\xD9\x84\xD9\x87\xE2\x80\x8C\xD8\xAF\xD8\xA7\xD9\x86", kFolderIconDeleted},
      {"\xD9\xBE\xDB\x8C\xD8\xB4\xE2\x80\x8C\xD9\x86\xD9\x88\xDB\x8C\xD8\xB3", kFolderIconDrafts},
      {"\xD9\xBE\xDB\x8C\xD8\xB4\xD9\x86\xD9\x88\xDB\x8C\xD8\xB3", kFolderIconAny},
      {"Spam", kFolderIconJunk},     {"Outbox", kFolderIconSent},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderIconForName(QString::fromUtf8(c.name)), c.icon) << c.name;
}

TEST(ListDate, LocalShortDateWithoutSeconds) {
  const QLocale c(QLocale::C);
  EXPECT_TRUE(FormatListDate(0, kTokyo, c).isEmpty());
  const std::uint64_t t = At(QDate(2024, 5, 15), QTime(23, 30, 45), kTokyo);
  const QString text = FormatListDate(t, kTokyo, c);
  EXPECT_TRUE(text.contains(QStringLiteral("23:30"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral(":45"))) << text.toStdString();
  EXPECT_TRUE(FormatListDate(t, kNewYork, c).contains(QStringLiteral("10:30")));
}

}  // namespace
}  // namespace app
