// The text forms of scalar values: one table over the edge cases, then round trips and errors.
#include "classes/text_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"

namespace tarvok {
namespace {

// The locale-dependent letters are checked in the C locale, whatever the machine is set to.
const bool kCLocale = (setenv("LC_ALL", "C", 1), true);

// Ten significant digits are enough for every number in the table, including the ten digits of
// -2147483648, and they hide the rounding noise of binary fractions. Integer results are converted
// to double on the way in, so this is no way to compare large 64-bit values exactly.
std::string Num(double v) { return Format("%.10g", v); }
// Levels are single-precision floats.
std::string Lvl(float v) { return Format("%.6g", static_cast<double>(v)); }
// Kept apart from BoolToTrueFalse, which is itself under test in the table.
std::string Bool(bool v) { return v ? "true" : "false"; }
// Parts that are left out are zero, so a call with three arguments gives midnight of that day.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return ComposeDateTime(EncodeDate(y, m, d), EncodeTime(h, n, s, ms));
}

// One row of the table. The call is wrapped in a function, so it runs inside the loop and not
// while the table is built, and every result is turned into text so that one type serves all
// conversions. An exception from a row would end the whole test, which is why input that raises is
// checked in BadInputRaisesConversionErrors instead.
struct TCase {
  const char* what;
  std::function<std::string()> run;
  std::string want;
};

// Many rows pass a default that the conversion cannot produce from that input, such as -1, 7 or 9.
// Seeing it in the result proves that the input was refused. Where there is no such parameter, as
// in StrToInt64Safe and StrToDuration, refused input gives 0. Hexadecimal input may fill all bits:
// $FFFFFFFF is -1 as a 32-bit number, while the decimal 2147483648 is out of range and gives the
// default.
TEST(TextFunctions, EdgeCases) {
  // In the time patterns, the ! marks where the cutting of leading zeros stops: 205 seconds give
  // 0:03:25 with hh:nn:ss but 3:25 with hh:n!n:ss, and 5 seconds still give 0:05. A sign stays in
  // front of what is left, so -12 gives -0:12. Fractions are cut, not rounded: 83.456 gives
  // 01:23.4 with one digit and 01:23.45 with two.
  const TCase cases[] = {
      // Booleans: exact and case-sensitive.
      {"on/off true", [] { return OnOffToStr(true); }, "on"},
      {"true/false false", [] { return BoolToTrueFalse(false); }, "false"},
      {"ON is not on", [] { return Bool(StrToOnOffDef("ON", false)); }, "false"},
      {"off beats default", [] { return Bool(StrToOnOffDef("off", true)); }, "false"},
      {"false is no keyword", [] { return Bool(StrToOnOffDef("false", true)); }, "true"},
      {"1 is on", [] { return Bool(StrToOnOffDef("1", false)); }, "true"},
      {"byte 2", [] { return Bool(ByteToBool(2)); }, "true"},

      // Integers.
      {"int64 hex", [] { return Num(StrToInt64Safe("$FF")); }, "255"},
      {"int64 negative", [] { return Num(StrToInt64Safe("-12")); }, "-12"},
      {"int64 junk", [] { return Num(StrToInt64Safe("12a")); }, "0"},
      {"int64 overflow", [] { return Num(StrToInt64Safe("9223372036854775808")); }, "0"},
      {"int64 all bits", [] { return Num(StrToInt64Safe("$FFFFFFFFFFFFFFFF")); }, "-1"},
      {"int32 overflow", [] { return Num(StrToIntSafe("2147483648", 7)); }, "7"},
      {"int32 min", [] { return Num(StrToIntSafe("-2147483648", 7)); }, "-2147483648"},
      {"int32 all bits", [] { return Num(StrToIntSafe("$FFFFFFFF", 0)); }, "-1"},
      {"int32 empty", [] { return Num(StrToIntSafe("", 5)); }, "5"},
      {"int32 lone $", [] { return Num(StrToIntSafe("$", 5)); }, "5"},

      // Floats: both separators, never the locale.
      {"float comma", [] { return Num(StrToFloatDefAnySeparator("1,5", 0)); }, "1.5"},
      {"float point", [] { return Num(StrToFloatDefAnySeparator("1.5", 0)); }, "1.5"},
      {"float blanks exponent", [] { return Num(StrToFloatDefAnySeparator(" -2.5e1 ", 0)); }, "-25"},
      {"float no fraction digits", [] { return Num(StrToFloatDefAnySeparator("1.", 0)); }, "1"},
      {"float no integer digits", [] { return Num(StrToFloatDefAnySeparator(",5", 0)); }, "0.5"},
      {"float two points", [] { return Num(StrToFloatDefAnySeparator("1.2.3", 9)); }, "9"},
      {"float empty", [] { return Num(StrToFloatDefAnySeparator("", 9)); }, "9"},
      {"float sign only", [] { return Num(StrToFloatDefAnySeparator("-", 9)); }, "9"},
      {"float bare exponent", [] { return Num(StrToFloatDefAnySeparator("1e", 9)); }, "9"},
      {"dot3", [] { return FloatToStrDot3(1.5); }, "1.500"},
      {"dot3 large", [] { return FloatToStrDot3(1e6); }, "1000000.000"},
      {"general half", [] { return FloatToStrGeneral(0.5); }, "0.5"},
      {"general single 0.1", [] { return SingleToStrGeneral(0.1f); }, "0.100000001490116"},
      {"general hundred", [] { return FloatToStrGeneral(100); }, "100"},
      {"general negative", [] { return FloatToStrGeneral(-2.25); }, "-2.25"},
      {"general zero", [] { return FloatToStrGeneral(0); }, "0"},
      {"general smallest fixed", [] { return FloatToStrGeneral(1e-5); }, "0.00001"},
      {"general small", [] { return FloatToStrGeneral(1.5e-7); }, "1.5E-7"},
      {"general 15 digits", [] { return FloatToStrGeneral(123456789012345.0); }, "123456789012345"},
      {"general large", [] { return FloatToStrGeneral(1e15); }, "1E15"},
      {"general rounds up", [] { return FloatToStrGeneral(9.99999999999999999); }, "10"},
      {"zero pad", [] { return IntToStrZeroPad(3, 7); }, "007"},
      {"zero pad wider", [] { return IntToStrZeroPad(2, 123); }, "123"},
      {"zero pad negative", [] { return IntToStrZeroPad(3, -5); }, "-05"},

      // Time values.
      {"tv h:mm:ss.zzz", [] { return Num(StrToTimeValue(false, "1:02:03.004", -1)); }, "3723.004"},
      {"tv mm:ss", [] { return Num(StrToTimeValue(false, "02:03", -1)); }, "123"},
      {"tv one-digit seconds", [] { return Num(StrToTimeValue(false, "2:3", -1)); }, "-1"},
      {"tv two-digit millis", [] { return Num(StrToTimeValue(false, "2:03.04", -1)); }, "-1"},
      {"tv minutes beyond 59", [] { return Num(StrToTimeValue(false, "1:75", -1)); }, "135"},
      {"tv huge hours count 0", [] { return Num(StrToTimeValue(false, "99999999999:01:00", -1)); }, "60"},
      {"tv four fields", [] { return Num(StrToTimeValue(false, "1:02:03:04", -1)); }, "-1"},
      {"tv seconds", [] { return Num(StrToTimeValue(false, "7", -1)); }, "7"},
      {"tv 10000 is seconds", [] { return Num(StrToTimeValue(false, "10000", -1)); }, "10000"},
      {"tv 10001 is 100ns", [] { return Num(StrToTimeValue(false, "10001", -1)); }, "0.0010001"},
      {"tv compat digits", [] { return Num(StrToTimeValue(true, "7", -1)); }, "7e-07"},
      {"tv comma", [] { return Num(StrToTimeValue(false, "1,5", -1)); }, "1.5"},
      {"tv negative", [] { return Num(StrToTimeValue(false, "-2", -1)); }, "-2"},
      {"tv empty", [] { return Num(StrToTimeValue(false, "", -1)); }, "-1"},
      {"tv junk", [] { return Num(StrToTimeValue(false, "1:02x", -1)); }, "-1"},
      {"tv write", [] { return TimeValueToStr(false, 2.5); }, "2.500"},
      {"tv write compat", [] { return TimeValueToStr(true, 2.5); }, "25000000"},
      {"tv write compat negative", [] { return TimeValueToStr(true, -0.00000015); }, "-1"},
      {"tv read compat negative", [] { return Num(StrToTimeValue(true, "-25000000", 0)); }, "-2.5"},
      {"tv negative digits are seconds", [] { return Num(StrToTimeValue(false, "-20000", 0)); }, "-20000"},

      // Durations typed by users.
      {"dur seconds", [] { return Num(StrToDuration("90")); }, "90"},
      {"dur m:s", [] { return Num(StrToDuration("1:30")); }, "90"},
      {"dur h:m:s.f", [] { return Num(StrToDuration("0:01:30.5")); }, "90.5"},
      {"dur trailing colon", [] { return Num(StrToDuration("1:30:")); }, "0"},
      {"dur four fields", [] { return Num(StrToDuration("1:2:3:4")); }, "0"},
      {"dur point without digits", [] { return Num(StrToDuration("90.")); }, "0"},
      {"dur long fraction", [] { return Num(StrToDuration("1.1239")); }, "1.123"},
      {"fraction 5", [] { return Num(ParseFractionDigits("5")); }, "0.5"},
      {"fraction 05", [] { return Num(ParseFractionDigits("05")); }, "0.05"},
      {"fraction empty", [] { return Num(ParseFractionDigits("")); }, "0"},

      // Time values through patterns.
      {"ftv day dropped", [] { return FormatTimeValue("hh:nn:ss", false, 90061); }, "01:01:01"},
      {"ftv cut zeros", [] { return FormatTimeValue("hh:nn:ss", true, 205); }, "0:03:25"},
      {"ftv keep 4", [] { return FormatTimeValue("hh:n!n:ss", true, 205); }, "3:25"},
      {"ftv keep 4 short", [] { return FormatTimeValue("hh:n!n:ss", true, 5); }, "0:05"},
      {"ftv keep 4 hours", [] { return FormatTimeValue("hh:n!n:ss", true, 3725); }, "1:02:05"},
      {"ftv sign kept", [] { return FormatTimeValue("-hh:n!n:ss", true, 12); }, "-0:12"},
      {"ftv sign kept hours", [] { return FormatTimeValue("-hh:n!n:ss", true, 3725); }, "-1:02:05"},
      {"ftv negative", [] { return FormatTimeValue("hh:n!n:ss", true, -12); }, "-0:12"},
      {"ftv negative hours", [] { return FormatTimeValue("hh:n!n:ss", true, -3725); }, "-1:02:05"},
      {"ftv negative plain", [] { return FormatTimeValue("hh:nn:ss", false, -3725); }, "-01:02:05"},
      {"ftv tenths", [] { return FormatTimeValue("nn:s!s.u", false, 83.456); }, "01:23.4"},
      {"ftv hundredths", [] { return FormatTimeValue("nn:ss.v", false, 83.456); }, "01:23.45"},
      {"fdtex u in quotes", [] { return FormatDateTimeEx("'u'", EncodeTime(0, 0, 0, 700)); }, "7"},

      // ISO texts.
      {"iso zero empty", [] { return DateTimeToISO(0, true); }, ""},
      {"iso zero", [] { return DateTimeToISO(0); }, "1899-12-30T00:00:00"},
      {"iso seconds truncated", [] { return DateTimeToISO(At(2024, 2, 29, 23, 59, 59, 999)); }, "2024-02-29T23:59:59"},
      {"iso Feb 30", [] { return Num(ISOToDateTime("2023-02-30T10:00:00", -1)); }, "-1"},
      {"iso Feb 29 non-leap", [] { return Num(ISOToDate("2023-02-29", -1)); }, "-1"},
      {"iso 1900 not leap", [] { return Num(ISOToDate("1900-02-29", -1)); }, "-1"},
      {"iso hour 24", [] { return Num(ISOToDateTime("2024-02-29T24:00:00", -1)); }, "-1"},
      {"iso blank for T", [] { return Num(ISOToDateTime("2024-02-29 10:00:00", -1)); }, "-1"},
      {"iso month 13", [] { return Num(ISOToDate("2024-13-01", -1)); }, "-1"},
      {"iso minute 60", [] { return Num(ISOToTime("23:60:00", -1)); }, "-1"},
      {"iso short", [] { return Num(ISOToTime("7:08:09", -1)); }, "-1"},
      {"iso date-time", [] { return DateTimeToISO(ISOToDateTime("2000-02-29T10:20:30", -1)); }, "2000-02-29T10:20:30"},
      {"iso before 1899", [] { return DateTimeToISO(ISOToDateTime("1850-06-15T06:00:00", -1)); },
       "1850-06-15T06:00:00"},
      {"iso date", [] { return DateToISO(ISOToDate("0001-01-01", -1)); }, "0001-01-01"},
      {"iso date-time year 1", [] { return DateTimeToISO(ISOToDateTime("0001-01-01T00:00:09", -1)); },
       "0001-01-01T00:00:09"},
      {"iso date-time year 9999", [] { return DateTimeToISO(At(9999, 12, 31, 23, 59, 59, 0)); }, "9999-12-31T23:59:59"},
      {"iso time", [] { return TimeToISO(ISOToTime("07:08:09", -1)); }, "07:08:09"},
      {"iso time zero empty", [] { return TimeToISO(0, true); }, ""},
      {"iso week 53", [] { return Num(ISOWeek(EncodeDate(2021, 1, 3))); }, "53"},
      {"iso week 1", [] { return Num(ISOWeek(EncodeDate(2024, 12, 30))); }, "1"},
      {"start of hour", [] { return DateTimeToISO(StartOfHour(At(2024, 5, 1, 13, 59, 59, 999))); },
       "2024-05-01T13:00:00"},
      {"attr date", [] { return FormatAttributeValue(akDate, "2024-02-29"); }, "2024-02-29"},
      {"attr impossible date", [] { return FormatAttributeValue(akDate, "2024-02-30"); }, "2024-02-30"},
      {"attr date-time", [] { return FormatAttributeValue(akDateTime, "2024-02-29T10:05:00"); },
       "2024-02-29 10:05:00"},
      {"attr bad date-time", [] { return FormatAttributeValue(akDateTime, "soon"); }, "soon"},
      {"attr other kind", [] { return FormatAttributeValue(akSingleLine, "2024-02-29"); }, "2024-02-29"},

      // Passwords.
      {"pw ascii", [] { return EncodePasswordValue("secret"); }, "base64:c2VjcmV0"},
      {"pw Windows-1252", [] { return EncodePasswordValue("pässwörd"); }, "base64:cORzc3f2cmQ="},
      {"pw euro", [] { return EncodePasswordValue("€"); }, "base64:gA=="},
      {"pw read Windows-1252", [] { return DecodePasswordValue("base64:cORzc3f2cmQ="); }, "pässwörd"},
      {"pw read UTF-8", [] { return DecodePasswordValue("base64:cMOkc3N3w7ZyZA=="); }, "pässwörd"},
      {"pw ambiguous stored as UTF-8", [] { return EncodePasswordValue("Ã©"); }, "base64:w4PCqQ=="},
      {"pw plain", [] { return DecodePasswordValue("plain:text"); }, "plain:text"},
      {"pw prefix case", [] { return DecodePasswordValue("Base64:c2VjcmV0"); }, "Base64:c2VjcmV0"},
      {"pw empty", [] { return DecodePasswordValue("base64:"); }, ""},
      {"pw line break", [] { return DecodePasswordValue("base64:c2Vj\r\ncmV0"); }, "secret"},

      // Bytes, hexadecimal, digests.
      {"hex of text", [] { return StringToHex("A€"); }, "41 80"},
      {"hex of bytes", [] { return BytesToHex({0x0A, 0xFF, 0x10}); }, "0A FF 10"},
      {"hex of nothing", [] { return BytesToHex({}); }, ""},
      {"object id", [] { return ObjectIDToHex(0x1234ABCDULL); }, "000000001234ABCD"},
      {"md5 empty", [] { return MD5Hex(""); }, "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5 utf-8", [] { return MD5Hex("é"); }, "66ddcd97cfdeabb2f6fb8a999b4bc76f"},
      {"raw bytes", [] { return BytesToRaw(RawToBytes(std::string("a\0b", 3))); }, std::string("a\0b", 3)},

      // URL encoding.
      {"url blank and ampersand", [] { return URLEncode("A & B"); }, "A%20%26%20B"},
      {"url e acute", [] { return URLEncode("é"); }, "%C3%A9"},
      {"url euro", [] { return URLEncode("€"); }, "%E2%82%AC"},
      {"url specials", [] { return URLEncode("a/b#c%d*e+f<g>h[i]"); }, "a%2Fb%23c%25d%2Ae%2Bf%3Cg%3Eh%5Bi%5D"},
      {"url kept, DEL encoded", [] { return URLEncode("a?b=c~'\x7F"); }, "a?b=c~'%7F"},
      {"url control", [] { return URLEncode("\t"); }, "%09"},
      {"form blank and ampersand", [] { return URLEncodeUTF8("A & B"); }, "A+%26+B"},
      {"form e acute", [] { return URLEncodeUTF8("é"); }, "%C3%A9"},
      {"form unreserved", [] { return URLEncodeUTF8("a-b_c.d~e!f'(g)*"); }, "a-b_c.d~e!f'(g)*"},
      {"form reserved", [] { return URLEncodeUTF8("?=/"); }, "%3F%3D%2F"},

      // Colours.
      {"colour red", [] { return ColorToHTML(0x0000FF); }, "#FF0000"},
      {"colour bytes order", [] { return ColorToHTML(0x00332211); }, "#112233"},
      {"colour none", [] { return ColorToHTML(clNone); }, ""},
      {"colour button face", [] { return ColorToHTML(static_cast<TColor>(0x8000000F)); }, "#F0F0F0"},
      {"html red", [] { return Num(HTMLToColor("#FF0000", 0)); }, "255"},
      {"html lower case", [] { return Num(HTMLToColor("#00ff00", 0)); }, "65280"},
      {"html no hex", [] { return Num(HTMLToColor("#GGHHII", 7)); }, "7"},
      {"html short", [] { return Num(HTMLToColor("#FF00", 7)); }, "7"},
      {"html empty", [] { return Num(HTMLToColor("", 7)); }, "7"},
      {"html integer", [] { return Num(HTMLToColor("123", 7)); }, "123"},
      {"html hex integer", [] { return Num(HTMLToColor("$FF0000", 7)); }, "16711680"},
      {"html name", [] { return Num(HTMLToColor("red", 7)); }, "7"},

      // Levels and the fader scale.
      {"gain 0", [] { return Lvl(GainToDB(0)); }, "-999"},
      {"gain negative", [] { return Lvl(GainToDB(-1)); }, "-999"},
      {"gain 10", [] { return Lvl(GainToDB(10)); }, "20"},
      {"db -999", [] { return Lvl(DBToGain(-999)); }, "0"},
      {"db -1000", [] { return Lvl(DBToGain(-1000)); }, "0"},
      {"db 20", [] { return Lvl(DBToGain(20)); }, "10"},
      {"scale -20", [] { return Lvl(DBToScale(-20)); }, "0.5"},
      {"scale -60", [] { return Lvl(DBToScale(-60)); }, "0.03"},
      {"scale -40", [] { return Lvl(DBToScale(-40)); }, "0.15"},
      {"scale -30", [] { return Lvl(DBToScale(-30)); }, "0.3"},
      {"scale -250", [] { return Lvl(DBToScale(-250)); }, "0"},
      {"scale -999", [] { return Lvl(DBToScale(-999)); }, "0"},
      {"scale above 0", [] { return Lvl(DBToScale(10)); }, "1.25"},
      {"scale top 10", [] { return Lvl(DBToScale(0, 10)); }, "0.8"},
      {"db of 0.5", [] { return Lvl(ScaleToDB(0.5)); }, "-20"},
      {"db of 0", [] { return Lvl(ScaleToDB(0)); }, "-200"},
      {"db of top 10", [] { return Lvl(ScaleToDB(1.0, 10)); }, "10"},

      // Regular expressions.
      {"split empty piece", [] { return RegExSplit(",", "a,,b")->GetCommaText(); }, "a,,b"},
      {"split no match", [] { return RegExSplit(",", "abc")->GetCommaText(); }, "abc"},
  };
  // EXPECT lets the loop go on after a failure, so one run reports every wrong row, each with its
  // label. A new row needs a label that can be told from the others.
  for (const TCase& c : cases) EXPECT_EQ(c.run(), c.want) << c.what;
}

// Covers the two written forms. With false, a value is seconds with three decimals, so 2.5 becomes
// 2.500. With true, it is a whole number of 100-nanosecond units, so 2.5 becomes 25000000.
TEST(TextFunctions, TimeValuesReadBackWhatIsWritten) {
  // Reading with false takes bare digits above 10000 as 100-nanosecond units: 10001 means
  // 0.0010001 seconds. The written form has a decimal point, which keeps 1234567.891 and 86399.5
  // clear of that rule. The default of -1 is not close to any value here, so a text that cannot be
  // read fails the comparison.
  for (double v : {0.0, 0.001, 2.5, 59.999, 3723.004, 86399.5, 1234567.891, -2.25}) {
    // Three decimals are off by at most half of the last digit, which is 0.0005.
    EXPECT_NEAR(StrToTimeValue(false, TimeValueToStr(false, v), -1), v, 0.0005) << v;
    // One unit is 1e-7 seconds, and writing drops the part below it: -0.00000015 is one and a half
    // units and is written as -1. The error can thus come near a whole unit, and the tolerance of
    // one and a half leaves room for floating-point noise.
    EXPECT_NEAR(StrToTimeValue(true, TimeValueToStr(true, v), -1), v, 1.5e-7) << v;
  }
}

TEST(TextFunctions, PasswordsRoundTrip) {
  // The stored form is base64 over Windows-1252 bytes where that can be read back unambiguously.
  // The fifth password would be the bytes C3 A9 in Windows-1252, which are also valid UTF-8 for
  // another letter, so it is stored as UTF-8. The Japanese text has no Windows-1252 form at all.
  // The last password contains the prefix itself, which must not be stripped from the middle of a
  // text.
  for (const char* pw : {"", "secret", "pässwörd", "€uro", "Ã©", "日本語", "a\"b'c base64:"}) {
    const std::string stored = EncodePasswordValue(pw);
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix without scanning the text.
    EXPECT_EQ(stored.rfind("base64:", 0), 0u) << pw;
    EXPECT_EQ(DecodePasswordValue(stored), pw);
  }
}

// The scale runs in straight pieces: -60 dB is 0.03, -40 is 0.15, -30 is 0.3 and -20 is 0.5. From
// there it rises by 0.025 per dB, to 1 at 0 dB and 1.25 at 10 dB. A different top divides by the
// scale value of that top, so with 10 as the top, 0 dB becomes 1 / 1.25 = 0.8. ScaleToDB has to
// undo both the pieces and the division.
TEST(TextFunctions, FaderScaleIsInvertible) {
  // The loop starts just above -200 because that is what ScaleToDB returns for 0, and levels
  // further down, such as -250, also map to 0 and cannot be recovered. Steps of 0.5 are exact in
  // binary, so every top is reached and tested as well.
  for (float top : {0.0f, 6.0f, 10.0f})
    for (float db = -199.5f; db <= top + 0.01f; db += 0.5f)
      EXPECT_NEAR(ScaleToDB(DBToScale(db, top), top), db, 1e-3) << db << " top " << top;
}

// The text has one character per hour, 7 days of 24, which makes 168. A cell stands at day * 24 +
// hour: day 1, hour 2 is at 1 * 24 + 2 = 26, and day 6, hour 23 is at 6 * 24 + 23 = 167, the last
// position.
TEST(TextFunctions, WeekHours) {
  // The braces set every cell to false, which the two searches for a 1 below rely on.
  TWeekHours grid{};
  grid[1][2] = true;
  grid[6][23] = true;
  const std::string text = WeekHoursToStr(grid);
  ASSERT_EQ(text.size(), 168u);
  // The first 1 is at 26 and the last at 167, so no cell before or after these two was written as
  // set.
  EXPECT_EQ(text.find('1'), 26u);
  EXPECT_EQ(text.rfind('1'), 167u);
  TWeekHours back{};
  // The default is true while most cells are false. The grids can only be equal if each 0 in the
  // text clears its cell and does not fall back to the default.
  StrToWeekHours(text, true, back);
  EXPECT_EQ(back, grid);
  // Cells beyond a short text keep the default.
  StrToWeekHours("01", true, back);
  // The 0 in the text wins over the default of true. The text reaches only hours 0 and 1 of day 0.
  EXPECT_FALSE(back[0][0]);
  EXPECT_TRUE(back[0][1]);
  EXPECT_TRUE(back[6][23]);
}

TEST(TextFunctions, RegExMatchGroups) {
  // The old entry shows that a match replaces the content of the list and does not add to it.
  TRef<IStrings> list = NewStrings({"stale"});
  ASSERT_TRUE(RegExMatch("(a)(x)?(b)?", "zab", true, list));
  // Entry 0 is the whole match, which may start anywhere in the text, here at the second
  // character. The group (x)? took no part but still fills its place with an empty text, because
  // the later group (b) did match. Entry numbers therefore stay equal to group numbers.
  EXPECT_EQ(StringsToVector(list), (std::vector<std::string>{"ab", "a", "", "b"}));
  ASSERT_TRUE(RegExMatch("(a)(x)?", "a", true, list));
  EXPECT_EQ(StringsToVector(list), (std::vector<std::string>{"a", "a"}));  // up to the highest group that took part
  // With false, the quantifier takes as little as it can, so the group is a. Taking as much as
  // possible would give a><b.
  ASSERT_TRUE(RegExMatch("<(.+)>", "<a><b>", false, list));
  EXPECT_EQ(list->GetItem(1), "a");
  EXPECT_FALSE(RegExMatch("q", "abc", true, list));
  // A failed match empties the list, but the reference stays usable, so a caller may ask for the
  // count without a null check.
  ASSERT_TRUE(list);
  EXPECT_EQ(list->GetCount(), 0);
  // The dot also matches a line break here, which many regular expression engines do not do by
  // default.
  EXPECT_TRUE(RegExMatches("^a.c$", "a\nc"));
  // A malformed pattern raises and is not reported as no match, both in matching and in splitting.
  EXPECT_THROW(RegExMatches("(", "x"), ERegExpr);
  EXPECT_THROW(RegExSplit("[", "x"), ERegExpr);
}

TEST(TextFunctions, NewGUIDsAreRandomVersion4) {
  std::set<std::string> seen;
  // The set drops duplicates, so its final size of 50 proves that no two of the texts were equal.
  for (int i = 0; i < 50; ++i) {
    const std::string text = CreateGUIDString();
    TTarvokRegExpr re;
    // The 4 at the start of the third group is the version, and 8, 9, A or B at the start of the
    // fourth is the variant of standard random GUIDs. The pattern also fixes the braces and the
    // capital letters of the text form.
    ASSERT_TRUE(re.Matches("^\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}$", text)) << text;
    // Parsing and printing must undo each other exactly, including letter case and braces.
    EXPECT_EQ(TGUID::Parse(text.c_str()).ToString(), text);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 50u);
  // GUIDs are compared by value, so the letter case of the parsed text makes no difference.
  EXPECT_TRUE(SameGUID(TGUID::Parse("{3306EE71-7768-4EC9-832D-54DDCA62D173}"),
                       TGUID::Parse("{3306ee71-7768-4ec9-832d-54ddca62d173}")));
  EXPECT_FALSE(SameGUID(TGUID::Parse("{3306EE71-7768-4EC9-832D-54DDCA62D173}"), TGUID{}));
}

// A forked child must not hand out the identifiers its parent goes on to make.
TEST(TextFunctions, AForkedChildMakesOtherGUIDsThanItsParent) {
  // Making one identifier before the fork sets up whatever state the generator keeps, so that the
  // child starts with a copy of it. Without this call each process could start its generator on
  // its own, and the test would not reach the case it is about.
  CreateGUIDString();
  int pipeEnds[2];
  // The pipe has to exist before the fork, so that both processes hold its two ends.
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child only makes one identifier, writes it and leaves. It uses no test assertions, since a
  // failure recorded in the child would not reach the parent's results.
  if (child == 0) {
    const std::string text = CreateGUIDString();
    const ssize_t written = write(pipeEnds[1], text.data(), text.size());
    // _exit ends the child at once, without exit handlers or a second flush of output buffers
    // copied from the parent. If the child returned instead, it would go on to run the remaining
    // tests a second time.
    _exit(written == ssize_t(text.size()) ? 0 : 1);
  }
  // The parent must close its own writing end. Otherwise the read below would wait forever if the
  // child died without writing, because the pipe would still have an open writer.
  close(pipeEnds[1]);
  std::set<std::string> parent;
  // The child's identifier could repeat any of those that the parent makes next, not only the
  // first, so a whole series is collected.
  for (int i = 0; i < 40; ++i) parent.insert(CreateGUIDString());
  char buffer[64] = {};
  // One read is enough, because the 38 characters of a GUID are far below the size up to which a
  // pipe write is atomic. Reading one byte less than the buffer holds keeps its last byte zero, so
  // it can be printed as a C string.
  const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer - 1);
  close(pipeEnds[0]);
  int status = 0;
  // Collects the ended child so that it does not remain as a zombie process.
  waitpid(child, &status, 0);
  // The read returns -1 on an error, which would turn into a huge length in the size_t cast below.
  // The assertion stops the test first.
  ASSERT_GT(got, 0);
  EXPECT_EQ(parent.count(std::string(buffer, size_t(got))), 0u) << buffer;
}

