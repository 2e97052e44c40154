// Tests of the instance start: the default mode, the dispatch to main-window classes, the crash
// reporter's settings, and the crash and freeze reports of the real program.
#define TARVOK_ALLOC_GUARD_DEFINE
#include "support/alloc_guard.h"

#include "instance/instance_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "../classes/test_instance.h"
#include "chosen_modules_instance.h"
#include "classes/configuration.h"
#include "classes/factory.h"
#include "instance/crash_reporter.h"
#include "instance/instance.h"
#include "instance/main_window.h"
#include "instance/modules.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A root folder for one test. Empty INI text writes no Tarvok.ini at all, which differs from
// writing an empty one, and iLayout adds a layout.ini that holds nothing but its section head.
struct TRootDir {
  test::TempDir dir;
  explicit TRootDir(const std::string& iMainIni = "", bool iLayout = false) {
    fs::create_directories(dir / "config");
    if (!iMainIni.empty()) test::WriteFile(dir / "config" / "Tarvok.ini", iMainIni);
    if (iLayout) test::WriteFile(dir / "config" / "layout.ini", "[Layout]\r\n");
  }
  // The slash at the end is part of the contract: callers append names directly, as in Root() +
  // "config" and Root() + "bugreport.txt".
  std::string Root() const { return dir.Path().string() + "/"; }
};

using test::Module;
using test::TChosenModulesInstance;

// "layout" needs both the layout.ini and the skin module. Without that pair the choice falls to
// "playout" if its module is there, then to "db", and to an empty word if none of the three can
// serve. The fifth case has the skin but no file and so gives "db".
TEST(InstanceStart, DefaultModeChoice) {
  struct TCase {
    bool layoutConfig;
    std::vector<TModuleCreator> modules;
    const char* mode;
  } cases[] = {
      {true, {Module<TPlayoutModule>(), Module<TLayoutSkinModule>(), Module<TDBLiteModule>()}, "layout"},
      {false, {Module<TPlayoutModule>(), Module<TLayoutSkinModule>(), Module<TDBLiteModule>()}, "playout"},
      {true, {Module<TPlayoutModule>(), Module<TDBLiteModule>()}, "playout"},
      {true, {Module<TLayoutSkinModule>(), Module<TDBLiteModule>()}, "layout"},
      {false, {Module<TLayoutSkinModule>(), Module<TDBLiteModule>()}, "db"},
      {true, {Module<TCoreModule>(), Module<TMultiInstanceModule>()}, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A new root for each case keeps the layout.ini of one case out of the next. It is declared
    // before the instance, so the folder outlives it.
    TRootDir root("", cases[i].layoutConfig);
    TRef<TChosenModulesInstance> instance = TChosenModulesInstance::Create(root.Root(), cases[i].modules);
    instance->Initialize();
    EXPECT_EQ(ChooseModeWord(*instance), cases[i].mode) << "case " << i;
    instance->Finalize();
  }
}

// A main window that records its runs; its identifier is the mode word.
class TFakeMainWindow : public TInterfacedObject, public IMainWindowClass {
 public:
  // iRuns is borrowed, not owned: the caller's vector must still exist whenever Run is called. The
  // tag tells apart two fakes that were registered under the same mode word.
  TFakeMainWindow(std::string iMode, std::vector<std::string>* iRuns, std::string iTag)
      : fMode(std::move(iMode)), fRuns(iRuns), fTag(std::move(iTag)) {}
  std::string GetClassID() override { return fMode; }
  std::string GetClassDescription() override { return fMode; }
  std::string GetClassTypeDescription() override { return "main window"; }
  std::string GetClassCategory() override { return ""; }
  int32_t GetClassPriority() override { return 0; }
  TColor GetClassColor() override { return 0; }
  void InitializeClass(const TRef<IInstanceData>&) override {}
  // Both creation methods hand out null, because the fake does its work in Run and has no object
  // to offer.
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>&) override { return nullptr; }
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>&, const TVariantArray&) override {
    return nullptr;
  }
  // Writes one entry per run, the tag and then the parameters joined by commas, so a single string
  // shows which class ran and what it was given: "second:a.qzp,b.m3u".
  void Run(const TRef<ITarvokInstance>&, const TRef<IStrings>& iParameters) override {
    fRuns->push_back(fTag + ":" + iParameters->Join(","));
  }

 private:
  std::string fMode;
  std::vector<std::string>* fRuns;
  std::string fTag;
};

