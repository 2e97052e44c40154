// The date-time formatter and calendar: format letters, locale formats, short-date reading, and
// the ISO week letters checked day by day against GNU date.
#include "platform/datetime_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "platform/exceptions.h"
#include "support/run_program.h"
#include "test_util.h"


namespace tarvok {
namespace {

// The locale-dependent letters are checked in the C locale, whatever the machine is set to.
const bool kCLocale = (setenv("LC_ALL", "C", 1), true);

TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return ComposeDateTime(EncodeDate(y, m, d), EncodeTime(h, n, s, ms));
}

TEST(DateTimeFormat, Letters) {
  const TFormatSettings c = TFormatSettings::FromLocale("C");
  const TDateTime sat = At(2026, 3, 7, 14, 5, 9, 45);  // a Saturday
  struct {
    const char* pattern;
    TDateTime value;
    const char* want;
  } const cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", sat, "2026-03-07 14:05:09.045"},
      {"d m yy", sat, "7 3 26"},
      {"hh:mm", sat, "14:05"},            // m after h is the minute
      {"h:m:s", sat, "14:5:9"},
      {"hh 'x' mm", sat, "14 x 05"},      // quoted text does not break the h-m link
      {"mm hh", sat, "03 14"},
      {"mmm mmmm", sat, "Mar March"},
      {"ddd dddd aaa aaaa", sat, "Sat Saturday Sat Saturday"},
      {"d/m", sat, "7-3"},                // "/" is the locale's date separator
      {"ddddd", sat, "2026-03-07"},
      {"dddddd", sat, "Saturday, 2026-03-07"},
      {"c", sat, "2026-03-07 14:05:09"},
      {"c", At(2026, 3, 7), "2026-03-07"},
      {"", sat, "2026-03-07 14:05:09"},
      {"t|tt", sat, "14:05|14:05:09"},
      {"h:nn am/pm", sat, "2:05 pm"},
      {"h:nn AM/PM", sat, "2:05 PM"},
      {"h a/p", sat, "2 p"},
      {"hh ampm", sat, "02 PM"},
      {"h am/pm", At(2026, 3, 7, 0, 30), "12 am"},
      {"h 'am/pm'", sat, "14 am/pm"},     // quoted: no 12-hour clock
      {"z zz zzz", sat, "45 45 045"},
      {"'dd' \"mm\" dd", sat, "dd mm 07"},
      {"'open", sat, "open"},
      {"yyyy'W'ww-e", sat, "2026W10-6"},
      {"f ff fff", sat, "66 66 066"},
      {"f ff fff", At(2026, 1, 5), "5 05 005"},
      {"i ii w ww e", At(2021, 1, 3), "2020 20 53 53 7"},
      {"i ii w ww e", At(2026, 1, 5), "2026 26 2 02 1"},
      {"yyyy-mm-dd hh:nn:ss.zzz", At(2026, 3, 7, 23, 59, 59, 999) + 0.6 / MSecsPerDay, "2026-03-08 00:00:00.000"},
      {"yyyy-mm-dd hh:nn", -1.25, "1899-12-29 06:00"},
      {"é hh", sat, "é 14"},
      {"g b x", sat, "g b x"},
  };
  for (const auto& c_ : cases) EXPECT_EQ(FormatDateTime(c_.pattern, c_.value, c), c_.want) << c_.pattern;
  // The user's settings are the C locale's here.
  EXPECT_EQ(FormatDateTime("ddddd tt", sat), "2026-03-07 14:05:09");
}

