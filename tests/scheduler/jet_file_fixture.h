// Writes a small database file of the Access 2000 (Jet 4) format: one table with its rows, in the
// few pages a reader needs (the header page, the catalog table "MSysObjects" and the table), so
// that the tests read real files without a program of that format on the machine.
//
//   test::TJetTable table{"Jingles", {{"path", test::kJetText}, {"Intro", test::kJetLong}}, {}};
//   table.Rows.push_back({std::string("/srv/a.wav"), std::nullopt});   // Intro is NULL
//   test::WriteFile(file, test::JetFile(table));
//
// Layout: page 0 the header (its key region encrypted as the format wants, with no database key),
// page 1 the usage maps, pages 2 and 3 the catalog's definition and row, pages 4 and 5 the table's.
// Text is UCS-2 without compression; numbers are 32-bit integers; no indexes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarvok::test {

struct TJetColumnType {
  uint8_t Code;
  uint16_t Size;
  bool Fixed;
};
inline constexpr TJetColumnType kJetText{0x0A, 510, false};
inline constexpr TJetColumnType kJetLong{0x04, 4, true};
inline constexpr TJetColumnType kJetShort{0x03, 2, true};
inline constexpr TJetColumnType kJetOle{0x0B, 0, false};

struct TJetColumn {
  std::string Name;
  TJetColumnType Type;
};
// A value of a row: text, a number, or NULL.
using TJetValue = std::optional<std::variant<std::string, int32_t>>;

struct TJetTable {
  std::string Name;
  std::vector<TJetColumn> Columns;
  std::vector<std::vector<TJetValue>> Rows;
};

namespace jet_detail {

constexpr size_t kPage = 4096;

inline void Put16(std::string& ioPage, size_t iAt, uint32_t iValue) {
  ioPage[iAt] = static_cast<char>(iValue & 0xFF);
  ioPage[iAt + 1] = static_cast<char>(iValue >> 8 & 0xFF);
}
inline void Put32(std::string& ioPage, size_t iAt, uint32_t iValue) {
  Put16(ioPage, iAt, iValue & 0xFFFF);
  Put16(ioPage, iAt + 2, iValue >> 16);
}

// UCS-2 little-endian of ASCII text.
inline std::string Ucs2(const std::string& iText) {
  std::string bytes;
  for (char c : iText) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// The key stream of RC4 over iData, in place.
inline void RC4(const std::string& iKey, std::string& ioData, size_t iFrom, size_t iLength) {
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<unsigned char>(iKey[static_cast<size_t>(i) % iKey.size()])) & 0xFF;
    std::swap(s[i], s[j]);
  }
  for (size_t n = 0, i = 0, j = 0; n < iLength; ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    ioData[iFrom + n] = static_cast<char>(ioData[iFrom + n] ^ s[(s[i] + s[j]) & 0xFF]);
  }
}

inline std::string HeaderPage() {
  std::string page(kPage, '\0');
  page.replace(0, 4, std::string("\x00\x01\x00\x00", 4));
  page.replace(4, 15, "Standard Jet DB");
  page[0x14] = 1;  // Jet 4
  // The key region: code page 1252 at 0x3C, no database key at 0x3E, encrypted with the format's key.
  Put16(page, 0x3C, 1252);
  RC4(std::string("\xC7\xDA\x39\x6B", 4), page, 0x18, 128);
  return page;
}

// A data page of iOwner (its definition page) holding the rows from the page's end backwards.
inline std::string DataPage(uint32_t iOwner, const std::vector<std::string>& iRows) {
  std::string page(kPage, '\0');
  page[0] = 1;
  page[1] = 1;
  Put32(page, 4, iOwner);
  Put16(page, 12, static_cast<uint32_t>(iRows.size()));
  size_t end = kPage;
  for (size_t i = 0; i < iRows.size(); ++i) {
    end -= iRows[i].size();
    page.replace(end, iRows[i].size(), iRows[i]);
    Put16(page, 14 + 2 * i, static_cast<uint32_t>(end));
  }
  Put16(page, 2, static_cast<uint32_t>(end - (14 + 2 * iRows.size())));
  return page;
}

