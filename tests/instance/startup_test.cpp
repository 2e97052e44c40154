// The start-up routine: command line, the wait, the root folder's precedence and its creation.
#include "instance/startup.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/system_utils.h"
#include "platform/version.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The search resumes behind the inserted folder, so an '@' within the folder's own path is left
// alone and the loop ends. With the folder "/tmp/t", "@/all" becomes "/tmp/t/all".
std::string ReplaceAt(std::string text, const std::string& folder) {
  for (size_t pos = text.find('@'); pos != std::string::npos; pos = text.find('@', pos + folder.size()))
    text.replace(pos, 1, folder);
  return text;
}

// A start-up environment inside a temporary folder: "cwd/" is the working folder, "exe/" the
// executable's folder, "data/" the data folder; the host is "studio1". Waits, fatal messages and
// warnings are recorded instead of happening.
class StartupTest : public ::testing::Test {
 protected:
  std::string Dir() const { return fDir.Path().string(); }

  // The recording callbacks capture the fixture, so the environment must not outlive the test, and
  // the records of several start-ups within one test add up.
  TStartupEnvironment Env(std::vector<std::string> iArgs, const std::string& iIni = "") {
    TStartupEnvironment env;
    // The first argument is the program itself, which parsing leaves out of the parameters; the
    // switches begin behind it.
    env.args = {"/opt/tarvok/bin/tarvok"};
    env.args.insert(env.args.end(), iArgs.begin(), iArgs.end());
    // Only names the working folder and does not create it. It carries no trailing slash, unlike
    // the two folders below.
    env.currentDirectory = Dir() + "/cwd";
    env.exeFolder = Dir() + "/exe/";
    env.commonAppDataFolder = Dir() + "/data/";
    // The settings text may use '@' for the temporary folder. The host name is fixed here so that
    // host sections and $HOSTNAME do not depend on the machine.
    env.localSettings = TLocalSettings(TIniReader::FromText(ReplaceAt(iIni, Dir())), "studio1");
    env.sleep = [this](std::chrono::milliseconds ms) { fSleeps.push_back(ms.count()); };
    env.showFatal = [this](const std::string& m) { fFatals.push_back(m); };
    env.warn = [this](const std::string& m) { fWarnings.push_back(m); };
    return env;
  }

  test::TempDir fDir;
  // Requested waits in milliseconds, in the order of the calls.
  std::vector<int64_t> fSleeps;
  std::vector<std::string> fFatals;
  std::vector<std::string> fWarnings;
};

