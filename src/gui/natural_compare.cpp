// Natural-order comparison of texts.
#include "gui/natural_compare.h"

namespace tarvok::gui {

namespace {

void SkipSpace(const QString& iText, qsizetype& ioPos) {
  while (ioPos < iText.size() && iText[ioPos].isSpace()) ++ioPos;
}

// Only the ASCII digits count, so digits of other scripts compare as plain characters.
bool IsDigit(QChar iChar) { return iChar >= u'0' && iChar <= u'9'; }

}  // namespace

int NaturalCompareStr(const QString& iText1, const QString& iText2, bool iCaseSensitive) {
  const QString a = iCaseSensitive ? iText1 : iText1.toUpper();
  const QString b = iCaseSensitive ? iText2 : iText2.toUpper();
  qsizetype i = 0, j = 0;
  for (;;) {
    SkipSpace(a, i);
    SkipSpace(b, j);
    if (i >= a.size() || j >= b.size()) break;
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Values of any length: without leading zeros, the longer run is the larger number.
      while (i < a.size() && a[i] == u'0') ++i;
      while (j < b.size() && b[j] == u'0') ++j;
      // "a007" against "a10" leaves the runs "7" and "10" here; length 1 against 2 gives -1.
      const qsizetype startA = i, startB = j;
      while (i < a.size() && IsDigit(a[i])) ++i;
      while (j < b.size() && IsDigit(b[j])) ++j;
      const qsizetype lengthA = i - startA, lengthB = j - startB;
      if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
      const int digits = QStringView(a).mid(startA, lengthA).compare(QStringView(b).mid(startB, lengthB));
      if (digits != 0) return digits < 0 ? -1 : 1;
      // Runs equal in value are passed over, so "a01" and "a1" end with 0: a result of 0 does not
      // mean identical texts.
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  // At least one text is used up here. The one that ended first sorts first, "a" before "a1".
  const bool endA = i >= a.size(), endB = j >= b.size();
  if (endA && endB) return 0;
  return endA ? -1 : 1;
}

}  // namespace tarvok::gui
