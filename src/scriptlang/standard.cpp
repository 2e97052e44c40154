// The standard routines scripts see under every binding.
#include "scriptlang/standard.h"

#include <locale.h>
#include <wctype.h>

#include <cmath>
#include <filesystem>
#include <new>

#include "platform/datetime.h"
#include "platform/datetime_format.h"
#include "platform/text_encoding.h"
#include "scriptlang/text_format.h"

namespace tarvok::scriptlang {

namespace {

// Registers the maths, text and date routines that scripts can call, each as a declaration in
// script syntax with a C++ lambda that does the work. StandardRegistry builds the set once, on
// first use: the Add functions fill a registry, which is then frozen and shared as const. While
// that runs, StandardLayerForLookup gives null on the building thread, so that the declarations
// being added do not ask for the unfinished set. The clock and the memory limit come from the
// instance running on the current thread, and bad arguments are reported by throwing C++
// exceptions.
[[noreturn]] void InvalidOp() { throw EInvalidOpError("Invalid floating point operation"); }

// Changes only a to z. In UTF-8 the bytes of other characters are above 127 and pass through, so
// the length in bytes stays the same; StringReplace relies on that.
std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}
std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Now, Date and Time all read this clock, so they follow the running instance; without one the
// time is 0.
double Clock() { return TExec::Current() ? TExec::Current()->Now() : 0; }

// A text of iUnits UTF-16 units that a routine is about to build must fit the script's memory
// limit, before it is built outside it.
void CheckRoom(uint64_t iUnits) {
  TExec* ex = TExec::Current();
  // A unit takes two bytes, so 1000 units need 2000 bytes of room. Testing kMaxStrLen first also
  // keeps iUnits * 2 from overflowing. Without a running instance only the length limit applies.
  if (iUnits > kMaxStrLen || (ex && iUnits * 2 > ex->heap.Room())) throw std::bad_alloc();
}

// Upper- or lower-cases every character (full Unicode, one character for one), as the Ansi
// routines of a Unicode Delphi do; surrogate pairs are mapped as the character they form.
std::u16string MapCase(std::u16string s, bool iUpper) {
  // Created once and kept. If the locale cannot be made the handle is null, and only ASCII letters
  // are mapped.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000;
    // Joins the two halves into one character: D801 DC28 becomes 10428 (hex), whose upper case
    // 10400 is split again below into D801 DC00. A lone half is not a pair and is handled as a
    // single unit.
    if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
    char32_t m = c;
    if (utf8) m = static_cast<char32_t>(iUpper ? towupper_l(static_cast<wint_t>(c), utf8) : towlower_l(static_cast<wint_t>(c), utf8));
    else if (c < 128) m = static_cast<char32_t>(iUpper ? std::toupper(static_cast<int>(c)) : std::tolower(static_cast<int>(c)));
    // a mapping that would change the text's length in units is left out
    if ((m >= 0x10000) != pair) m = c;
    if (pair) {
      s[i] = static_cast<char16_t>(0xD800 + ((m - 0x10000) >> 10));
      // The extra step of i passes the second half, which must not be mapped on its own.
      s[++i] = static_cast<char16_t>(0xDC00 + ((m - 0x10000) & 0x3FF));
    } else {
      s[i] = static_cast<char16_t>(m);
    }
  }
  return s;
}

double CheckDate(int y, int m, int d) {
  TDateTime r;
  if (!TryEncodeDate(y, m, d, r))
    throw EConvertError(std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d) + " is not a valid date specification");
  return r;
}

double CheckTime(int h, int n, int s, int ms) {
  TDateTime r;
  if (!TryEncodeTime(h, n, s, ms, r))
    throw EConvertError(std::to_string(h) + ":" + std::to_string(n) + ":" + std::to_string(s) + "." + std::to_string(ms) +
                        " is not a valid time specification");
  return r;
}

