// Natural-order comparison of texts, as list views sort their text columns.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace tarvok::gui {

// -1, 0 or 1. White space (the codes 1 to 32) is skipped. Two runs of digits compare by value
// ("track2" before "track10"), except that a run beginning with "0" compares as a fraction, digit by
// digit from the left ("1.05" before "1.5"). Without iCaseSensitive characters compare in upper case.
int NaturalCompare(const QString& iText1, const QString& iText2, bool iCaseSensitive);
inline int NaturalCompareStr(const QString& iText1, const QString& iText2, bool iCaseSensitive) {
  return NaturalCompare(iText1, iText2, iCaseSensitive);
}

// Appends to oKey a byte string of the UTF-8 text whose plain byte order (memcmp, a prefix before
// what extends it) is the order NaturalCompare gives the texts: sorting a million texts by their
// keys costs a byte comparison per pair instead of a walk through both texts. White space is left
// out; each other UTF-16 unit (upper-cased without iCaseSensitive) is written as UTF-8 writes that
// value; a run of digits beginning with "0" as its digits and a 0 byte; any other run as "1", its
// length and its digits. Text after a NUL character is left out, as the comparison stops there.
void AppendNaturalSortKey(std::string_view iUtf8, bool iCaseSensitive, std::string& oKey);

}  // namespace tarvok::gui
