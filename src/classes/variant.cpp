// Conversions of the Variant value type.
#include "classes/variant.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

namespace {

// Turns the value held in a Variant into the type a caller asks for, or raises. The integer
// getters meet in ToInt64, which yields 64 bits, and AsInt32 and AsUInt32 narrow that through
// CheckedInt. A kind with no conversion ends in CannotConvert, text that does not parse raises
// EConvertError with the text quoted, and a number outside an integer target raises EIntOverflow.
// SplitDateTime does the calendar arithmetic behind the text form of a date-time.
[[noreturn]] void CannotConvert(TVarType iFrom, const char* iTo) {
  throw EConvertError(Format("Could not convert variant of type (%s) into type (%s)", VarTypeName(iFrom), iTo));
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A whole number in text; a number with a fraction or exponent goes through double.
bool ParseInt64(std::string_view s, int64_t& out) {
  s = Trimmed(s);
  // std::from_chars accepts a leading minus but no plus, so the plus is taken off first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be consumed: "12.5" stops at the point and fails here. Digits too large
  // for 64 bits fail as well, which sends ToInt64 on to the double path.
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

bool ParseDouble(std::string_view s, double& out) {
  s = Trimmed(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// The limits are compared as int64_t, so T must be a type whose whole range fits there, as int32_t
// and uint32_t do. For uint32_t, -1 and 4294967296 both raise.
template <class T>
T CheckedInt(int64_t v, TVarType iFrom, const char* iTo) {
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) || v > static_cast<int64_t>(std::numeric_limits<T>::max()))
    throw EIntOverflow(Format("Value %lld out of range for type (%s)", static_cast<long long>(v), iTo));
  return static_cast<T>(v);
}

int64_t DoubleToInt64(double d, const char* iTo) {
  // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(d);
  // 2^63 is the first double that no longer fits.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    throw EIntOverflow(Format("Value %g out of range for type (%s)", d, iTo));
  // The cast is undefined for a value that does not fit, so it must stay behind the range check.
  // That check is written as a negation so that NaN, which fails every comparison, raises too.
  return static_cast<int64_t>(r);
}

}  // namespace

const char* VarTypeName(TVarType iType) {
  switch (iType) {
    case TVarType::Null: return "Null";
    case TVarType::Boolean: return "Boolean";
    case TVarType::Int32: return "Int32";
    case TVarType::UInt32: return "UInt32";
    case TVarType::Int64: return "Int64";
    case TVarType::Double: return "Double";
    case TVarType::String: return "String";
    case TVarType::DateTime: return "DateTime";
    case TVarType::Interface: return "Interface";
  }
  return "?";
}

// The common path of all integer targets: every kind that has a whole-number value gives it.
static int64_t ToInt64(const Variant& v, const char* iTo) {
  switch (v.Type()) {
    case TVarType::Boolean: return v.AsBoolean() ? 1 : 0;
    case TVarType::Int32:
    case TVarType::UInt32:
    // AsInt64 reads these three kinds directly and sends the others back here. The two switches
    // must keep that split, or they would call each other without end.
    case TVarType::Int64: return v.AsInt64();
    case TVarType::Double:
    // A date-time gives its day count rounded to the nearest day, so 1.75 becomes 2.
    case TVarType::DateTime: return DoubleToInt64(v.AsDouble(), iTo);
    case TVarType::String: {
      std::string s = v.AsString();
      int64_t i;
      if (ParseInt64(s, i)) return i;
      double d;
      // Takes "1e3" as 1000 and "12.5" as 12. "9223372036854775808" also gets here and then raises
      // EIntOverflow rather than EConvertError.
      if (ParseDouble(s, d)) return DoubleToInt64(d, iTo);
      throw EConvertError(Format("Could not convert \"%s\" into type (%s)", s.c_str(), iTo));
    }
    default: CannotConvert(v.Type(), iTo);
  }
}

bool Variant::AsBoolean() const {
  switch (Type()) {
    case TVarType::Boolean: return std::get<bool>(fValue);
    case TVarType::String: {
      std::string_view s = Trimmed(std::get<std::string>(fValue));
      // Only the held text is lowered, so the words passed in must be lower case.
      auto equals = [&](const char* word) {
        std::string_view w(word);
        if (s.size() != w.size()) return false;
        for (size_t i = 0; i < s.size(); ++i)
          if (std::tolower(static_cast<unsigned char>(s[i])) != w[i]) return false;
        return true;
      };
      if (equals("true")) return true;
      if (equals("false")) return false;
      double d;
      // Numeric text counts by its value: "0.0" is false and "0.4" is true, although "0.4"
      // converts to the integer 0.
      if (ParseDouble(s, d)) return d != 0;
      throw EConvertError(Format("Could not convert \"%s\" into type (Boolean)", std::string(s).c_str()));
    }
    case TVarType::Int32:
    case TVarType::UInt32:
    case TVarType::Int64: return AsInt64() != 0;
    case TVarType::Double:
    case TVarType::DateTime: return AsDouble() != 0;
    default: CannotConvert(Type(), "Boolean");
  }
}

int32_t Variant::AsInt32() const {
  if (Type() == TVarType::Int32) return std::get<int32_t>(fValue);
  // The detour through 64 bits lets a UInt32 of 4000000000 raise instead of wrapping to a negative
  // number.
  return CheckedInt<int32_t>(ToInt64(*this, "Int32"), Type(), "Int32");
}

uint32_t Variant::AsUInt32() const {
  if (Type() == TVarType::UInt32) return std::get<uint32_t>(fValue);
  return CheckedInt<uint32_t>(ToInt64(*this, "UInt32"), Type(), "UInt32");
}

int64_t Variant::AsInt64() const {
  switch (Type()) {
    case TVarType::Int32: return std::get<int32_t>(fValue);
    case TVarType::UInt32: return std::get<uint32_t>(fValue);
    case TVarType::Int64: return std::get<int64_t>(fValue);
    default: return ToInt64(*this, "Int64");
  }
}

double Variant::AsDouble() const {
  switch (Type()) {
    case TVarType::Boolean: return std::get<bool>(fValue) ? 1.0 : 0.0;
    case TVarType::Int32:
    case TVarType::UInt32:
    // Beyond 2^53 a double cannot hold every integer, so large Int64 values may lose their last
    // digits.
    case TVarType::Int64: return static_cast<double>(AsInt64());
    case TVarType::Double: return std::get<double>(fValue);
    case TVarType::DateTime: return std::get<TDateTimeBox>(fValue).Days;
    case TVarType::String: {
      double d;
      if (ParseDouble(std::get<std::string>(fValue), d)) return d;
      throw EConvertError(Format("Could not convert \"%s\" into type (Double)", std::get<std::string>(fValue).c_str()));
    }
    default: CannotConvert(Type(), "Double");
  }
}

double Variant::AsDateTime() const {
  switch (Type()) {
    case TVarType::DateTime: return std::get<TDateTimeBox>(fValue).Days;
    case TVarType::Int32:
    case TVarType::UInt32:
    case TVarType::Int64:
    case TVarType::Double: return AsDouble();
    // Text and Boolean are refused here, although AsDouble converts both.
    default: CannotConvert(Type(), "DateTime");
  }
}

std::string Variant::AsString() const {
  switch (Type()) {
    case TVarType::Null: return std::string();
    case TVarType::Boolean: return std::get<bool>(fValue) ? "True" : "False";
    case TVarType::Int32: return std::to_string(std::get<int32_t>(fValue));
    case TVarType::UInt32: return std::to_string(std::get<uint32_t>(fValue));
    case TVarType::Int64: return std::to_string(std::get<int64_t>(fValue));
    case TVarType::Double: {
      char buf[32];
      // Without a precision, to_chars writes the shortest text that reads back as the same double,
      // such as "0.1"; 32 characters are enough for any double.
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, std::get<double>(fValue));
      return std::string(buf, ec == std::errc() ? p : buf);
    }
    case TVarType::String: return std::get<std::string>(fValue);
    case TVarType::DateTime: {
      TDateTimeParts t = SplitDateTime(std::get<TDateTimeBox>(fValue).Days);
      return Format("%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
    }
    case TVarType::Interface: CannotConvert(Type(), "String");
  }
  return std::string();
}

TRef<IInterface> Variant::AsInterface() const {
  switch (Type()) {
    case TVarType::Null: return nullptr;
    case TVarType::Interface: return std::get<TRef<IInterface>>(fValue);
    default: CannotConvert(Type(), "Interface");
  }
}

// The small addend is half a microsecond, so that a time stored a hair below a whole millisecond
// is not floored to the one before.
Variant::TDateTimeParts Variant::SplitDateTime(double iDays) {
  // Whole milliseconds since 1899-12-30 00:00, counting backwards for earlier dates.
  double msTotal = std::floor(iDays * 86400000.0 + 0.5e-3);
  int64_t ms = static_cast<int64_t>(msTotal);
  // Division truncates toward zero, so negative counts are rounded down by hand. For -0.25 days,
  // ms is -21600000, day is -1 and msOfDay is 64800000: 18:00 on 1899-12-29.
  int64_t day = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t msOfDay = ms - day * 86400000;
  // Civil date from a day count (days since 1970-01-01; 1899-12-30 is day -25569).
  int64_t z = day - 25569 + 719468;
  // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
  // days. The adjustment for negative z again rounds down.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // For iDays 2, z is 693901, era 4 and doe 109513. That gives yoe 299, y 1899, doy 306, mp 10 and
  // d 1; m becomes 1 and the year moves on, so the result is 1900-01-01.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  if (m <= 2) ++y;
  TDateTimeParts t;
  t.Year = static_cast<int>(y);
  t.Month = static_cast<int>(m);
  t.Day = static_cast<int>(d);
  t.Hour = static_cast<int>(msOfDay / 3600000);
  t.Minute = static_cast<int>(msOfDay / 60000 % 60);
  t.Second = static_cast<int>(msOfDay / 1000 % 60);
  t.Millisecond = static_cast<int>(msOfDay % 1000);
  return t;
}

}  // namespace tarvok
