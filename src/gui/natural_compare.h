// Natural-order comparison of texts, as list views sort their text columns.
#pragma once

#include <QString>

namespace tarvok::gui {

// -1, 0 or 1. Runs of digits compare by their value ("a9" before "a10"), white space is skipped;
// without iCaseSensitive both texts compare in upper case.
int NaturalCompareStr(const QString& iText1, const QString& iText2, bool iCaseSensitive);

}  // namespace tarvok::gui
