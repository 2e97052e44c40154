// The INI configuration store: the text form of every value kind, sections and multi-sections,
// files written on Windows, atomic and crash-safe saving, concurrent use and bad input.
#include "classes/configuration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <clocale>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/exceptions.h"
#include "platform/text_encoding.h"
#include "run_tool.h"
#include "test_instance.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using test::UseGermanNumbers;
using test::Values;

std::string Fixture(const char* iName) { return test::ReadFile(std::string(TARVOK_TEST_DATA) + "/classes/" + iName); }

// Each test works in a temporary folder of its own, with one INI file per category.
class ConfigurationTest : public ::testing::Test {
 protected:
  // Each call makes a separate store that has nothing in memory yet, so a second one shows what is
  // really on disk.
  TRef<IConfiguration> Store() { return MakeRef<TIniFileConfiguration>(fDir.Path().string()); }
  fs::path File(const char* iCategory) const { return fDir / (std::string(iCategory) + ".ini"); }
  // Reads the file itself, past the store, so written values appear here only after a save.
  std::string Text(const char* iCategory) const { return test::ReadFile(File(iCategory)); }
  void Put(const char* iCategory, const std::string& iText) const { test::WriteFile(File(iCategory), iText); }

  // Outlives the stores that the tests hold as local variables, so the folder still exists when a
  // store saves its remaining changes at its end.
  test::TempDir fDir;
};

