// Natural-order comparison of texts, as list views sort their text columns.
#pragma once

#include <QString>

namespace tarvok::gui {

// -1, 0 or 1. White space (the codes 1 to 32) is skipped. Two runs of digits compare by value
// ("track2" before "track10"), except that a run beginning with "0" compares as a fraction, digit by
// digit from the left ("1.05" before "1.5"). Without iCaseSensitive characters compare in upper case.
int NaturalCompare(const QString& iText1, const QString& iText2, bool iCaseSensitive);
inline int NaturalCompareStr(const QString& iText1, const QString& iText2, bool iCaseSensitive) {
  return NaturalCompare(iText1, iText2, iCaseSensitive);
}

}  // namespace tarvok::gui
