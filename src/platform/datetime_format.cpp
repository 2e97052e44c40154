// The date-time formatter, the locale's names and formats, and reading a short date.
#include "platform/datetime_format.h"

#include "platform/text_encoding.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>

namespace tarvok {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Case-insensitive prefix test of ASCII text.
bool StartsWithNoCase(std::string_view iText, size_t iPos, std::string_view iPrefix) {
  if (iText.size() - iPos < iPrefix.size()) return false;
  for (size_t i = 0; i < iPrefix.size(); ++i)
    if (Upper(iText[iPos + i]) != Upper(iPrefix[i])) return false;
  return true;
}

void AppendNumber(std::string& oOut, long long iValue, int iDigits) {
  std::string digits = std::to_string(iValue < 0 ? -iValue : iValue);
  if (iValue < 0) oOut += '-';
  if (static_cast<int>(digits.size()) < iDigits) oOut.append(static_cast<size_t>(iDigits) - digits.size(), '0');
  oOut += digits;
}

std::string LocaleText(locale_t iLocale, nl_item iItem) {
  const char* text = nl_langinfo_l(iItem, iLocale);
  // Locale data in a legacy single-byte code set is read like any legacy text.
  return BytesToUtf8(text ? text : "");
}

// Expands the composite strftime codes into their parts, so that the translation and the removal
// of seconds see only simple codes.
std::string ExpandStrftime(std::string_view iFormat, locale_t iLocale, int iDepth = 0) {
  std::string out;
  for (size_t i = 0; i < iFormat.size(); ++i) {
    if (iFormat[i] != '%' || i + 1 >= iFormat.size()) {
      out += iFormat[i];
      continue;
    }
    size_t j = i + 1;
    // Flags, widths and the E/O modifiers change nothing here.
    while (j < iFormat.size() && (std::strchr("_-0^#EO", iFormat[j]) != nullptr || IsDigit(iFormat[j]))) ++j;
    if (j >= iFormat.size()) break;
    const char code = iFormat[j];
    std::string sub;
    switch (code) {
      case 'T': sub = "%H:%M:%S"; break;
      case 'R': sub = "%H:%M"; break;
      case 'D': sub = "%m/%d/%y"; break;
      case 'F': sub = "%Y-%m-%d"; break;
      case 'r':
        sub = iLocale && iDepth < 2 ? ExpandStrftime(LocaleText(iLocale, T_FMT_AMPM), iLocale, iDepth + 1) : "";
        if (sub.empty()) sub = "%I:%M:%S %p";
        break;
      case 'x':
        sub = iLocale && iDepth < 2 ? ExpandStrftime(LocaleText(iLocale, D_FMT), iLocale, iDepth + 1) : "%m/%d/%y";
        break;
      case 'X':
        sub = iLocale && iDepth < 2 ? ExpandStrftime(LocaleText(iLocale, T_FMT), iLocale, iDepth + 1) : "%H:%M:%S";
        break;
      default: sub = std::string("%") + code; break;
    }
    out += sub;
    i = j;
  }
  return out;
}

// The short time: the long time without its seconds and the separator before them.
std::string DropSeconds(std::string_view iFormat) {
  std::string out(iFormat);
  const size_t pos = out.find("%S");
  if (pos == std::string::npos) return out;
  size_t start = pos;
  if (start > 0 && out[start - 1] != '%' && !(start >= 2 && out[start - 2] == '%')) --start;
  out.erase(start, pos + 2 - start);
  return out;
}

void AppendQuoted(std::string& oOut, std::string_view iLiteral) {
  if (iLiteral.empty()) return;
  const char quote = iLiteral.find('"') != std::string_view::npos ? '\'' : '"';
  oOut += quote;
  oOut += iLiteral;
  oOut += quote;
}

bool IsCLocale(const char* iName) {
  std::string name = iName ? iName : "";
  if (name.empty()) {
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
      const char* value = std::getenv(var);
      if (value && *value) {
        name = value;
        break;
      }
    }
  }
  return name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

class TFormatter {
 public:
  TFormatter(const TFormatSettings& iSettings, TDateTime iValue) : fSettings(iSettings), fValue(iValue) {
    DecodeDateTime(iValue, fYear, fMonth, fDay, fHour, fMin, fSec, fMSec);
  }

  std::string Run(std::string_view iPattern) {
    Append(iPattern.empty() ? std::string_view("c") : iPattern, 0);
    return std::move(fOut);
  }

