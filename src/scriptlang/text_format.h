// The text forms of numbers the standard routines use: FloatToStr, Format and FormatFloat, with
// "." as decimal point and "," as thousands separator whatever the locale.
#pragma once

#include <string>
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
// Locale-free parsing; false for anything but a whole number or real number text.
bool TextToFloat(const std::string& iText, double& oValue);
bool TextToInt(const std::string& iText, int64_t& oValue);

}  // namespace tarvok::scriptlang