TEST(DateTimeFormat, LocaleFormatsFromStrftime) {
  TFormatSettings dots = TFormatSettings::FromLocale("C");
  dots.DateSeparator = '.';
  EXPECT_EQ(StrftimeToPattern("%d.%m.%Y", dots), "dd.mm.yyyy");
  EXPECT_EQ(StrftimeToPattern("%m/%d/%y", dots), "mm\"/\"dd\"/\"yy");
  EXPECT_EQ(StrftimeToPattern("%I:%M:%S %p", dots), "hh:nn:ss ampm");
  EXPECT_EQ(StrftimeToPattern("%Hh%M", dots), "hh\"h\"nn");
  EXPECT_EQ(StrftimeToPattern("%e de %B de %Y", dots), "d \"de\" mmmm \"de\" yyyy");
  EXPECT_EQ(StrftimeToPattern("%H:%M:%S %Z", dots), "hh:nn:ss");
  EXPECT_EQ(FormatDateTime(StrftimeToPattern("%e de %B de %Y", dots), At(2026, 3, 7), dots), "7 de March de 2026");

  const TFormatSettings c = TFormatSettings::FromLocale("C");
  EXPECT_EQ(c.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(c.ShortTimeFormat, "hh:nn");
  EXPECT_EQ(c.LongDayNames[0], "Sunday");
  EXPECT_EQ(c.ShortMonthNames[11], "Dec");
  // A locale that is not installed gives the C locale's settings.
  const TFormatSettings missing = TFormatSettings::FromLocale("xx_NOWHERE.UTF-8");
  EXPECT_EQ(missing.ShortDateFormat, c.ShortDateFormat);
  EXPECT_EQ(missing.LongMonthNames[0], "January");
}

TEST(DateTimeFormat, ReadsShortDates) {
  TFormatSettings german = TFormatSettings::FromLocale("C");
  german.DateSeparator = '.';
  german.ShortDateFormat = "dd.mm.yyyy";
  struct {
    const char* text;
    const char* want;  // ISO form, or "" for rejected text
  } const cases[] = {
      {"13.12.2026", "2026-12-13"}, {"1.2.2026", "2026-02-01"},  {"13.12.26", "2026-12-13"},
      {"1.2.99", "1999-02-01"},     {" 2026-12-13 ", "2026-12-13"}, {"31.02.2026", ""},
      {"13.12", ""},                {"13.12.2026.", ""},          {"a.b.c", ""},
      {"2026-02-30", ""},           {"", ""},
  };
  for (const auto& c : cases) {
    TDateTime date = -1;
    const bool ok = TryStrToDate(c.text, date, german);
    EXPECT_EQ(ok ? FormatDateTime("yyyy-mm-dd", date, german) : "", c.want) << c.text;
  }
  TDateTime date = 0;
  EXPECT_TRUE(TryStrToDate("2026-12-13", date));
  EXPECT_FALSE(TryStrToDate("13.12.2026", date));  // the C locale separates with "-"
}

TEST(DateTime, Calendar) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526);
  TDateTime out = 0;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, out));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, out));
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, out));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, out));
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(1, 60, 0, 0), EConvertError);
  // Every 997th day from 0001-01-01 to 9999-12-31 decodes to the date it was encoded from.
  for (int day = -693593; day <= 2958465; day += 997) {
    int y = 0, m = 0, d = 0;
    DecodeDate(day, y, m, d);
    ASSERT_EQ(EncodeDate(y, m, d), day) << y << "-" << m << "-" << d;
  }
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(-1.25, h, n, s, ms);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 13)), 1);  // a Sunday
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2026, 12, 13)), 7);
  EXPECT_EQ(DayOfTheWeek(-1), 5);                    // 1899-12-29 was a Friday
}

// GNU date is the reference for the ISO letters; it runs once over a file of all the days.
TEST(DateTimeFormat, ISOLettersAgreeWithGnuDate) {
  test::TempDir dir;
  const TDateTime first = EncodeDate(1999, 12, 25);
  const TDateTime last = EncodeDate(2031, 1, 5);
  std::string dates;
  for (TDateTime day = first; day <= last; day += 1) dates += FormatDateTime("yyyy-mm-dd 12:00", day) + "\n";
  test::WriteFile(dir / "dates.txt", dates);

  const test::TProgramResult r = test::RunProgram(
      {"date", "-f", (dir / "dates.txt").string(), "+%u %j %G %V %-j %-V %g"}, {.env = {"TZ=UTC0", "LC_ALL=C"}});
  ASSERT_TRUE(r.started) << "GNU date is not available (coreutils)";
  ASSERT_EQ(r.exitCode, 0) << r.err;

  std::istringstream expected(r.out);
  std::string line;
  int days = 0;
  for (TDateTime day = first; day <= last; day += 1, ++days) {
    ASSERT_TRUE(std::getline(expected, line));
    ASSERT_EQ(FormatDateTime("e fff i ww f w ii", day), line) << FormatDateTime("yyyy-mm-dd", day);
  }
  EXPECT_EQ(days, 11335);
}

}  // namespace
}  // namespace tarvok
