// Conversions between UTF-8, UTF-16 and Windows-1252, and the BOM rules for files.
#include "platform/text_encoding.h"

#include <array>
#include <cstdint>

namespace tarvok {
namespace {

// Windows-1252 0x80..0x9F; 0 marks the five undefined bytes, which map to the C1 controls.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Takes a code point up to 0x10FFFF and checks nothing itself; NextCodePoint and Utf16ToUtf8 put
// U+FFFD in place of surrogates before calling. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80
// | 0x02 and 0x80 | 0x2C give E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one code point at i (advancing i); invalid sequences give U+FFFD and advance one byte.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  // The smallest code point that needs len bytes. Without it an overlong form such as C0 80 would
  // pass as U+0000.
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    // A continuation byte (80..BF) or F8..FF cannot start a sequence.
    ++i;
    return 0xFFFD;
  }
  // Tested before the loop so that byte() stays inside the view. Only the lead byte is given up: a
  // text ending in E2 82 yields two U+FFFD.
  if (i + static_cast<size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = byte(i + static_cast<size_t>(k));
    if ((cc & 0xC0) != 0x80) {
      // The byte that broke the sequence is not swallowed but decoded next on its own: C3 41 gives
      // U+FFFD and then "A".
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Well-formed bits can still name no character: ED A0 80 adds up to 0xD800, a surrogate, and is
  // refused here.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<size_t>(len);
  return cp;
}

std::string DecodeUtf16(std::string_view bytes, bool little_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Stops before an odd last byte, which has no partner; U+FFFD stands for it after the
  // conversion.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto lo = static_cast<unsigned char>(bytes[i]);
    auto hi = static_cast<unsigned char>(bytes[i + 1]);
    // The pair AC 20 read as little endian is 0xAC | 0x20 << 8 = 0x20AC.
    units += little_endian ? static_cast<char16_t>(lo | (hi << 8)) : static_cast<char16_t>(hi | (lo << 8));
  }
  std::string out = Utf16ToUtf8(units);
  if (bytes.size() % 2 != 0) AppendUtf8(out, 0xFFFD);
  return out;
}

std::string EncodeUtf16(std::string_view text, bool little_endian) {
  std::u16string units = Utf8ToUtf16(text);
  std::string out;
  out.reserve(units.size() * 2 + 2);
  // DecodeText knows UTF-16 by this mark alone, so it is written even for an empty text.
  out += little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t u : units) {
    char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    if (little_endian) {
      out += lo;
      out += hi;
    } else {
      out += hi;
      out += lo;
    }
  }
  return out;
}

}  // namespace

