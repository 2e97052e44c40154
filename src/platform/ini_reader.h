// A read-only INI file in memory: sections of lines, keys and section names compared without case.
//
// The parsing rules are those of the configuration files: each line is trimmed of blanks and
// control characters; empty lines and lines starting with ";" are skipped; "[name]" opens a section;
// lines before the first section are dropped; "key=value" is an entry (key trimmed, value with
// leading blanks removed); a line without "=" is kept but holds no key. When a section name or a key
// occurs twice, the first occurrence is the one that reads find.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_encoding.h"

namespace tarvok {

struct TIniLine {
  std::string text;   // the trimmed line as read
  std::string key;    // empty when the line holds no "="
  std::string value;
  bool isEntry = false;
};

struct TIniSection {
  std::string name;
  std::vector<TIniLine> lines;
};

class TIniReader {
 public:
  TIniReader() = default;

  // Parses text that is already UTF-8. Lines end in LF or CR LF.
  static TIniReader FromText(std::string_view iText);
  // Decodes file bytes (BOM, UTF-8, else Windows-1252) and parses them; Encoding() tells which.
  static TIniReader FromBytes(std::string_view iBytes);
  // Reads a file; a missing file gives an empty reader. Other read errors raise EOSError.
  static TIniReader FromFile(const std::filesystem::path& iPath);

  // The first section of that name, or nullptr.
  const TIniSection* FindSection(std::string_view iSection) const;
  // True when the section holds the key; oValue then gets its value.
  bool ReadValue(std::string_view iSection, std::string_view iKey, std::string& oValue) const;
  std::string ReadString(std::string_view iSection, std::string_view iKey, std::string_view iDefault = {}) const;

  const std::vector<TIniSection>& Sections() const { return fSections; }
  TTextEncoding Encoding() const { return fEncoding; }

 private:
  std::vector<TIniSection> fSections;
  TTextEncoding fEncoding = TTextEncoding::Utf8;
};

// Compares two UTF-8 names without regard to letter case (Latin, Greek and Cyrillic letters).
bool IniNamesEqual(std::string_view iA, std::string_view iB);

}  // namespace tarvok
