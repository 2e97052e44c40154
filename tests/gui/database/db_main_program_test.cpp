// The "db" mode as a process without a display: it opens the database window over its one library,
// ends in order on SIGTERM with the window's settings written, and ends with exit code 1 when no
// database is set up or the database cannot be connected.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <chrono>
#include <string>
#include <thread>

#include "support/headless_program.h"
#include "support/music_db_fixture.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

class DBMainProgram : public ::testing::Test {
 protected:
  DBMainProgram() {
    fs::create_directories(Root.Path() / "config");
    test::WriteFile(Root.Path() / "config" / "Tarvok.ini",
                    "[SystemLogFile]\r\nFilename=" + SystemLog() + "\r\n[Options]\r\nSplashScreen=off\r\n");
  }
  void UseDatabase(const std::string& iFile) {
    if (iFile == Library.File()) {
      const test::TProgramResult id = test::RunProgram({"sqlite3", iFile, "INSERT INTO config VALUES('dbid', 'lib1')"});
      ASSERT_EQ(id.exitCode, 0) << "sqlite3 (scripts/install-deps installs it): " << id.err;
    }
    test::WriteFile(Root.Path() / "config" / "database.ini",
                    "[Database0]\r\nType=TarvokDBLite\r\nFilename=" + iFile + "\r\nDatabaseID=lib1\r\n");
  }
  std::vector<std::string> Command() const { return {TARVOK_EXE, "-rootfolder", Root.Path().string(), "-mode", "db"}; }
  std::string SystemLog() const { return (Root.Path() / "system.log").string(); }
  std::string Output() const { return ReadIfThere(Root.Path() / "out.txt"); }
  std::string Log() const { return ReadIfThere(SystemLog()); }
  static std::string ReadIfThere(const fs::path& iFile) { return fs::exists(iFile) ? test::ReadFile(iFile) : std::string(); }
  // The sections of preferences.ini that begin with iPrefix, read by Python's configparser.
  std::string SectionsStartingWith(const std::string& iPrefix) const {
    test::TProgramResult r = test::RunProgram(
        {"python3", "-c",
         "import configparser, sys\n"
         "c = configparser.ConfigParser(interpolation=None, strict=False)\n"
         "c.read(sys.argv[1], encoding='utf-8-sig')\n"
         "print(';'.join(s for s in c.sections() if s.startswith(sys.argv[2])))\n",
         (Root.Path() / "config" / "preferences.ini").string(), iPrefix});
    EXPECT_EQ(r.exitCode, 0) << "python3 (scripts/install-deps installs it): " << r.err;
    return r.out.substr(0, r.out.find_last_not_of("\r\n") + 1);
  }

  // Waits (up to a minute) until the process holds iFile open.
  static bool HasOpen(pid_t iPid, const std::string& iFile) {
    const fs::path target = fs::canonical(iFile);
    for (int i = 0; i < 6000; ++i) {
      std::error_code ec;
      for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(iPid) + "/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(fd.path(), linkError) == target) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  test::TempDir Root;
  test::TMusicDBFile Library;
};

TEST_F(DBMainProgram, OpensTheWindowAndEndsInOrderOnSIGTERM) {
  UseDatabase(Library.File());
  test::THeadlessProgram program(Command(), Root.Path() / "out.txt");
  ASSERT_TRUE(program.Started());
  // Once the library is open the mode's signal handling is in place and the window follows the
  // connect, also when the signal comes first.
  ASSERT_TRUE(HasOpen(program.Pid(), Library.File())) << Output();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(), 0) << Output();
  EXPECT_NE(SectionsStartingWith("DBMain "), "") << Output();
}

TEST_F(DBMainProgram, WithoutADatabaseOrAConnectionItEndsWithExitCodeOne) {
  {
    test::THeadlessProgram program(Command(), Root.Path() / "out.txt");
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.WaitForExit(), 1) << Output();
    EXPECT_NE(Log().find("No database connections found."), std::string::npos) << Log();
  }
  UseDatabase((Root.Path() / "missing" / "none.db").string());
  test::THeadlessProgram program(Command(), Root.Path() / "out.txt");
  ASSERT_TRUE(program.Started());
  EXPECT_EQ(program.WaitForExit(), 1) << Output();
  EXPECT_NE(Log().find("Connection to database failed: "), std::string::npos) << Log();
}

}  // namespace
}  // namespace tarvok
