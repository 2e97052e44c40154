// TDateTime, a date and time as days since 1899-12-30, and its calendar arithmetic.
//
// The integral part counts days (negative before 1899-12-30), the fraction is the time of day. For
// negative values the time of day is the absolute value of the fraction, so -1.25 is 1899-12-29
// 06:00. Decoding rounds to the millisecond first, so a value one float step below a full second
// still shows that second.
#pragma once

namespace tarvok {

using TDateTime = double;

constexpr double HoursPerDay = 24.0;
constexpr double SecsPerDay = 86400.0;
constexpr double MSecsPerDay = 86400000.0;

bool IsLeapYear(int iYear);
// 28 to 31; 0 for a month outside 1..12.
int DaysInAMonth(int iYear, int iMonth);

// Years 1..9999. The Try forms return false for an impossible date or time; the others raise
// EConvertError.
bool TryEncodeDate(int iYear, int iMonth, int iDay, TDateTime& oDate);
TDateTime EncodeDate(int iYear, int iMonth, int iDay);
// Hours 0..23, minutes and seconds 0..59, milliseconds 0..999.
bool TryEncodeTime(int iHour, int iMin, int iSec, int iMSec, TDateTime& oTime);
TDateTime EncodeTime(int iHour, int iMin, int iSec, int iMSec);
// A date (whole days) and a time of day (0 <= time < 1) into one value; before 1899-12-30 the time
// is subtracted, so that decoding gives the same date and time back.
TDateTime ComposeDateTime(TDateTime iDate, TDateTime iTime);

void DecodeDate(TDateTime iValue, int& oYear, int& oMonth, int& oDay);
void DecodeTime(TDateTime iValue, int& oHour, int& oMin, int& oSec, int& oMSec);
void DecodeDateTime(TDateTime iValue, int& oYear, int& oMonth, int& oDay, int& oHour, int& oMin, int& oSec,
                    int& oMSec);

// The whole days of the value (its date) and its time of day, as the decoders see them.
TDateTime DateOf(TDateTime iValue);
TDateTime TimeOf(TDateTime iValue);

// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime iValue);
// ISO 8601: 1 = Monday .. 7 = Sunday.
int DayOfTheWeek(TDateTime iValue);
// 1 = the 1st of January.
int DayOfTheYear(TDateTime iValue);
// ISO 8601 week-numbering year, week number (1..53) and day of the week (1 = Monday).
void DecodeISOWeek(TDateTime iValue, int& oYear, int& oWeek, int& oDayOfWeek);

// The system clock's local time, to the microsecond. Only the instance's own clock and code that
// runs without an instance read it: everything else asks the instance, which adds its correction.
TDateTime LocalClockNow();

}  // namespace tarvok
