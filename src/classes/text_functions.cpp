// The text forms of booleans, numbers, time values, dates, passwords, colours, levels, bytes,
// GUIDs and URL-encoded text.
#include "classes/text_functions.h"

#include <openssl/evp.h>
#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <iterator>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "platform/base64.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/text_encoding.h"

namespace tarvok {
namespace {

// Works on ASCII only and does not consult the locale, unlike isdigit, which is also undefined for
// negative char values such as UTF-8 bytes on platforms where char is signed.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Empty text counts as not digits. The time parsers rely on this to refuse empty fields such as
// the middle one of "1::2", because SplitColons keeps empty fields.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// Takes both letter cases. The result -1 marks a character that is no hexadecimal digit, so
// callers must test for a negative value before they compute with it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes two digits for each byte, high half first, so 0x0A becomes "0A" and lengths stay
// predictable for the identifier, colour and URL texts built from it.
void AppendHexByte(std::string& oOut, uint8_t iByte) {
  oOut += kHexDigits[iByte >> 4];
  oOut += kHexDigits[iByte & 0x0F];
}

// An integer of iBits bits: leading blanks, optional sign, then decimal digits (range-checked) or
// "$" and hexadecimal digits (which may fill every bit, the top one being the sign).
std::optional<int64_t> ParseInteger(std::string_view iText, int iBits) {
  // Blanks are skipped in front only. A trailing blank reaches the digit loop and makes the whole
  // text invalid, so "12 " yields no value.
  size_t i = 0;
  while (i < iText.size() && iText[i] == ' ') ++i;
  bool negative = false;
  if (i < iText.size() && (iText[i] == '+' || iText[i] == '-')) negative = iText[i++] == '-';
  const bool hex = i < iText.size() && iText[i] == '$';
  if (hex) ++i;
  // A text that ends after the blanks, the sign or the "$" holds no digits and is refused rather
  // than read as 0.
  if (i >= iText.size()) return std::nullopt;
  // The 64-bit case stands apart because shifting a 64-bit value by 64 is undefined.
  const uint64_t unsignedMax = iBits == 64 ? UINT64_MAX : (uint64_t{1} << iBits) - 1;
  uint64_t value = 0;
  for (; i < iText.size(); ++i) {
    const int digit = hex ? HexValue(iText[i]) : (IsDigit(iText[i]) ? iText[i] - '0' : -1);
    if (digit < 0) return std::nullopt;
    const unsigned base = hex ? 16 : 10;
    // The limit is tested before multiplying, so value never wraps. With 32 bits and value
    // 429496729, digit 5 gives (4294967295 - 5) / 10 = 429496729 and passes, while digit 6 gives
    // 429496728 and is refused.
    if (value > (unsignedMax - static_cast<unsigned>(digit)) / base) return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
  }
  int64_t result = 0;
  if (hex) {
    // Two's complement within iBits.
    if (iBits < 64 && value > (unsignedMax >> 1)) {
      // With 32 bits "$FFFFFFFF" becomes 4294967295 - 4294967295 - 1 = -1, and "$80000000" becomes
      // -2147483648.
      result = static_cast<int64_t>(value) - static_cast<int64_t>(unsignedMax) - 1;
    } else {
      result = static_cast<int64_t>(value);
    }
    if (negative) {
      // The smallest value has no positive counterpart in iBits bits, so "-$80000000" is refused
      // for 32 bits, while "-$FFFFFFFF" gives 1.
      if (result == (iBits == 64 ? INT64_MIN : -(int64_t{1} << (iBits - 1)))) return std::nullopt;
      result = -result;
    }
    return result;
  }
  const uint64_t positiveMax = unsignedMax >> 1;
  if (negative) {
    // The negative range reaches one further than the positive one: "-2147483648" is accepted for
    // 32 bits, "2147483648" is not.
    if (value > positiveMax + 1) return std::nullopt;
    // A magnitude of 2^63 does not fit int64_t, so it cannot be converted and then negated;
    // INT64_MIN is returned directly.
    return value == positiveMax + 1 ? (iBits == 64 ? INT64_MIN : -static_cast<int64_t>(value))
                                    : -static_cast<int64_t>(value);
  }
  if (value > positiveMax) return std::nullopt;
  return static_cast<int64_t>(value);
}

// Optional blanks, sign, digits with "." or "," as decimal point, optional exponent, blanks.
std::optional<double> ParseFloat(std::string_view iText) {
  size_t b = 0, e = iText.size();
  while (b < e && iText[b] == ' ') ++b;
  while (e > b && iText[e - 1] == ' ') --e;
  // A copy is needed because a decimal comma is overwritten with a point below. The scan that
  // follows also keeps out forms from_chars would take, such as "inf" and "nan".
  std::string text(iText.substr(b, e - b));
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t numberStart = i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    // One separator is accepted, so "1,5" reads as 1.5 and "1.234,5" is refused: the scan stops at
    // the comma and does not reach the end of the text.
    text[i++] = '.';
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  // Digits may stand on either side of the separator, so ".5" and "5." pass, but "." alone does
  // not.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= text.size() || !IsDigit(text[i])) return std::nullopt;
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0;
  const char* first = text.data() + numberStart;
  const char* last = text.data() + text.size();
  // std::from_chars does not take "+" and never looks at the locale.
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // A magnitude outside the range of double sets ec and counts as invalid, so the caller gets its
  // default or an exception and no infinity.
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return negative ? -value : value;
}

// A whole number of a time text in 32 bits; beyond that an error, as the caller asked for the value.
int32_t TimeField(std::string_view iDigits) {
  // Callers have already checked that the text is all digits, so a failure here means the number
  // is above 2147483647.
  const std::optional<int64_t> value = ParseInteger(iDigits, 32);
  if (!value) throw EConvertError(Format("'%.*s' is not a valid integer value", static_cast<int>(iDigits.size()),
                                         iDigits.data()));
  return static_cast<int32_t>(*value);
}

// Signed overflow is undefined in C++, so the time parsers multiply and add through these two
// helpers, and a too long time raises EIntOverflow.
int32_t CheckedMul(int32_t a, int32_t b) {
  int32_t result = 0;
  if (__builtin_mul_overflow(a, b, &result)) throw EIntOverflow("Integer overflow");
  return result;
}

int32_t CheckedAdd(int32_t a, int32_t b) {
  int32_t result = 0;
  if (__builtin_add_overflow(a, b, &result)) throw EIntOverflow("Integer overflow");
  return result;
}

// The fields of "a:b:c", kept in place: times have at most three.
struct TColonFields {
  static constexpr size_t kMax = 3;
  // The parts are views into the text given to SplitColons and are valid no longer than that text.
  std::string_view Parts[kMax];
  size_t Count = 0;
  const std::string_view* begin() const { return Parts; }
  const std::string_view* end() const { return Parts + Count; }
  // Needs Count to be at least 1, which holds after a successful SplitColons, as even empty text
  // yields one empty field.
  std::string_view Last() const { return Parts[Count - 1]; }
};

// Splits iText into its fields; false when there are more than three.
bool SplitColons(std::string_view iText, TColonFields& oFields) {
  oFields.Count = 0;
  size_t start = 0;
  while (true) {
    // Tested before storing, so a fourth field ends the split instead of writing past Parts.
    // oFields then holds the first three fields and must not be used as a result.
    if (oFields.Count == TColonFields::kMax) return false;
    const size_t colon = iText.find(':', start);
    oFields.Parts[oFields.Count++] =
        iText.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (colon == std::string_view::npos) return true;
    start = colon + 1;
  }
}

// The default Windows palette of the system colours, so that a colour chosen on a Windows
// installation as "button face" or "window" is written with the colour it showed there.
constexpr uint32_t kSystemColorsRGB[31] = {
    0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000, 0xB4B4B4,
    0xF4F7FC, 0xABABAB, 0x3399FF, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969,
    0xE3E3E3, 0x000000, 0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0};

// Maps a level to a fader position through straight segments that meet at -200 dB = 0, -60 = 0.03,
// -40 = 0.15, -30 = 0.3, -20 = 0.5 and 0 dB = 1. The last segment continues above 0 dB, so +10 dB
// gives 1.25. ScaleToDB inverts the same segments, so a changed breakpoint must be changed in
// both.
double FaderPosition(double iDB) {
  if (iDB <= -200) return 0;
  if (iDB <= -60) return (iDB + 200) * 0.03 / 140;
  if (iDB <= -40) return (iDB + 60) * 0.12 / 20 + 0.03;
  if (iDB <= -30) return (iDB + 40) * 0.15 / 10 + 0.15;
  if (iDB <= -20) return (iDB + 30) * 0.2 / 10 + 0.3;
  return (iDB + 20) * 0.5 / 20 + 0.5;
}

// The top segment of FaderPosition without its lower branches. DBToScale divides by it and
// ScaleToDB multiplies by it, so that iTopDB lands on scale 1.
double TopPosition(double iTopDB) { return (iTopDB + 20) * 0.5 / 20 + 0.5; }

}  // namespace

// ---- Booleans ----

std::string OnOffToStr(bool iValue) { return iValue ? "on" : "off"; }

std::string BoolToTrueFalse(bool iValue) { return iValue ? "true" : "false"; }

bool StrToOnOffDef(std::string_view iText, bool iDefault) {
  if (iText == "on" || iText == "1" || iText == "true") return true;
  if (iText == "off") return false;
  return iDefault;
}

bool ByteToBool(uint8_t iValue) { return iValue != 0; }

// ---- Integers and floats ----

int64_t StrToInt64Safe(std::string_view iText) { return ParseInteger(iText, 64).value_or(0); }

// Blanks after the number, stray characters and values outside 32 bits all give iDefault. "$"
// hexadecimal is accepted, so "$FFFFFFFF" gives -1.
int32_t StrToIntSafe(std::string_view iText, int32_t iDefault) {
  const std::optional<int64_t> value = ParseInteger(iText, 32);
  return value ? static_cast<int32_t>(*value) : iDefault;
}

// Raises EConvertError where StrToFloatDefAnySeparator returns its default. The message prints
// with an explicit length because a string_view need not end in a null character.
double StrToFloatAnySeparator(std::string_view iText) {
  const std::optional<double> value = ParseFloat(iText);
  if (!value)
    throw EConvertError(
        Format("'%.*s' is not a valid floating point value", static_cast<int>(iText.size()), iText.data()));
  return *value;
}

double StrToFloatDefAnySeparator(std::string_view iText, double iDefault) {
  return ParseFloat(iText).value_or(iDefault);
}

std::string FloatToStrDot3(double iValue) {
  // Large enough for every double: the largest has 309 digits before the point, to which a sign,
  // the point and three decimals are added.
  char buf[400];
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, iValue, std::chars_format::fixed, 3);
  return ec == std::errc() ? std::string(buf, ptr) : std::string();
}

