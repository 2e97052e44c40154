// Tests of the single-instance guard: in this process (the installation number, the socket's
// place, the restore request and what else a client may send, a stale socket), and with the
// program itself started without a display (a second copy, two roots, the multi-instance case, a
// killed copy, stopping by signal).
#include "gui/playout/single_instance.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gui/base/gui_fixture.h"
#include "main_window_fixtures.h"
#include "support/background_program.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TSingleInstanceGuard;
using TGuardResult = gui::TSingleInstanceGuard::TResult;

// A client that connects to iPath and sends iText as it is.
bool SendToGuard(const std::string& iPath, const std::string& iText) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short of the array, so the path stays
  // null-terminated; a path longer than that is cut.
  std::strncpy(address.sun_path, iPath.c_str(), sizeof address.sun_path - 1);
  // The send is tried when the connect succeeded, and a partly sent text counts as failure.
  // MSG_NOSIGNAL turns a connection already closed by the guard into an error result; without it
  // SIGPIPE would end the whole test process.
  bool sent = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::send(s, iText.data(), iText.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(iText.size());
  ::close(s);
  return sent;
}

// What a copy that was killed leaves behind: a socket file nobody listens on.
void LeaveStaleSocket(const std::string& iPath) {
  // Binding creates the socket file and closing the descriptor does not remove it. With no listen
  // call in between, a later connect finds the file but is refused, just as after a killed
  // process.
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, iPath.c_str(), sizeof address.sun_path - 1);
  // A failed assertion here returns from this helper alone, so the calling test checks for the
  // file itself before it goes on.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(s);
}

TEST(SingleInstanceGuard, InstallationNumberAndSocketPlace) {
  test::TempDir roots;
  fs::create_directories(roots / "a");
  fs::create_directories(roots / "b");
  // The link gives the same folder a second spelling; the checks below expect a trailing slash,
  // the link and a detour through ".." to leave the number unchanged.
  fs::create_directory_symlink(roots / "a", roots / "link");
  const uint32_t a = gui::InstallationNumber((roots / "a").string());
  EXPECT_EQ(gui::InstallationNumber((roots / "a").string() + "/"), a);
  EXPECT_EQ(gui::InstallationNumber((roots / "link").string() + "/"), a) << "the canonical path counts";
  EXPECT_EQ(gui::InstallationNumber((roots / "b" / ".." / "a").string()), a);
  EXPECT_NE(gui::InstallationNumber((roots / "b").string()), a);

  {
    // The path is computed and compared as text, with nothing bound there, so the folder need not
    // exist on the test machine.
    test::TScopedEnvironment runtime("XDG_RUNTIME_DIR", "/run/user/1234");
    EXPECT_EQ(gui::SingleInstanceSocketPath(42), "/run/user/1234/tarvok-42");
  }
  // With XDG_RUNTIME_DIR gone, the folder in TMPDIR takes its place, while the file name keeps the
  // form tarvok-<number>.
  test::TScopedEnvironment runtime("XDG_RUNTIME_DIR", nullptr);
  test::TScopedEnvironment temp("TMPDIR", "/var/tmp");
  EXPECT_EQ(gui::SingleInstanceSocketPath(42), "/var/tmp/tarvok-42");
}

TEST(SingleInstanceGuard, ASecondStartAsksTheFirstToRestoreAndNothingElseCounts) {
  test::EnsureGuiApplication();
  test::TempDir runtime;
  const std::string path = (runtime / "tarvok-7").string();
  TSingleInstanceGuard first(path);
  ASSERT_EQ(first.Acquire(), TGuardResult::First);
  int raised = 0;
  // The callback counts requests. It runs while this thread processes events, which is why the
  // checks below pump the event loop instead of reading the count directly.
  first.StartServing([&] { ++raised; });
  {
    // The inner block destroys the second guard before the file check, so the check covers both
    // its Acquire and its destructor.
    TSingleInstanceGuard second(path);
    EXPECT_EQ(second.Acquire(), TGuardResult::Other);
  }
  EXPECT_TRUE(fs::exists(path)) << "the second copy leaves the first one's socket alone";
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return raised == 1; }));

  // Near misses: wrong case, extra words, no text at all, and a long run without a line end. The
  // result for the empty text is not judged, since a client that sends nothing is there just to
  // connect and leave.
  for (const std::string& other : std::vector<std::string>{"HELLO", "restore", "RESTORE NOW", "", std::string(100, 'R')})
    EXPECT_TRUE(SendToGuard(path, other) || other.empty());
  // The count stands at 1 from the second guard, so this request must bring it to exactly 2. Had
  // one of the five texts above counted as well, the total would end at 3 or more.
  ASSERT_TRUE(SendToGuard(path, "RESTORE\n"));
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return raised == 2; }));
  // The other clients connected first and were handled first.
  QCoreApplication::processEvents();
  EXPECT_EQ(raised, 2);
}

