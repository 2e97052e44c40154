// The conversion of local database files of the old encoding through the real "sqlite3" program:
// the dump rule line by line, a whole conversion checked by reading the result with sqlite3, a file
// name that a shell would run, failures of the program (with a stand-in that fails on purpose), and
// the removal of a database file with its journals.
#include "musicdb/lite_file_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/legacy_lite_file.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

std::string Sqlite3(const std::string& iFile, const std::string& iSQL) {
  test::TProgramResult r = test::RunProgram({"sqlite3", iFile, iSQL});
  EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

std::vector<std::string> Entries(const fs::path& iFolder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(iFolder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(LiteFileTools, TheDumpRuleKeepsUtf8ReadsTheRestAsWindows1252AndDropsTheWholeView) {
  std::string dump =
      "BEGIN TRANSACTION;\n"
      "INSERT INTO items VALUES(1,'Caf\xE9');\n"
      "INSERT INTO items VALUES(2,'Caf\xC3\xA9');\n"
      "CREATE VIEW v_items AS SELECT idx,\n"
      "  title;x\n"
      "  FROM items ;  \n"
      "CREATE VIEW v_items AS SELECT 1;\n"
      "CREATE VIEW v_other AS SELECT 2;\n";
  for (int i = 0; i < 996; ++i) dump += "INSERT INTO t VALUES(" + std::to_string(i) + ");\n";
  dump += "COMMIT;\n";
  std::istringstream in(dump);
  std::ostringstream out;
  std::vector<std::string> log;
  ConvertLegacyDump(in, out, [&](const std::string& iLine) { log.push_back(iLine); });

  std::string expected =
      "BEGIN TRANSACTION;\n"
      "INSERT INTO items VALUES(1,'Caf\xC3\xA9');\n"
      "INSERT INTO items VALUES(2,'Caf\xC3\xA9');\n"
      "CREATE VIEW v_other AS SELECT 2;\n";
  for (int i = 0; i < 996; ++i) expected += "INSERT INTO t VALUES(" + std::to_string(i) + ");\n";
  expected +=
      "COMMIT;\n"
      "UPDATE playlist SET slot=strftime('%Y-%m-%d %H:%M:%f', slot);\n"
      "UPDATE playlist_attributes SET slot=strftime('%Y-%m-%d %H:%M:%f', slot);\n";
  EXPECT_EQ(out.str(), expected);
  // 1005 lines read.
  EXPECT_EQ(log, (std::vector<std::string>{"500 lines...", "1000 lines..."}));
}

TEST(LiteFileTools, AConversionMakesAUnicodeFileWithNewSlotsAndNoViewAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const fs::path temp = dir / "tmp";
  fs::create_directory(temp);
  // A name a shell would run: the program must see it as one argument and nothing else.
  const fs::path folder = dir / "data";
  fs::create_directory(folder);
  const std::string input = (folder / "$(touch x)\";.db").string();
  const std::string output = (folder / "$(touch x)\";.qzdb").string();
  test::MakeLegacyLiteFile(input);
  // An old journal beside the output must not reach the new file.
  test::WriteFile(output + "-journal", "stale");
  std::vector<std::string> log;
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);

  ConvertLiteDatabaseToUnicode({input, output, FindLiteProgram(), temp.string()},
                               [&](const std::string& iLine) { log.push_back(iLine); });

  EXPECT_EQ(Sqlite3(output, "SELECT title FROM items ORDER BY idx"), "Caf\xC3\xA9\nplain\n");
  EXPECT_EQ(Sqlite3(output, "SELECT count(*) FROM sqlite_master WHERE name='v_items'"), "0\n");
  EXPECT_EQ(Sqlite3(output, "SELECT slot FROM playlist UNION ALL SELECT slot FROM playlist_attributes"),
            "2008-05-01 10:00:00.000\n2008-05-01 10:00:00.000\n");
  EXPECT_FALSE(fs::exists(output + "-journal"));
  EXPECT_TRUE(Entries(temp).empty());
  EXPECT_EQ(Entries(folder).size(), 2u) << "only the input and the output";
  EXPECT_FALSE(fs::exists(fs::path(cwd) / "x"));
  EXPECT_FALSE(fs::exists(folder / "x"));
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "Conversion process started");
  EXPECT_TRUE(log[1].starts_with("Creating text dump of " + input + " to " + temp.string() + "/tarvokdb-"));
  EXPECT_TRUE(log[1].ends_with("/tarvokdb-dump.txt"));
  EXPECT_TRUE(log[2].starts_with("Converting dump from  ")) << log[2];
  EXPECT_TRUE(log[2].ends_with("/tarvokdb-dump-unicode.txt"));
  EXPECT_TRUE(log[3].starts_with("Creating " + output + " from ")) << log[3];
  EXPECT_EQ(log[4], "Finished");
}

TEST(LiteFileTools, AFailingProgramNamesItselfAndLeavesNeitherOutputNorTemporaryFiles) {
  test::TempDir dir;
  const fs::path temp = dir / "tmp";
  fs::create_directory(temp);
  const std::string input = (dir / "lib.db").string();
  const std::string output = (dir / "lib.qzdb").string();
  test::MakeLegacyLiteFile(input);
  // Dumps a little and fails to load it, as a full disk would.
  const std::string fake = (dir / "fake-sqlite3").string();
  test::WriteFile(fake,
                  "#!/bin/sh\n"
                  "for a; do last=\"$a\"; done\n"
                  "if [ \"$last\" = .dump ]; then echo 'CREATE TABLE t(a);'; exit 0; fi\n"
                  "cat >/dev/null; echo 'database or disk is full' >&2; exit 3\n");
  ::chmod(fake.c_str(), 0700);
  struct TCase {
    const char* Name;
    std::string Program, Input;
    bool DumpError;
    std::string Error;
  };
  const TCase cases[] = {
      {"the load fails", fake, input, false, "Error executing " + fake + " -init /dev/null -batch -bail "},
      {"the dump fails", FindLiteProgram(), (dir / "nothing.db").string(), true, "File not found."},
      {"the input is no database", FindLiteProgram(), (dir / "fake-sqlite3").string(), false,
       "The database dump reports an error: /**** ERROR: (26) file is not a database"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> log;
    bool dumpError = false;
    const std::string error = test::ErrorOf([&] {
      try {
        ConvertLiteDatabaseToUnicode({c.Input, output, c.Program, temp.string()},
                                     [&](const std::string& iLine) { log.push_back(iLine); });
      } catch (const ELiteDumpError&) {
        dumpError = true;
        throw;
      }
    });
    EXPECT_TRUE(error.starts_with(c.Error)) << error;
    EXPECT_EQ(dumpError, c.DumpError);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(Entries(temp).empty());
    for (const std::string& name : Entries(dir.Path())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
}

TEST(LiteFileTools, AMissingProgramIsNamedWithItsPackage) {
  test::TempDir empty;
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.Path().c_str(), 1);
  const std::string error = test::ErrorOf([] { FindLiteProgram(); });
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(error, "The program \"sqlite3\" was not found. Please install the package \"sqlite3\".");
}

TEST(LiteFileTools, ADatabaseFileGoesWithItsJournals) {
  test::TempDir dir;
  const std::string file = (dir / "lib.qzdb").string();
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) test::WriteFile(file + suffix, "x");
  test::WriteFile(dir / "lib.qzdb.21", "backup");
  RemoveLiteDatabaseFile(file);
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"lib.qzdb.21"});
  EXPECT_NO_THROW(RemoveLiteDatabaseFile(file));
}

}  // namespace
}  // namespace tarvok