namespace {

// The general number form; with iExact, a value that fifteen digits do not give back as the same
// double gets the fewest digits that do.
std::string GeneralNumberText(double iValue, bool iExact) {
  if (std::isnan(iValue)) return "NAN";
  if (std::isinf(iValue)) return iValue < 0 ? "-INF" : "INF";
  if (iValue == 0) return std::signbit(iValue) ? "-0" : "0";
  // Fifteen significant digits as d.dddddddddddddde±x (to_chars never looks at the locale), or,
  // where those read back as another number (17-digit values, DBL_MAX), the fewest digits that
  // read back exactly.
  char buf[64];
  // Precision 14 counts the digits after the point, which with the one before it makes fifteen.
  std::to_chars_result written = std::to_chars(buf, buf + sizeof buf, iValue, std::chars_format::scientific, 14);
  if (written.ec != std::errc()) return "0";
  double back = 0;
  const std::from_chars_result read = std::from_chars(buf, written.ptr, back, std::chars_format::scientific);
  // 0.1 + 0.2 shows the difference: fifteen digits read back as 0.3, another double, so the exact
  // form becomes "0.30000000000000004".
  if (iExact && (read.ec != std::errc() || back != iValue)) {
    written = std::to_chars(buf, buf + sizeof buf, iValue, std::chars_format::scientific);
    if (written.ec != std::errc()) return "0";
  }
  const char* end = written.ptr;
  const std::string_view text(buf, static_cast<size_t>(end - buf));
  const size_t e = text.find('e');
  const bool negative = text[0] == '-';
  std::string digits;
  // Collects the digits without sign and point. From here the value is digits[0].digits[1..] times
  // ten to the exponent, and the text is rebuilt from these two parts.
  for (char c : text.substr(0, e))
    if (c >= '0' && c <= '9') digits += c;
  int exponent = 0;
  // from_chars refuses a leading "+", so it is stepped over; a "-" is left for it to read.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  // Plain notation covers exponents -5 to 14, so 0.00001 is written out, while 1e15 becomes
  // "1E15".
  if (exponent >= -5 && exponent < 15) {
    if (exponent < 0) {
      out += "0.";
      // For 0.00025 the exponent is -4 and the digits are "25", so three zeros follow the point.
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
      out += digits;
      // The digits end before the decimal point, so zeros fill up to it: 1200 has digits "12" and
      // exponent 3 and gets two zeros.
      out.append(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
    } else {
      // Splits the digits after the units place: 1234.5 has digits "12345" and exponent 3, giving
      // "1234" and "5".
      out += digits.substr(0, static_cast<size_t>(exponent) + 1);
      out += '.';
      out += digits.substr(static_cast<size_t>(exponent) + 1);
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'E';
  out += std::to_string(exponent);
  return out;
}

}  // namespace

std::string FloatToStrGeneral(double iValue) { return GeneralNumberText(iValue, true); }

// The value is widened to double and keeps fifteen digits, so 0.1f gives "0.100000001490116". The
// exact form would add further digits of the widened value.
std::string SingleToStrGeneral(float iValue) { return GeneralNumberText(static_cast<double>(iValue), false); }

std::string IntToStrZeroPad(int iWidth, int64_t iValue) {
  // The sign stays in front of the zeros ("-05", not "0-5").
  const bool negative = iValue < 0;
  // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude does not fit
  // int64_t.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(iValue) : static_cast<uint64_t>(iValue);
  std::string digits = std::to_string(magnitude);
  // The sign counts towards iWidth: width 3 and value -5 leave two places for digits and give
  // "-05". Longer numbers are not cut.
  const int width = iWidth - (negative ? 1 : 0);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

// ---- Time values and date-time patterns ----

std::string TimeValueToStr(bool iCompat3x, TTimeValue iValue) {
  if (!iCompat3x) return FloatToStrDot3(iValue);
  // Compatibility mode writes a whole count of ten-millionths of a second, so 1.5 becomes
  // "15000000". StrToTimeValue divides by the same factor.
  const double units = std::trunc(iValue * 10000000.0);
  if (std::isnan(units)) return "0";
  // Converting a double beyond the int64_t range is undefined. The limit lies slightly below 2^63,
  // about 9.223e18, and values past it are written as the largest or smallest count.
  if (units >= 9.2e18) return std::to_string(INT64_MAX);
  if (units <= -9.2e18) return std::to_string(INT64_MIN);
  return std::to_string(static_cast<int64_t>(units));
}

// Tries the clock form first, then a bare count of ten-millionths, then a plain number of seconds.
// "1:30" gives 90 and "15000000" gives 1.5. Text that fits none of them gives iDefault, but a
// clock text with too large minutes or seconds, or a total beyond 32 bits, raises an exception.
TTimeValue StrToTimeValue(bool iCompat3x, std::string_view iText, TTimeValue iDefault) {
  // [[h:]m:ss[.zzz]]
  std::string_view clock = iText;
  std::string_view millis;
  const size_t dot = iText.find('.');
  if (dot != std::string_view::npos) {
    clock = iText.substr(0, dot);
    millis = iText.substr(dot + 1);
  }
  TColonFields parts;
  // The fraction of a clock text must have exactly three digits. "1:30.5" fails here, is no plain
  // number either and so ends as iDefault.
  if ((dot == std::string_view::npos || (millis.size() == 3 && AllDigits(millis))) && SplitColons(clock, parts) &&
      parts.Count >= 2) {
    bool digits = true;
    for (std::string_view part : parts) digits = digits && AllDigits(part);
    // Seconds need two digits, so "1:05" is a time and "1:5" is not.
    if (digits && parts.Last().size() == 2) {
      int32_t hours = 0;
      if (parts.Count == 3) hours = static_cast<int32_t>(ParseInteger(parts.Parts[0], 32).value_or(0));
      const int32_t minutes = TimeField(parts.Parts[parts.Count - 2]);
      const int32_t seconds = TimeField(parts.Last());
      // The sum is taken in 32-bit whole seconds; 600000 hours would need 2160000000 and raise
      // EIntOverflow.
      const int32_t whole = CheckedAdd(CheckedAdd(CheckedMul(hours, 3600), CheckedMul(minutes, 60)), seconds);
      const int32_t ms = millis.empty() ? 0 : TimeField(millis);
      return whole + ms / 1000.0;
    }
  }
  if (AllDigits(iText)) {
    const int64_t units = ParseInteger(iText, 64).value_or(0);
    // Outside compatibility mode a whole number up to 10000 means seconds: "90" is 90 s there, but
    // 0.000009 s with iCompat3x.
    if (units > 10000 || iCompat3x) return static_cast<double>(units) / 10000000.0;
  }
  // Compatibility mode writes negative values as negative counts; they must read back as such.
  if (iCompat3x && iText.size() > 1 && iText[0] == '-' && AllDigits(iText.substr(1)))
    return static_cast<double>(ParseInteger(iText, 64).value_or(0)) / 10000000.0;
  return StrToFloatDefAnySeparator(iText, iDefault);
}

// Unlike StrToTimeValue it accepts a single field, one-digit seconds and a fraction of any length,
// and returns 0 for malformed text. Empty text and a trailing point such as "5." are malformed
// too.
TTimeValue StrToDuration(std::string_view iText) {
  std::string_view whole = iText;
  std::string_view fraction;
  const size_t dot = iText.find('.');
  if (dot != std::string_view::npos) {
    whole = iText.substr(0, dot);
    fraction = iText.substr(dot + 1);
    if (!AllDigits(fraction)) return 0;
  }
  TColonFields parts;
  if (!SplitColons(whole, parts)) return 0;
  for (std::string_view part : parts)
    if (!AllDigits(part)) return 0;
  int32_t seconds = 0;
  // Each step moves the sum one unit up before adding the next field, so the same loop serves one,
  // two or three fields: "1:02:03" runs through 1, 62 and 3723.
  for (std::string_view part : parts) seconds = CheckedAdd(CheckedMul(seconds, 60), TimeField(part));
  return seconds + ParseFractionDigits(fraction);
}

// Reads up to three digits as thousandths, padded on the right: "5" gives 0.5 and "05" gives 0.05.
// Further digits are cut, not rounded, so "1239" gives 0.123. Empty text gives 0.
double ParseFractionDigits(std::string_view iDigits) {
  std::string digits(iDigits.substr(0, 3));
  if (!digits.empty() && !AllDigits(digits)) return 0;
  digits.append(3 - digits.size(), '0');
  return ((digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0')) / 1000.0;
}

// A TDateTime counts days, so 43200 seconds become 0.5.
TDateTime SecondsToDateTime(double iSeconds) { return iSeconds / SecsPerDay; }

double DateTimeToSeconds(TDateTime iValue) { return iValue * SecsPerDay; }

// Adds two codes to the FormatDateTime patterns: "u" for tenths and "v" for hundredths of a
// second. They are replaced by finished digits before the formatter runs; 345 ms gives "3" for "u"
// and "34" for "v", cut rather than rounded.
std::string FormatDateTimeEx(std::string_view iPattern, TDateTime iValue) {
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(iValue, hour, minute, second, msec);
  const char tenths = static_cast<char>('0' + msec / 100);
  const char hundredths = static_cast<char>('0' + msec / 10 % 10);
  std::string pattern;
  pattern.reserve(iPattern.size() + 4);
  for (char c : iPattern) {
    if (c == 'u') {
      pattern += tenths;
    } else if (c == 'v') {
      pattern += tenths;
      pattern += hundredths;
    } else {
      pattern += c;
    }
  }
  return FormatDateTime(pattern, iValue);
}

// A "!" in iFormat is no output; it marks the part that truncating must keep. Without one, or with
// nothing after it, truncating removes just the leading zeros that another digit follows.
std::string FormatTimeValue(std::string_view iFormat, bool iTruncate, TTimeValue iValue) {
  size_t keep = 0;
  std::string pattern;
  const size_t mark = iFormat.find('!');
  // Counts characters of the pattern, not of the finished text, so the two agree where each code
  // letter yields one character.
  if (mark != std::string_view::npos) keep = iFormat.size() - mark - 1;
  for (char c : iFormat)
    if (c != '!') pattern += c;
  // A negative time is written as its magnitude with a minus sign in front (the date formatter would
  // drop the sign); a sign the pattern writes itself stays in front of what truncating leaves.
  const bool negative = iValue < 0;
  std::string text = FormatDateTimeEx(pattern, SecondsToDateTime(negative ? -iValue : iValue));
  std::string sign;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    sign = text.substr(0, 1);
    text.erase(0, 1);
    if (keep > text.size()) keep = text.size();
  }
  if (negative && sign.empty()) sign = "-";
  // Without truncating, the "!" has been dropped from the pattern and has no other effect.
  if (!iTruncate) return sign + text;
  size_t cut = 0;
  // For "hh:n!n:ss" keep is 4, so "00:03:07" loses its first four characters and becomes "3:07".
  // Without a mark the other loop would leave "0:03:07".
  if (keep > 0) {
    while (text.size() - cut > keep && (text[cut] == '0' || text[cut] == ':' || text[cut] == '.')) ++cut;
  } else {
    while (cut + 1 < text.size() && text[cut] == '0' && IsDigit(text[cut + 1])) ++cut;
  }
  return sign + text.substr(cut);
}

// The ISO year is dropped, and it can differ from the calendar year: 30 December 2024 lies in week
// 1 of 2025. Do not combine this number with the calendar year.
int ISOWeek(TDateTime DateTime) {
  int year = 0, week = 0, dow = 0;
  DecodeISOWeek(DateTime, year, week, dow);
  return week;
}

TDateTime StartOfHour(TDateTime iValue) {
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(iValue, hour, minute, second, msec);
  return ComposeDateTime(DateOf(iValue), hour / HoursPerDay);
}

// ---- ISO texts (written directly: they must not follow the locale's separators) ----

std::string DateTimeToISO(TDateTime iValue, bool iEmptyIfZero) {
  if (iEmptyIfZero && iValue == 0) return "";
  int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
  DecodeDateTime(iValue, y, m, d, h, n, s, ms);
  auto twoDigits = [](int iPart) { return iPart >= 0 && iPart <= 99; };
  // The template below has fixed places, so a part that would need more digits or a sign goes
  // through the general format instead.
  if (y < 0 || y > 9999 || !twoDigits(m) || !twoDigits(d) || !twoDigits(h) || !twoDigits(n) || !twoDigits(s))
    return Format("%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, h, n, s);
  // Digit by digit as the format above writes them: a listing writes two for each of a million
  // items, where a formatted print each costs more than the rest of the item.
  char text[] = "0000-00-00T00:00:00";
  auto put = [&](size_t iAt, int iPart, int iDigits) {
    // Fills from the last digit backwards, which leaves the template's zeros in front of short
    // numbers: month 5 at place 5 becomes "05".
    for (int i = iDigits - 1; i >= 0; --i, iPart /= 10) text[iAt + static_cast<size_t>(i)] = static_cast<char>('0' + iPart % 10);
  };
  put(0, y, 4);
  put(5, m, 2);
  put(8, d, 2);
  put(11, h, 2);
  put(14, n, 2);
  put(17, s, 2);
  return std::string(text, sizeof(text) - 1);
}

std::string DateToISO(TDateTime iValue, bool iEmptyIfZero) {
  if (iEmptyIfZero && iValue == 0) return "";
  int y = 0, m = 0, d = 0;
  DecodeDate(iValue, y, m, d);
  return Format("%04d-%02d-%02d", y, m, d);
}

std::string TimeToISO(TDateTime iValue, bool iEmptyIfZero) {
  if (iEmptyIfZero && iValue == 0) return "";
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(iValue, h, n, s, ms);
  return Format("%02d:%02d:%02d", h, n, s);
}

namespace {

// Digits at the "d" places of the form, the form's other characters verbatim.
bool MatchForm(std::string_view iText, std::string_view iForm, int* oFields) {
  // Equal length is required up front, which keeps both indexes in range and refuses any suffix:
  // an ISO text ending in "Z" or a fraction does not match.
  if (iText.size() != iForm.size()) return false;
  int field = -1;
  for (size_t i = 0; i < iForm.size(); ++i) {
    if (iForm[i] != 'd') {
      if (iText[i] != iForm[i]) return false;
      continue;
    }
    if (!IsDigit(iText[i])) return false;
    // A "d" not preceded by another "d" opens the next field. oFields must therefore have room for
    // one int per run of "d" in the form.
    if (i == 0 || iForm[i - 1] != 'd') oFields[++field] = 0;
    oFields[field] = oFields[field] * 10 + (iText[i] - '0');
  }
  return true;
}

}  // namespace

// The form fixes the number of digits, while the two encoders decide whether the values make a
// date and a time. A failure in either yields iDefault for the whole, never a half-filled result.
TDateTime ISOToDateTime(std::string_view iText, TDateTime iDefault) {
  int f[6] = {};
  TDateTime date = 0, time = 0;
  if (!MatchForm(iText, "dddd-dd-ddTdd:dd:dd", f) || !TryEncodeDate(f[0], f[1], f[2], date) ||
      !TryEncodeTime(f[3], f[4], f[5], 0, time))
    return iDefault;
  return ComposeDateTime(date, time);
}

TDateTime ISOToDate(std::string_view iText, TDateTime iDefault) {
  int f[3] = {};
  TDateTime date = 0;
  if (!MatchForm(iText, "dddd-dd-dd", f) || !TryEncodeDate(f[0], f[1], f[2], date)) return iDefault;
  return date;
}

TDateTime ISOToTime(std::string_view iText, TDateTime iDefault) {
  int f[3] = {};
  TDateTime time = 0;
  if (!MatchForm(iText, "dd:dd:dd", f) || !TryEncodeTime(f[0], f[1], f[2], 0, time)) return iDefault;
  return time;
}

// Dates and date-times are read by different rules: akDate through TryStrToDate, akDateTime
// through the strict ISO form. Text that cannot be read, and text of other kinds, is returned as
// given.
std::string FormatAttributeValue(TAttributeKind iKind, std::string_view iText) {
  if (iKind == akDate) {
    TDateTime date = 0;
    if (TryStrToDate(iText, date)) return FormatDateTime("ddddd", date);
  } else if (iKind == akDateTime) {
    const TDateTime value = ISOToDateTime(iText, 0);
    // Zero doubles as the mark for unreadable text, so a date-time that really equals 0 is also
    // returned unformatted.
    if (value != 0) return FormatDateTime("ddddd tt", value);
  }
  return std::string(iText);
}

// ---- Passwords ----

std::string EncodePasswordValue(std::string_view iPassword) {
  // Windows-1252 bytes that also read as UTF-8 would come back as other characters, so such a
  // password is stored as UTF-8.
  std::string ansi;
  // "é" becomes the single byte E9, which is not valid UTF-8 and is stored as such. "Ã©" would
  // become C3 A9, the UTF-8 form of "é", and so keeps its own UTF-8 bytes. Pure ASCII has the same
  // bytes either way.
  const bool useAnsi = Utf8ToWindows1252(iPassword, ansi) && !IsValidUtf8(ansi);
  return "base64:" + Base64Encode(useAnsi ? std::string_view(ansi) : iPassword);
}

std::string DecodePasswordValue(std::string_view iText) {
  // Text without the prefix is taken as a plain password, so values stored unencoded remain
  // readable.
  if (iText.substr(0, 7) != "base64:") return std::string(iText);
  return BytesToUtf8(Base64Decode(iText.substr(7), TBase64Padding::EndsData));
}

// ---- Hexadecimal, GUIDs, digests and bytes ----

std::string StringToHex(std::string_view iText) {
  std::string ansi;
  // Text that fits Windows-1252 is shown in those bytes, so "é" gives "E9"; other text is shown in
  // its UTF-8 bytes.
  return BytesToHex(RawToBytes(Utf8ToWindows1252(iText, ansi) ? std::string_view(ansi) : iText));
}

std::string BytesToHex(const TBytes& iBytes) {
  std::string out;
  for (size_t i = 0; i < iBytes.size(); ++i) {
    if (i > 0) out += ' ';
    AppendHexByte(out, iBytes[i]);
  }
  return out;
}

std::string ObjectIDToHex(uint64_t iID) {
  std::string out;
  // Goes from the top byte down, giving sixteen digits whatever the value: 0x1F becomes
  // "000000000000001F".
  for (int shift = 56; shift >= 0; shift -= 8) AppendHexByte(out, static_cast<uint8_t>(iID >> shift));
  return out;
}

namespace {

// Random bytes for identifiers, drawn from the kernel a page at a time: a playlist of thousands of new
// entries would otherwise make one system call per identifier. A forked child starts with an empty pool,
// so that it never hands out the identifiers its parent will.
struct TGUIDRandomPool {
  uint8_t Bytes[512];
  // The unused bytes are the last Left ones of Bytes. Zero means the pool must be filled before
  // use.
  size_t Left = 0;
};
// One pool per thread, so identifiers can be drawn without a lock.
thread_local TGUIDRandomPool gGUIDPool;

void FillRandom(uint8_t* oBytes, size_t iCount) {
  size_t filled = 0;
  while (filled < iCount) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, hence the
    // loop. Any other failure lets std::random_device supply the rest.
    const ssize_t got = getrandom(oBytes + filled, iCount - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (!(got < 0 && errno == EINTR)) {
      std::random_device device;
      for (; filled < iCount; ++filled) oBytes[filled] = static_cast<uint8_t>(device());
    }
  }
}

// iCount must not exceed the 512 bytes of the pool, since one refill has to satisfy the request.
// Sixteen bytes per GUID make a fill last for 32 of them.
void TakeRandom(uint8_t* oBytes, size_t iCount) {
  // The static registers the hook once per process. The child of a fork has just the thread that
  // called fork, so clearing that thread's pool is enough.
  static const int kForkHook = pthread_atfork(nullptr, nullptr, [] { gGUIDPool.Left = 0; });
  (void)kForkHook;
  TGUIDRandomPool& pool = gGUIDPool;
  if (pool.Left < iCount) {
    // Replaces the whole pool; leftover bytes too few for this request are dropped.
    FillRandom(pool.Bytes, sizeof pool.Bytes);
    pool.Left = sizeof pool.Bytes;
  }
  uint8_t* from = pool.Bytes + (sizeof pool.Bytes - pool.Left);
  std::memcpy(oBytes, from, iCount);
  // Bytes handed out are not kept.
  std::memset(from, 0, iCount);
  pool.Left -= iCount;
}

}  // namespace

std::string CreateGUIDString() {
  uint8_t bytes[16];
  TakeRandom(bytes, sizeof bytes);
  // Version 4 (random), variant RFC 4122.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Byte 8 keeps six random bits under the fixed top bits 10, so its first hexadecimal digit is 8,
  // 9, A or B.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  // The braced upper-case form of TGUID::ToString, written by hand: a playlist gives each of
  // thousands of new entries one, and a formatted print cost more than the rest of the GUID.
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The text starts as 38 dashes, and the loop steps over places 9, 14, 19 and 24, which leaves
  // the dashes standing there.
  std::string text(38, '-');
  text.front() = '{';
  text.back() = '}';
  size_t at = 1;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
    text[at++] = kHex[bytes[i] >> 4];
    text[at++] = kHex[bytes[i] & 0x0F];
  }
  return text;
}

bool SameGUID(const TGUID& iA, const TGUID& iB) { return iA.ToString() == iB.ToString(); }

// Gives 32 lower-case digits, unlike the other hexadecimal texts here. OpenSSL can refuse MD5, for
// instance where its configuration disables it, and that raises an exception instead of returning
// an empty digest.
std::string MD5Hex(std::string_view iText) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(iText.data(), iText.size(), digest, &length, EVP_md5(), nullptr) != 1)
    throw Exception("MD5 digest is not available");
  static constexpr char kLower[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kLower[digest[i] >> 4];
    out += kLower[digest[i] & 0x0F];
  }
  return out;
}

TBytes RawToBytes(std::string_view iRaw) { return TBytes(iRaw.begin(), iRaw.end()); }

std::string BytesToRaw(const TBytes& iBytes) { return std::string(iBytes.begin(), iBytes.end()); }

// ---- URL encoding ----

namespace {

bool IsUnstorable(char c) {
  // Where char is signed, UTF-8 bytes are negative and would pass for control characters without
  // this cast.
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 && u != '\t' && u != '\n' && u != '\r';
}

}  // namespace

bool IsStorableText(std::string_view iText) {
  // Eight bytes at a time: only a word that holds a byte below 0x20 is looked at byte by byte.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  const char* p = iText.data();
  const char* const end = p + iText.size();
  for (; end - p >= 8; p += 8) {
    uint64_t word = 0;
    // memcpy reads the word without requiring p to be aligned.
    std::memcpy(&word, p, sizeof word);
    // Subtracting 0x20 sets the top bit of a byte below 0x20, and ~word removes bytes from 0x80
    // up. A borrow can also flag an innocent neighbour, and tabs and line ends are flagged too, so
    // the byte test decides. No control character is missed, as the lowest one in a word is always
    // flagged.
    if (((word - kOnes * 0x20) & ~word & kHighBits) != 0 && std::any_of(p, p + 8, IsUnstorable)) return false;
  }
  // Checks the last zero to seven bytes, which do not fill a word.
  return std::none_of(p, end, IsUnstorable);
}

// Returns the text unchanged when it can be stored. Otherwise each control character becomes its
// visible symbol, two bytes longer than before, and the original character cannot be told apart
// from a symbol that was already in the text.
std::string StorableText(std::string iText) {
  if (IsStorableText(iText)) return iText;
  std::string out;
  out.reserve(iText.size() + 8);
  for (char c : iText) {
    if (!IsUnstorable(c)) {
      out += c;
      continue;
    }
    // U+2400 + c in UTF-8: E2 90 80+c.
    out += "\xE2\x90";
    // c is below 0x20, so the sum stays within 80..9F, a valid last byte: 0x01 gives E2 90 81.
    out += static_cast<char>(0x80 + static_cast<unsigned char>(c));
  }
  return out;
}

std::string URLEncode(std::string_view iString) {
  // Characters beyond ASCII go out as their UTF-8 bytes, as every server decodes them.
  static constexpr std::string_view kSpecials = " #%&*+/<>[]";
  std::string out;
  for (char ch : iString) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // "%" is itself encoded, so text must be passed once: "a b" gives "a%20b", and a second pass
    // "a%2520b". Characters such as "?", "=" and ":" stay as they are.
    if (c < 0x21 || c >= 0x7F || kSpecials.find(ch) != std::string_view::npos) {
      out += '%';
      AppendHexByte(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

bool IsUnreservedURLChar(char iChar) {
  return (iChar >= '0' && iChar <= '9') || (iChar >= 'A' && iChar <= 'Z') || (iChar >= 'a' && iChar <= 'z') ||
         std::string_view("!'()*-._~").find(iChar) != std::string_view::npos;
}

// Stricter than URLEncode, as everything outside the unreserved set is encoded, and a blank
// becomes "+" as in form data. A real "+" therefore goes out as "%2B", and "é" as "%C3%A9".
std::string URLEncodeUTF8(std::string_view iText) {
  std::string out;
  for (char ch : iText) {
    if (IsUnreservedURLChar(ch)) {
      out += ch;
    } else if (ch == ' ') {
      out += '+';
    } else {
      out += '%';
      AppendHexByte(out, static_cast<uint8_t>(ch));
    }
  }
  return out;
}

// ---- Colours, levels and other values ----

std::string ColorToHTML(TColor iColor) {
  if (iColor == clNone) return "";
  uint32_t rgb = static_cast<uint32_t>(iColor);
  // A negative TColor names a system colour, with the palette index in its low byte. An index past
  // the table is written as black.
  if (iColor < 0) {
    const uint32_t index = rgb & 0xFF;
    const uint32_t palette = index < std::size(kSystemColorsRGB) ? kSystemColorsRGB[index] : 0;
    // The palette is written as 0xRRGGBB; colours keep red in the low byte.
    rgb = ((palette >> 16) & 0xFF) | (palette & 0xFF00) | ((palette & 0xFF) << 16);
  }
  std::string out = "#";
  AppendHexByte(out, static_cast<uint8_t>(rgb));
  AppendHexByte(out, static_cast<uint8_t>(rgb >> 8));
  AppendHexByte(out, static_cast<uint8_t>(rgb >> 16));
  return out;
}

// The reverse of ColorToHTML for "#" texts: "#FF8000" gives 255 + 128 * 256 = 33023. Characters
// after the seventh are ignored. Other text is read as a number, decimal or with "$".
TColor HTMLToColor(std::string_view iText, TColor iDefault) {
  if (iText.empty()) return iDefault;
  if (iText[0] == '#') {
    if (iText.size() < 7) return iDefault;
    int channels[3] = {};
    for (int k = 0; k < 3; ++k) {
      const int high = HexValue(iText[1 + 2 * k]);
      const int low = HexValue(iText[2 + 2 * k]);
      if (high < 0 || low < 0) return iDefault;
      channels[k] = high * 16 + low;
    }
    return channels[0] | (channels[1] << 8) | (channels[2] << 16);
  }
  return StrToIntSafe(iText, iDefault);
}

float DBToGain(float iDB) {
  // -999 stands for silence. GainToDB returns the same value for a gain of 0, so silence survives
  // the round trip; otherwise -20 dB gives 0.1.
  if (iDB <= -999) return 0;
  return static_cast<float>(std::pow(10.0, iDB / 20.0));
}

float GainToDB(float iGain) {
  // A negative gain has no level either; its logarithm would be NaN.
  if (iGain <= 0) return -999;
  return static_cast<float>(20.0 * std::log10(static_cast<double>(iGain)));
}

float DBToScale(float iDB, float iTopDB) {
  double position = FaderPosition(iDB);
  // With iTopDB 10 the position is divided by 1.25, so 10 dB gives 1 and 0 dB gives 0.8. Zero or a
  // negative iTopDB leaves 0 dB at 1.
  if (iTopDB > 0) position /= TopPosition(iTopDB);
  return static_cast<float>(position);
}

float ScaleToDB(float iScale, float iTopDB) {
  double p = iScale;
  // Undoes the division in DBToScale before the segments are inverted: scale 0.8 with iTopDB 10
  // gives position 1 and thus 0 dB.
  if (iTopDB > 0) p *= TopPosition(iTopDB);
  double db = 0;
  if (p >= 0.5)
    db = -(1 - (p - 0.5) / 0.5) * 20;
  else if (p >= 0.3)
    db = -20 - (1 - (p - 0.3) / 0.2) * 10;
  else if (p >= 0.15)
    db = -30 - (1 - (p - 0.15) / 0.15) * 10;
  else if (p >= 0.03)
    db = -40 - (1 - (p - 0.03) / 0.12) * 20;
  else
    db = -60 - (1 - p / 0.03) * 140;
  return static_cast<float>(db);
}

// Writes one character per hour, day after day, in the order StrToWeekHours reads.
std::string WeekHoursToStr(const TWeekHours& iGrid) {
  std::string out;
  out.reserve(168);
  for (const auto& day : iGrid)
    for (bool hour : day) out += hour ? '1' : '0';
  return out;
}

void StrToWeekHours(std::string_view iText, bool iDefault, TWeekHours& oGrid) {
  // Filling first gives the hours beyond the end of a short text the default. Hours the text does
  // cover are true for "1" and false for any other character, whatever iDefault says.
  for (auto& day : oGrid) day.fill(iDefault);
  // Place 25 is day 1, hour 1, counted from 0. Characters past the 168 hours of a week are
  // ignored.
  for (size_t i = 0; i < iText.size() && i < 168; ++i) oGrid[i / 24][i % 24] = iText[i] == '1';
}

bool RegExMatch(std::string_view iPattern, std::string_view iText, bool iGreedy, TRef<IStrings>& oMatches) {
  // The caller's reference is replaced before matching, so after a failed match it holds an empty
  // list and not earlier results.
  oMatches = NewStrings();
  TTarvokRegExpr re;
  re.SetModifierG(iGreedy);
  if (!re.Matches(iPattern, iText)) return false;
  const int last = re.SubExprMatchCount();
  // The loop includes last itself, so the list gets last + 1 entries and an entry's index equals
  // the number passed to GetMatch.
  for (int n = 0; n <= last; ++n) oMatches->Add(re.GetMatch(n));
  return true;
}

bool RegExMatches(std::string_view iPattern, std::string_view iText) {
  TTarvokRegExpr re;
  return re.Matches(iPattern, iText);
}

TRef<IStrings> RegExSplit(std::string_view iPattern, std::string_view iText) {
  TTarvokRegExpr re(iPattern);
  return NewStrings(re.Split(iText));
}

}  // namespace tarvok