TEST(TextFunctions, BadInputRaisesConversionErrors) {
  // This variant takes no default, so it raises on the input for which StrToFloatDefAnySeparator
  // returns one. A number too large for a double, such as 1e999, raises as well and does not
  // become infinity.
  EXPECT_THROW(StrToFloatAnySeparator("abc"), EConvertError);
  EXPECT_THROW(StrToFloatAnySeparator(""), EConvertError);
  EXPECT_THROW(StrToFloatAnySeparator("1e999"), EConvertError);
  EXPECT_DOUBLE_EQ(StrToFloatAnySeparator("2,25"), 2.25);
  // A number beyond 32 bits, and sums and products beyond it.
  EXPECT_THROW(StrToDuration("99999999999"), EConvertError);
  // Each field fits into 32 bits, but 1000000 hours are 3600000000 seconds, above the limit of
  // 2147483647. That raises EIntOverflow, while a field that does not fit by itself raises
  // EConvertError.
  EXPECT_THROW(StrToDuration("1000000:00:00"), EIntOverflow);
  // The first field counts as minutes here, so the largest 32-bit number is multiplied by 60.
  // Alone, as on the next line, it counts as seconds and is accepted.
  EXPECT_THROW(StrToDuration("2147483647:1"), EIntOverflow);
  EXPECT_DOUBLE_EQ(StrToDuration("2147483647"), 2147483647.0);
  // A minutes field that is too large raises even though a default is given. An hours field of the
  // same size counts as 0, as the table shows with 99999999999:01:00 giving 60.
  EXPECT_THROW(StrToTimeValue(false, "99999999999:00", 0), EConvertError);
  // 700000 hours make 2520000000 seconds, so the product itself leaves the 32-bit range.
  EXPECT_THROW(StrToTimeValue(false, "700000:00:00", 0), EIntOverflow);
  // Here the product still fits, as 35791394 minutes are 2147483640 seconds. Adding the 3600
  // seconds of the one hour passes 2147483647, so the sum has to be checked too.
  EXPECT_THROW(StrToTimeValue(false, "1:35791394:00", 0), EIntOverflow);
}

}  // namespace
}  // namespace tarvok