double IncMonthImpl(double d, int n) {
  int y, m, day, h, mi, s, ms;
  DecodeDateTime(d, y, m, day, h, mi, s, ms);
  // Counts months from year 0 with January as 0, so the division carries over the year end:
  // November 2023 plus 3 is 2023 * 12 + 10 + 3 = 24289, which gives year 2024 and month 2.
  int total = y * 12 + (m - 1) + n;
  y = total / 12;
  m = total % 12 + 1;
  // The day is cut to the length of the new month, so 31 January 2024 plus one month is 29
  // February.
  day = std::min(day, DaysInAMonth(y, m));
  // The time of day comes from d itself, not from the decoded parts. CheckDate throws when the new
  // year is out of range.
  return ComposeDateTime(CheckDate(y, m, day), TimeOf(d));
}

// The declaration fixes the types a script sees and the lambda's signature the C++ side: Double
// with double, Integer with int32_t, Word with uint16_t, a var parameter with a reference. The two
// have to be changed together.
void AddMath(TBindingRegistry& r) {
  r.AddFunction("function Sqrt(X: Double): Double;", [](double x) {
    if (x < 0) InvalidOp();
    return std::sqrt(x);
  });
  r.AddFunction("function Sin(X: Double): Double;", [](double x) { return std::sin(x); });
  r.AddFunction("function Cos(X: Double): Double;", [](double x) { return std::cos(x); });
  r.AddFunction("function ArcTan(X: Double): Double;", [](double x) { return std::atan(x); });
  // Truncation goes toward zero, so the fraction keeps the sign: -2.75 gives -0.75.
  r.AddFunction("function Frac(X: Double): Double;", [](double x) { return x - std::trunc(x); });
  r.AddFunction("function Int(X: Double): Double;", [](double x) { return std::trunc(x); });
  r.AddFunction("function Power(Base, Exponent: Double): Double;", [](double b, double e) {
    double v = std::pow(b, e);
    // pow gives NaN for a negative base with a fractional exponent, such as Power(-8, 0.5). An
    // infinite result from an overflow is returned as it is.
    if (std::isnan(v)) InvalidOp();
    return v;
  });
  r.AddFunction("function Ceil(X: Double): Integer;", [](double x) -> int32_t {
    double c = std::ceil(x);
    // The test is written as a negation so that NaN, which fails both comparisons, is refused too.
    // Converting a value outside the range of int32_t would be undefined.
    if (!(c >= INT32_MIN && c <= INT32_MAX)) InvalidOp();
    return static_cast<int32_t>(c);
  });
  r.AddFunction("function Floor(X: Double): Integer;", [](double x) -> int32_t {
    double c = std::floor(x);
    if (!(c >= INT32_MIN && c <= INT32_MAX)) InvalidOp();
    return static_cast<int32_t>(c);
  });
  r.AddFunction("function Pi: Double;", []() { return M_PI; });
  r.AddFunction("function Sign(AValue: Double): Integer;", [](double x) -> int32_t { return x > 0 ? 1 : x < 0 ? -1 : 0; });
  r.AddFunction("function Exp(X: Double): Double;", [](double x) { return std::exp(x); });
  r.AddFunction("function Ln(X: Double): Double;", [](double x) {
    // Zero is refused as well, since its logarithm is minus infinity.
    if (x <= 0) InvalidOp();
    return std::log(x);
  });
}