 private:
  void Append(std::string_view p, int iLevel) {
    char lastToken = ' ';
    bool use12Hour = false;
    size_t i = 0;
    while (i < p.size()) {
      const char starter = p[i++];
      char token = Upper(starter);
      if (IsLetter(starter)) {
        if (token == 'M' && lastToken == 'H') token = 'N';
        lastToken = token;
      }
      int count = 1;
      auto getCount = [&] {
        while (i < p.size() && p[i] == starter) {
          ++i;
          ++count;
        }
      };
      switch (token) {
        case 'Y':
          getCount();
          if (count <= 2)
            AppendNumber(fOut, fYear % 100, 2);
          else
            AppendNumber(fOut, fYear, 4);
          break;
        case 'M':
          getCount();
          if (count <= 2)
            AppendNumber(fOut, fMonth, count);
          else if (count == 3)
            fOut += fSettings.ShortMonthNames[fMonth - 1];
          else
            fOut += fSettings.LongMonthNames[fMonth - 1];
          break;
        case 'D':
          getCount();
          switch (count) {
            case 1:
            case 2: AppendNumber(fOut, fDay, count); break;
            case 3: fOut += fSettings.ShortDayNames[DayOfWeek(fValue) - 1]; break;
            case 4: fOut += fSettings.LongDayNames[DayOfWeek(fValue) - 1]; break;
            case 5: Nested(fSettings.ShortDateFormat, iLevel); break;
            default: Nested(fSettings.LongDateFormat, iLevel); break;
          }
          break;
        case 'H': {
          getCount();
          // An am/pm token before the next hour letter turns this hour into a 12-hour one.
          bool inQuotes = false;
          for (size_t k = i; k < p.size(); ++k) {
            const char c = p[k];
            if ((c == 'a' || c == 'A') && !inQuotes) {
              if (StartsWithNoCase(p, k, "am/pm") || StartsWithNoCase(p, k, "a/p") || StartsWithNoCase(p, k, "ampm"))
                use12Hour = true;
              break;
            }
            if (c == 'h' || c == 'H') break;
            if (c == '\'' || c == '"') inQuotes = !inQuotes;
          }
          int hour = fHour;
          if (use12Hour) {
            if (hour == 0)
              hour = 12;
            else if (hour > 12)
              hour -= 12;
          }
          AppendNumber(fOut, hour, count > 2 ? 2 : count);
          break;
        }
        case 'N':
          getCount();
          AppendNumber(fOut, fMin, count > 2 ? 2 : count);
          break;
        case 'S':
          getCount();
          AppendNumber(fOut, fSec, count > 2 ? 2 : count);
          break;
        case 'Z':
          getCount();
          AppendNumber(fOut, fMSec, count > 3 ? 3 : count);
          break;
        case 'T':
          getCount();
          Nested(count == 1 ? fSettings.ShortTimeFormat : fSettings.LongTimeFormat, iLevel);
          break;
        case 'C':
          getCount();
          Nested(fSettings.ShortDateFormat, iLevel);
          if (fHour != 0 || fMin != 0 || fSec != 0 || fMSec != 0) {
            fOut += ' ';
            Nested(fSettings.LongTimeFormat, iLevel);
          }
          break;
        case 'A': {
          const size_t at = i - 1;
          if (StartsWithNoCase(p, at, "am/pm")) {
            fOut.append(p.substr(fHour >= 12 ? at + 3 : at, 2));
            i = at + 5;
            use12Hour = true;
          } else if (StartsWithNoCase(p, at, "a/p")) {
            fOut += p[fHour >= 12 ? at + 2 : at];
            i = at + 3;
            use12Hour = true;
          } else if (StartsWithNoCase(p, at, "ampm")) {
            fOut += fHour < 12 ? fSettings.TimeAMString : fSettings.TimePMString;
            i = at + 4;
            use12Hour = true;
          } else if (StartsWithNoCase(p, at, "aaaa")) {
            fOut += fSettings.LongDayNames[DayOfWeek(fValue) - 1];
            i = at + 4;
          } else if (StartsWithNoCase(p, at, "aaa")) {
            fOut += fSettings.ShortDayNames[DayOfWeek(fValue) - 1];
            i = at + 3;
          } else {
            fOut += starter;
          }
          break;
        }
        case 'E':
          getCount();
          AppendNumber(fOut, DayOfTheWeek(fValue), 1);
          break;
        case 'F':
          getCount();
          AppendNumber(fOut, DayOfTheYear(fValue), count > 3 ? 3 : count);
          break;
        case 'I': {
          getCount();
          int year = 0, week = 0, dow = 0;
          DecodeISOWeek(fValue, year, week, dow);
          if (count == 2)
            AppendNumber(fOut, year % 100, 2);
          else
            AppendNumber(fOut, year, 4);
          break;
        }
        case 'W': {
          getCount();
          int year = 0, week = 0, dow = 0;
          DecodeISOWeek(fValue, year, week, dow);
          AppendNumber(fOut, week, count > 2 ? 2 : count);
          break;
        }
        case '/':
          fOut += fSettings.DateSeparator;
          break;
        case '\'':
        case '"': {
          const size_t end = p.find(starter, i);
          if (end == std::string_view::npos) {
            fOut.append(p.substr(i));
            i = p.size();
          } else {
            fOut.append(p.substr(i, end - i));
            i = end + 1;
          }
          break;
        }
        default:
          fOut += starter;
          break;
      }
    }
  }

