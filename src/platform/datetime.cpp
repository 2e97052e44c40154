// Calendar arithmetic of TDateTime (proleptic Gregorian calendar, days since 1899-12-30).
#include "platform/datetime.h"

#include <sys/time.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "platform/exceptions.h"

namespace tarvok {
namespace {

// Days from 1970-01-01 to 1899-12-30.
constexpr int64_t kEpochOffset = -25569;
constexpr int64_t kMSecsPerDay = 86400000;

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm, valid for every year).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& oYear, int& oMonth, int& oDay) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  oYear = static_cast<int>(y + (m <= 2));
  oMonth = static_cast<int>(m);
  oDay = static_cast<int>(d);
}

// The value split into whole days and milliseconds of the day, rounded to the millisecond.
struct TSplit {
  int64_t days;
  int64_t msec;
};

TSplit Split(TDateTime iValue) {
  // Far beyond any calendar date; keeps llround defined.
  constexpr double kLimit = 1e11;
  if (!std::isfinite(iValue)) iValue = 0;
  if (iValue > kLimit) iValue = kLimit;
  if (iValue < -kLimit) iValue = -kLimit;
  const int64_t total = std::llround(iValue * MSecsPerDay);
  return {total / kMSecsPerDay, std::llabs(total) % kMSecsPerDay};
}

}  // namespace

bool IsLeapYear(int iYear) { return iYear % 4 == 0 && (iYear % 100 != 0 || iYear % 400 == 0); }

int DaysInAMonth(int iYear, int iMonth) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (iMonth < 1 || iMonth > 12) return 0;
  return kDays[iMonth - 1] + (iMonth == 2 && IsLeapYear(iYear) ? 1 : 0);
}

bool TryEncodeDate(int iYear, int iMonth, int iDay, TDateTime& oDate) {
  if (iYear < 1 || iYear > 9999 || iMonth < 1 || iMonth > 12 || iDay < 1 || iDay > DaysInAMonth(iYear, iMonth))
    return false;
  oDate = static_cast<double>(DaysFromCivil(iYear, static_cast<unsigned>(iMonth), static_cast<unsigned>(iDay)) -
                              kEpochOffset);
  return true;
}

TDateTime EncodeDate(int iYear, int iMonth, int iDay) {
  TDateTime result = 0;
  if (!TryEncodeDate(iYear, iMonth, iDay, result)) throw EConvertError("Invalid argument to date encode");
  return result;
}

bool TryEncodeTime(int iHour, int iMin, int iSec, int iMSec, TDateTime& oTime) {
  if (iHour < 0 || iHour > 23 || iMin < 0 || iMin > 59 || iSec < 0 || iSec > 59 || iMSec < 0 || iMSec > 999)
    return false;
  oTime = (((iHour * 60 + iMin) * 60 + iSec) * 1000 + iMSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int iHour, int iMin, int iSec, int iMSec) {
  TDateTime result = 0;
  if (!TryEncodeTime(iHour, iMin, iSec, iMSec, result)) throw EConvertError("Invalid argument to time encode");
  return result;
}

TDateTime ComposeDateTime(TDateTime iDate, TDateTime iTime) { return iDate < 0 ? iDate - iTime : iDate + iTime; }

void DecodeDate(TDateTime iValue, int& oYear, int& oMonth, int& oDay) {
  CivilFromDays(Split(iValue).days + kEpochOffset, oYear, oMonth, oDay);
}

void DecodeTime(TDateTime iValue, int& oHour, int& oMin, int& oSec, int& oMSec) {
  int64_t ms = Split(iValue).msec;
  oMSec = static_cast<int>(ms % 1000);
  ms /= 1000;
  oSec = static_cast<int>(ms % 60);
  ms /= 60;
  oMin = static_cast<int>(ms % 60);
  oHour = static_cast<int>(ms / 60);
}

void DecodeDateTime(TDateTime iValue, int& oYear, int& oMonth, int& oDay, int& oHour, int& oMin, int& oSec,
                    int& oMSec) {
  DecodeDate(iValue, oYear, oMonth, oDay);
  DecodeTime(iValue, oHour, oMin, oSec, oMSec);
}

TDateTime DateOf(TDateTime iValue) { return static_cast<double>(Split(iValue).days); }

TDateTime TimeOf(TDateTime iValue) { return static_cast<double>(Split(iValue).msec) / MSecsPerDay; }

int DayOfWeek(TDateTime iValue) { return DayOfTheWeek(iValue) % 7 + 1; }

int DayOfTheWeek(TDateTime iValue) {
  // Day 0, 1899-12-30, was a Saturday.
  const int64_t days = Split(iValue).days;
  return static_cast<int>(((days + 5) % 7 + 7) % 7) + 1;
}

int DayOfTheYear(TDateTime iValue) {
  const int64_t days = Split(iValue).days + kEpochOffset;
  int year = 0, month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  return static_cast<int>(days - DaysFromCivil(year, 1, 1)) + 1;
}

void DecodeISOWeek(TDateTime iValue, int& oYear, int& oWeek, int& oDayOfWeek) {
  oDayOfWeek = DayOfTheWeek(iValue);
  // The Thursday of the same week decides the year; the week number counts its Thursdays.
  const int64_t thursday = Split(iValue).days + kEpochOffset - oDayOfWeek + 4;
  int month = 0, day = 0;
  CivilFromDays(thursday, oYear, month, day);
  oWeek = static_cast<int>((thursday - DaysFromCivil(oYear, 1, 1)) / 7) + 1;
}

TDateTime LocalClockNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const time_t secs = tv.tv_sec;
  tm local{};
  localtime_r(&secs, &local);
  const double localSecs = static_cast<double>(secs) + static_cast<double>(local.tm_gmtoff) + tv.tv_usec / 1e6;
  return localSecs / SecsPerDay + 25569.0;
}

}  // namespace tarvok