TEST(ParseCommandLine, SwitchesAndParameters) {
  struct Case {
    std::vector<std::string> args;
    std::string root, mode;
    int32_t sleep;
    std::vector<std::string> parameters;
  };
  // A switch takes the argument after it whatever that looks like, so "-mode -sleep p" sets the
  // mode to "-sleep" and leaves "p" as a parameter. Names match exactly: "-Mode" and "--mode" are
  // parameters. A relative root is joined to "/work", "." and ".." are resolved, and a trailing
  // slash is neither added nor dropped at this stage.
  const Case cases[] = {
      {{"-mode", "db", "-mode", "playout"}, "", "playout", 0, {}},  // the later one counts
      {{"-mode", "db", "-mode"}, "", "", 0, {}},                    // last argument: empty value
      {{"a.qzp", "-Mode", "x", "--mode", "b.qzp"}, "", "", 0, {"a.qzp", "-Mode", "x", "--mode", "b.qzp"}},
      {{"-mode", "-sleep", "p"}, "", "-sleep", 0, {"p"}},           // a value is never a switch
      {{"-rootfolder", "/srv/../radio/./r"}, "/radio/r", "", 0, {}},
      {{"-rootfolder", "rel/r/"}, "/work/rel/r/", "", 0, {}},
      {{"-rootfolder", "x", "-rootfolder"}, "", "", 0, {}},
      {{"-sleep", "7", "one", "-sleep", "-5", "two"}, "", "", -5, {"one", "two"}},
  };
  for (const auto& c : cases) {
    // A new state for each case, because parsing only fills in what the arguments name.
    TStartupState state;
    std::vector<std::string> args{"tarvok"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ParseCommandLine(args, "/work", state);
    EXPECT_EQ(state.rootFolder, c.root) << ::testing::PrintToString(c.args);
    EXPECT_EQ(state.modeWord, c.mode) << ::testing::PrintToString(c.args);
    EXPECT_EQ(state.sleepSeconds, c.sleep) << ::testing::PrintToString(c.args);
    // Parameters keep their order even when switches stand between them, as in "one -sleep -5
    // two".
    EXPECT_EQ(StringsToVector(state.parameters), c.parameters) << ::testing::PrintToString(c.args);
  }
}

TEST(ParseCommandLine, SleepValues) {
  struct Case {
    const char* text;
    int32_t seconds;
    bool warned;
  };
  // The text has to be a whole number from end to end: "1.5", " 3" and "3s" count as 0 without a
  // warning. The upper limit is 2147483 seconds, which is 2147483000 ms and still fits a signed
  // 32-bit value, while 2147484 seconds would not. Negative values are kept down to INT32_MIN;
  // below that the result is 0 with a warning.
  const Case cases[] = {
      {"12", 12, false},         {"+3", 3, false},          {"0", 0, false},
      {"-5", -5, false},         {"x", 0, false},           {"", 0, false},
      {"1.5", 0, false},         {" 3", 0, false},          {"3s", 0, false},
      {"-", 0, false},           {"2147483", 2147483, false}, {"2147484", 2147483, true},
      {"2147483647", 2147483, true}, {"99999999999999999999999", 2147483, true},
      {"-2147483648", INT32_MIN, false}, {"-99999999999", 0, true},
  };
  for (const auto& c : cases) {
    TStartupState state;
    std::vector<std::string> warnings;
    // The optional last argument receives the warnings; the test above parses without it.
    ParseCommandLine({"tarvok", "-sleep", c.text}, "/", state, [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_EQ(state.sleepSeconds, c.seconds) << c.text;
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.text;
    if (c.warned) {
      EXPECT_THAT(warnings[0], HasSubstr(c.text));
    }
  }
}

// The shape a station uses: the wait comes before anything of the root folder exists.
TEST_F(StartupTest, SettlesRootModeAndParametersAfterTheWait) {
  TStartupEnvironment env = Env({"-rootfolder", "./r", "-sleep", "1", "-mode", "playout", "a.qzp", "b.qzp"});
  // Starts as true so that a start-up which never calls the wait fails the check below.
  bool root_existed_at_wait = true;
  // Replaces the recording wait by one that looks at the disk first and then really sleeps, so
  // that the elapsed time can be measured as well.
  env.sleep = [&](std::chrono::milliseconds ms) {
    root_existed_at_wait = fs::exists(Dir() + "/cwd/r");
    fSleeps.push_back(ms.count());
    std::this_thread::sleep_for(ms);
  };
  const uint64_t start = TickCount64();
  const TStartupOutcome outcome = RunStartup(env);
  const uint64_t elapsed = TickCount64() - start;

  ASSERT_TRUE(outcome.ok) << outcome.fatalMessage;
  // "./r" is resolved against the working folder, and the start-up closes the path with a slash,
  // which parsing alone does not do.
  EXPECT_EQ(outcome.state.rootFolder, Dir() + "/cwd/r/");
  EXPECT_EQ(outcome.state.modeWord, "playout");
  EXPECT_THAT(StringsToVector(outcome.state.parameters), ElementsAre("a.qzp", "b.qzp"));
  EXPECT_EQ(outcome.state.sleepSeconds, 1);
  EXPECT_THAT(fSleeps, ElementsAre(1000));
  EXPECT_FALSE(root_existed_at_wait);
  // Only a lower bound, since a busy machine may take any longer time.
  EXPECT_GE(elapsed, 1000u);
  // Neither "cwd" nor "r" existed before, so the start-up creates missing parents along with
  // "config".
  EXPECT_TRUE(fs::is_directory(Dir() + "/cwd/r/config"));
  EXPECT_THAT(fFatals, IsEmpty());
}

TEST_F(StartupTest, RootFolderPrecedence) {
  // The version is part of the data folder's path and replaces $RELEASE, so the expected paths are
  // built from it.
  const std::string ver = GetVersionString();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* ini;
    bool exeHasConfig;
    std::string root;
  };
  // The order is command line, product section, host section, [All], the executable's folder if it
  // holds "config", then the data folder. The first section with a RootFolder key decides, even
  // with an empty value: the search then goes on to the folders and not to [All]. Host sections
  // match without regard to case, as [STUDIO1] does for "studio1", and a placeholder is replaced
  // each time it occurs.
  const Case cases[] = {
      {"command line first", {"-rootfolder", "cmd"}, "[J&T BRENLO]\nRootFolder=@/ini\n", true, "@/cwd/cmd/"},
      {"host section beats All",
       {},
       "[All]\r\nRootFolder=@/all\r\n[STUDIO1]\r\nRootFolder = @/host/$HOSTNAME\r\n",
       true,
       "@/host/studio1/"},
      {"All alone", {}, "[All]\nRootFolder=@/all/\n", true, "@/all/"},
      {"product beats host and All",
       {},
       "[All]\nRootFolder=@/all\n[studio1]\nRootFolder=@/host\n[J&T BRENLO]\nRootFolder=@/$HOSTNAME/$RELEASE/$RELEASE\n",
       false,
       "@/studio1/" + ver + "/" + ver + "/"},
      {"another host's section is ignored", {}, "[studio2]\nRootFolder=@/other\n", true, "@/exe/"},
      {"an empty value in the first section ends the search",
       {},
       "[studio1]\nRootFolder=\n[All]\nRootFolder=@/all\n",
       false,
       "@/data/J&T BRENLO/" + ver + "/"},
      {"empty -rootfolder falls to the settings", {"-rootfolder"}, "[All]\nRootFolder=@/all\n", true, "@/all/"},
      {"executable's folder with config", {}, "", true, "@/exe/"},
      {"data folder otherwise", {}, "", false, "@/data/J&T BRENLO/" + ver + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one temporary folder. An "exe/config" left by an earlier case would make the
    // executable's folder win, so everything is cleared first.
    fs::remove_all(fDir.Path());
    fs::create_directories(Dir() + "/exe");
    // This folder alone decides whether the executable's folder qualifies as root.
    if (c.exeHasConfig) fs::create_directory(Dir() + "/exe/config");
    const TStartupOutcome outcome = RunStartup(Env(c.args, c.ini));
    // Ends the whole test and not just this case; the trace above names the case that failed.
    ASSERT_TRUE(outcome.ok) << outcome.fatalMessage;
    // The table is built with '@' because the temporary folder belongs to the fixture; settings
    // text and expected root get the same replacement.
    const std::string expected = ReplaceAt(c.root, Dir());
    EXPECT_EQ(outcome.state.rootFolder, expected);
    EXPECT_TRUE(fs::is_directory(expected + "config"));
  }
}

TEST_F(StartupTest, LocaleFolderFromSettings) {
  const TStartupOutcome outcome = RunStartup(Env({"-rootfolder", "r"}, "[All]\nLocale=@/locale\n"));
  ASSERT_TRUE(outcome.ok);
  // The locale folder also gets a closing slash, which the setting does not have.
  EXPECT_EQ(outcome.state.localeFolder, Dir() + "/locale/");
}

TEST_F(StartupTest, NoWaitForBadOrNonPositiveSleep) {
  // All these runs share the root "r", so from the second one on the start-up also has to accept a
  // root that already exists.
  for (const char* value : {"x", "-5", "0", "1.5"}) {
    const TStartupOutcome outcome = RunStartup(Env({"-rootfolder", "r", "-sleep", value}));
    EXPECT_TRUE(outcome.ok) << value;
  }
  // A "-sleep" at the end has an empty value, which counts as 0.
  EXPECT_TRUE(RunStartup(Env({"-rootfolder", "r", "-sleep"})).ok);
  // Covers the five runs so far together, and has to stand before the next one, which does record
  // a wait.
  EXPECT_THAT(fSleeps, IsEmpty());

  ASSERT_TRUE(RunStartup(Env({"-rootfolder", "r", "-sleep", "99999999999"})).ok);
  // The limit is widened to 64 bits before the multiplication, matching the type of the recorded
  // values.
  EXPECT_THAT(fSleeps, ElementsAre(int64_t{kMaxSleepSeconds} * 1000));
  // The records add up over the test, so a single warning also shows that the earlier values, such
  // as "x" and "1.5", caused none.
  EXPECT_EQ(fWarnings.size(), 1u);
}

// Lists everything below a folder, to show that a failed start-up created nothing.
std::vector<std::string> Tree(const fs::path& iRoot) {
  std::vector<std::string> out;
  // Paths are relative to iRoot, so that the expected lists do not depend on the temporary
  // folder's name.
  for (const auto& e : fs::recursive_directory_iterator(iRoot)) out.push_back(fs::relative(e.path(), iRoot).string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(StartupTest, RootFolderBlockedByAFile) {
  // A regular file in the middle of the path makes creating a folder below it fail for every user,
  // root included.
  test::WriteFile(fDir / "blocker", "keep");
  const TStartupOutcome outcome = RunStartup(Env({"-rootfolder", Dir() + "/blocker/r"}));
  EXPECT_FALSE(outcome.ok);
  // The message shows the settled path with its closing slash, although the argument had none.
  EXPECT_EQ(outcome.fatalMessage, "Fatal: Unable to create root folder " + Dir() + "/blocker/r/");
  // The same text reaches the caller in the outcome and the user through the callback, and it is
  // shown just once.
  EXPECT_THAT(fFatals, ElementsAre(outcome.fatalMessage));
  EXPECT_THAT(Tree(fDir.Path()), ElementsAre("blocker"));
  EXPECT_EQ(test::ReadFile(fDir / "blocker"), "keep");
}

TEST_F(StartupTest, ConfigFolderBlockedByAFile) {
  fs::create_directories(fDir / "r");
  // The root exists already, so the failure comes from the later step that creates "config".
  test::WriteFile(fDir / "r" / "config", "");
  const TStartupOutcome outcome = RunStartup(Env({"-rootfolder", Dir() + "/r"}));
  EXPECT_FALSE(outcome.ok);
  // Unlike the root folder's message, this one names the path without a closing slash.
  EXPECT_THAT(fFatals, ElementsAre("Fatal: Unable to create config folder " + Dir() + "/r/config"));
  EXPECT_THAT(Tree(fDir.Path()), ElementsAre("r", "r/config"));
}

// Root passes every folder permission, so the start-up runs in a child process that is an
// unprivileged user when the tests run as root; the child reports by its exit code.
TEST_F(StartupTest, RootFolderUnderReadOnlyParent) {
  // Reading and entering for everyone but no writing (0555), so "ro" can be reached while nothing
  // can be created in it.
  const auto readAndEnter = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::create_directories(fDir / "ro");
  fs::permissions(fDir / "ro", readAndEnter);
  // Others need the right to pass through the temporary folder. Without it the unprivileged child
  // would fail before it came to "ro", and the test would prove nothing about "ro".
  fs::permissions(fDir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string expected = "Fatal: Unable to create root folder " + Dir() + "/ro/a/b/";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << "fork failed";
  // The child leaves through _exit on each path; returning would let a second copy of the test
  // runner carry on with the remaining tests.
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // The order matters: groups and group ID go first, because after setuid the process no longer
    // has the right to change them.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(3);
    const TStartupOutcome outcome = RunStartup(Env({"-rootfolder", Dir() + "/ro/a/b"}));
    const bool refused = !outcome.ok && fFatals == std::vector<std::string>{expected};
    // The child's fFatals is a copy in its own memory that the parent cannot see, so the messages
    // go to standard error for diagnosis.
    for (const std::string& fatal : fFatals) std::fprintf(stderr, "child: %s\n", fatal.c_str());
    ::_exit(refused ? 0 : outcome.ok ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Gives write access back, so that anything a wrongly successful start-up left below "ro" can be
  // removed by an ordinary owner.
  fs::permissions(fDir / "ro", fs::perms::owner_all);
  // The exit code may be read only after a normal exit, hence the assertion before WEXITSTATUS.
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the start-up went on, 2: other fatal messages than \"" << expected
                                    << "\", 3: no unprivileged user";
  // Not even the first missing level "a" may remain.
  EXPECT_THAT(Tree(fDir.Path()), ElementsAre("ro"));
}

TEST(FatalMessage, ReachesTheInstalledHook) {
  std::vector<std::string> shown;
  SetFatalMessageHook([&](const std::string& m) { shown.push_back(m); });
  ShowFatalMessage("Fatal: test");
  // The hook refers to the local vector, so it has to be taken out before the test returns. The
  // message after it shows that an empty hook is accepted and the old one is no longer called.
  SetFatalMessageHook(nullptr);
  ShowFatalMessage("Fatal: after");
  EXPECT_THAT(shown, ElementsAre("Fatal: test"));
}

// The real program, as the README runs it, with a mode word that has no window so that it ends (the
// playout mode runs until its window closes).
struct RunResult {
  int exitCode = -1;
  std::string out, err;
};

// iExe is replaced for a copy of the program in another folder, or for a wrapper that starts the
// program itself.
RunResult RunTarvok(const std::vector<std::string>& iArgs, const fs::path& iWork, const std::string& iExe = TARVOK_EXE) {
  std::vector<std::string> args{iExe};
  args.insert(args.end(), iArgs.begin(), iArgs.end());
  // Home and data folder point into the work folder, so a run settles its default root there and
  // not in the user's own. LANG=C keeps the system's error texts in English, which tests below
  // compare.
  const test::TProgramResult r = test::RunProgram(
      args, {.env = {"HOME=" + iWork.string(), "XDG_DATA_HOME=" + (iWork / "xdg").string(), "PATH=/usr/bin:/bin",
                     "LANG=C"}});
  // A program that did not start reports -1, which no normal exit code can equal.
  return {r.started ? r.exitCode : -1, r.out, r.err};
}

TEST(TarvokProgram, SettlesTheDataFolderWithoutArguments) {
  const fs::path exe_folder = fs::path(TARVOK_EXE).parent_path();
  // Either of the two would take precedence over the data folder, and the program would settle its
  // root in the build folder.
  if (fs::exists(exe_folder / "config") || fs::exists(exe_folder / "LocalSettings.ini"))
    GTEST_SKIP() << "the build folder holds an installation of its own";
  test::TempDir work;
  const RunResult r = RunTarvok({"-mode", "nosuch"}, work.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string root = (work / "xdg").string() + "/J&T BRENLO/" + GetVersionString() + "/";
  // An unknown mode is reported on standard output and still ends with exit code 0, after the root
  // folder has been settled.
  EXPECT_THAT(r.out, HasSubstr("Mode \"nosuch\" is not available"));
  EXPECT_TRUE(fs::is_directory(root + "config"));
}

TEST(TarvokProgram, FailsWhenTheRootFolderCannotBeCreated) {
  test::TempDir work;
  test::WriteFile(work / "blocker", "keep");
  // The playout mode is not reached, because the root folder fails first; that is why this run
  // ends by itself.
  const RunResult r = RunTarvok({"-rootfolder", (work / "blocker" / "r").string(), "-mode", "playout"}, work.Path());
  EXPECT_NE(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("Fatal: Unable to create root folder " + (work / "blocker/r/").string()));
  EXPECT_THAT(Tree(work.Path()), ElementsAre("blocker"));
}

// A copy of the program in a folder of its own finds "LocalSettings.ini" and "config" beside it.
TEST(TarvokProgram, ReadsLocalSettingsBesideTheExecutable) {
  test::TempDir work;
  fs::create_directories(work / "bin");
  const std::string exe = (work / "bin" / "tarvok").string();
  // The program looks beside its own executable, so it has to be copied to get a folder whose
  // contents the test controls.
  fs::copy_file(TARVOK_EXE, exe);
  // Filled with zeros and passed one byte short, since gethostname need not terminate a name that
  // it cuts off.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // Both sections name a root. The one of the real host has to win, which the missing "all" folder
  // confirms below.
  test::WriteFile(work / "bin" / "LocalSettings.ini",
                  "[All]\r\nRootFolder=" + work.Path().string() + "/all\r\n[" + host + "]\r\nRootFolder=" +
                      work.Path().string() + "/station/$HOSTNAME/$RELEASE\r\n");
  RunResult r = RunTarvok({"-mode", "nosuch"}, work.Path(), exe);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string root = work.Path().string() + "/station/" + host + "/" + GetVersionString() + "/";
  EXPECT_TRUE(fs::is_directory(root + "config"));
  EXPECT_FALSE(fs::exists(work / "all"));

  // With the settings gone, "config" beside the executable is what decides.
  fs::remove(work / "bin" / "LocalSettings.ini");
  fs::create_directory(work / "bin" / "config");
  r = RunTarvok({"-mode", "nosuch"}, work.Path(), exe);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The executable's folder is the root: no other folder was settled.
  EXPECT_FALSE(fs::exists(work / "xdg"));

  // A settings file that cannot be read stops the program rather than settling another root.
  fs::create_directory(work / "bin" / "LocalSettings.ini");
  r = RunTarvok({"-mode", "nosuch"}, work.Path(), exe);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("Fatal: Cannot read " + (work / "bin" / "LocalSettings.ini").string()));
}

// A damaged main configuration file: what cannot be read ends the start with the cause on standard
// error and exit code 1, what can be read runs as usual (exit code 0), and the file stays as it was.
TEST(TarvokProgram, DamagedMainConfigurationEndsCleanlyAndStaysUnchanged) {
  // 50 times 2^20, which is 52428800 characters in a single line.
  constexpr size_t kLongLine = 50u << 20;
  struct Case {
    const char* Name;
    // Puts the damaged file, link or folder at the given path.
    std::function<void(const fs::path&)> Make;
    int ExitCode;
    std::string Message;  // on standard error for exit code 1, on standard output for 0
    bool Unprivileged;    // run as "nobody": root passes every permission
  };
  const std::string notAvailable = "Mode \"nosuch\" is not available";
  const Case cases[] = {
      {"no read permission",
       [](const fs::path& iIni) {
         test::WriteFile(iIni, "[Options]\r\nFreezeTimeout=60\r\n");
         // The content is written first, since only the owner's write permission remains
         // afterwards.
         fs::permissions(iIni, fs::perms::owner_write);
       },
       1, "Permission denied", true},
      {"a symbolic link to itself", [](const fs::path& iIni) { fs::create_symlink(iIni.filename(), iIni); }, 1,
       "Too many levels of symbolic links", false},
      {"a folder", [](const fs::path& iIni) { fs::create_directory(iIni); }, 1, "Is a directory", false},
      {"binary garbage",
       [](const fs::path& iIni) {
         std::string bytes;
         // A fixed formula gives the same bytes in every run: 0 for i = 0, 0xEF for i = 1. The i /
         // 13 term keeps the sequence from repeating every 256 bytes.
         for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 7919 + i / 13) & 0xFF);
         test::WriteFile(iIni, bytes);
       },
       0, notAvailable, false},
      {"a 50 MB line", [&](const fs::path& iIni) { test::WriteFile(iIni, "[Options]\r\nX=" + std::string(kLongLine, 'x')); },
       0, notAvailable, false},
      {"invalid UTF-8",
       [](const fs::path& iIni) { test::WriteFile(iIni, "[Options]\r\nName=\xC3\x28\xFF\xFE\r\n[\xE9t\xE9]\r\nA=\x80\r\n"); },
       0, notAvailable, false},
      {"a section header without ]",
       [](const fs::path& iIni) { test::WriteFile(iIni, "[Options\r\nFreezeTimeout=1\r\n[FileManagement\r\n"); }, 0,
       notAvailable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir work;
    const fs::path root = work / "root";
    fs::create_directories(root / "config");
    const fs::path ini = root / "config" / "Tarvok.ini";
    c.Make(ini);
    std::vector<std::string> args{"-rootfolder", root.string(), "-mode", "nosuch"};
    std::string exe = TARVOK_EXE;
    if (c.Unprivileged && ::geteuid() == 0) {
      // The unprivileged user has to get as far as the file. The file's own permissions are left
      // alone, so that it is the one thing refused.
      for (const fs::path& p : {work.Path(), root, root / "config"}) fs::permissions(p, fs::perms::all);
      // The wrapper's options come first, then the program, then the program's own arguments. exe
      // is used here before the next line replaces it.
      args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", exe});
      exe = "/usr/bin/setpriv";
    }
    // Looks at the link itself, because a link that points to itself cannot be followed.
    const fs::file_status before = fs::symlink_status(ini);
    // Content is kept only where it has to be readable; reading the file without read permission
    // would fail for an ordinary test user.
    const std::string bytes = fs::is_regular_file(before) && c.ExitCode == 0 ? test::ReadFile(ini) : "";
    // Asking for the time would follow the link and throw, so only regular files are asked.
    const auto written = fs::is_regular_file(before) ? fs::last_write_time(ini) : fs::file_time_type{};

    const RunResult r = RunTarvok(args, work.Path(), exe);
    EXPECT_EQ(r.exitCode, c.ExitCode) << r.err;
    if (c.ExitCode == 0) {
      EXPECT_THAT(r.out, HasSubstr(c.Message)) << r.err;
    } else {
      EXPECT_THAT(r.err, HasSubstr("The program cannot start: "));
      EXPECT_THAT(r.err, HasSubstr(c.Message));
    }
    EXPECT_THAT(r.err, Not(HasSubstr("bug report")));
    // A link has to remain a link and a folder a folder.
    EXPECT_EQ(fs::symlink_status(ini).type(), before.type());
    if (fs::is_regular_file(before)) {
      // The time also reveals a rewrite that happens to store the same bytes.
      EXPECT_EQ(fs::last_write_time(ini), written);
      if (c.ExitCode == 0) {
        // Compared as a truth value so that a mismatch does not print 50 MB of text.
        EXPECT_TRUE(test::ReadFile(ini) == bytes) << "the file was rewritten";
      }
    }
    EXPECT_FALSE(fs::exists(root / "bugreport.txt"));
  }
}

}  // namespace
}  // namespace tarvok