// Every edge case of the store as one row: a file as found, what is done with the store, what comes
// back, and what the file holds after Flush. The whole table runs under the C locale and under one
// with a decimal comma: no text form may depend on the locale.
TEST_F(ConfigurationTest, EdgeCases) {
  using TRun = std::function<std::string(IConfiguration&)>;
  // run returns what it read as one text, which is compared with want. fileHas and fileLacks are
  // searched for in the file after Flush, and a null pointer skips that check.
  struct Row {
    const char* what;
    const char* file;  // nullptr: no file yet
    TRun run;
    std::string want;
    const char* fileHas = nullptr;
    const char* fileLacks = nullptr;
  };
  auto num = [](float v) {  // printf would follow the locale under test
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  };
  const Row rows[] = {
      {"outer blanks are quoted", nullptr,
       [](IConfiguration& c) {
         // The quotes keep the outer blanks recognisable as part of the value in the file.
         c.WriteString("t", "S", "K", "  ab ");
         return c.ReadString("t", "S", "K", "");
       },
       "  ab ", "K=\"  ab \"\r\n"},
      {"quoted text gets a second pair", nullptr,
       [](IConfiguration& c) {
         // Reading takes off one pair of quotes. Without the second pair the value would lose its
         // own.
         c.WriteString("t", "S", "K", "\"abcdef\"");
         return c.ReadString("t", "S", "K", "");
       },
       "\"abcdef\"", "K=\"\"abcdef\"\"\r\n"},
      {"one double quote stays as it is", nullptr,
       [](IConfiguration& c) {
         // A single character cannot be a pair, so nothing is added on writing and nothing is
         // taken off on reading.
         c.WriteString("t", "S", "K", "\"");
         return c.ReadString("t", "S", "K", "");
       },
       "\"", "K=\"\r\n"},
      {"stored text equal to the default comes back as stored", "[S]\r\nK=\"x\"\r\n",
       [](IConfiguration& c) { return c.ReadString("t", "S", "K", "\"x\"") + "|" + c.ReadStringSafe("t", "S", "K", "\"x\""); },
       "\"x\"|x"},
      {"safe read of a missing key", "[S]\r\n",
       [](IConfiguration& c) { return c.ReadStringSafe("t", "S", "K", "d"); }, "d"},
      {"names ignore case", "[Sec]\r\nKey=v\r\n",
       [](IConfiguration& c) { return c.ReadString("t", "SEC", "key", ""); }, "v"},
      {"on/off reads only on and true", "[S]\r\na=1\r\nb=ON\r\nc=yes\r\nd=on\r\ne=true\r\n",
       [](IConfiguration& c) {
         // The default is true, yet "1", "ON" and "yes" read as false: the default counts only
         // when the key is missing, as the last two digits show.
         std::string r;
         for (const char* k : {"a", "b", "c", "d", "e"}) r += c.ReadOnOff("t", "S", k, true) ? "1" : "0";
         return r + (c.ReadOnOff("t", "S", "missing", true) ? "1" : "0") +
                (c.ReadOnOff("t", "S", "missing", false) ? "1" : "0");
       },
       "0001110"},
      {"on/off written as on and off", nullptr,
       [](IConfiguration& c) {
         c.WriteOnOff("t", "S", "A", true);
         c.WriteOnOff("t", "S", "B", false);
         return std::string();
       },
       "", "[S]\r\nA=on\r\nB=off\r\n"},
      {"floats read with either separator", "[S]\r\na=1,5\r\nb=1.5\r\nc=x\r\nd=\r\n",
       [num](IConfiguration& c) {
         // Text that is no number and an empty value both give the default.
         return num(c.ReadFloat("t", "S", "a", 0)) + " " + num(c.ReadFloat("t", "S", "b", 0)) + " " +
                num(c.ReadFloat("t", "S", "c", -1)) + " " + num(c.ReadFloat("t", "S", "d", -2));
       },
       "1.5 1.5 -1 -2"},
      {"floats written locale-free", nullptr,
       [](IConfiguration& c) {
         // Written with up to fifteen digits and a plain exponent, without a plus sign or leading
         // zeros. The digits suffice to get the same float back.
         c.WriteFloat("t", "S", "A", 1.5f);
         c.WriteFloat("t", "S", "B", 0.1f);
         c.WriteFloat("t", "S", "C", 1e20f);
         c.WriteFloat("t", "S", "D", 1e-7f);
         return c.ReadFloat("t", "S", "D", 0) == 1e-7f ? "same" : "differs";
       },
       "same", "A=1.5\r\nB=0.100000001490116\r\nC=1.00000002004088E20\r\nD=1.0000000116861E-7\r\n"},
      {"integers decimal and hexadecimal", "[S]\r\na=-12\r\nb=$10\r\nc=0x10\r\nd=12x\r\n",
       [](IConfiguration& c) {
         // "$10" and "0x10" are both 16. "12x" is refused as a whole and gives the default 7, not
         // 12.
         return std::to_string(c.ReadInteger("t", "S", "a", 0)) + " " + std::to_string(c.ReadInteger("t", "S", "b", 0)) +
                " " + std::to_string(c.ReadInteger("t", "S", "c", 0)) + " " +
                std::to_string(c.ReadInteger("t", "S", "d", 7));
       },
       "-12 16 16 7"},
      {"colours", "[S]\r\nred=#FF0000\r\nshort=#12\r\nnum=$FF00\r\n",
       [](IConfiguration& c) {
         // clNone is stored as empty text, so reading it returns the default 1. Blue is 0xFF0000
         // as a number because red takes the low byte, but #0000FF as text.
         c.WriteColor("t", "S", "none", clNone);
         c.WriteColor("t", "S", "blue", 0xFF0000);
         return std::to_string(c.ReadColor("t", "S", "red", 1)) + " " + std::to_string(c.ReadColor("t", "S", "short", 1)) +
                " " + std::to_string(c.ReadColor("t", "S", "num", 1)) + " " +
                std::to_string(c.ReadColor("t", "S", "none", 1));
       },
       "255 1 65280 1", "none=\r\nblue=#0000FF\r\n"},
      {"passwords", "[S]\r\nplain=typed in\r\n",
       [](IConfiguration& c) {
         // A value without the base64: mark is taken as typed. The default goes through the same
         // decoding as a stored text, which is why the last read returns "a".
         c.WritePassword("t", "S", "pw", "caf\xC3\xA9 s3cret");
         return c.ReadPassword("t", "S", "pw", "") + "|" + c.ReadPassword("t", "S", "plain", "") + "|" +
                c.ReadPassword("t", "S", "missing", "base64:YQ==");
       },
       "caf\xC3\xA9 s3cret|typed in|a", "pw=base64:Y2Fm6SBzM2NyZXQ=\r\n", "s3cret"},
      {"fonts", nullptr,
       [](IConfiguration& c) {
         c.WriteFont("t", "S", "Title", TFont{"Sans", 11, fsBold, 255});
         TFont font{"x", 1, 0, 0};
         // The section that does not exist changes nothing, so the font found in S remains.
         c.ReadFontEx("t", {"S", "Missing"}, "title", font);
         return font.Name + " " + std::to_string(font.Size) + " " + std::to_string(font.Style) + " " +
                std::to_string(font.Color);
       },
       "Sans 11 1 255", "TitleFontName=Sans\r\nTitleFontSize=11\r\nTitleFontStyle=1\r\nTitleFontColor=#FF0000\r\n"},
      {"list reads: the last section holding the key wins", "[A]\r\nk=a\r\nonly=a\r\n[B]\r\nk=b\r\nn=5\r\n",
       [](IConfiguration& c) {
         // For k both sections have a value and B, the later one, wins. The key only exists in A,
         // n only in B, and x in neither, so its default gives the final 1.
         return c.ReadStringEx("t", {"A", "B"}, "k", "") + c.ReadStringEx("t", {"A", "B"}, "only", "") +
                std::to_string(c.ReadIntegerEx("t", {"B", "A"}, "n", 0)) +
                (c.ReadOnOffEx("t", {"A", "B"}, "x", true) ? "1" : "0");
       },
       "ba51"},
      {"section items stop at the first gap", "[L]\r\nItem0=a\r\nItem1=\" b \"\r\nItem3=d\r\n",
       [](IConfiguration& c) { return c.ReadSectionItems("t", "L")->GetCommaText(); }, "a,\" b \""},
      {"section items written from 0", "[L]\r\nItem0=old\r\nItem5=old\r\n",
       [](IConfiguration& c) {
         // Starts the section anew, so Item5 goes. WriteList on a value list differs here: it
         // keeps the keys beyond its new end.
         c.WriteSectionItems("t", "L", NewStrings({"x", ""}));
         return std::string();
       },
       "", "[L]\r\nItem0=x\r\nItem1=\r\n\r\n", "Item5"},
      {"numbered sections with gaps", "[Remote0]\r\nA=1\r\n[Remote1]\r\n[Remote2]\r\nA=3\r\n",
       [](IConfiguration& c) {
         // Remote1 exists but is empty. It ends the reading, so Remote2 is not returned.
         TRef<IConfigValuesList> sets = c.ReadMultiSectionValues("t", "Remote");
         return std::to_string(sets->GetCount()) + " " + sets->GetItem(0)->GetText();
       },
       "1 A=1\r\n"},
      {"WriteMultiSectionValues replaces every numbered section",
       "[Remote0]\r\nA=0\r\n[Remote1]\r\nA=1\r\n[Keep]\r\nk=v\r\n[Remote2]\r\nA=2\r\n[Remote3]\r\n[Remote4]\r\nA=4\r\n"
       "[remote5]\r\nA=5\r\n[RemoteX]\r\nA=x\r\n",
       [](IConfiguration& c) {
         // Clears the numbered sections even beyond the empty Remote3 and in any case, so remote5
         // goes as well. RemoteX has no number and stays, and the new sections follow at the end.
         TRef<IConfigValuesList> sets = NewConfigValuesList();
         sets->Add(Values({"Type=Serial", "Port= 1"}));
         sets->Add(Values({"Type=MIDI"}));
         c.WriteMultiSectionValues("t", "Remote", sets);
         return c.GetSections("t")->GetCommaText();
       },
       "Keep,RemoteX,Remote0,Remote1",
       "[Remote0]\r\nType=Serial\r\nPort=\" 1\"\r\n\r\n[Remote1]\r\nType=MIDI\r\n\r\n", "Remote2"},
      {"EraseCategory deletes the file; a later write makes it again", "[S]\r\nk=v\r\n",
       [](IConfiguration& c) {
         // Dropped together with the category; it must not come back with the next save.
         c.WriteString("t", "S", "unflushed", "1");
         c.EraseCategory("t");
         const std::string r = c.ReadString("t", "S", "k", "dflt") + (c.ConfigExists("t") ? " exists" : " gone");
         c.WriteString("t", "S", "n", "1");
         return r;
       },
       "dflt gone", "[S]\r\nn=1\r\n\r\n", "k=v"},
      {"DeleteKey removes the line", "[S]\r\na=1\r\nb=2\r\n",
       [](IConfiguration& c) {
         // Both names are given in the other case and still find the line.
         c.DeleteKey("t", "s", "A");
         return c.ReadString("t", "S", "a", "gone");
       },
       "gone", "[S]\r\nb=2\r\n", "a=1"},
      {"EraseSection", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n",
       [](IConfiguration& c) {
         c.EraseSection("t", "a");
         return c.GetSections("t")->GetCommaText();
       },
       "B", "[B]\r\ny=2\r\n", "[A]"},
      {"section values in file order, unquoted", "[S]\r\nb=\" 2\"\r\na=1\r\nbare\r\n; c=3\r\n",
       [](IConfiguration& c) { return c.ReadSectionValues("t", "S")->GetCommaText(); }, "\"b= 2\",a=1"},
      {"WriteSectionValues starts the section anew at the end", "[S]\r\nold=1\r\n[T]\r\nt=1\r\n",
       [](IConfiguration& c) {
         // "bare" has no equals sign and is left out, while the blank in front of x is kept by
         // quotes. T now comes first, because S was removed and added again.
         c.WriteSectionValues("t", "S", NewStrings({"n=1", "bare", "m= x"}));
         return c.GetSections("t")->GetCommaText();
       },
       "T,S", "[T]\r\nt=1\r\n\r\n[S]\r\nn=1\r\nm=\" x\"\r\n\r\n", "old"},
      {"AppendSectionValues replaces and appends", "[S]\r\na=1\r\nb=2\r\n",
       [](IConfiguration& c) {
         // The key keeps the spelling and place it has in the file: B=3 changes the line of b, and
         // c is added below.
         c.AppendSectionValues("t", "S", NewStrings({"B=3", "c=4"}));
         return std::string();
       },
       "", "[S]\r\na=1\r\nb=3\r\nc=4\r\n"},
      {"ReadSectionValuesEx gathers every listed section", "[A]\r\nk=a\r\n[B]\r\nk=b\r\nl=c\r\n",
       [](IConfiguration& c) {
         // Both k lines are kept, and looking the key up finds the first one. ReadStringEx is the
         // other way round: there the last section wins.
         TRef<IStrings> v = c.ReadSectionValuesEx("t", {"A", "Missing", "B"});
         return v->GetCommaText() + " " + v->GetValue("K");
       },
       "k=a,k=b,l=c a"},
      {"sections and their existence", "[Empty]\r\n; only a note\r\n[Full]\r\nbare\r\n",
       [](IConfiguration& c) {
         // GetSections lists every header, but a section exists only if it holds more than notes.
         // The line without an equals sign is enough for Full.
         return c.GetSections("t")->GetCommaText() + " " + (c.SectionExists("t", "Empty") ? "1" : "0") +
                (c.SectionExists("t", "full") ? "1" : "0") + (c.SectionExists("t", "none") ? "1" : "0");
       },
       "Empty,Full 010"},
      {"lines before the first section and notes are kept", "; written by hand\r\nstray\r\n[S]\r\n; note\r\na=1\r\n",
       [](IConfiguration& c) {
         // Changes one line and leaves the rest in place. The stray line belongs to no section, so
         // asking for it with an empty section name finds nothing.
         c.WriteString("t", "S", "a", "2");
         return c.ReadString("t", "", "stray", "none");
       },
       "none", "; written by hand\r\nstray\r\n[S]\r\n; note\r\na=2\r\n\r\n"},
  };
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    if (std::string(locale) == "C") {
      ASSERT_TRUE(std::setlocale(LC_ALL, "C"));
    } else if (UseGermanNumbers()) {
      // Makes sure that the comma is really in force; otherwise this pass would only repeat the
      // first one.
      ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    } else {
      std::printf("note: de_DE.UTF-8 is not available and cannot be generated (Debian package locales); "
                  "the table ran under the C locale only\n");
      continue;
    }
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      // Removes what the row before left behind, so that rows do not depend on their order.
      fs::remove(File("t"));
      if (row.file) Put("t", row.file);
      // A new store for each row, since an older one would go on serving the file from memory.
      TRef<IConfiguration> config = Store();
      EXPECT_EQ(row.run(*config), row.want);
      config->Flush();
      const std::string text = Text("t");
      if (row.fileHas) {
        EXPECT_THAT(text, HasSubstr(row.fileHas));
      }
      if (row.fileLacks) {
        EXPECT_THAT(text, Not(HasSubstr(row.fileLacks)));
      }
    }
  }
  // The locale belongs to the whole process, so it is set back for the tests that follow.
  std::setlocale(LC_ALL, "C");
}

