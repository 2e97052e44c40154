// Natural-order comparison of texts.
#include "gui/base/natural_compare.h"

#include <cstdint>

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

namespace {

// A value of a UTF-16 unit in the order-keeping form of UTF-8 (surrogates too: they are values here).
void AppendUnitKey(char16_t iUnit, std::string& oKey) {
  if (iUnit < 0x80) {
    oKey += static_cast<char>(iUnit);
  } else if (iUnit < 0x800) {
    oKey += static_cast<char>(0xC0 | (iUnit >> 6));
    oKey += static_cast<char>(0x80 | (iUnit & 0x3F));
  } else {
    oKey += static_cast<char>(0xE0 | (iUnit >> 12));
    oKey += static_cast<char>(0x80 | ((iUnit >> 6) & 0x3F));
    oKey += static_cast<char>(0x80 | (iUnit & 0x3F));
  }
}

template <class TUnits>
void AppendUnitsKey(const TUnits& iUnits, size_t iCount, std::string& oKey) {
  for (size_t i = 0; i < iCount;) {
    const char16_t unit = iUnits[i];
    if (unit == 0) return;
    if (IsNaturalSpace(unit)) {
      ++i;
      continue;
    }
    if (!IsNaturalDigit(unit)) {
      AppendUnitKey(unit, oKey);
      ++i;
      continue;
    }
    size_t end = i;
    while (end < iCount && IsNaturalDigit(iUnits[end])) ++end;
    if (unit == u'0') {
      // A fraction: digit by digit, the shorter run first. Every such run sorts before any run
      // that begins with another digit, as its first digit decides between them.
      for (; i < end; ++i) oKey += static_cast<char>(iUnits[i]);
      oKey += '\0';
    } else {
      // An integer: the longer run is the greater, of equal length the digits decide.
      oKey += '1';
      const size_t length = end - i;
      if (length < 0xFF) {
        oKey += static_cast<char>(length);
      } else {
        oKey += static_cast<char>(0xFF);
        for (int shift = 24; shift >= 0; shift -= 8) oKey += static_cast<char>((length >> shift) & 0xFF);
      }
      for (; i < end; ++i) oKey += static_cast<char>(iUnits[i]);
    }
  }
}

}  // namespace

void AppendNaturalSortKey(std::string_view iUtf8, bool iCaseSensitive, std::string& oKey) {
  bool ascii = true;
  for (char c : iUtf8)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    // Upper case of ASCII is ASCII: no detour through UTF-16.
    struct TUnits {
      std::string_view Text;
      bool Upper;
      char16_t operator[](size_t i) const {
        const char c = Text[i];
        return static_cast<char16_t>(Upper && c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
      }
    };
    AppendUnitsKey(TUnits{iUtf8, !iCaseSensitive}, iUtf8.size(), oKey);
    return;
  }
  QString text = QString::fromUtf8(iUtf8.data(), static_cast<qsizetype>(iUtf8.size()));
  if (!iCaseSensitive) {
    char16_t* units = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype u = 0; u < text.size(); ++u) units[u] = QChar(units[u]).toUpper().unicode();
  }
  AppendUnitsKey(reinterpret_cast<const char16_t*>(text.constData()), static_cast<size_t>(text.size()), oKey);
}

}  // namespace tarvok::gui