void AddText(TBindingRegistry& r) {
  r.AddFunction("function IntToStr(Value: Int64): string;", [](int64_t v) { return std::to_string(v); });
  r.AddFunction("function StrToInt(S: string): Integer;", [](std::string s) -> int32_t {
    int64_t v;
    // The text is read as 64 bits first, so 3000000000 is a readable number that the range test
    // then refuses.
    if (!TextToInt(s, v) || v < INT32_MIN || v > INT32_MAX) throw EConvertError("\"" + s + "\" is an invalid integer");
    return static_cast<int32_t>(v);
  });
  r.AddFunction("function StrToIntDef(S: string; Default: Integer): Integer;", [](std::string s, int32_t d) -> int32_t {
    int64_t v;
    // The default stands in for a number that is out of range as well as for text that is no
    // number.
    return TextToInt(s, v) && v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : d;
  });
  r.AddFunction("function StrToInt64(S: string): Int64;", [](std::string s) {
    int64_t v;
    if (!TextToInt(s, v)) throw EConvertError("\"" + s + "\" is an invalid integer");
    return v;
  });
  r.AddFunction("function StrToInt64Def(S: string; Default: Int64): Int64;", [](std::string s, int64_t d) {
    int64_t v;
    return TextToInt(s, v) ? v : d;
  });
  r.AddFunction("function BoolToStr(B: Boolean; UseBoolStrs: Boolean = False): string;",
                [](bool b, bool words) { return std::string(words ? (b ? "True" : "False") : (b ? "-1" : "0")); });
  r.AddFunction("function StrToBool(S: string): Boolean;", [](std::u16string s) {
    double d;
    // Numbers are tried before words: 0 is False and any other number, such as -1 or 2.5, is True.
    // Only text that is not a number is compared with TRUE and FALSE.
    if (ValFloat(s, d) == 0) return d != 0;
    std::string u = AsciiUpper(Utf16ToUtf8(s));
    if (u == "TRUE") return true;
    if (u == "FALSE") return false;
    throw EConvertError("\"" + Utf16ToUtf8(s) + "\" is not a valid boolean.");
  });
  r.AddFunction("function FloatToStr(Value: Double): string;", [](double v) { return FloatToText(v); });
  // The declaration of FloatToStrF names this type. Its lambda receives the format as a number in
  // the order written here, from 0 for ffGeneral to 4 for ffCurrency.
  r.AddType("TFloatFormat", "(ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency)");
  r.AddFunction("function FloatToStrF(Value: Double; Format: TFloatFormat; Precision, Digits: Integer): string;",
                [](double v, int32_t format, int32_t precision, int32_t digits) { return FloatToTextF(v, format, precision, digits); });
  r.AddFunction("function StrToFloat(S: string): Double;", [](std::string s) {
    double v;
    if (!TextToFloat(s, v)) throw EConvertError("\"" + s + "\" is an invalid float");
    return v;
  });
  r.AddFunction("function StrToFloatDef(S: string; Default: Double): Double;", [](std::string s, double d) {
    double v;
    return TextToFloat(s, v) ? v : d;
  });
  r.AddFunction("function FormatFloat(Format: string; Value: Double): string;",
                [](std::string f, double v) { return FormatFloatText(f, v); });
  r.AddFunction("function Format(Fmt: string; Args: array of const): string;",
                [](std::string f, std::vector<Variant> a) { return FormatText(f, a); });
  r.AddFunction("function UpperCase(S: string): string;", [](std::string s) { return AsciiUpper(s); });
  r.AddFunction("function LowerCase(S: string): string;", [](std::string s) { return AsciiLower(s); });
  r.AddFunction("function Trim(S: string): string;", [](std::string s) {
    // Cuts spaces and control characters. The cast to unsigned char matters: where char is signed,
    // the bytes of non-ASCII characters would be negative and be cut as well.
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
    return s.substr(a, b - a);
  });
  r.AddFunction("function TrimLeft(S: string): string;", [](std::string s) {
    size_t a = 0;
    while (a < s.size() && static_cast<unsigned char>(s[a]) <= ' ') ++a;
    return s.substr(a);
  });
  r.AddFunction("function TrimRight(S: string): string;", [](std::string s) {
    size_t b = s.size();
    while (b > 0 && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
    return s.substr(0, b);
  });
  r.AddFunction("function CompareText(S1, S2: string): Integer;", [](std::string a, std::string b) -> int32_t {
    // Compares UTF-16 units rather than UTF-8 bytes, so the differences are on the same scale as
    // in CompareStr.
    std::u16string x = Utf8ToUtf16(AsciiUpper(a)), y = Utf8ToUtf16(AsciiUpper(b));
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i)
      if (x[i] != y[i]) return static_cast<int32_t>(x[i]) - static_cast<int32_t>(y[i]);
    // When one text begins the other, the result is the full length difference: ab against abcd
    // gives -2, where CompareStr gives -1.
    return static_cast<int32_t>(x.size()) - static_cast<int32_t>(y.size());
  });
  r.AddFunction("function SameText(S1, S2: string): Boolean;", [](std::string a, std::string b) { return AsciiUpper(a) == AsciiUpper(b); });
  r.AddFunction("function QuotedStr(S: string): string;", [](std::string s) {
    std::string q = "'";
    // Each quote inside the text is doubled, so it's becomes 'it''s'.
    for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
  });
  r.AddFunction("function StringOfChar(Ch: Char; Count: Integer): string;", [](char16_t c, int32_t n) {
    // A negative count is raised to 0 before the conversion to an unsigned type, which would turn
    // it into a huge size.
    CheckRoom(static_cast<uint64_t>(std::max(n, 0)));
    return std::u16string(static_cast<size_t>(std::max(n, 0)), c);
  });
  r.AddFunction("function AnsiUpperCase(S: string): string;", [](std::u16string s) { return MapCase(std::move(s), true); });
  r.AddFunction("function AnsiLowerCase(S: string): string;", [](std::u16string s) { return MapCase(std::move(s), false); });
  r.AddFunction("function UpCase(Ch: Char): Char;", [](char16_t c) -> char16_t { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; });
  // ordinal: the difference of the first units that differ, else the sign of the length difference
  r.AddFunction("function CompareStr(S1, S2: string): Integer;", [](std::u16string_view a, std::u16string_view b) -> int32_t {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  });
  r.AddFunction("function AnsiPos(Substr, S: string): Integer;", [](std::u16string_view sub, std::u16string_view s) -> int32_t {
    // An empty Substr gives 0, although find would report a match at the start. Positions count
    // from 1: lo in hello is found at index 3 and returned as 4.
    size_t f = sub.empty() ? std::u16string_view::npos : s.find(sub);
    return f == std::u16string_view::npos ? 0 : static_cast<int32_t>(f) + 1;
  });
  r.AddFunction("function LeftStr(AText: string; ACount: Integer): string;", [](std::u16string_view s, int32_t n) {
    // A negative count gives an empty text and one beyond the end gives the whole text. Clamping
    // in 64 bits keeps the length from being narrowed to 32.
    return s.substr(0, static_cast<size_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(s.size()))));
  });
  r.AddFunction("function RightStr(AText: string; ACount: Integer): string;", [](std::u16string_view s, int32_t n) {
    size_t k = static_cast<size_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(s.size())));
    return s.substr(s.size() - k);
  });
  r.AddFunction("function DupeString(AText: string; ACount: Integer): string;", [](std::u16string_view s, int32_t n) {
    std::u16string r;
    if (n <= 0 || s.empty()) return r;
    // The product is taken in 64 bits and checked before reserve asks for memory.
    CheckRoom(uint64_t(s.size()) * static_cast<uint64_t>(n));
    r.reserve(s.size() * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) r += s;
    return r;
  });
  // a surrogate pair stays one character
  r.AddFunction("function ReverseString(AText: string): string;", [](std::u16string s) {
    // A plain reversal leaves every surrogate pair with its second half first. The loop below
    // swaps such neighbours back and steps past them, so a half is not swapped twice.
    std::reverse(s.begin(), s.end());
    for (size_t i = 0; i + 1 < s.size(); ++i)
      if (s[i] >= 0xDC00 && s[i] < 0xE000 && s[i + 1] >= 0xD800 && s[i + 1] < 0xDC00) std::swap(s[i], s[i + 1]), ++i;
    return s;
  });
  r.AddType("TReplaceFlag", "(rfReplaceAll, rfIgnoreCase)");
  r.AddType("TReplaceFlags", "set of TReplaceFlag");
  r.AddFunction("function StringReplace(S, OldPattern, NewPattern: string; Flags: TReplaceFlags): string;",
                [](std::string s, std::string from, std::string to, TSetBits flags) {
                  // An empty pattern would match without moving the search on, and with
                  // rfReplaceAll the loop would not end.
                  if (from.empty()) return s;
                  // The bit numbers follow the order of TReplaceFlag above: rfReplaceAll is 0 and
                  // rfIgnoreCase is 1.
                  bool all = flags.test(0), ignore = flags.test(1);
                  // The search runs on upper-cased copies while the output is cut from s at the
                  // same offsets, which works because AsciiUpper keeps the length. Only ASCII
                  // letters match regardless of case.
                  std::string hay = ignore ? AsciiUpper(s) : s, needle = ignore ? AsciiUpper(from) : from;
                  std::string out;
                  size_t at = 0;
                  for (;;) {
                    size_t f = hay.find(needle, at);
                    if (f == std::string::npos) break;
                    out += s.substr(at, f - at) + to;
                    // The search goes on behind the match in the source, so inserted text is not
                    // searched again: replacing a by aa in aba gives aabaa.
                    at = f + from.size();
                    if (!all) break;
                  }
                  return out + s.substr(at);
                });
  r.AddFunction("function PosEx(SubStr, S: string; Offset: Integer = 1): Integer;", [](std::u16string_view a, std::u16string_view b, int32_t off) -> int32_t {
    // Offset counts from 1 and must lie inside S. Looking for a in banana from 3 starts at index
    // 2, finds index 3 and returns 4.
    if (a.empty() || off < 1 || off > static_cast<int32_t>(b.size())) return 0;
    size_t f = b.find(a, static_cast<size_t>(off - 1));
    return f == std::u16string::npos ? 0 : static_cast<int32_t>(f) + 1;
  });
  // This routine and UTF8Decode return their argument as it is; the conversion lies in the
  // declared types, string on one side and UTF8String on the other.
  r.AddFunction("function UTF8Encode(S: string): UTF8String;", [](std::string s) { return s; });
  r.AddFunction("function UTF8Decode(S: UTF8String): string;", [](std::string s) { return s; });
  r.AddFunction("function ExtractFilePath(FileName: string): string;", [](std::string f) {
    size_t p = f.find_last_of('/');
    return p == std::string::npos ? std::string() : f.substr(0, p + 1);
  });
  r.AddFunction("function ExtractFileExt(FileName: string): string;", [](std::string f) {
    // Looks for the last dot or slash, whichever comes later, so a dot in a folder name is not
    // taken for an extension: /a.d/file stops at the slash and gives an empty text.
    size_t p = f.find_last_of("./");
    return p == std::string::npos || f[p] != '.' ? std::string() : f.substr(p);
  });
  r.AddFunction("function ChangeFileExt(FileName, Extension: string): string;", [](std::string f, std::string e) {
    size_t p = f.find_last_of("./");
    // The new extension brings its own dot: x.pas with .txt gives x.txt, and a name without an
    // extension gets it appended.
    return (p == std::string::npos || f[p] != '.' ? f : f.substr(0, p)) + e;
  });
  r.AddFunction("function DirectoryExists(Directory: string): Boolean;", [](std::string d) {
    // With an error_code a failed query gives False instead of an exception.
    std::error_code ec;
    return std::filesystem::is_directory(d, ec);
  });
  r.AddFunction("function ForceDirectories(Dir: string): Boolean;", [](std::string d) {
    std::error_code ec;
    std::filesystem::create_directories(d, ec);
    // The folder is checked afterwards because create_directories also returns false when the
    // folder was there already.
    return std::filesystem::is_directory(d, ec);
  });
}