TEST_F(ConfigurationTest, EraseCategoryAndReleaseAllFiles) {
  TRef<IConfiguration> config = Store();
  EXPECT_FALSE(config->ConfigExists("c"));
  config->WriteString("c", "S", "k", "v");
  EXPECT_FALSE(config->ConfigExists("c"));  // writes stay in memory until flushed
  config->Flush();
  EXPECT_TRUE(config->ConfigExists("c"));

  // Erasing removes the file and also the change that was not yet saved; the Flush below has
  // nothing to write.
  config->WriteString("c", "S", "k", "unflushed");
  config->EraseCategory("c");
  EXPECT_FALSE(fs::exists(File("c")));
  EXPECT_EQ(config->ReadString("c", "S", "k", "dflt"), "dflt");
  config->Flush();
  EXPECT_FALSE(fs::exists(File("c")));  // reading does not create the file
  config->WriteString("c", "S", "k", "again");
  config->Flush();
  EXPECT_EQ(Text("c"), "[S]\r\nk=again\r\n\r\n");
  config->EraseCategory("never");  // nothing there: no error

  // Another part replaces the file on disk: served from memory until released.
  Put("c", "[S]\r\nk=replaced\r\n");
  // The store has loaded the category and does not look at the file again by itself.
  EXPECT_EQ(config->ReadString("c", "S", "k", ""), "again");
  config->WriteString("c", "T", "n", "1");
  // The changed category is written over the replaced file, so the text put there from outside is
  // lost and "again" remains.
  config->ReleaseAllFiles();  // writes the changed file first
  EXPECT_EQ(config->ReadString("c", "T", "n", ""), "1");
  EXPECT_EQ(config->ReadString("c", "S", "k", ""), "again");
  Put("c", "[S]\r\nk=replaced\r\n");
  // Nothing is changed this time, so the store only lets go of the file and the next read takes
  // the new text from disk.
  config->ReleaseAllFiles();
  EXPECT_EQ(config->ReadString("c", "S", "k", ""), "replaced");
}

