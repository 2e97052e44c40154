// A read-only INI file in memory: sections of lines, keys and section names compared without case.
//
// The parsing rules are those of the configuration files: each line is trimmed of blanks and
// control characters; empty lines are skipped; "[name]" opens a section; "key=value" is an entry
// (key trimmed, value with leading blanks removed); a line without "=" and a comment line (starting
// with ";") are kept but hold no key. Lines before the first section hold nothing that a read finds;
// they are kept as they were (the preamble) so that a rewrite of a hand-edited file keeps them. When
// a section name or a key occurs twice, the first occurrence is the one that reads find.
#pragma once

#include <cstdint>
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
  bool isComment = false;  // starts with ";": kept for rewriting, never an entry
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
  // The largest file FromFile reads; configuration files are a few kilobytes.
  static constexpr int64_t kMaxFileSize = int64_t(64) << 20;
  // Reads a file; a missing file gives an empty reader. Other read errors raise EOSError, as do a
  // file that is not a regular one (a FIFO, a device: never waited for) and one over kMaxFileSize.
  static TIniReader FromFile(const std::filesystem::path& iPath);

  // The first section of that name, or nullptr.
  const TIniSection* FindSection(std::string_view iSection) const;
  // True when the section holds the key; oValue then gets its value.
  bool ReadValue(std::string_view iSection, std::string_view iKey, std::string& oValue) const;
  std::string ReadString(std::string_view iSection, std::string_view iKey, std::string_view iDefault = {}) const;

  const std::vector<TIniSection>& Sections() const { return fSections; }
  // The lines before the first section, untrimmed, without their line ends.
  const std::vector<std::string>& Preamble() const { return fPreamble; }
  TTextEncoding Encoding() const { return fEncoding; }

  // Hands the parsed content over to a writer (the configuration store edits it in memory).
  std::vector<TIniSection> TakeSections() { return std::move(fSections); }
  std::vector<std::string> TakePreamble() { return std::move(fPreamble); }

 private:
  std::vector<TIniSection> fSections;
  std::vector<std::string> fPreamble;
  TTextEncoding fEncoding = TTextEncoding::Utf8;
};

// The text of an INI file (UTF-8, lines ending in CR LF): the preamble, then per section "[name]",
// its lines (entries as key "=" value, other lines as their text) and one empty line.
std::string IniText(const std::vector<std::string>& iPreamble, const std::vector<TIniSection>& iSections);

// Compares two UTF-8 names without regard to letter case (Latin, Greek and Cyrillic letters).
bool IniNamesEqual(std::string_view iA, std::string_view iB);
// Orders two UTF-8 texts by code point after folding letter case: <0, 0 or >0.
int CompareNamesIgnoreCase(std::string_view iA, std::string_view iB);

}  // namespace tarvok