// Date values are doubles that count days, with the time of day as the fraction: 0.5 is noon and
// one hour is 1/24. The arithmetic below depends on this.
void AddDates(TBindingRegistry& r) {
  r.AddFunction("function Now: TDateTime;", []() { return Clock(); });
  r.AddFunction("function Date: TDateTime;", []() { return DateOf(Clock()); });
  r.AddFunction("function Time: TDateTime;", []() { return TimeOf(Clock()); });
  r.AddFunction("function EncodeDate(Year, Month, Day: Word): TDateTime;", [](uint16_t y, uint16_t m, uint16_t d) { return CheckDate(y, m, d); });
  r.AddFunction("procedure DecodeDate(Date: TDateTime; var Year, Month, Day: Word);",
                [](double v, uint16_t& y, uint16_t& m, uint16_t& d) {
                  int a, b, c;
                  DecodeDate(v, a, b, c);
                  y = static_cast<uint16_t>(a), m = static_cast<uint16_t>(b), d = static_cast<uint16_t>(c);
                });
  r.AddFunction("function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime;",
                [](uint16_t h, uint16_t n, uint16_t s, uint16_t ms) { return CheckTime(h, n, s, ms); });
  r.AddFunction("procedure DecodeTime(Time: TDateTime; var Hour, Min, Sec, MSec: Word);",
                [](double v, uint16_t& h, uint16_t& n, uint16_t& s, uint16_t& ms) {
                  int a, b, c, d;
                  DecodeTime(v, a, b, c, d);
                  h = static_cast<uint16_t>(a), n = static_cast<uint16_t>(b), s = static_cast<uint16_t>(c), ms = static_cast<uint16_t>(d);
                });
  r.AddFunction("function EncodeDateTime(Year, Month, Day, Hour, Minute, Second, MilliSecond: Word): TDateTime;",
                [](uint16_t y, uint16_t m, uint16_t d, uint16_t h, uint16_t n, uint16_t s, uint16_t ms) {
                  // Date and time are checked separately, so an error message names only the part
                  // that is wrong.
                  return ComposeDateTime(CheckDate(y, m, d), CheckTime(h, n, s, ms));
                });
  r.AddFunction("function DayOfWeek(DateTime: TDateTime): Integer;", [](double v) -> int32_t { return DayOfWeek(v); });
  r.AddFunction("function IsLeapYear(Year: Word): Boolean;", [](uint16_t y) { return IsLeapYear(y); });
  r.AddFunction("function DaysInAMonth(AYear, AMonth: Word): Word;", [](uint16_t y, uint16_t m) -> uint16_t {
    // A Word can hold 0 or 65535, so year and month are tested before DaysInAMonth is asked.
    if (y < 1 || y > 9999 || m < 1 || m > 12)
      throw EConvertError(std::to_string(y) + "-" + std::to_string(m) + " is not a valid month");
    return static_cast<uint16_t>(DaysInAMonth(y, m));
  });
  r.AddFunction("function StrToDate(S: string): TDateTime;", [](std::string s) {
    TDateTime d;
    if (!TryStrToDate(s, d)) throw EConvertError("\"" + s + "\" is not a valid date format");
    return d;
  });
  // perDay says how many of the unit make a day: IncHour by 36 adds 36 / 24 = 1.5 days, and
  // IncWeek by 2 divides by 1/7 and adds 14. It is captured by value because the registered lambda
  // outlives this call.
  auto addUnit = [&](const char* name, double perDay) {
    r.AddFunction(std::string("function ") + name + "(AValue: TDateTime; ANumberOf: Int64 = 1): TDateTime;",
                  [perDay](double v, int64_t n) { return v + static_cast<double>(n) / perDay; });
  };
  addUnit("IncDay", 1);
  addUnit("IncWeek", 1.0 / 7);
  addUnit("IncHour", 24);
  addUnit("IncMinute", 1440);
  addUnit("IncSecond", 86400);
  r.AddFunction("function IncMonth(DateTime: TDateTime; NumberOfMonths: Integer = 1): TDateTime;",
                [](double v, int32_t n) { return IncMonthImpl(v, n); });
  // Goes by months, so the day is cut here too: 29 February 2024 plus one year is 28 February
  // 2025.
  r.AddFunction("function IncYear(AValue: TDateTime; ANumberOfYears: Integer = 1): TDateTime;",
                [](double v, int32_t n) { return IncMonthImpl(v, n * 12); });
  // Counts whole days in either order of the arguments. Half a millisecond is added first, so that
  // a difference rounded to just under 3 days still counts as 3, while 1.9 days gives 1.
  r.AddFunction("function DaysBetween(ANow, AThen: TDateTime): Integer;",
                [](double a, double b) -> int32_t { return static_cast<int32_t>(std::trunc(std::fabs(a - b) + 0.5 / 86400000)); });
  // Works like DaysBetween but in seconds, where the added half millisecond is 0.0005.
  r.AddFunction("function SecondsBetween(ANow, AThen: TDateTime): Int64;",
                [](double a, double b) -> int64_t { return static_cast<int64_t>(std::trunc(std::fabs(a - b) * 86400 + 0.0005)); });
  auto part = [&](const char* name, int which) {
    r.AddFunction(std::string("function ") + name + "(AValue: TDateTime): Word;", [which](double v) -> uint16_t {
      int p[7];
      // The parts are stored from year to millisecond, and which picks one of them: 0 is the year
      // and 5 the second.
      DecodeDateTime(v, p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
      return static_cast<uint16_t>(p[which]);
    });
  };
  part("YearOf", 0);
  part("MonthOf", 1);
  part("DayOf", 2);
  part("HourOf", 3);
  part("MinuteOf", 4);
  part("SecondOf", 5);
  // This routine and the next two pass fixed formats to FormatDateTime, so the layout of their
  // text is decided there.
  r.AddFunction("function DateToStr(Date: TDateTime): string;", [](double v) { return FormatDateTime("ddddd", v); });
  r.AddFunction("function TimeToStr(Time: TDateTime): string;", [](double v) { return FormatDateTime("tt", v); });
  r.AddFunction("function DateTimeToStr(DateTime: TDateTime): string;", [](double v) { return FormatDateTime("c", v); });
  r.AddFunction("function FormatDateTime(Format: string; DateTime: TDateTime): string;",
                [](std::string f, double v) { return FormatDateTime(f, v); });
  // 25569 is the day number of 1 January 1970. The value 25570.5 gives 1.5 * 86400 = 129600
  // seconds. Rounding to the nearest second absorbs the small error of the day fraction, and no
  // time zone is applied.
  r.AddFunction("function DateTimeToUnix(AValue: TDateTime): Int64;",
                [](double v) -> int64_t { return static_cast<int64_t>(std::llround((v - 25569.0) * 86400.0)); });
  r.AddFunction("function UnixToDateTime(AValue: Int64): TDateTime;", [](int64_t u) { return static_cast<double>(u) / 86400.0 + 25569.0; });
  r.AddFunction("function Null: Variant;", []() { return Variant(); });
  r.AddFunction("function VarIsNull(V: Variant): Boolean;", [](Variant v) { return v.IsNull(); });
  r.AddFunction("function VarToStr(V: Variant): string;", [](Variant v) { return v.AsString(); });
}

}  // namespace

// Declared between the two unnamed namespaces on purpose: inside one it would name a different
// function, local to this source file.
void AddStandardClasses(TBindingRegistry& r);

namespace {
// Set on the thread that builds the standard layer, whose own declarations must not look it up.
thread_local bool tBuildingStandard = false;
}

// Without the null, a lookup during the build would enter StandardRegistry again while its static
// is still being initialised on the same thread, which C++ leaves undefined. Other threads have
// their own flag, still false, and wait there until the build ends.
const TBindingRegistry* StandardLayerForLookup() { return tBuildingStandard ? nullptr : StandardRegistry().get(); }

const std::shared_ptr<const TBindingRegistry>& StandardRegistry() {
  // A local static is initialised once even when several threads arrive together, so they all
  // share one registry.
  static const std::shared_ptr<const TBindingRegistry> registry = [] {
    tBuildingStandard = true;
    auto r = std::make_shared<TBindingRegistry>();
    AddMath(*r);
    AddText(*r);
    AddDates(*r);
    AddStandardClasses(*r);
    // Freezing comes last, after everything has been added.
    r->Freeze();
    tBuildingStandard = false;
    return std::shared_ptr<const TBindingRegistry>(r);
  }();
  return registry;
}

}  // namespace tarvok::scriptlang