TEST(InstanceStart, RunMainWindowTakesTheLastExactMatch) {
  TRootDir root;
  TRef<TChosenModulesInstance> instance = TChosenModulesInstance::Create(root.Root(), {});
  instance->Initialize();
  std::vector<std::string> runs;
  // Two classes share the identifier "playout", with "db" registered between them. Only their tags
  // differ, so the recorded run shows which of the two was taken.
  for (auto [mode, tag] : {std::pair{"playout", "first"}, {"db", "db"}, {"playout", "second"}})
    instance->GetFactory()->RegisterClass(IMainWindowClass::IID,
                                          TRef<IFactoryClass>(MakeRef<TFakeMainWindow>(mode, &runs, tag).Get()), 0);
  std::vector<std::string> shown;
  auto show = [&](const std::string& m) { shown.push_back(m); };
  TRef<ITarvokInstance> self(instance.Get());

  // The parameters have to reach the window in their order. A run that succeeds shows no message,
  // which is why the list of messages below holds only the two failures.
  EXPECT_TRUE(RunMainWindow(self, "playout", NewStrings({"a.qzp", "b.m3u"}), show));
  // The mode word is compared with its case, so "Playout" finds nothing although "playout" is
  // registered twice. The message repeats the word as it was given, even when it is empty.
  EXPECT_FALSE(RunMainWindow(self, "Playout", NewStrings(), show));
  EXPECT_FALSE(RunMainWindow(self, "", NewStrings(), show));
  EXPECT_THAT(runs, ElementsAre("second:a.qzp,b.m3u"));
  EXPECT_THAT(shown, ElementsAre("Mode \"Playout\" is not available in this version or edition.",
                                 "Mode \"\" is not available in this version or edition."));
  instance->Finalize();
}

// The setting is in seconds and the result in milliseconds, so 5 gives 5000. Zero is a valid value
// and stays 0. A negative value falls back to 60000 with one warning, and so does 2147484, since
// 2147484000 ms exceeds the 32-bit maximum of 2147483647.
TEST(CrashReporter, SettingsFromTheConfiguration) {
  struct TCase {
    const char* ini;
    int32_t freezeMs;
    bool warned;
  } cases[] = {
      {"", 60000, false},
      {"FreezeTimeout=5\r\n", 5000, false},
      {"FreezeTimeout=0\r\n", 0, false},
      {"FreezeTimeout=-3\r\n", 60000, true},
      {"FreezeTimeout=2147484\r\n", 60000, true},
  };
  for (const TCase& c : cases) {
    TRootDir root(std::string("[Options]\r\n") + c.ini);
    TIniFileConfiguration config(root.Root() + "config");
    // The capture is made anew for each case and after the configuration object, so the count of
    // entries belongs to the reading of these settings.
    test::TLogCapture log;
    const TCrashReporterSettings s = ReadCrashReporterSettings(config, root.Root());
    EXPECT_EQ(s.FreezeTimeoutMs, c.freezeMs) << c.ini;
    EXPECT_EQ(log.Entries().size(), c.warned ? 1u : 0u) << c.ini;
    // No case sets a report file, so this is the default place: directly in the root folder, not
    // in "config".
    EXPECT_EQ(s.BugReportFile, root.Root() + "bugreport.txt");
    EXPECT_TRUE(s.AutoSaveBugReport);
  }
}

TEST(CrashReporter, HeadAndBacktraceAreSavedBeforeAnySectionIsBuilt) {
  const test::TempDir dir;
  const fs::path file = dir / "report.txt";
  // The reporter's settings and its sections belong to the whole process. The test puts the old
  // settings back and removes its section, or later tests would write into a folder that belongs
  // to this one.
  const TCrashReporterSettings previous = GetCrashReporterSettings();
  TCrashReporterSettings settings;
  settings.BugReportFile = file.string();
  settings.FreezeTimeoutMs = 0;
  ConfigureCrashReporter(settings);
  // A section that waits for a lock the crashed code holds, until the report's alarm ends the process.
  std::promise<void> release;
  // A shared_future can be copied, so the section's lambda holds its own handle to the shared
  // state instead of a reference to a local variable.
  std::shared_future<void> released = release.get_future().share();
  RegisterBugReportSection("waiting", [released] {
    released.wait();
    return std::string("section text\n");
  });
  std::string saved;
  std::thread reporter([&] { saved = SaveBugReportNow("Requested"); });
  // The result is stored and checked only after the join. Leaving the test here with an ASSERT
  // would destroy a thread that is still joinable, which ends the whole process.
  const bool headFirst =
      test::WaitFor([&] { return test::ReadFile(file).find("backtrace:") != std::string::npos; });
  // The release must come before the join: the reporter thread is waiting inside the section, and
  // joining it first would block for ever.
  release.set_value();
  reporter.join();
  UnregisterBugReportSection("waiting");
  ConfigureCrashReporter(previous);

  EXPECT_TRUE(headFirst) << "nothing reached the file while a section was being built";
  EXPECT_EQ(saved, file.string());
  const std::string text = test::ReadFile(file);
  EXPECT_THAT(text, HasSubstr("reason        : Requested\n"));
  // A section is written as its name in brackets on a line of its own, followed by the text its
  // function returned.
  EXPECT_THAT(text, HasSubstr("\n[waiting]\nsection text\n"));
}