  // Formats stored in the settings may refer to each other once, never further.
  void Nested(const std::string& iPattern, int iLevel) {
    if (iLevel < 2) Append(iPattern, iLevel + 1);
  }

  const TFormatSettings& fSettings;
  TDateTime fValue;
  int fYear = 0, fMonth = 0, fDay = 0, fHour = 0, fMin = 0, fSec = 0, fMSec = 0;
  std::string fOut;
};

// Reads 1..iMax digits as a whole field.
bool ReadField(std::string_view iText, int iMaxDigits, int& oValue) {
  if (iText.empty() || static_cast<int>(iText.size()) > iMaxDigits) return false;
  int value = 0;
  for (char c : iText) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  oValue = value;
  return true;
}

}  // namespace

TFormatSettings TFormatSettings::FromLocale(const char* iLocaleName) {
  TFormatSettings s;
  locale_t loc = newlocale(LC_TIME_MASK, iLocaleName ? iLocaleName : "", static_cast<locale_t>(nullptr));
  const bool cLocale = loc == nullptr || IsCLocale(iLocaleName);
  if (loc == nullptr) loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  for (int d = 0; d < 7; ++d) {
    s.ShortDayNames[d] = LocaleText(loc, static_cast<nl_item>(ABDAY_1 + d));
    s.LongDayNames[d] = LocaleText(loc, static_cast<nl_item>(DAY_1 + d));
  }
  for (int m = 0; m < 12; ++m) {
    s.ShortMonthNames[m] = LocaleText(loc, static_cast<nl_item>(ABMON_1 + m));
    s.LongMonthNames[m] = LocaleText(loc, static_cast<nl_item>(MON_1 + m));
  }
  s.TimeAMString = LocaleText(loc, AM_STR);
  s.TimePMString = LocaleText(loc, PM_STR);

  const std::string dateFormat = ExpandStrftime(LocaleText(loc, D_FMT), loc);
  std::string timeFormat = ExpandStrftime(LocaleText(loc, T_FMT), loc);
  if (timeFormat.empty()) timeFormat = "%H:%M:%S";
  if (cLocale) {
    s.DateSeparator = '-';
    s.ShortDateFormat = "yyyy/mm/dd";
  } else {
    // The first literal character between the codes of the date format separates its fields.
    for (size_t i = 0; i < dateFormat.size(); ++i) {
      if (dateFormat[i] == '%') {
        ++i;
        continue;
      }
      if (dateFormat[i] != ' ' && !IsLetter(dateFormat[i])) {
        s.DateSeparator = dateFormat[i];
        break;
      }
    }
    s.ShortDateFormat = StrftimeToPattern(dateFormat, s);
    if (s.ShortDateFormat.empty()) s.ShortDateFormat = "yyyy/mm/dd";
  }
  s.LongDateFormat = "dddd, " + s.ShortDateFormat;
  s.LongTimeFormat = StrftimeToPattern(timeFormat, s);
  s.ShortTimeFormat = StrftimeToPattern(DropSeconds(timeFormat), s);
  freelocale(loc);
  return s;
}

const TFormatSettings& UserFormatSettings() {
  static const TFormatSettings settings = TFormatSettings::FromLocale("");
  return settings;
}

std::string FormatDateTime(std::string_view iPattern, TDateTime iValue) {
  return FormatDateTime(iPattern, iValue, UserFormatSettings());
}