// The definition page of a table whose usage maps are rows iMapRow and iMapRow + 1 of page 1.
inline std::string DefinitionPage(const std::vector<TJetColumn>& iColumns, size_t iRows, uint32_t iMapRow) {
  std::string page(kPage, '\0');
  page[0] = 2;
  page[1] = 1;
  Put32(page, 16, static_cast<uint32_t>(iRows));
  page[40] = 0x4E;
  uint32_t variable = 0;
  for (const TJetColumn& column : iColumns) variable += column.Type.Fixed ? 0 : 1;
  Put16(page, 41, static_cast<uint32_t>(iColumns.size()));
  Put16(page, 43, variable);
  Put16(page, 45, static_cast<uint32_t>(iColumns.size()));
  Put32(page, 55, 1u << 8 | iMapRow);
  Put32(page, 59, 1u << 8 | (iMapRow + 1));
  size_t at = 63;
  uint32_t fixedOffset = 0, varNumber = 0;
  for (size_t i = 0; i < iColumns.size(); ++i, at += 25) {
    const TJetColumnType& type = iColumns[i].Type;
    page[at] = static_cast<char>(type.Code);
    Put16(page, at + 5, static_cast<uint32_t>(i));
    Put16(page, at + 7, type.Fixed ? 0 : varNumber++);
    Put16(page, at + 9, static_cast<uint32_t>(i));
    page[at + 15] = static_cast<char>(type.Fixed ? 0x03 : 0x02);
    Put16(page, at + 21, type.Fixed ? fixedOffset : 0);
    Put16(page, at + 23, type.Size);
    if (type.Fixed) fixedOffset += type.Size;
  }
  for (const TJetColumn& column : iColumns) {
    const std::string name = Ucs2(column.Name);
    Put16(page, at, static_cast<uint32_t>(name.size()));
    page.replace(at + 2, name.size(), name);
    at += 2 + name.size();
  }
  Put32(page, 8, static_cast<uint32_t>(at - 8));
  return page;
}

// One row: the column count, the fixed values, the variable ones, their offsets from the last
// backwards, their count, and the mask of the values that are not NULL.
inline std::string Row(const std::vector<TJetColumn>& iColumns, const std::vector<TJetValue>& iValues) {
  std::string fixed, variable;
  std::vector<uint32_t> offsets;
  std::string mask((iColumns.size() + 7) / 8, '\0');
  for (size_t i = 0; i < iColumns.size(); ++i) {
    const TJetValue& value = i < iValues.size() ? iValues[i] : TJetValue();
    if (value) mask[i / 8] = static_cast<char>(mask[i / 8] | 1 << (i % 8));
    const TJetColumnType& type = iColumns[i].Type;
    if (type.Fixed) {
      std::string bytes(type.Size, '\0');
      if (value) {
        const auto number = static_cast<uint32_t>(std::get<int32_t>(*value));
        for (size_t b = 0; b < type.Size; ++b) bytes[b] = static_cast<char>(number >> (8 * b) & 0xFF);
      }
      fixed += bytes;
    } else {
      offsets.push_back(0);
      if (value) variable += Ucs2(std::get<std::string>(*value));
      offsets.back() = static_cast<uint32_t>(variable.size());
    }
  }
  // Offsets count from the row's start: the column count and the fixed values come first.
  const uint32_t base = static_cast<uint32_t>(2 + fixed.size());
  std::vector<uint32_t> starts{base};
  for (uint32_t end : offsets) starts.push_back(base + end);
  std::string row(2, '\0');
  Put16(row, 0, static_cast<uint32_t>(iColumns.size()));
  row += fixed + variable;
  for (size_t i = starts.size(); i-- > 0;) {
    std::string two(2, '\0');
    Put16(two, 0, starts[i]);
    row += two;
  }
  std::string count(2, '\0');
  Put16(count, 0, static_cast<uint32_t>(offsets.size()));
  return row + count + mask;
}

// A usage map of type 0 naming one page.
inline std::string UsageMap(uint32_t iPage) {
  std::string map(6, '\0');
  map[5] = static_cast<char>(1 << iPage);
  return map;
}

}  // namespace jet_detail

inline std::string JetFile(const TJetTable& iTable) {
  using namespace jet_detail;
  const std::vector<TJetColumn> catalog = {
      {"Id", kJetLong}, {"Name", kJetText}, {"Type", kJetShort}, {"Flags", kJetLong}, {"LvProp", kJetOle}};
  std::vector<std::string> rows;
  for (const auto& values : iTable.Rows) rows.push_back(Row(iTable.Columns, values));
  // The table's row of the catalog: its definition page 4, type 1 (a table), no flags.
  const std::string entry = Row(catalog, {int32_t{4}, iTable.Name, int32_t{1}, int32_t{0}, std::nullopt});
  return HeaderPage() + DataPage(2, {UsageMap(3), UsageMap(3), UsageMap(5), UsageMap(5)}) +
         DefinitionPage(catalog, 1, 0) + DataPage(2, {entry}) + DefinitionPage(iTable.Columns, rows.size(), 2) +
         DataPage(4, rows);
}

}  // namespace tarvok::test
