// FormatDateTime: date-time patterns with the usual format letters plus the ISO 8601 week letters.
//
// Letters (case-insensitive, a run of one letter forms one token):
//   d dd            day of the month, without / with leading zero
//   ddd dddd        short / long day name         ddddd dddddd  short / long date format
//   m mm            month, without / with leading zero (minutes when the last letter token was h)
//   mmm mmmm        short / long month name
//   yy yyyy         two-digit / four-digit year
//   h hh            hour (12-hour when an am/pm token follows before the next h)
//   n nn, s ss      minute, second; z zzz milliseconds (zz: at least two digits)
//   t tt            short / long time format
//   am/pm a/p       "am"/"pm" or "a"/"p" in the pattern's own case; ampm: the locale's strings
//   aaa aaaa        short / long day name
//   c               short date, then the long time when the time is not midnight
//   e               ISO day of the week (1 = Monday)
//   f ff fff        day of the year, padded to 1, 2 or 3 digits
//   i ii            ISO week-numbering year (four digits) / its last two digits
//   w ww            ISO week number, without / with leading zero
//   /               the locale's date separator ("-" in the C locale)
//   :               always ":" (times are written locale-free)
//   '...' "..."     literal text; every other character is copied as it is
// An empty pattern formats as "c".
//
// Names and the date and time formats come from the user's LC_TIME locale. The C and POSIX locales
// get "yyyy-mm-dd" as their short date.
#pragma once

#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace tarvok {

struct TFormatSettings {
  // Index 0 is Sunday, as in struct tm.
  std::string ShortDayNames[7];
  std::string LongDayNames[7];
  // Index 0 is January.
  std::string ShortMonthNames[12];
  std::string LongMonthNames[12];
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::string TimeAMString;
  std::string TimePMString;
  char DateSeparator = '/';

  // The settings of an LC_TIME locale by name ("" = the user's locale from the environment). A
  // locale that is not installed gives the C locale's settings.
  static TFormatSettings FromLocale(const char* iLocaleName);
};

// The user's settings, read once from the environment.
const TFormatSettings& UserFormatSettings();

std::string FormatDateTime(std::string_view iPattern, TDateTime iValue);
std::string FormatDateTime(std::string_view iPattern, TDateTime iValue, const TFormatSettings& iSettings);

// Turns a strftime pattern (as the locale's D_FMT and T_FMT) into our letters, literal text quoted.
std::string StrftimeToPattern(std::string_view iStrftime, const TFormatSettings& iSettings);

// Reads a date typed in the short date format of the settings (day, month and year in its order,
// separated by its date separator) or written as "yyyy-mm-dd". A year of one or two digits means
// 2000..2049 for 0..49 and 1950..1999 for 50..99. False for any other text or an impossible date.
bool TryStrToDate(std::string_view iText, TDateTime& oDate, const TFormatSettings& iSettings);
bool TryStrToDate(std::string_view iText, TDateTime& oDate);

}  // namespace tarvok