TEST_F(ConfigurationTest, UnflushedChangesAreWrittenWhenTheStoreEnds) {
  {
    TRef<IConfiguration> config = Store();
    // Saved without a Flush when the last reference goes at the end of the block. The check below
    // reads the file, so it must stand outside.
    config->WriteInteger(ccMain, "General", "Count", 3);
  }
  EXPECT_EQ(Text(ccMain), "[General]\r\nCount=3\r\n\r\n");
}

TEST_F(ConfigurationTest, ASaveThatFailsAtTheEndIsLogged) {
  test::TLogCapture log;
  // A folder below the temporary one, so that it can be removed without disturbing the fixture.
  const fs::path folder = fDir / "gone";
  fs::create_directory(folder);
  {
    TRef<IConfiguration> config = MakeRef<TIniFileConfiguration>(folder.string());
    config->WriteString(ccMain, "S", "k", "v");
    // Happens while the store still holds the change, so its last save finds no folder. At that
    // point no caller is left to receive an error, and the log is the only place for it.
    fs::remove_all(folder);
  }
  const auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, lcError);
  EXPECT_THAT(entries[0].second, HasSubstr("Configuration file not saved"));
  EXPECT_THAT(entries[0].second, HasSubstr("Tarvok.ini"));
}

TEST_F(ConfigurationTest, NewFilesAreOnlyForTheOwner) {
  TRef<IConfiguration> config = Store();
  config->WritePassword(ccPasswords, "Db", "Password", "secret");
  config->Flush();
  struct stat st {};
  ASSERT_EQ(::stat(File(ccPasswords).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Files as Windows installations wrote them: CR LF, Windows-1252 or UTF-8 with a mark. One write
// changes exactly one line.
TEST_F(ConfigurationTest, WindowsFilesChangeOnlyTheWrittenLine) {
  for (const char* name : {"windows.ini", "windows_utf8bom.ini"}) {
    SCOPED_TRACE(name);
    const std::string original = Fixture(name);
    Put(ccMain, original);
    TRef<IConfiguration> config = Store();
    // Both files give the same UTF-8 text, whichever encoding they are stored in.
    EXPECT_EQ(config->ReadString(ccMain, "General", "StationName", ""), "Radio Caf\xC3\xA9");
    EXPECT_FLOAT_EQ(config->ReadFloat(ccMain, "General", "Volume", 0), 0.75f);
    EXPECT_EQ(config->ReadString(ccMain, "General", "Greeting", ""), "  hello  ");
    EXPECT_TRUE(config->ReadOnOff(ccMain, "Playlist0", "Enabled", false));
    // The number has red in the low byte, so 0x0080FF is red 255, green 128 and blue 0.
    EXPECT_EQ(config->ReadColor(ccMain, "Playlist0", "Color", 0), 0x0080FF);
    EXPECT_EQ(config->ReadPassword(ccMain, "Playlist0", "Password", ""), "caf\xC3\xA9");

    config->WriteFloat(ccMain, "General", "Volume", 0.5f);
    config->Flush();
    std::string expected = original;
    // The 11 characters are the whole of "Volume=0,75". The new value has a point instead of the
    // comma, and everything else, line ends and encoding included, must match byte for byte.
    expected.replace(expected.find("Volume=0,75"), 11, "Volume=0.5");
    EXPECT_EQ(Text(ccMain), expected);
  }
}

TEST_F(ConfigurationTest, InvalidUtf8ReadsAsWindows1252AndStaysSo) {
  // The byte E9 announces a longer UTF-8 sequence, but a line end follows, so the file cannot be
  // UTF-8.
  Put(ccGUI, "[S]\r\nName=Andr\xE9\r\n");
  TRef<IConfiguration> config = Store();
  EXPECT_EQ(config->ReadString(ccGUI, "S", "Name", ""), "Andr\xC3\xA9");
  // Given as two bytes of UTF-8 and stored as the single byte FC, because the file keeps the
  // encoding it was read in.
  config->WriteString(ccGUI, "S", "More", "\xC3\xBC");
  config->Flush();
  EXPECT_EQ(Text(ccGUI), "[S]\r\nName=Andr\xE9\r\nMore=\xFC\r\n\r\n");
}

TEST_F(ConfigurationTest, LineBreaksAreRefusedAndChangeNothing) {
  const std::string original = "[S]\r\na=1\r\n\r\n";
  Put("t", original);
  TRef<IConfiguration> config = Store();
  // Written as it is, this value would add a section of its own to the file.
  EXPECT_THROW(config->WriteString("t", "S", "a", "x\r\n[Injected]"), EMessage);
  EXPECT_THROW(config->WriteString("t", "S", "b", "x\ny=1"), EMessage);
  EXPECT_THROW(config->WriteString("t", "S\n", "b", "x"), EMessage);
  EXPECT_THROW(config->WriteString("t", "S", "b\r", "x"), EMessage);
  // In the file this would be the line b=c=x, which reads back as key b with the value c=x.
  EXPECT_THROW(config->WriteString("t", "S", "b=c", "x"), EMessage);
  // The first pair is fine and the second is not. The list has to be checked in full before
  // anything is changed, or a would already be 2.
  EXPECT_THROW(config->WriteSectionValues("t", "S", NewStrings({"a=2", "b=x\ny"})), EMessage);
  EXPECT_THROW(config->WriteSectionItems("t", "S", NewStrings({"ok", "bad\r"})), EMessage);
  TRef<IConfigValuesList> sets = NewConfigValuesList();
  sets->Add(Values({"ok=1"}));
  // Likewise the second set is the bad one, and the good first set must not have replaced
  // anything.
  sets->Add(Values({"bad=1\n2"}));
  EXPECT_THROW(config->WriteMultiSectionValues("t", "S", sets), EMessage);
  EXPECT_EQ(config->ReadString("t", "S", "a", ""), "1");
  // The refused calls left nothing to save, so the file stays exactly as it was.
  config->Flush();
  EXPECT_EQ(Text("t"), original);
}

TEST_F(ConfigurationTest, FolderNotWritableKeepsTheChangesForLater) {
  const fs::path folder = fDir / "config";
  fs::create_directory(folder);
  TRef<IConfiguration> config = MakeRef<TIniFileConfiguration>(folder.string());
  config->WriteString("a", "S", "k", "first");
  // Two changed categories, so the test also shows that a failure with one does not lose the
  // other.
  config->WriteString("b", "S", "k", "second");
  // Root passes every permission check: a missing folder fails for everyone.
  const bool root = ::geteuid() == 0;
  if (root)
    fs::remove_all(folder);
  else
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  try {
    config->Flush();
    ADD_FAILURE() << "Flush did not raise";
  } catch (const EOSError& e) {
    // The message must carry the system's own reason, which depends on how the folder was made
    // unusable: missing for root, not permitted for other users.
    EXPECT_THAT(e.what(), HasSubstr(std::strerror(root ? ENOENT : EACCES)));
  }
  if (root)
    fs::create_directory(folder);
  else
    fs::permissions(folder, fs::perms::owner_all);
  config->Flush();  // both files were still marked changed
  EXPECT_EQ(test::ReadFile(folder / "a.ini"), "[S]\r\nk=first\r\n\r\n");
  EXPECT_EQ(test::ReadFile(folder / "b.ini"), "[S]\r\nk=second\r\n\r\n");
}

TEST_F(ConfigurationTest, UnreadableFileFailsAtFirstAccess) {
  fs::create_directory(File("broken"));  // a folder where the file should be
  TRef<IConfiguration> config = Store();
  // Only asks whether something of that name is there; that it cannot be read shows at the first
  // access.
  EXPECT_TRUE(config->ConfigExists("broken"));
  EXPECT_THROW(config->ReadString("broken", "S", "k", ""), EOSError);
  // Writing needs the present content first, so it fails as well and does not start an empty file.
  EXPECT_THROW(config->WriteString("broken", "S", "k", "v"), EOSError);
  EXPECT_EQ(config->ReadString("fine", "S", "k", "d"), "d");  // other categories are not affected
  // Does not throw: the refused write left no change behind for the broken category.
  config->Flush();

  // Root reads files without read permission, so this case only shows for other users.
  if (::geteuid() != 0) {
    Put("locked", "[S]\r\nk=v\r\n");
    fs::permissions(File("locked"), fs::perms::none);
    EXPECT_THROW(config->ReadString("locked", "S", "k", ""), EOSError);
  }
}

TEST_F(ConfigurationTest, PythonConfigParserReadsWhatIsWritten) {
  TRef<IConfiguration> config = Store();
  config->WriteString(ccDatabase, "Database0", "Host", "db.example.org");
  config->WriteInteger(ccDatabase, "Database0", "Port", 5432);
  config->WriteOnOff(ccDatabase, "Database0", "Enabled", true);
  config->WriteFloat(ccDatabase, "Database1", "Timeout", 2.5f);
  config->Flush();
  // Interpolation is switched off because Python's parser would otherwise give percent signs a
  // special meaning. It takes "on" as true and needs a point in numbers, so the printed line
  // checks those text forms too.
  const test::TToolResult r = test::RunTool(
      {"python3", "-c",
       "import configparser,sys\n"
       "c=configparser.ConfigParser(interpolation=None)\n"
       "c.read(sys.argv[1])\n"
       "print(c['Database0']['Host'], c['Database0'].getint('Port'), c['Database0'].getboolean('Enabled'),"
       " c['Database1'].getfloat('Timeout'))",
       File(ccDatabase).string()});
  // Tells a missing interpreter from a script that ran and failed.
  ASSERT_TRUE(r.started) << "python3 is missing (scripts/install-deps installs it)";
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "db.example.org 5432 True 2.5\n");
}

// Eight threads mix reads and writes over three categories: each thread's own keys always read
// back what it wrote last, and a section written as a whole is never seen half written.
TEST_F(ConfigurationTest, ConcurrentReadsAndWritesStayConsistent) {
  TRef<IConfiguration> config = Store();
  const char* categories[] = {"one", "two", "three"};
  constexpr int kThreads = 8, kRounds = 10000;
  // The threads only count here; the result is checked once all of them have been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "T" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        // 3 and 5 have no common factor, so within 15 rounds a thread does each kind of work in
        // each category.
        const char* category = categories[i % 3];
        switch (i % 5) {
          case 0:
            config->WriteInteger(category, own, "Counter", i);
            // No other thread writes to this section, so the value must be the one just written,
            // although write and read are two separate calls.
            if (config->ReadInteger(category, own, "Counter", -1) != i) ++failures;
            break;
          case 1: {
            const std::string n = std::to_string(i);
            // All three keys carry the same number, which lets a reader recognise a section mixed
            // from two writes.
            config->WriteSectionValues(category, "Shared", NewStrings({"a=" + n, "b=" + n, "c=" + n}));
            break;
          }
          case 2: {
            TRef<IConfigValues> v = config->ReadSectionValues(category, "Shared");
            // No lines at all is fine, as no thread may have written the section yet. Otherwise
            // there must be exactly three, with the first and last alike.
            if (v->GetCount() != 0 && (v->GetCount() != 3 || v->ReadString("a", "") != v->ReadString("c", "")))
              ++failures;
            break;
          }
          case 3:
            config->WriteOnOff(category, own, "Flag", (i & 8) != 0);
            // The default is the opposite of the value written, so a lost key counts as a failure
            // too.
            if (config->ReadOnOff(category, own, "Flag", (i & 8) == 0) != ((i & 8) != 0)) ++failures;
            break;
          case 4:
            // True for i = 4, 1004, 2004 and so on: ten saves per thread, running while the others
            // read and write.
            if (i % 1000 == 4) config->Flush();
            config->ReadStringEx(category, {"Shared", own}, "a", "");
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  config->Flush();
  // Has nothing in memory, so the checks below see what reached the disk.
  TRef<IConfiguration> fresh = Store();
  for (int t = 0; t < kThreads; ++t) {
    // The last counter each thread wrote to "two": the largest i below kRounds with i % 5 == 0, i % 3 == 1.
    EXPECT_EQ(fresh->ReadInteger("two", "T" + std::to_string(t), "Counter", -1), 9985);
  }
  EXPECT_EQ(fresh->ReadSectionValues("one", "Shared")->GetCount(), 3);
}

// The writer's temporary file in the folder, if one exists (it lives from the start of a save to
// its rename).
bool TemporaryFileIn(const fs::path& iFolder) {
  // With an error code the loop does not throw when the folder changes under it, as it does while
  // the other process creates and renames files.
  std::error_code ec;
  for (fs::directory_iterator it(iFolder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != "big.ini") return true;
  return false;
}

// A writer killed in the middle of a save leaves the complete old or the complete new file. The
// parent kills the writer as soon as its temporary file appears, so the kill lands inside the write
// whatever the speed of the machine; a round where the save finished first still counts as a check.
TEST_F(ConfigurationTest, KilledDuringFlushLeavesACompleteFile) {
  const std::string folder = fDir.Path().string();
  // 200 sections of 16384 letters make over 3 MB, so that a save lasts long enough to be hit.
  constexpr int kSections = 200;
  // Every value of one generation carries its letter, and the file ends with a marker section.
  auto write_generation = [](IConfiguration& c, char letter) {
    const std::string value(16384, letter);
    // The End section is written after all the others. If it is there with its letter, the file
    // was not cut off before it.
    for (int s = 0; s < kSections; ++s) c.WriteString("big", "Section" + std::to_string(s), "Value", value);
    c.WriteString("big", "End", "Generation", std::string(1, letter));
  };
  {
    TRef<IConfiguration> c = Store();
    // Puts a complete file in place first, so that even a kill in the very first save has an old
    // version to leave behind.
    write_generation(*c, 'a');
    c->Flush();
  }
  int hits = 0, round = 0;
  // Stops after three kills inside a save or after twelve rounds, whichever comes first.
  for (; round < 12 && hits < 3; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      TRef<IConfiguration> c = MakeRef<TIniFileConfiguration>(folder);
      // Runs until the process is killed, so the child does not return into the test framework.
      // The letters b and c alternate, so each save differs from the one before.
      for (int i = 0;; ++i) {
        write_generation(*c, static_cast<char>('b' + i % 2));
        // Tells the parent that a save of large data starts now.
        (void)!::write(ready[1], "x", 1);
        c->Flush();
      }
    }
    ::close(ready[1]);
    char byte = 0;
    // Waits until the child has prepared its data. The parent has closed its own writing end, so a
    // child that dies early ends the read with 0 and the check fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // Limits the wait in case no temporary file is ever seen; the kill then comes anyway.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!TemporaryFileIn(fDir.Path()) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    // The child must have ended by the signal; an exit of its own would mean that it failed
    // earlier.
    ASSERT_TRUE(WIFSIGNALED(status));

    // A temporary file left after the child's death means that its rename had not happened yet, so
    // this kill landed inside a save.
    if (TemporaryFileIn(fDir.Path())) ++hits;
    // Removes the leftover; otherwise the next round would see it at once and kill before its own
    // save had begun.
    for (const auto& entry : fs::directory_iterator(fDir.Path()))
      if (entry.path().filename() != "big.ini") fs::remove(entry.path());
    // A new store reads the file as the killed writer left it.
    TRef<IConfiguration> check = Store();
    const std::string generation = check->ReadString("big", "End", "Generation", "");
    ASSERT_EQ(generation.size(), 1u) << "round " << round;
    const std::string expected(16384, generation[0]);
    // Each section must carry the letter found at the end of the file. Another letter would mean a
    // mix of two generations.
    for (int s = 0; s < kSections; ++s)
      ASSERT_EQ(check->ReadString("big", "Section" + std::to_string(s), "Value", ""), expected)
          << "round " << round << " section " << s;
  }
  // Without a single kill inside a save the rounds would have shown nothing about interrupted
  // writes.
  EXPECT_GE(hits, 1) << "no kill landed inside a save in " << round << " rounds";
}

}  // namespace
}  // namespace tarvok
