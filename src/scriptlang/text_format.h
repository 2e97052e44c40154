// The text forms of numbers the standard routines use: FloatToStr, Format and FormatFloat, with
// "." as decimal point and "," as thousands separator whatever the locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "classes/variant.h"

namespace tarvok::scriptlang {

// 15 significant digits; scientific ("1.5E-7", "1E21") below 1E-5 and from 1E15 on.
std::string FloatToText(double iValue);
// Delphi's Format: "%" [index ":"] ["-"] [width] ["." precision] type, with "*" for width or
// precision taken from the arguments; types d u e f g n m p s x. Raises EConvertError for a
// specifier without a fitting argument.
std::string FormatText(const std::string& iFormat, const std::vector<Variant>& iArgs);
// Delphi's FormatFloat: sections "pos;neg;zero", 0 and # digits, "." and ",", E+ E- e+ e-, quoted
// literals.
std::string FormatFloatText(const std::string& iPattern, double iValue);
// FloatToStrF: iFormat 0 general (iPrecision significant digits), 1 exponent (iPrecision digits,
// at least iDigits exponent digits), 2 fixed and 3 number (iDigits decimals; number with
// thousands separators); 4 (currency) is written as number, without a currency sign.
std::string FloatToTextF(double iValue, int iFormat, int iPrecision, int iDigits);
// Val's reading of a whole number in [iLow, iHigh] or of a real number: blanks, a sign, digits
// ("$" or "0x" before hexadecimal ones). Returns 0 when the whole text is the number, else the
// position (from 1) of the first character that is not part of it or at which the value leaves
// the range; oValue is then 0.
int ValInt(std::u16string_view iText, int64_t iLow, int64_t iHigh, int64_t& oValue);
int ValFloat(std::u16string_view iText, double& oValue);
// Locale-free parsing; false for anything but a whole number or real number text.
bool TextToFloat(const std::string& iText, double& oValue);
bool TextToInt(const std::string& iText, int64_t& oValue);

}  // namespace tarvok::scriptlang