TEST(SingleInstanceGuard, AStaleSocketIsTakenOverAndRemovedAtTheEnd) {
  test::TempDir runtime;
  const std::string path = (runtime / "tarvok-8").string();
  LeaveStaleSocket(path);
  ASSERT_TRUE(fs::exists(path));
  {
    // This guard does not start serving, yet the next one must already see it: Acquire alone has
    // to claim the path, including replacing the stale file, which would otherwise make a bind
    // fail.
    TSingleInstanceGuard guard(path);
    EXPECT_EQ(guard.Acquire(), TGuardResult::First);
    TSingleInstanceGuard next(path);
    EXPECT_EQ(next.Acquire(), TGuardResult::Other) << "the first one listens";
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(SingleInstanceGuard, ANameThatCannotBeUsedRunsUnchecked) {
  test::TempDir runtime;
  // The file name alone has 120 characters, more than the 108 bytes a Unix socket address holds on
  // Linux. The guard reports Unchecked instead of failing the start.
  TSingleInstanceGuard tooLong((runtime / std::string(120, 'x')).string());
  EXPECT_EQ(tooLong.Acquire(), TGuardResult::Unchecked);
  // Here the length is no obstacle, but the parent folder does not exist, so no socket file can be
  // created in it.
  TSingleInstanceGuard noFolder((runtime / "missing" / "tarvok-9").string());
  EXPECT_EQ(noFolder.Acquire(), TGuardResult::Unchecked);
}

// ---- the program ----------------------------------------------------------------------------------

constexpr const char* kOffscreenLine = "No display found: running on the offscreen platform";

// A root of the program, started without a display; its system log goes to a file in the root.
class TProgramRoot : public test::TModeRoot {
 public:
  // The settings must be on disk before a program starts with this root. Copies started on one
  // root share one log file, so the counts below add up over all of them.
  explicit TProgramRoot(bool iOnlyOneInstance) {
    WriteConfig("Tarvok", std::string("[Options]\r\nOnlyOneInstance=") + (iOnlyOneInstance ? "on" : "off") +
                              "\r\nSplashScreen=off\r\n[SystemLogFile]\r\nFilename=" + LogFile() + "\r\n");
  }
  std::string LogFile() const { return (root / "system.log").string(); }
  // Worked out in the test process from its own environment, so it matches the program's socket as
  // long as the child runs with the same XDG_RUNTIME_DIR and TMPDIR.
  std::string Socket() const { return gui::SingleInstanceSocketPath(gui::InstallationNumber(Root())); }
  std::vector<std::string> Command() const { return {TARVOK_EXE, "-rootfolder", Root(), "-mode", "playout"}; }
  // How often the system log holds iText.
  int Count(const std::string& iText) const {
    // A log not yet created counts as empty, which lets a test begin waiting right after it
    // started the program.
    const std::string log = fs::exists(LogFile()) ? test::ReadFile(LogFile()) : std::string();
    int count = 0;
    for (size_t at = log.find(iText); at != std::string::npos; at = log.find(iText, at + 1)) ++count;
    return count;
  }
  // Waits (generously: the instance loads all its modules) until the log holds iText iCount times.
  bool WaitForLog(const std::string& iText, int iCount = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // Returns as soon as at least iCount hits are there, so a test that needs an exact number
    // checks Count afterwards.
    while (Count(iText) < iCount) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
};

class SingleInstanceProgram : public ::testing::Test {
 protected:
  // Asks the program to stop as a service manager does; whether it ended in order: it said why,
  // and its socket went with its Run.
  static bool StopsInOrder(test::TBackgroundProgram& ioProgram, const TProgramRoot& iRoot) {
    ::kill(ioProgram.Pid(), SIGTERM);
    // The log and the socket are looked at after the process has ended; earlier, the shutdown
    // could still be halfway.
    if (!Ends(ioProgram)) return false;
    // The log is shared by all copies of the root, so exactly one line means that no other copy of
    // it closed on SIGTERM before.
    return iRoot.Count("Closing on signal SIGTERM") == 1 && !fs::exists(iRoot.Socket());
  }
  static bool Ends(test::TBackgroundProgram& ioProgram) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ioProgram.Running()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Programs started in a test body inherit this environment. Without either display variable they
  // fall back to the offscreen platform and log kOffscreenLine, which the tests use as the sign
  // that a copy is up; a preset QT_QPA_PLATFORM could bypass that choice.
  test::TScopedEnvironment fNoX11{"DISPLAY", nullptr};
  test::TScopedEnvironment fNoWayland{"WAYLAND_DISPLAY", nullptr};
  test::TScopedEnvironment fNoPlatform{"QT_QPA_PLATFORM", nullptr};
};

TEST_F(SingleInstanceProgram, ASecondCopyOfOneRootEndsAndTheFirstRuns) {
  TProgramRoot root(true);
  test::TBackgroundProgram first(root.Command(), (root.root / "first.out").string());
  // Waiting here settles which copy is first; started together, either one could win the socket.
  ASSERT_TRUE(root.WaitForLog(kOffscreenLine)) << test::ReadFile(root.root / "first.out");
  EXPECT_TRUE(fs::exists(root.Socket()));

  const test::TProgramResult second = test::RunProgram(root.Command());
  ASSERT_TRUE(second.started);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  // Both copies write to the same log, so a second application would have raised this to 2.
  EXPECT_EQ(root.Count(kOffscreenLine), 1) << "the second copy made no application";
  EXPECT_TRUE(first.Running());

  EXPECT_TRUE(StopsInOrder(first, root)) << test::ReadFile(root.LogFile());
}

TEST_F(SingleInstanceProgram, TwoRootsRunSideBySide) {
  TProgramRoot one(true), two(true);
  test::TBackgroundProgram a(one.Command(), (one.root / "a.out").string());
  test::TBackgroundProgram b(two.Command(), (two.root / "b.out").string());
  ASSERT_TRUE(one.WaitForLog(kOffscreenLine));
  ASSERT_TRUE(two.WaitForLog(kOffscreenLine));
  // Different roots give different installation numbers and so different socket names, which is
  // what lets both copies pass the guard.
  EXPECT_NE(one.Socket(), two.Socket());
  EXPECT_TRUE(fs::exists(one.Socket()));
  EXPECT_TRUE(fs::exists(two.Socket()));
  EXPECT_TRUE(a.Running());
  EXPECT_TRUE(b.Running());
}

TEST_F(SingleInstanceProgram, WithTheOptionOffBothCopiesRun) {
  TProgramRoot root(false);
  test::TBackgroundProgram a(root.Command(), (root.root / "a.out").string());
  test::TBackgroundProgram b(root.Command(), (root.root / "b.out").string());
  // One line from each copy, both in the shared log.
  ASSERT_TRUE(root.WaitForLog(kOffscreenLine, 2));
  EXPECT_FALSE(fs::exists(root.Socket())) << "no guard runs";
  EXPECT_TRUE(a.Running());
  EXPECT_TRUE(b.Running());
}

TEST_F(SingleInstanceProgram, AKilledCopyDoesNotStopTheNextStart) {
  TProgramRoot root(true);
  test::TBackgroundProgram killed(root.Command(), (root.root / "killed.out").string());
  ASSERT_TRUE(root.WaitForLog(kOffscreenLine));
  ::kill(killed.Pid(), SIGKILL);
  // The kill returns before the process is gone. A copy still listening would make the next start
  // give way to it, so its end is awaited first.
  ASSERT_TRUE(Ends(killed));
  // SIGKILL cannot be caught, so no cleanup runs and the file stays as a real stale socket.
  EXPECT_TRUE(fs::exists(root.Socket())) << "the killed copy leaves its socket file";

  test::TBackgroundProgram next(root.Command(), (root.root / "next.out").string());
  // The killed copy logged the first of the two lines, so the second shows that the new copy got
  // past the leftover socket.
  ASSERT_TRUE(root.WaitForLog(kOffscreenLine, 2)) << test::ReadFile(root.root / "next.out");
  EXPECT_TRUE(next.Running());
  EXPECT_TRUE(StopsInOrder(next, root)) << test::ReadFile(root.LogFile());
}

}  // namespace
}  // namespace tarvok
