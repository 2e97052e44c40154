// The text forms of numbers for the standard routines.
#include "scriptlang/text_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/exceptions.h"

namespace tarvok::scriptlang {

namespace {

// The decimal digits of |v| rounded to iDigits significant digits, and its decimal exponent
// (v = 0.d1d2... * 10^exp10, so 1.5 gives "15", 1).
void Digits(double v, int iDigits, std::string& oDigits, int& oExp) {
  char buf[64];
  // The e form writes one digit before the point, so iDigits - 1 places after it give iDigits
  // significant digits.
  std::snprintf(buf, sizeof buf, "%.*e", iDigits - 1, std::fabs(v));
  oDigits.clear();
  for (char* p = buf; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') oDigits += *p;
  // The printed exponent belongs to d.ddd, while oExp counts from a point before the first digit,
  // hence the + 1. An infinity or NaN prints without an exponent; General and FloatToText return
  // their own text for those before calling.
  oExp = std::atoi(std::strchr(buf, 'e') + 1) + 1;
  while (oDigits.size() > 1 && oDigits.back() == '0') oDigits.pop_back();
  if (oDigits == "0") oExp = 1;
}

// Fixed notation with iDecimals places, rounding half away from zero in decimal.
std::string Fixed(double v, int iDecimals) {
  char buf[400];
  double scale = std::pow(10.0, iDecimals);
  double r = std::fabs(v) * scale;
  // away from zero when the decimal text sits on the half
  char probe[400];
  // Three places more than asked show whether the decimal text ends in exactly "500" after the
  // last kept digit. The product r cannot tell: 1.005 * 100 is 100.49999999999999, though the
  // probe reads "1.00500".
  std::snprintf(probe, sizeof probe, "%.*f", iDecimals + 3, std::fabs(v));
  std::string p = probe;
  size_t dot = p.find('.');
  bool half = dot != std::string::npos && p.size() > dot + 1 + static_cast<size_t>(iDecimals) &&
              p.substr(dot + 1 + static_cast<size_t>(iDecimals)) == "500";
  // On a half the next whole number is taken, so 1.005 with 2 places gives 101 and then "1.01",
  // and 2.5 with none gives "3", where nearbyint would round to the even 2.
  double rounded = half ? std::floor(r) + 1 : std::nearbyint(r);
  // Doubles of this size have no fraction left to round, and a scale that overflows would spoil
  // the division, so both cases print the value directly.
  if (!std::isfinite(r) || std::fabs(v) >= 1e17) std::snprintf(buf, sizeof buf, "%.*f", iDecimals, std::fabs(v));
  else std::snprintf(buf, sizeof buf, "%.*f", iDecimals, rounded / scale);
  std::string s = buf;
  bool zero = s.find_first_not_of("0.") == std::string::npos;
  // The work above uses the magnitude, so the sign is added here, and not to a text of zeros only:
  // -0.001 with 2 places gives "0.00".
  return (v < 0 && !zero ? "-" : "") + s;
}

// Groups the integer digits of a text such as Fixed returns; a leading minus and everything from
// the point on are copied unchanged.
std::string Thousands(const std::string& iFixed) {
  size_t start = iFixed[0] == '-' ? 1 : 0;
  size_t dot = iFixed.find('.');
  size_t intEnd = dot == std::string::npos ? iFixed.size() : dot;
  std::string r = iFixed.substr(0, start);
  for (size_t i = start; i < intEnd; ++i) {
    r += iFixed[i];
    size_t left = intEnd - i - 1;
    // A comma follows a digit when a multiple of three digits remains: in "1234567" that is after
    // the 1 (six left) and the 4 (three left), and none follows the last digit.
    if (left > 0 && left % 3 == 0) r += ',';
  }
  return r + iFixed.substr(intEnd);
}

// Takes the shortened digits and exponent from Digits and places the point by hand, so trailing
// zeros do not appear in a fraction.
std::string General(double v, int iPrecision) {
  if (v == 0) return "0";
  if (!std::isfinite(v)) return std::isnan(v) ? "Nan" : v > 0 ? "+Inf" : "-Inf";
  std::string d;
  int e = 0;
  Digits(v, iPrecision, d, e);
  std::string sign = v < 0 ? "-" : "";
  // With precision 3, 1234 gives the digits "123" and e = 4, so it becomes "1.23E3". At the small
  // end 0.00001 has e = -4 and stays plain, while 0.000001 has e = -5 and becomes "1E-6".
  if (e > iPrecision || e < -4) {
    std::string m = d.substr(0, 1);
    if (d.size() > 1) m += "." + d.substr(1);
    return sign + m + "E" + std::to_string(e - 1);
  }
  std::string r;
  // The exponent decides where the point goes: "123" with e = -2 gives "0.00123", "12" with e = 4
  // gives "1200", and "12345" with e = 4 gives "1234.5".
  if (e <= 0) {
    r = "0." + std::string(static_cast<size_t>(-e), '0') + d;
  } else if (static_cast<int>(d.size()) <= e) {
    r = d + std::string(static_cast<size_t>(e) - d.size(), '0');
  } else {
    r = d.substr(0, static_cast<size_t>(e)) + "." + d.substr(static_cast<size_t>(e));
  }
  return sign + r;
}

// Unlike General it keeps a fixed number of digits and writes the exponent's sign and leading
// zeros: 1.5 with iPrecision 3 and iExpDigits 3 gives "1.50E+000".
std::string Scientific(double v, int iPrecision, int iExpDigits, bool iUpper = true) {
  std::string d;
  int e = 0;
  Digits(v, std::max(iPrecision, 1), d, e);
  // Digits drops trailing zeros; they are put back here to fill the precision.
  d.resize(static_cast<size_t>(std::max(iPrecision, 1)), '0');
  std::string m = d.substr(0, 1);
  if (d.size() > 1) m += "." + d.substr(1);
  int x = v == 0 ? 0 : e - 1;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", iExpDigits, std::abs(x));
  return std::string(v < 0 ? "-" : "") + m + (iUpper ? "E" : "e") + (x < 0 ? "-" : "+") + buf;
}

}  // namespace

std::string FloatToText(double v) {
  if (v == 0) return "0";
  if (!std::isfinite(v)) return std::isnan(v) ? "Nan" : v > 0 ? "+Inf" : "-Inf";
  std::string d;
  int e = 0;
  Digits(v, 15, d, e);
  std::string sign = v < 0 ? "-" : "";
  if (e > 15 || e < -4) {
    std::string m = d.substr(0, 1);
    if (d.size() > 1) m += "." + d.substr(1);
    return sign + m + "E" + std::to_string(e - 1);
  }
  if (e <= 0) return sign + "0." + std::string(static_cast<size_t>(-e), '0') + d;
  if (static_cast<int>(d.size()) <= e) return sign + d + std::string(static_cast<size_t>(e) - d.size(), '0');
  return sign + d.substr(0, static_cast<size_t>(e)) + "." + d.substr(static_cast<size_t>(e));
}

// Walks the format once, copying plain text and reading each specifier in the order index, "-",
// width, precision, type. The counter next is shared by the specifiers and their "*" fields, so
// the order in which they call arg decides which argument each gets.
std::string FormatText(const std::string& iFormat, const std::vector<Variant>& iArgs) {
  std::string out;
  size_t next = 0;
  auto bad = [&]() -> void { throw EConvertError("Invalid argument index in format \"" + iFormat + "\""); };
  // bad throws, so the indexing below it is reached only with a valid index.
  auto arg = [&](size_t i) -> const Variant& {
    if (i >= iArgs.size()) bad();
    return iArgs[i];
  };
  auto isNumber = [](const Variant& v) {
    return v.Type() == TVarType::Int32 || v.Type() == TVarType::UInt32 || v.Type() == TVarType::Int64;
  };
  // Whole numbers are accepted where a real is wanted, but not the reverse: "%d" with a Double
  // raises.
  auto isFloat = [&](const Variant& v) { return isNumber(v) || v.Type() == TVarType::Double || v.Type() == TVarType::DateTime; };
  for (size_t i = 0; i < iFormat.size(); ++i) {
    char c = iFormat[i];
    if (c != '%') {
      out += c;
      continue;
    }
    ++i;
    if (i < iFormat.size() && iFormat[i] == '%') {
      out += '%';
      continue;
    }
    // Reads a width or precision at i and returns false, consuming nothing, when there is none. A
    // "*" uses up an argument before the value being formatted does.
    auto number = [&](int& oValue) {
      if (i < iFormat.size() && iFormat[i] == '*') {
        const Variant& v = arg(next++);
        if (!isNumber(v)) throw EConvertError("Invalid format specifier : \"" + iFormat + "\"");
        oValue = static_cast<int>(v.AsInt64());
        ++i;
        return true;
      }
      bool any = false;
      oValue = 0;
      while (i < iFormat.size() && iFormat[i] >= '0' && iFormat[i] <= '9') {
        oValue = oValue * 10 + (iFormat[i] - '0');
        // The cap is checked after every digit, which keeps oValue from overflowing and limits the
        // padding a written width can ask for.
        if (oValue > 100000) throw EConvertError("Invalid format specifier : \"" + iFormat + "\"");
        ++i;
        any = true;
      }
      return any;
    };
    // -1 stands for "not given"; a negative value from "*" therefore acts the same way, as no
    // padding or the default precision.
    int width = -1, prec = -1, n = 0;
    bool left = false;
    // Leading digits may be an index or a width, and only a following ":" tells. For "%10d" the
    // digits are read, no colon follows, and i returns here so that number reads them as the
    // width.
    size_t save = i;
    size_t index = 0;
    bool digits = false;
    while (i < iFormat.size() && iFormat[i] >= '0' && iFormat[i] <= '9' && index < 100000) {
      index = index * 10 + static_cast<size_t>(iFormat[i] - '0');
      ++i;
      digits = true;
    }
    if (digits && i < iFormat.size() && iFormat[i] == ':') {
      // Later specifiers go on from this index, which counts from 0: "%1:s %s" takes arguments 1
      // and 2.
      next = index;
      ++i;
    } else {
      i = save;
    }
    if (i < iFormat.size() && iFormat[i] == '-') {
      left = true;
      ++i;
    }
    if (number(n)) width = n;
    if (i < iFormat.size() && iFormat[i] == '.') {
      ++i;
      if (number(n)) prec = n;
      else prec = 0;
    }
    // Also reached by a lone "%" at the end of the format, before an argument is taken.
    if (i >= iFormat.size()) throw EConvertError("Invalid format specifier : \"" + iFormat + "\"");
    char type = static_cast<char>(std::tolower(static_cast<unsigned char>(iFormat[i])));
    // The argument is fetched before the type is checked, so an unknown type with no argument left
    // raises the index error.
    const Variant& v = arg(next++);
    std::string piece;
    switch (type) {
      case 'd': case 'u': {
        if (!isNumber(v)) bad();
        int64_t x = v.AsInt64();
        // Adding 1 before negating and again afterwards as unsigned gives the magnitude of the
        // lowest int64, which plain negation would overflow. For "u" a negative value shows its
        // low 32 bits: -1 gives 4294967295.
        std::string digits = type == 'u' && x < 0 ? std::to_string(static_cast<uint32_t>(x)) : std::to_string(x < 0 ? -(x + 1) + 1ull : static_cast<uint64_t>(x));
        // Precision is a minimum digit count here, filled before the sign is added: "%.5d" of -42
        // gives "-00042".
        if (prec > static_cast<int>(digits.size())) digits = std::string(static_cast<size_t>(prec) - digits.size(), '0') + digits;
        piece = (x < 0 && type == 'd' ? "-" : "") + digits;
        break;
      }
      case 'x': {
        if (!isNumber(v)) bad();
        char buf[32];
        // The stored type sets the width of a negative value: -1 gives eight F's, or sixteen when
        // it is an Int64.
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v.Type() == TVarType::Int64 ? v.AsInt64() : static_cast<uint32_t>(v.AsInt64())));
        piece = buf;
        if (prec > static_cast<int>(piece.size())) piece = std::string(static_cast<size_t>(prec) - piece.size(), '0') + piece;
        break;
      }
      case 'p': {
        if (!isNumber(v)) bad();
        char buf[32];
        std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v.AsInt64()));
        piece = buf;
        break;
      }
      case 'e': case 'f': case 'g': case 'n': case 'm': {
        if (!isFloat(v)) bad();
        double x = v.Type() == TVarType::DateTime ? v.AsDateTime() : v.AsDouble();
        // 17 digits tell any two doubles apart, at the price of showing binary noise: "%g" of 0.1
        // gives "0.10000000000000001".
        if (type == 'e') piece = Scientific(x, prec < 0 ? 17 : prec, 3);
        else if (type == 'f') piece = Fixed(x, prec < 0 ? 2 : prec);
        else if (type == 'g') piece = General(x, prec < 0 ? 17 : prec);
        else if (type == 'n') piece = Thousands(Fixed(x, prec < 0 ? 2 : prec));
        else piece = Thousands(Fixed(x, prec < 0 ? 2 : prec)) + "$";
        break;
      }
      case 's': {
        if (v.Type() == TVarType::Interface) bad();
        piece = v.AsString();
        // For text the precision is a maximum length, counted in bytes.
        if (prec >= 0 && static_cast<int>(piece.size()) > prec) piece.resize(static_cast<size_t>(prec));
        break;
      }
      default: throw EConvertError("Invalid format specifier : \"" + iFormat + "\"");
    }
    if (width > static_cast<int>(piece.size())) {
      std::string pad(static_cast<size_t>(width) - piece.size(), ' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}

// Picks the section for the value's sign, counts its placeholders in one pass, builds the number
// with Digits or Fixed, then walks the section again to put the number among the literals.
std::string FormatFloatText(const std::string& iPattern, double iValue) {
  // split into sections outside quotes
  std::vector<std::string> sections(1);
  // Holds the quote character that is open, so the other kind, or a ";", counts as plain text
  // inside it. Quotes stay in the sections because both later passes track them again.
  char quote = 0;
  for (char c : iPattern) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.emplace_back();
      continue;
    }
    sections.back() += c;
  }
  std::string pat = sections[0];
  double v = iValue;
  bool useSign = true;
  // The negative section supplies its own marking, so the value is made positive and no minus is
  // added: "0.00;(0.00)" turns -1.5 into "(1.50)". An empty section falls back to the first one,
  // with the minus.
  if (iValue < 0 && sections.size() > 1 && !sections[1].empty()) {
    pat = sections[1];
    v = -iValue;
    useSign = false;
  } else if (iValue == 0 && sections.size() > 2 && !sections[2].empty()) {
    pat = sections[2];
  }
  if (pat.empty()) return FloatToText(iValue);
  // analyse the digit placeholders
  int intZeros = 0, decZeros = 0, decHashes = 0, expZeros = 0;
  bool thousands = false, point = false, sci = false, expUpper = true, expPlus = false;
  // Mark the span of the section that the number will replace.
  size_t firstDigit = std::string::npos, lastDigit = 0;
  quote = 0;
  for (size_t i = 0; i < pat.size(); ++i) {
    char c = pat[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (sci) {
      if (c == '0') ++expZeros;
      continue;
    }
    if (c == '0' || c == '#') {
      if (firstDigit == std::string::npos) firstDigit = i;
      lastDigit = i;
      // Zeros set the fewest decimals and both kinds together the most: "0.0##" shows one to
      // three.
      if (point) (c == '0' ? decZeros : decHashes)++;
      else if (c == '0') ++intZeros;
    } else if (c == '.') {
      // In ".00" the point itself opens the span.
      if (!point && firstDigit == std::string::npos) firstDigit = i;
      point = true;
      lastDigit = std::max(lastDigit, i);
    } else if (c == ',') {
      // Any unquoted comma before an exponent turns grouping on; its position does not matter.
      thousands = true;
    } else if ((c == 'E' || c == 'e') && i + 1 < pat.size() && (pat[i + 1] == '+' || pat[i + 1] == '-')) {
      sci = true;
      expUpper = c == 'E';
      expPlus = pat[i + 1] == '+';
      ++i;
    }
  }
  int decimals = decZeros + decHashes;
  std::string number;
  if (sci) {
    std::string d;
    int e = 0;
    // The mantissa gets as many integer digits as there are zeros before the point, at least one.
    // 12345 with "00.0E+00" asks for 3 digits, gets "123" with e = 5, and x = 5 - 2 gives
    // "12.3E+03".
    int sig = std::max(1, intZeros) + decimals;
    Digits(v, sig, d, e);
    int intDigits = std::max(1, intZeros);
    d.resize(static_cast<size_t>(sig), '0');
    int x = v == 0 ? 0 : e - intDigits;
    std::string frac = d.substr(static_cast<size_t>(intDigits));
    while (static_cast<int>(frac.size()) > decZeros && !frac.empty() && frac.back() == '0') frac.pop_back();
    number = d.substr(0, static_cast<size_t>(intDigits)) + (frac.empty() ? "" : "." + frac);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", std::min(std::max(expZeros, 1), 4), std::abs(x) % 100000);
    number += std::string(expUpper ? "E" : "e") + (x < 0 ? "-" : (expPlus ? "+" : "")) + buf;
    if (v < 0 && useSign) number = "-" + number;
  } else {
    // Rounds to the most decimals allowed; the loop below then drops zeros beyond the required
    // ones, so 1.5 with "0.0##" goes from "1.500" to "1.5".
    std::string f = Fixed(v, decimals);
    bool neg = v < 0;  // a negative value that rounds to zero keeps its sign
    if (!f.empty() && f[0] == '-') f = f.substr(1);
    size_t dot = f.find('.');
    std::string ip = dot == std::string::npos ? f : f.substr(0, dot);
    std::string fp = dot == std::string::npos ? "" : f.substr(dot + 1);
    while (static_cast<int>(fp.size()) > decZeros && !fp.empty() && fp.back() == '0') fp.pop_back();
    // Without a zero before the point a lone 0 is left out: 0.5 with "#.00" gives ".50".
    if (ip == "0" && intZeros == 0) ip = "";
    while (static_cast<int>(ip.size()) < intZeros) ip = "0" + ip;
    // Grouping follows the zero padding, so padded digits are grouped too: 5 with ",0000" gives
    // "0,005".
    if (thousands && !ip.empty()) ip = Thousands(ip);
    number = ip + (fp.empty() ? "" : "." + fp);
    if (neg && useSign) number = "-" + number;
  }
  // put the number where the placeholders were, keeping literal text around them
  std::string out;
  quote = 0;
  bool placed = false;
  for (size_t i = 0; i < pat.size(); ++i) {
    char c = pat[i];
    if (quote) {
      if (c == quote) quote = 0;
      else out += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    // The first character of the span writes the whole number and the rest of the span is skipped,
    // including unquoted text between placeholders.
    bool inNumber = firstDigit != std::string::npos && i >= firstDigit && (i <= lastDigit || sci);
    if (sci && i > lastDigit) {
      // the exponent part belongs to the number
      if (c == 'E' || c == 'e' || c == '+' || c == '-' || c == '0') continue;
      // Other characters after the exponent are literals again: 1.5 with "0.0E+0 kW" gives "1.5E+0
      // kW".
      inNumber = false;
    }
    // An unquoted comma is never copied; one ahead of the first digit already places the number.
    if (inNumber || c == ',') {
      if (!placed) {
        out += number;
        placed = true;
      }
      continue;
    }
    out += c;
  }
  if (!placed) out = number + out;
  return out;
}

std::string FloatToTextF(double iValue, int iFormat, int iPrecision, int iDigits) {
  // Non-finite values have no digits to lay out, so General's fixed words serve every format.
  if (!std::isfinite(iValue)) return General(iValue, 15);
  int precision = std::clamp(iPrecision, 1, 15);
  switch (iFormat) {
    case 0: return General(iValue, precision);
    case 1: return Scientific(iValue, precision, std::clamp(iDigits, 0, 4));
    case 2: return Fixed(iValue, std::clamp(iDigits, 0, 18));
    default: return Thousands(Fixed(iValue, std::clamp(iDigits, 0, 18)));
  }
}

namespace {

// Returns the index of the first character that is neither space nor tab, or the size if there is
// none. Trailing blanks are not skipped, so ValInt and ValFloat report them as errors.
size_t SkipBlanks(std::u16string_view t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == u' ' || t[i] == u'\t')) ++i;
  return i;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// Builds an unsigned magnitude against a limit taken from the range and applies the sign at the
// end, so the lowest value needs no special case.
int ValInt(std::u16string_view t, int64_t iLow, int64_t iHigh, int64_t& oValue) {
  oValue = 0;
  size_t i = SkipBlanks(t);
  bool neg = false;
  if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) neg = t[i++] == u'-';
  int base = 10;
  if (i < t.size() && t[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < t.size() && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // Nothing follows the sign or prefix: an empty text returns 1 and "-" returns 2, one past the
  // end.
  if (i >= t.size()) return static_cast<int>(i) + 1;
  // the magnitude the range allows; hexadecimal texts may fill the type's bits
  uint64_t limit = neg ? uint64_t(0) - static_cast<uint64_t>(std::min<int64_t>(iLow, 0)) : static_cast<uint64_t>(std::max<int64_t>(iHigh, 0));
  // For the Int32 range the limit grows from $7FFFFFFF to $FFFFFFFF; a range without negative
  // values keeps its own.
  if (base == 16 && !neg) limit = iLow < 0 ? (limit << 1) | 1 : limit;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    int d = base == 16 ? HexDigit(t[i]) : (t[i] >= u'0' && t[i] <= u'9' ? t[i] - u'0' : -1);
    if (d < 0) return static_cast<int>(i) + 1;
    // Tests v * base + d against the limit without computing it, as that could overflow. With
    // limit 255 and v = 25, the digit 5 passes and 6 fails; the second test covers a digit above
    // the limit, where the subtraction wraps.
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base) || static_cast<uint64_t>(d) > limit)
      return static_cast<int>(i) + 1;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // Hexadecimal magnitudes above iHigh wrap by the size of the range: for Int32, $FFFFFFFF minus
  // 4294967296 gives -1. For int64 that size itself wraps to 0 and the bits are taken as they are.
  if (neg) oValue = static_cast<int64_t>(uint64_t(0) - v);
  else if (v > static_cast<uint64_t>(iHigh)) oValue = static_cast<int64_t>(v - (static_cast<uint64_t>(iHigh) - static_cast<uint64_t>(iLow) + 1));
  else oValue = static_cast<int64_t>(v);
  return 0;
}

// Checks the grammar itself and copies the accepted characters to text, so words such as "inf"
// that strtod would take are rejected.
int ValFloat(std::u16string_view t, double& oValue) {
  oValue = 0;
  size_t i = SkipBlanks(t);
  std::string text;
  if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) text += static_cast<char>(t[i++]);
  auto digits = [&] {
    size_t from = i;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') text += static_cast<char>(t[i++]);
    return i > from;
  };
  bool any = digits();
  if (i < t.size() && t[i] == u'.') {
    text += '.';
    ++i;
    // digits must come first, since the short circuit would otherwise skip reading the decimals of
    // "1.5". "5." and ".5" pass, "." does not.
    any = digits() || any;
  }
  if (!any) return static_cast<int>(i) + 1;
  if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
    text += 'e';
    ++i;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) text += static_cast<char>(t[i++]);
    if (!digits()) return static_cast<int>(i) + 1;
  }
  if (i < t.size()) return static_cast<int>(i) + 1;
  double v = std::strtod(text.c_str(), nullptr);
  // An overflow such as "1e999" is reported at the last character.
  if (!std::isfinite(v)) return static_cast<int>(t.size());
  oValue = v;
  return 0;
}

