// The read-only INI reader: line rules, case-insensitive look-ups, first occurrence wins, encodings.
#include "platform/ini_reader.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/exceptions.h"
#include "test_util.h"

namespace tarvok {
namespace {

const char kSample[] =
    "; leading comment\r\n"
    "Stray=before any section\r\n"
    "[Paths]\r\n"
    "  Root Folder  =   /srv/radio  \r\n"
    "Empty=\r\n"
    "Url=http://host/?a=b\r\n"
    "no equals sign here\r\n"
    "; Commented=1\r\n"
    "\r\n"
    "root folder=second occurrence\r\n"
    "[ Spaced Name ]\n"
    "Key=lf line end\n"
    "[paths]\n"
    "Late=from a repeated section\n"
    "[\xC3\x84rger]\n"
    "\xC3\x9C" "ber=umlaut\n";

TEST(IniReader, LookUpTable) {
  const TIniReader ini = TIniReader::FromText(kSample);
  struct Case {
    const char* section;
    const char* key;
    bool found;
    const char* value;
  };
  const Case cases[] = {
      {"Paths", "Root Folder", true, "/srv/radio"},   // blanks around name and value trimmed
      {"PATHS", "ROOT FOLDER", true, "/srv/radio"},   // case ignored; first occurrence wins
      {"Paths", "Empty", true, ""},
      {"Paths", "Url", true, "http://host/?a=b"},     // only the first "=" splits
      {"Paths", "no equals sign here", false, ""},
      {"Paths", "; Commented", false, ""},
      {"Paths", "Commented", false, ""},
      {"Paths", "Stray", false, ""},                  // lines before the first section are dropped
      {"Paths", "Late", false, ""},                   // a repeated section is not reached
      {"Spaced Name", "key", true, "lf line end"},
      {"\xC3\xA4rger", "\xC3\xBC" "BER", true, "umlaut"},  // non-ASCII letters fold too
      {"Missing", "Key", false, ""},
  };
  for (const auto& c : cases) {
    std::string value;
    EXPECT_EQ(ini.ReadValue(c.section, c.key, value), c.found) << c.section << "/" << c.key;
    EXPECT_EQ(value, c.value) << c.section << "/" << c.key;
  }
  EXPECT_EQ(ini.ReadString("Missing", "Key", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("Paths", "Empty", "dflt"), "");
}

TEST(IniReader, KeepsLinesInOrderForRewriting) {
  const TIniReader ini = TIniReader::FromText(kSample);
  ASSERT_EQ(ini.Sections().size(), 4u);
  EXPECT_EQ(ini.Sections()[0].name, "Paths");
  EXPECT_EQ(ini.Sections()[1].name, "Spaced Name");
  EXPECT_EQ(ini.Sections()[2].name, "paths");
  const auto& lines = ini.Sections()[0].lines;
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_FALSE(lines[3].isEntry);
  EXPECT_EQ(lines[3].text, "no equals sign here");
  EXPECT_TRUE(lines[4].isComment);  // kept for a rewrite, never an entry
  EXPECT_FALSE(lines[4].isEntry);
  EXPECT_EQ(lines[4].text, "; Commented=1");
  EXPECT_EQ(lines[5].key, "root folder");
  // What stands before the first section is kept verbatim.
  EXPECT_EQ(ini.Preamble(), (std::vector<std::string>{"; leading comment", "Stray=before any section"}));
}

TEST(IniReader, TextOfParsedSectionsIsTheFileAgain) {
  const std::string text =
      "; hand-written note\r\n\r\n[A]\r\nk=v\r\n; c\r\nbare line\r\n\r\n[B]\r\nx=\"quoted\"\r\n\r\n";
  TIniReader ini = TIniReader::FromText(text);
  EXPECT_EQ(IniText(ini.Preamble(), ini.Sections()), text);
}

TEST(IniReader, NameComparison) {
  EXPECT_TRUE(IniNamesEqual("J&T Brenlo", "j&t BRENLO"));
  EXPECT_TRUE(IniNamesEqual("\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80"));  // Cyrillic
  EXPECT_FALSE(IniNamesEqual("All", "Al"));
  EXPECT_FALSE(IniNamesEqual("All", "Alle"));
  EXPECT_FALSE(IniNamesEqual("\xC3\xA9", "e"));
  EXPECT_FALSE(IniNamesEqual("a\xFF", "a\xFE"));  // stray bytes compare as themselves
}

TEST(IniReader, DecodesFileEncodings) {
  test::TempDir dir;
  const std::string utf16(
      "\xFF\xFE[\0A\0]\0\r\0\n\0K\0=\0\xE9\0\r\0\n\0", 22);
  test::WriteFile(dir / "utf16.ini", utf16);
  test::WriteFile(dir / "ansi.ini", "[A]\r\nK=caf\xE9\r\n");
  test::WriteFile(dir / "bom.ini", "\xEF\xBB\xBF[A]\r\nK=caf\xC3\xA9\r\n");

  const TIniReader a = TIniReader::FromFile(dir / "utf16.ini");
  EXPECT_EQ(a.ReadString("a", "k"), "\xC3\xA9");
  EXPECT_EQ(a.Encoding(), TTextEncoding::Utf16LE);
  const TIniReader b = TIniReader::FromFile(dir / "ansi.ini");
  EXPECT_EQ(b.ReadString("A", "K"), "caf\xC3\xA9");
  EXPECT_EQ(b.Encoding(), TTextEncoding::Windows1252);
  const TIniReader c = TIniReader::FromFile(dir / "bom.ini");
  EXPECT_EQ(c.ReadString("A", "K"), "caf\xC3\xA9");  // the BOM does not join the first section name
  EXPECT_EQ(c.Encoding(), TTextEncoding::Utf8Bom);
}

TEST(IniReader, MissingFileIsEmptyUnreadableRaises) {
  test::TempDir dir;
  EXPECT_TRUE(TIniReader::FromFile(dir / "absent.ini").Sections().empty());
  std::filesystem::create_directory(dir / "folder.ini");
  EXPECT_THROW(TIniReader::FromFile(dir / "folder.ini"), EOSError);
}

// Fuzz reproducers: a FIFO in the file's place is refused at once (it would block the read for
// ever), and files over the limit are refused without being read (sparse, so they cost no disk).
TEST(IniReader, RefusesFIFOsAndFilesOverTheLimitWithoutReadingThem) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
  struct Case {
    std::string Name;
    int64_t Size;  // -1: the FIFO
    std::string Error;
  };
  const Case cases[] = {{"fifo.ini", -1, "not a regular file"},
                        {"1g.ini", int64_t(1) << 30, "larger than 64 MB"},
                        {"3g.ini", int64_t(3) << 30, "larger than 64 MB"},
                        {"limit.ini", TIniReader::kMaxFileSize + 1, "larger than 64 MB"}};
  for (const Case& c : cases) {
    if (c.Size >= 0) {
      test::WriteFile(dir / c.Name, "");
      std::filesystem::resize_file(dir / c.Name, uintmax_t(c.Size));
    }
    try {
      TIniReader::FromFile(dir / c.Name);
      ADD_FAILURE() << c.Name << " was read";
    } catch (const EOSError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tarvok