// Each thread has its own copy of the flag, so setting it puts only the crashing thread under
// watch; other threads of the child may go on allocating.
thread_local bool tCrashing = false;
bool CrashingThread() { return tCrashing; }

// A crash inside the allocator leaves the allocator locked: the handler's head and raw backtrace
// must not allocate. In the child, the crashing thread's first allocation ends it at once, as a
// handler stuck on that lock would until its alarm; the head must be in the file by then.
TEST(CrashReporter, TheHeadOfAFatalSignalReportNeedsNoAllocation) {
  // In this style the child is started as a new process that runs the test again up to the
  // EXPECT_EXIT. The report therefore has a fixed path, which parent and child both arrive at, and
  // the old file is removed before the child crashes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path file = fs::path(TARVOK_BUILD_DIR) / "crash_head_test.txt";
  fs::remove(file);
  // The order matters: installing the reporter and building the path may allocate, so the flag is
  // set last, right before the signal. raise delivers it to the calling thread, the one being
  // watched. Exit code 77 shows that the guard ended the child and not the signal itself.
  EXPECT_EXIT(
      {
        InstallCrashReporter(file.string());
        test::SetAllocationWatch(&CrashingThread);
        test::TAllocationGuard guard(77);
        tCrashing = true;
        raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(77), "");
  const std::string text = test::ReadFile(file);
  EXPECT_THAT(text, HasSubstr("==================== Tarvok bug report ====================\ndate/time     : "));
  EXPECT_THAT(text, HasSubstr("reason        : SIGSEGV (Segmentation fault)"));
  // The first frame has to be there as well, so the raw backtrace had begun before the first
  // allocation.
  EXPECT_THAT(text, HasSubstr("(main thread)\n\nbacktrace:\n  #0 "));
  fs::remove(file);
}

TEST(CrashReporter, UnregisteringASectionWaitsForAReportBuildingIt) {
  const test::TempDir dir;
  const TCrashReporterSettings previous = GetCrashReporterSettings();
  TCrashReporterSettings settings;
  settings.BugReportFile = (dir / "report.txt").string();
  settings.FreezeTimeoutMs = 0;
  ConfigureCrashReporter(settings);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> building{false};
  RegisterBugReportSection("owner", [released, &building] {
    building = true;
    released.wait();
    return std::string("read from the owner\n");
  });
  std::thread reporter([] { SaveBugReportNow("Requested"); });
  // The report must already be inside the section's function. Otherwise the removal below could
  // come first, find nothing to wait for and prove nothing.
  ASSERT_TRUE(test::WaitFor([&] { return building.load(); }));
  // The owner goes away only after the report has finished with its section.
  std::atomic<bool> unregistered{false};
  std::thread owner([&] {
    UnregisterBugReportSection("owner");
    unregistered = true;
  });
  // The pause gives a removal that does not wait the time to return. On a slow machine the owner
  // thread may not have started yet; the flag is then still false, so the delay cannot make the
  // test fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(unregistered.load());
  // Once released, the section's function returns, the report moves on, and the removal can
  // finish. Both threads are joined before the settings are put back.
  release.set_value();
  owner.join();
  reporter.join();
  EXPECT_TRUE(unregistered.load());
  ConfigureCrashReporter(previous);
}

// Starts the real program with the fault named in its environment. The mode "nosuch" does not
// exist, so a start that gets past the fault ends by itself with the message about the mode, and
// no main window has to be closed.
test::TProgramResult RunWithFault(const TRootDir& iRoot, const std::string& iFault) {
  std::vector<std::string> env{"TARVOK_TEST_FAULT=" + iFault, "PATH=/usr/bin:/bin", "LANG=C"};
  return test::RunProgram({TARVOK_EXE, "-rootfolder", iRoot.Root(), "-mode", "nosuch"}, {.env = env});
}

TEST(CrashReporterProgram, CrashWritesASymbolisedReport) {
  TRootDir root;
  const test::TProgramResult r = RunWithFault(root, "crash");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, -1) << "the process ends by its signal";
  // The root has no Tarvok.ini here, so the report goes to its default place in the root folder.
  const fs::path report = root.dir / "bugreport.txt";
  EXPECT_THAT(r.err, HasSubstr("A bug report was saved to " + report.string()));
  const std::string text = test::ReadFile(report);
  EXPECT_THAT(text, HasSubstr("reason        : SIGSEGV"));
  EXPECT_THAT(text, HasSubstr("(main thread)"));
  // Function names in the text show that the frames were resolved to symbols, from the crashing
  // function up to the start of the instance, and are not bare addresses.
  EXPECT_THAT(text, HasSubstr("tarvok::CrashForTest()"));
  EXPECT_THAT(text, HasSubstr("tarvok::RunInstance("));
  // The audio section is built from the running instance, so its device lists show that the
  // sections still work after a crash. Its lines end in CR LF, while the head of the report uses a
  // plain LF.
  EXPECT_THAT(text, HasSubstr("[audio]\nPlayback Assignment:\r\n\r\ndefault=NOAUDIO\r\n"));
  EXPECT_THAT(text, HasSubstr("Playback Devices:\r\n\r\nNOAUDIO: "));
  EXPECT_THAT(text, HasSubstr("Record Assignment:\r\n\r\ndefault=NOAUDIO\r\n"));
  EXPECT_THAT(text, HasSubstr("Record Devices:\r\n\r\nNOAUDIO: "));
  EXPECT_THAT(text, Not(HasSubstr("Mode \"nosuch\"")));
}

