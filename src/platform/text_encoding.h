// Text encodings of files: UTF-8 inside the program, the file's own encoding on disk.
//
// A file without a BOM is read as UTF-8 when it is valid UTF-8, else as Windows-1252 (files moved
// from Windows installations). A rewritten file keeps its BOM and encoding.
#pragma once

#include <string>
#include <string_view>

namespace tarvok {

enum class TTextEncoding {
  Utf8,         // no BOM
  Utf8Bom,      // EF BB BF
  Utf16LE,      // FF FE
  Utf16BE,      // FE FF
  Windows1252,  // no BOM, not valid UTF-8
};

struct TDecodedText {
  std::string text;  // UTF-8
  TTextEncoding encoding = TTextEncoding::Utf8;
};

bool IsValidUtf8(std::string_view iBytes);
// iText with every byte that starts no valid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view iText);

// Reads bytes of a file: BOM first, else UTF-8 when valid, else Windows-1252. A UTF-16 text with
// an odd byte count or broken surrogates keeps what decodes and marks the rest U+FFFD.
TDecodedText DecodeText(std::string_view iBytes);

// The bytes of iText in iEncoding, with the encoding's BOM. When iEncoding is Windows1252 and the
// text holds a character that code page lacks, or its Windows-1252 bytes would read back as valid
// UTF-8 of another text, the text is written as UTF-8 instead (what DecodeText reads back is the
// text); oUsed tells what was written.
std::string EncodeText(std::string_view iText, TTextEncoding iEncoding, TTextEncoding* oUsed = nullptr);

std::string Windows1252ToUtf8(std::string_view iBytes);
// ISO-8859-1: every byte is the code point of the same number.
std::string Latin1ToUtf8(std::string_view iBytes);
// Converts to Windows-1252; characters the code page lacks become '?' and the result is false.
bool Utf8ToWindows1252(std::string_view iText, std::string& oBytes);

// Bytes that are valid UTF-8 stay; otherwise they are read as Windows-1252 (the rule for legacy
// values such as "base64:" password bytes).
std::string BytesToUtf8(std::string_view iBytes);

std::string Utf16ToUtf8(std::u16string_view iText);
std::u16string Utf8ToUtf16(std::string_view iText);

}  // namespace tarvok
