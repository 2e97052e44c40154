// Natural-order comparison of texts.
#include "gui/base/natural_compare.h"

namespace tarvok::gui {

namespace {

// The character at a position, 0 past the end.
char16_t NaturalCharAt(const QString& iText, qsizetype iPos) { return iPos < iText.size() ? iText[iPos].unicode() : 0; }

bool IsNaturalSpace(char16_t iChar) { return iChar >= 1 && iChar <= 32; }
bool IsNaturalDigit(char16_t iChar) { return iChar >= u'0' && iChar <= u'9'; }

// Two runs of digits as fractions: the first differing digit decides, the run that ends first is
// smaller.
int CompareDigitsLeft(const QString& iA, qsizetype iI, const QString& iB, qsizetype iJ) {
  for (;; ++iI, ++iJ) {
    const char16_t a = NaturalCharAt(iA, iI), b = NaturalCharAt(iB, iJ);
    const bool digitA = IsNaturalDigit(a), digitB = IsNaturalDigit(b);
    if (!digitA && !digitB) return 0;
    if (!digitA) return -1;
    if (!digitB) return 1;
    if (a != b) return a < b ? -1 : 1;
  }
}

// Two runs of digits as integers: the shorter is smaller; of equal length the first differing
// digit decides.
int CompareDigitsRight(const QString& iA, qsizetype iI, const QString& iB, qsizetype iJ) {
  int bias = 0;
  for (;; ++iI, ++iJ) {
    const char16_t a = NaturalCharAt(iA, iI), b = NaturalCharAt(iB, iJ);
    const bool digitA = IsNaturalDigit(a), digitB = IsNaturalDigit(b);
    if (!digitA && !digitB) return bias;
    if (!digitA) return -1;
    if (!digitB) return 1;
    if (bias == 0 && a != b) bias = a < b ? -1 : 1;
  }
}

}  // namespace

int NaturalCompare(const QString& iText1, const QString& iText2, bool iCaseSensitive) {
  qsizetype i = 0, j = 0;
  for (;;) {
    char16_t a = NaturalCharAt(iText1, i), b = NaturalCharAt(iText2, j);
    while (IsNaturalSpace(a)) a = NaturalCharAt(iText1, ++i);
    while (IsNaturalSpace(b)) b = NaturalCharAt(iText2, ++j);
    if (IsNaturalDigit(a) && IsNaturalDigit(b)) {
      const int digits = a == u'0' || b == u'0' ? CompareDigitsLeft(iText1, i, iText2, j)
                                                : CompareDigitsRight(iText1, i, iText2, j);
      if (digits != 0) return digits;
    }
    if (a == 0 && b == 0) return 0;
    if (!iCaseSensitive) {
      a = QChar(a).toUpper().unicode();
      b = QChar(b).toUpper().unicode();
    }
    if (a != b) return a < b ? -1 : 1;
    ++i;
    ++j;
  }
}

}  // namespace tarvok::gui