TEST(CrashReporterProgram, FrozenMainThreadWritesAFreezeReport) {
  const test::TempDir logDir;
  // The timeout is one second to keep the test short. The report and the system log go to a second
  // folder, so the check below can show that a configured report file replaces the default one.
  TRootDir root("[Options]\r\nFreezeTimeout=1\r\nBugReportFile=" + (logDir / "freeze.txt").string() +
                "\r\n[SystemLogFile]\r\nFilename=" + (logDir / "system.log").string() + "\r\n");
  const test::TProgramResult r = RunWithFault(root, "freeze");
  ASSERT_TRUE(r.started);
  // A freeze report does not end the process, unlike a crash: the program runs on and leaves with
  // 0.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(root.dir / "bugreport.txt"));
  const std::string text = test::ReadFile(logDir / "freeze.txt");
  EXPECT_THAT(text, HasSubstr("The main thread has not responded for 1 seconds"));
  EXPECT_THAT(text, HasSubstr("tarvok::FreezeForTest()"));
  EXPECT_THAT(test::ReadFile(logDir / "system.log"),
              HasSubstr("Error\tThe main thread is not responding; a freeze report was saved to " +
                        (logDir / "freeze.txt").string()));
  // The mode still runs once the main thread answers again.
  EXPECT_THAT(r.out, HasSubstr("Mode \"nosuch\" is not available"));
}

// Fuzz reproducers: a FIFO in the place of "config/Tarvok.ini" blocked the start for ever, a 1 GiB
// file of NULs was read whole and a 3 GiB one never finished. Each now stops the start at once with
// its reason and exit code 1, and the file stays as it was.
TEST(StartupProgram, AConfigurationFileThatCannotBeTakenStopsTheStart) {
  struct Case {
    const char* Name;
    int64_t Size;  // -1: a FIFO
    const char* Reason;
  };
  // The cast comes before the shift because 3 << 30 is 3221225472, which does not fit a 32-bit
  // int.
  const Case cases[] = {{"FIFO", -1, "not a regular file"},
                        {"1 GiB of NULs", int64_t(1) << 30, "larger than 64 MB"},
                        {"3 GiB of NULs", int64_t(3) << 30, "larger than 64 MB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRootDir root;
    const fs::path ini = root.dir / "config" / "Tarvok.ini";
    if (c.Size < 0) {
      ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
    } else {
      test::WriteFile(ini, "");
      // Growing an empty file makes the new part read as zero bytes. On file systems with sparse
      // files this takes hardly any disk space or time, even for 3 GiB.
      fs::resize_file(ini, uintmax_t(c.Size));
    }
    const auto started = std::chrono::steady_clock::now();
    const test::TProgramResult r = test::RunProgram({TARVOK_EXE, "-rootfolder", root.Root(), "-mode", "nosuch"},
                                                    {.env = {"PATH=/usr/bin:/bin", "LANG=C"}});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("The program cannot start: Cannot read " + ini.string() + ": " + c.Reason));
    // The refusal is an ordinary error with its own message and exit code; it must not appear as a
    // crash.
    EXPECT_THAT(r.err, Not(HasSubstr("bug report")));
    // Generous for a loaded machine: what was measured before was a minute or for ever.
    EXPECT_LT(took, std::chrono::seconds(10));
    if (c.Size < 0)
      EXPECT_TRUE(fs::is_fifo(ini));
    else
      EXPECT_EQ(fs::file_size(ini), uintmax_t(c.Size));
  }
}

}  // namespace
}  // namespace tarvok

#undef TARVOK_ALLOC_GUARD_DEFINE