std::string FormatDateTime(std::string_view iPattern, TDateTime iValue, const TFormatSettings& iSettings) {
  return TFormatter(iSettings, iValue).Run(iPattern);
}

std::string StrftimeToPattern(std::string_view iStrftime, const TFormatSettings& iSettings) {
  std::string out;
  std::string literal;
  auto flush = [&] {
    AppendQuoted(out, literal);
    literal.clear();
  };
  for (size_t i = 0; i < iStrftime.size(); ++i) {
    const char c = iStrftime[i];
    if (c != '%') {
      // Letters and quotes would be read as format letters; "/" only stands for itself when it is
      // the date separator.
      if (IsLetter(c) || c == '\'' || c == '"' || (c == '/' && iSettings.DateSeparator != '/')) {
        literal += c;
      } else {
        flush();
        out += c;
      }
      continue;
    }
    size_t j = i + 1;
    while (j < iStrftime.size() && (std::strchr("_-0^#EO", iStrftime[j]) != nullptr || IsDigit(iStrftime[j]))) ++j;
    if (j >= iStrftime.size()) break;
    const char code = iStrftime[j];
    i = j;
    const char* letters = nullptr;
    switch (code) {
      case 'a': letters = "ddd"; break;
      case 'A': letters = "dddd"; break;
      case 'b':
      case 'h': letters = "mmm"; break;
      case 'B': letters = "mmmm"; break;
      case 'd': letters = "dd"; break;
      case 'e': letters = "d"; break;
      case 'm': letters = "mm"; break;
      case 'y': letters = "yy"; break;
      case 'Y': letters = "yyyy"; break;
      case 'H':
      case 'I': letters = "hh"; break;
      case 'k':
      case 'l': letters = "h"; break;
      case 'M': letters = "nn"; break;
      case 'S': letters = "ss"; break;
      case 'p':
      case 'P': letters = "ampm"; break;
      case 'j': letters = "fff"; break;
      case 'u': letters = "e"; break;
      case 'V': letters = "ww"; break;
      case 'G': letters = "iiii"; break;
      case 'g': letters = "ii"; break;
      case 'n':
      case 't': literal += ' '; break;
      case '%': literal += '%'; break;
      default: break;  // time zones and the rest have no letter; they are left out
    }
    if (letters) {
      flush();
      out += letters;
    }
  }
  flush();
  // A code left out may leave blanks at the ends.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(0, 1);
  return out;
}

bool TryStrToDate(std::string_view iText, TDateTime& oDate, const TFormatSettings& iSettings) {
  while (!iText.empty() && iText.front() == ' ') iText.remove_prefix(1);
  while (!iText.empty() && iText.back() == ' ') iText.remove_suffix(1);
  int year = 0, month = 0, day = 0;
  if (iText.size() == 10 && iText[4] == '-' && iText[7] == '-' && ReadField(iText.substr(0, 4), 4, year) &&
      ReadField(iText.substr(5, 2), 2, month) && ReadField(iText.substr(8, 2), 2, day))
    return TryEncodeDate(year, month, day, oDate);

  // The order of day, month and year in the short date format.
  std::string order;
  char quote = 0;
  for (char c : iSettings.ShortDateFormat) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    const char u = Upper(c);
    if ((u == 'Y' || u == 'M' || u == 'D') && order.find(u) == std::string::npos) order += u;
  }
  if (order.size() != 3) order = "YMD";

  std::string_view parts[3];
  size_t start = 0;
  for (int k = 0; k < 3; ++k) {
    const size_t end = k < 2 ? iText.find(iSettings.DateSeparator, start) : iText.size();
    if (end == std::string_view::npos) return false;
    parts[k] = iText.substr(start, end - start);
    start = end + 1;
  }
  for (int k = 0; k < 3; ++k) {
    bool ok = false;
    switch (order[static_cast<size_t>(k)]) {
      case 'Y':
        ok = ReadField(parts[k], 4, year);
        if (ok && parts[k].size() <= 2) year += year < 50 ? 2000 : 1900;
        break;
      case 'M': ok = ReadField(parts[k], 2, month); break;
      default: ok = ReadField(parts[k], 2, day); break;
    }
    if (!ok) return false;
  }
  return TryEncodeDate(year, month, day, oDate);
}

bool TryStrToDate(std::string_view iText, TDateTime& oDate) {
  return TryStrToDate(iText, oDate, UserFormatSettings());
}

}  // namespace tarvok