bool TextToFloat(const std::string& iText, double& oValue) {
  size_t a = iText.find_first_not_of(" \t");
  size_t b = iText.find_last_not_of(" \t");
  if (a == std::string::npos) return false;
  std::string t = iText.substr(a, b - a + 1);
  // Keeps out "nan", "inf" and hexadecimal forms, which strtod accepts.
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
  char* end = nullptr;
  oValue = std::strtod(t.c_str(), &end);
  // Texts such as "1-2" pass the filter but stop strtod early; oValue has been written by then
  // even though the result is false.
  return end && *end == 0;
}

// Unlike ValInt it allows trailing blanks, and leaves oValue alone on failure.
bool TextToInt(const std::string& iText, int64_t& oValue) {
  size_t a = iText.find_first_not_of(" \t");
  size_t b = iText.find_last_not_of(" \t");
  if (a == std::string::npos) return false;
  std::string t = iText.substr(a, b - a + 1);
  bool neg = false;
  size_t i = 0;
  if (t[i] == '-' || t[i] == '+') neg = t[i++] == '-';
  int base = 10;
  if (i < t.size() && t[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= t.size()) return false;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    int d = std::isdigit(static_cast<unsigned char>(t[i])) ? t[i] - '0'
            : base == 16 && std::isxdigit(static_cast<unsigned char>(t[i])) ? std::tolower(t[i]) - 'a' + 10
                                                                          : -1;
    if (d < 0) return false;
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // One more is allowed below zero, so the lowest int64 can be read. Hexadecimal texts do not
  // wrap: sixteen F's return false.
  if (v > static_cast<uint64_t>(INT64_MAX) + (neg ? 1 : 0)) return false;
  oValue = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

}  // namespace tarvok::scriptlang
