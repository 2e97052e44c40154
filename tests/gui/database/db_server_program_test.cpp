// The "dbserver" mode as a process without a display: it serves its one library to curl, ends in
// order on SIGTERM with its settings written, and ends with exit code 1 when no database is set up.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "classes/configuration.h"
#include "dbserver/db_server_slot.h"
#include "dbserver/db_server_user.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "support/headless_program.h"
#include "support/http_server_peers.h"
#include "support/music_db_fixture.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// Runs the program as a child process on a temporary root folder and judges it from outside: by
// curl's HTTP status, the exit code, the captured output, the system log and the saved ini file.
// The constructor writes the main configuration. ServeLibrary adds the database and an enabled
// server, so it has to run before the process starts. One port per test links the written
// settings, the curl address and the value expected after shutdown.
class DBServerProgram : public ::testing::Test {
 protected:
  DBServerProgram() {
    fs::create_directories(Root.Path() / "config");
    test::WriteFile(Root.Path() / "config" / "Tarvok.ini",
                    "[SystemLogFile]\r\nFilename=" + SystemLog() + "\r\n[Options]\r\nSplashScreen=off\r\n");
  }

  // The library as the one database, and its server enabled on a free port with one account.
  void ServeLibrary() {
    // The ID lib1 appears again as DatabaseID in database.ini and in the section name of the
    // server's settings, so change the three together.
    const test::TProgramResult id = test::RunProgram({"sqlite3", Library.File(), "INSERT INTO config VALUES('dbid', 'lib1')"});
    ASSERT_EQ(id.exitCode, 0) << "sqlite3 (scripts/install-deps installs it): " << id.err;
    test::WriteFile(Root.Path() / "config" / "database.ini",
                    "[Database0]\r\nType=TarvokDBLite\r\nFilename=" + Library.File() + "\r\nDatabaseID=lib1\r\n");
    test::TPlaylistGuiHost host(false);
    TRef<TDBServerSlot> slot = MakeRef<TDBServerSlot>(host.Data());
    TRef<TDBServerUser> user = MakeRef<TDBServerUser>(host.Data());
    user->SetLogin("studio");
    user->SetPassword("on-air");
    slot->GetUsers()->Add(TRef<IInterface>(static_cast<IDBServerUser*>(user.Get())));
    slot->SetPort(Port);
    slot->SetEnabled(true);
    TRef<TIniFileConfiguration> config = MakeRef<TIniFileConfiguration>((Root.Path() / "config").string());
    config->WriteSectionValues("dbserver", "Database TarvokDB:lib1", TRef<IStrings>(slot->GetConfig().Get()));
    // The program is a separate process and sees only what is on disk, so the settings are flushed
    // before a test starts it.
    config->Flush();
  }

  std::vector<std::string> Command() const { return {TARVOK_EXE, "-rootfolder", Root.Path().string(), "-mode", "dbserver"}; }
  std::string SystemLog() const { return (Root.Path() / "system.log").string(); }
  std::string Output() const { return ReadIfThere(Root.Path() / "out.txt"); }
  std::string Log() const { return ReadIfThere(SystemLog()); }
  static std::string ReadIfThere(const fs::path& iFile) { return fs::exists(iFile) ? test::ReadFile(iFile) : std::string(); }
  // A value of the saved section, read by Python's configparser.
  std::string SavedValue(const std::string& iKey) const {
    // utf-8-sig accepts a byte order mark, and interpolation=None leaves percent signs as they
    // are. A missing section or key raises an error in Python, which shows up as a non-zero exit
    // code.
    test::TProgramResult r = test::RunProgram(
        {"python3", "-c",
         "import configparser, sys\n"
         "c = configparser.ConfigParser(interpolation=None, strict=False)\n"
         "c.read(sys.argv[1], encoding='utf-8-sig')\n"
         "print(c['Database TarvokDB:lib1'][sys.argv[2]])\n",
         (Root.Path() / "config" / "dbserver.ini").string(), iKey});
    EXPECT_EQ(r.exitCode, 0) << "python3 (scripts/install-deps installs it): " << r.err;
    // Cuts the line break that print adds: for "on\n" the last other character is at 1, so two
    // characters stay. With nothing but line breaks, npos + 1 wraps to 0 and the result is empty.
    return r.out.substr(0, r.out.find_last_not_of("\r\n") + 1);
  }

  test::TempDir Root;
  test::TMusicDBFile Library;
  int Port = test::FreePort();
};

TEST_F(DBServerProgram, ServesItsLibraryAndEndsInOrderOnSIGTERM) {
  ServeLibrary();
  test::THeadlessProgram program(Command(), Root.Path() / "out.txt");
  ASSERT_TRUE(program.Started());
  int status = 0;
  // Up to 600 tries with 100 ms between them give a slow start at least a minute, while a program
  // that has already ended stops the loop at once.
  for (int i = 0; i < 600 && status != 200 && !program.Exited(); ++i) {
    status = test::Curl({"--retry", "0", "-u", "studio:on-air", test::LocalURL(Port, "/db/ping")}).Status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(status, 200) << Output();

  // Taken before the signal is sent, so the five seconds cover the whole shutdown.
  const auto signalled = std::chrono::steady_clock::now();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(), 0) << Output();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
  EXPECT_EQ(SavedValue("Port"), std::to_string(Port));
  EXPECT_EQ(SavedValue("Enabled"), "on");
  EXPECT_EQ(Output().find("not available"), std::string::npos) << Output();
  EXPECT_EQ(Log().find("not available"), std::string::npos);
}

TEST_F(DBServerProgram, WithoutADatabaseItEndsWithExitCodeOne) {
  test::THeadlessProgram program(Command(), Root.Path() / "out.txt");
  ASSERT_TRUE(program.Started());
  EXPECT_EQ(program.WaitForExit(), 1) << Output();
  EXPECT_NE(Log().find("No database connections found."), std::string::npos) << Log();
  // A start that fails must not leave a settings file behind.
  EXPECT_FALSE(fs::exists(Root.Path() / "config" / "dbserver.ini"));
}

}  // namespace
}  // namespace tarvok