bool IsValidUtf8(std::string_view iBytes) {
  size_t i = 0;
  while (i < iBytes.size()) {
    auto c = static_cast<unsigned char>(iBytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The distance advanced tells a failure from a real U+FFFD, since NextCodePoint returns the
    // same value for both: a failure moves one byte, the spelled-out character three.
    size_t before = i;
    char32_t cp = NextCodePoint(iBytes, i);
    // U+FFFD itself is valid when spelled out as EF BF BD.
    if (cp == 0xFFFD && !(i - before == 3 && c == 0xEF)) return false;
  }
  return true;
}

// A damaged text is rebuilt piece by piece, good sequences being copied unchanged: 41 FF 42
// becomes 41 EF BF BD 42. Each replaced byte grows by two, so the 8 spare bytes cover four of them
// before the string must grow.
std::string ValidUtf8(std::string_view iText) {
  if (IsValidUtf8(iText)) return std::string(iText);
  std::string out;
  out.reserve(iText.size() + 8);
  for (size_t i = 0; i < iText.size();) {
    const size_t before = i;
    const char32_t cp = NextCodePoint(iText, i);
    if (cp == 0xFFFD && !(i - before == 3 && static_cast<unsigned char>(iText[before]) == 0xEF))
      out += "\xEF\xBF\xBD";
    else
      out.append(iText.substr(before, i - before));
  }
  return out;
}

std::string Windows1252ToUtf8(std::string_view iBytes) {
  std::string out;
  out.reserve(iBytes.size() + iBytes.size() / 4);
  for (char ch : iBytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else if (c < 0xA0) {
      char16_t mapped = kCp1252High[c - 0x80];
      // An undefined byte keeps its number, 0x81 becoming U+0081, so Utf8ToWindows1252 can turn it
      // back into the same byte.
      AppendUtf8(out, mapped ? mapped : c);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view iBytes) {
  std::string out;
  out.reserve(iBytes.size() + iBytes.size() / 8);
  // The range 0x80..0x9F becomes C1 controls here, without the table: 0x80 gives U+0080, where
  // Windows1252ToUtf8 gives U+20AC.
  for (char ch : iBytes) AppendUtf8(out, static_cast<unsigned char>(ch));
  return out;
}

// iText must not be a view of oBytes, which is cleared before the reading starts.
bool Utf8ToWindows1252(std::string_view iText, std::string& oBytes) {
  oBytes.clear();
  oBytes.reserve(iText.size());
  bool all_fit = true;
  size_t i = 0;
  while (i < iText.size()) {
    char32_t cp = NextCodePoint(iText, i);
    // Outside 0x80..0x9F the byte and the code point have the same number; the rest needs the
    // table.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      oBytes += static_cast<char>(cp);
      continue;
    }
    int found = -1;
    for (int k = 0; k < 32; ++k) {
      char16_t mapped = kCp1252High[static_cast<size_t>(k)];
      // The second half lets the undefined slots take their C1 control: U+0081 matches at k = 1.
      // U+0080 finds no slot, because 0x80 belongs to U+20AC.
      if ((mapped != 0 && mapped == cp) || (mapped == 0 && cp == static_cast<char32_t>(0x80 + k))) {
        found = k;
        break;
      }
    }
    if (found >= 0) {
      oBytes += static_cast<char>(0x80 + found);
    } else {
      // Invalid UTF-8 in iText ends here too, since it arrives as U+FFFD.
      oBytes += '?';
      all_fit = false;
    }
  }
  return all_fit;
}

std::string BytesToUtf8(std::string_view iBytes) {
  // The choice is made for the whole input: one stray byte makes every byte count as Windows-1252,
  // so C3 A9 FF reads as "Ã©ÿ".
  return IsValidUtf8(iBytes) ? std::string(iBytes) : Windows1252ToUtf8(iBytes);
}

std::string Utf16ToUtf8(std::u16string_view iText) {
  std::string out;
  out.reserve(iText.size());
  for (size_t i = 0; i < iText.size(); ++i) {
    char32_t u = iText[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < iText.size() && iText[i + 1] >= 0xDC00 && iText[i + 1] <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        // The extra step of i then skips the low half.
        u = 0x10000 + ((u - 0xD800) << 10) + (iText[i + 1] - 0xDC00);
        ++i;
      } else {
        // The unit after a lone high surrogate is not consumed; the next round decodes it by
        // itself.
        u = 0xFFFD;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    AppendUtf8(out, u);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view iText) {
  std::u16string out;
  out.reserve(iText.size());
  size_t i = 0;
  while (i < iText.size()) {
    char32_t cp = NextCodePoint(iText, i);
    if (cp >= 0x10000) {
      // The reverse of the joining in Utf16ToUtf8: 0x1F600 leaves 0xF600, whose upper bits 0x3D
      // and lower bits 0x200 give D83D DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

TDecodedText DecodeText(std::string_view iBytes) {
  TDecodedText result;
  if (iBytes.size() >= 3 && iBytes.substr(0, 3) == "\xEF\xBB\xBF") {
    result.encoding = TTextEncoding::Utf8Bom;
    // When the bytes after the BOM are no valid UTF-8 they are read as Windows-1252, yet the
    // encoding stays Utf8Bom, so EncodeText writes such a text back as UTF-8.
    result.text = BytesToUtf8(iBytes.substr(3));
  } else if (iBytes.size() >= 2 && iBytes.substr(0, 2) == "\xFF\xFE") {
    result.encoding = TTextEncoding::Utf16LE;
    result.text = DecodeUtf16(iBytes.substr(2), true);
  } else if (iBytes.size() >= 2 && iBytes.substr(0, 2) == "\xFE\xFF") {
    result.encoding = TTextEncoding::Utf16BE;
    result.text = DecodeUtf16(iBytes.substr(2), false);
  } else if (IsValidUtf8(iBytes)) {
    // Plain ASCII and an empty input land here, as both are valid UTF-8.
    result.encoding = TTextEncoding::Utf8;
    result.text.assign(iBytes);
  } else {
    result.encoding = TTextEncoding::Windows1252;
    result.text = Windows1252ToUtf8(iBytes);
  }
  return result;
}

std::string EncodeText(std::string_view iText, TTextEncoding iEncoding, TTextEncoding* oUsed) {
  TTextEncoding used = iEncoding;
  std::string out;
  switch (iEncoding) {
    case TTextEncoding::Utf8:
      out.assign(iText);
      break;
    case TTextEncoding::Utf8Bom:
      out = "\xEF\xBB\xBF";
      out.append(iText);
      break;
    case TTextEncoding::Utf16LE:
      out = EncodeUtf16(iText, true);
      break;
    case TTextEncoding::Utf16BE:
      out = EncodeUtf16(iText, false);
      break;
    case TTextEncoding::Windows1252:
      // Bytes that happen to be valid UTF-8 ("Ã©" is C3 A9) would be read back as UTF-8, as
      // another text ("é"): such a text is written as UTF-8 too.
      if (!Utf8ToWindows1252(iText, out) || (out != iText && IsValidUtf8(out))) {
        // Here out holds the Windows-1252 attempt, perhaps with "?" in it, and is replaced whole.
        // The test against iText spares pure ASCII, whose bytes are equal in both encodings and
        // which stays reported as Windows1252.
        used = TTextEncoding::Utf8;
        out.assign(iText);
      }
      break;
  }
  if (oUsed) *oUsed = used;
  return out;
}

}  // namespace tarvok
