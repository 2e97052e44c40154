// The text forms of the system's scalar values: booleans, numbers, time values, dates, passwords,
// colours, levels, bytes, GUIDs, URL-encoded text and the week-hour grid.
//
// Every stored or exchanged scalar goes through these functions, so that what one part writes every
// other part reads back. Numbers and times are written locale-free ("." as decimal point) and read
// with "." or "," whatever the locale. None of the functions keeps state; all are thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "classes/attribute_kind.h"
#include "classes/class_attributes.h"  // TColor, clNone
#include "classes/interfaces.h"
#include "classes/strings.h"
#include "platform/datetime.h"
#include "platform/version.h"  // GetVersionString belongs to this family too

namespace tarvok {

// A time span or a position within an item, in seconds.
using TTimeValue = double;
using TBytes = std::vector<uint8_t>;
// TColor (class_attributes.h): low byte red, then green, then blue; negative values name system
// colours; clNone is "no colour".
// Seven rows of days (in the caller's order), each of the hours 0 to 23.
using TWeekHours = std::array<std::array<bool, 24>, 7>;

// Booleans.
std::string OnOffToStr(bool iValue);
std::string BoolToTrueFalse(bool iValue);
// True for exactly "on", "1" or "true", false for exactly "off", else the default.
bool StrToOnOffDef(std::string_view iText, bool iDefault);
bool ByteToBool(uint8_t iValue);

// Integers: optional sign, then decimal digits or "$" and hexadecimal digits (hexadecimal text
// may fill every bit, so "$FFFFFFFF" is -1 for 32 bits).
int64_t StrToInt64Safe(std::string_view iText);  // 0 for bad text
int32_t StrToIntSafe(std::string_view iText, int32_t iDefault);

// Floats with "." or "," as decimal point, optional blanks around, sign and exponent.
// StrToFloatAnySeparator raises EConvertError for bad text.
double StrToFloatAnySeparator(std::string_view iText);
double StrToFloatDefAnySeparator(std::string_view iText, double iDefault);
// "%.3f" with "." (1.5 gives "1.500").
std::string FloatToStrDot3(double iValue);
// The general number form with 15 significant digits and "." whatever the locale: fixed notation
// while the value is at least 0.00001 and has at most 15 integer digits, else "d.dddE-n" (0.5 gives
// "0.5", 1E20 gives "1E20", 1.5E-7 gives "1.5E-7"); no trailing zeros. A value that 15 digits do not
// give back exactly gets the fewest digits that do (up to 17), so that every finite value, -0 and
// DBL_MAX included, reads back bit for bit.
std::string FloatToStrGeneral(double iValue);
// The same form for a single-precision value: fifteen digits always give the float back.
std::string SingleToStrGeneral(float iValue);
// Decimal text with "0" added in front of the digits until it is iWidth long.
std::string IntToStrZeroPad(int iWidth, int64_t iValue);

// Time values. iCompat3x stands for the instance's goCompat3x option: with it a time value is
// written as a count of 100-nanosecond units and plain digits are always read as such.
std::string TimeValueToStr(bool iCompat3x, TTimeValue iValue);
// Raises EConvertError (EIntOverflow) when "h:mm:ss" text holds minutes or a sum beyond 32 bits.
TTimeValue StrToTimeValue(bool iCompat3x, std::string_view iText, TTimeValue iDefault);
// Seconds of "s", "m:s" or "h:m:s", each with an optional fraction; 0 for other text. Raises
// EConvertError (EIntOverflow) for numbers or sums beyond 32 bits.
TTimeValue StrToDuration(std::string_view iText);
// The digits after a decimal point as seconds: the first three digits as thousandths ("5" 0.5).
double ParseFractionDigits(std::string_view iDigits);
TDateTime SecondsToDateTime(double iSeconds);
double DateTimeToSeconds(TDateTime iValue);
// FormatDateTime where "u" stands for the tenths and "v" for the hundredths of the second
// (replaced everywhere in the pattern, also inside quotes).
std::string FormatDateTimeEx(std::string_view iPattern, TDateTime iValue);
// A time value through a time-of-day pattern. Text after a "!" in the pattern is the part that
// truncation keeps at least; without "!", truncation cuts leading zeros that precede a digit. A negative
// value gets a minus sign in front; a sign at the start of the pattern stays in front of the digits.
std::string FormatTimeValue(std::string_view iFormat, bool iTruncate, TTimeValue iValue);
int ISOWeek(TDateTime DateTime);
TDateTime StartOfHour(TDateTime iValue);

// ISO texts: "yyyy-mm-ddThh:nn:ss", "yyyy-mm-dd", "hh:nn:ss" (seconds truncated). The parsers
// accept exactly these forms with a possible date and time, else they give the default.
std::string DateTimeToISO(TDateTime iValue, bool iEmptyIfZero = false);
TDateTime ISOToDateTime(std::string_view iText, TDateTime iDefault);
std::string DateToISO(TDateTime iValue, bool iEmptyIfZero = false);
TDateTime ISOToDate(std::string_view iText, TDateTime iDefault);
std::string TimeToISO(TDateTime iValue, bool iEmptyIfZero = false);
TDateTime ISOToTime(std::string_view iText, TDateTime iDefault);
// The text to show for a stored attribute value: dates and date-times in the user's formats.
std::string FormatAttributeValue(TAttributeKind iKind, std::string_view iText);

// Passwords are stored as "base64:" and the Base64 of their bytes: Windows-1252 when every
// character fits there (the form Windows installations wrote), else UTF-8.
std::string EncodePasswordValue(std::string_view iPassword);
// Text without the "base64:" prefix is a password typed in plain and comes back unchanged.
std::string DecodePasswordValue(std::string_view iText);

// Hexadecimal, GUIDs, digests and bytes.
std::string StringToHex(std::string_view iText);  // Windows-1252 bytes when they fit, else UTF-8
std::string BytesToHex(const TBytes& iBytes);      // "0A FF 10"
std::string ObjectIDToHex(uint64_t iID);           // 16 upper-case digits
std::string CreateGUIDString();                    // a random (version 4) GUID, braced, upper case
bool SameGUID(const TGUID& iA, const TGUID& iB);
std::string MD5Hex(std::string_view iText);        // 32 lower-case digits of the UTF-8 bytes' MD5
TBytes RawToBytes(std::string_view iRaw);
std::string BytesToRaw(const TBytes& iBytes);

// Text read from a file, made fit to store: the control characters that stored files (XML) cannot
// carry, NUL among them (all below U+0020 but tab, LF and CR), become the visible signs of the
// Control Pictures block (U+2400 + code), so that nothing is cut or dropped on save and two texts
// that differ in such a character still differ.
std::string StorableText(std::string iText);
// Whether StorableText keeps iText as it is.
bool IsStorableText(std::string_view iText);

// URL encoding of query values: blank, "#%&*+/<>[]", control characters (DEL too) and every byte
// of a character beyond ASCII become "%XX"; the rest is kept.
std::string URLEncode(std::string_view iString);
bool IsUnreservedURLChar(char iChar);
// Form encoding: unreserved characters kept, blank as "+", every other byte "%XX".
std::string URLEncodeUTF8(std::string_view iText);

// Colours as "#RRGGBB"; "" for clNone. System colours are written as their default colours.
std::string ColorToHTML(TColor iColor);
// "#RRGGBB" or an integer text ("$" for hexadecimal); the default for empty or bad text.
TColor HTMLToColor(std::string_view iText, TColor iDefault);

// Levels: linear gain, dB (-999 = silence) and fader position (0.5 = -20 dB, 1.0 = 0 dB, or the
// top-of-fader level when iTopDB > 0).
float DBToGain(float iDB);
float GainToDB(float iGain);
float DBToScale(float iDB, float iTopDB = 0);
float ScaleToDB(float iScale, float iTopDB = 0);

// 168 characters "0"/"1", day by day, hours 0 to 23 within each day.
std::string WeekHoursToStr(const TWeekHours& iGrid);
void StrToWeekHours(std::string_view iText, bool iDefault, TWeekHours& oGrid);

// Regular expressions (errors of the pattern raise ERegExpr). oMatches gets a new list: the whole
// match and groups 1 up to the highest group that took part; it is empty without a match.
bool RegExMatch(std::string_view iPattern, std::string_view iText, bool iGreedy, TRef<IStrings>& oMatches);
bool RegExMatches(std::string_view iPattern, std::string_view iText);
// A new list of the pieces between the matches, empty pieces included; no match gives the text.
TRef<IStrings> RegExSplit(std::string_view iPattern, std::string_view iText);

}  // namespace tarvok
