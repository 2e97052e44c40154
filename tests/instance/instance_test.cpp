// Tests of the instance: start-up settings, on-air and commands, clock correction, the asynchronous
// queue, the end of its threads and start-up with bad configuration.
#include "instance/instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "../classes/test_instance.h"
#include "classes/config_values.h"
#include "classes/configuration.h"
#include "classes/remote_controller.h"
#include "classes/standard_attributes.h"
#include "instance/logger.h"
#include "audio/channel.h"
#include "platform/version.h"
#include "platform/regexpr.h"
#include "platform/system_utils.h"
#include "services/service_lists.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::TempDir;
using test::WaitFor;
using test::WriteFile;

// Linux lists one directory per thread of the process under /proc/self/task, so the number of
// entries is the number of threads, including those that other code has started.
int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A root folder with the INI files given as {file name, text}.
class TRoot {
 public:
  // Passes an empty list on to the other constructor, so a root without files still gets its
  // "config" folder.
  TRoot() : TRoot(std::initializer_list<std::pair<std::string, std::string>>{}) {}
  TRoot(std::initializer_list<std::pair<std::string, std::string>> iFiles) {
    std::filesystem::create_directories(fDir / "config");
    for (const auto& [name, text] : iFiles) WriteFile(fDir / "config" / name, text);
  }
  std::string Path() const { return fDir.Path().string(); }

 private:
  TempDir fDir;
};

// Collects the notifications of the instance.
class TNotifications {
 public:
  // Creates a queue on the instance's dispatcher and registers its handle as an observer. The
  // handler may run on another thread than the test, so the list is guarded by the mutex, and
  // tests poll Count through WaitFor instead of reading it once.
  explicit TNotifications(const TRef<ITarvokInstance>& iInstance) : fInstance(iInstance) {
    fHandle = fInstance->GetMessageDispatcher()->CreateQueue(
        [this](const TRef<IBaseMessage>& m) {
          std::lock_guard lock(fMutex);
          fTypes.push_back(m->GetMessageType());
        },
        true);
    fInstance->GetObservable()->AddObserver(fHandle);
  }
  // Takes the observer away before deleting its queue, so that no notification is sent to a handle
  // that is gone. The handler holds a pointer to this object. Declare it after TStarted: it is
  // then destroyed first, before the instance is finalized.
  ~TNotifications() {
    if (TRef<IObservable> o = fInstance->GetObservable()) o->RemoveObserver(fHandle);
    fInstance->GetMessageDispatcher()->DeleteQueue(fHandle);
  }
  int Count(const std::string& iType) {
    std::lock_guard lock(fMutex);
    return static_cast<int>(std::count(fTypes.begin(), fTypes.end(), iType));
  }

 private:
  TRef<ITarvokInstance> fInstance;
  TMessageHandle fHandle = 0;
  std::mutex fMutex;
  std::vector<std::string> fTypes;
};

// Copies the logger's entries into plain pairs in their order, so that entries[0] is the first
// line the logger holds.
std::vector<std::pair<TLogCategory, std::string>> LogEntries(const TRef<ITarvokInstance>& iInstance) {
  std::vector<std::pair<TLogCategory, std::string>> result;
  TRef<ILogEntryList> entries = iInstance->GetLogger()->GetEntries();
  for (int i = 0; i < entries->GetCount(); ++i) {
    TRef<ILogEntry> entry = entries->GetItem(i);
    result.emplace_back(entry->GetCategory(), entry->GetMessage());
  }
  return result;
}

// Category and text must match in the same entry. The text is searched for a part, so the caller
// need not know the whole message.
bool HasEntry(const TRef<ITarvokInstance>& iInstance, TLogCategory iCategory, const std::string& iPart) {
  for (const auto& [category, text] : LogEntries(iInstance))
    if (category == iCategory && text.find(iPart) != std::string::npos) return true;
  return false;
}

// Creates and initializes; finalizes and releases at the end.
struct TStarted {
  // Declare it after its TRoot: locals are destroyed in reverse order, so the instance is
  // finalized while its folder still exists, also when an ASSERT leaves the test early.
  explicit TStarted(const TRoot& iRoot, const std::string& iMode = "") {
    instance = TTarvokInstance::Create(iRoot.Path(), iMode);
    instance->Initialize();
  }
  ~TStarted() {
    instance->Finalize();
    instance = nullptr;
  }
  TRef<TTarvokInstance> instance;
};

TEST(Instance, StartsWithTheStartLineAndReadsTheConfigurationTable) {
  TRoot root{{"Tarvok.ini",
               "[General]\nInstanceName=Studio A\nDescription=Main studio\n"
               "[Options]\nFadeOutDuration=2500\nEndMonDuration=1500\nMMDFolder=/srv/mmd\nTempDir=/var/tmp/x\n"
               "ExtraFileExtensions=OGG flac ogg XM\nStartOnAir=off\nDebugMode=on\nImportArtwork=on\n"
               "[Regions]\nItem1=North\nItem2=\nItem3=South\n"
               "[EnabledFeatures]\nMixdown=off\nDirectoryContextMenu=on\n"}};
  TStarted s(root);
  auto& inst = s.instance;

  int major = 0, minor = 0, release = 0, build = 0;
  GetExeVersion(major, minor, release, build);
  const auto entries = LogEntries(TRef<ITarvokInstance>(inst.Get()));
  ASSERT_FALSE(entries.empty());
  // The start line has to be the very first entry, ahead of anything the reading of the
  // configuration logs.
  EXPECT_EQ(entries[0].first, lcInfo);
  EXPECT_EQ(entries[0].second, "J&T BRENLO Version " + GetVersionString(true, true) + " is starting...");
  EXPECT_NE(entries[0].second.find("Build " + std::to_string(build)), std::string::npos);

  EXPECT_EQ(inst->GetName(), "Studio A");
  EXPECT_EQ(inst->GetDescription(), "Main studio");
  // The fade is stored in milliseconds and returned in seconds, so 2500 gives 2.5. The end
  // monitoring value 1500 gives 1.0 and not 1.5, because only whole seconds are kept.
  EXPECT_DOUBLE_EQ(inst->GetDefaultFadeDuration(), 2.5);
  EXPECT_DOUBLE_EQ(inst->GetEndMonDuration(), 1.0);
  EXPECT_EQ(inst->GetMMDFolder(), "/srv/mmd");
  EXPECT_EQ(inst->GetTempDir(), "/var/tmp/x");
  // The configured ones join those the audio module publishes, once each and in lower case.
  const std::vector<std::string> extensions = StringsToVector(inst->GetSupportedFileExtensions());
  // "OGG" and "ogg" from the INI fall together into one ".ogg", and the missing dot is added.
  for (const char* extension : {".flac", ".ogg", ".xm"})
    EXPECT_EQ(std::count(extensions.begin(), extensions.end(), extension), 1) << extension;
  EXPECT_TRUE(std::is_sorted(extensions.begin(), extensions.end()));
  // "Common" comes first without being configured. The empty Item2 ends the list, so Item3=South
  // is not read.
  EXPECT_EQ(inst->GetRegions()->GetCommaText(), "Common,North");
  EXPECT_EQ(inst->GetRootFolder(), root.Path() + "/");

  const TGlobalOptions options = inst->GetOptions();
  // The options are a set of bits, one per option. The INI turns StartOnAir off against its
  // default, and the options it does not name keep theirs.
  EXPECT_FALSE(options & Bit(goStartOnAir));
  EXPECT_TRUE(options & Bit(goDebugMode));
  EXPECT_TRUE(options & Bit(goFadeOutEffectiveEnd));  // default on
  EXPECT_FALSE(options & Bit(goCompat3x));            // default off
  const TFileImportOptions import = inst->GetFileImportOptions();
  EXPECT_TRUE(import & Bit(fioImportArtwork));
  EXPECT_TRUE(import & Bit(fioImportTags));
  EXPECT_FALSE(import & Bit(fioNormalize));
  const TTarvokFeatures features = inst->GetFeatures();
  EXPECT_FALSE(features & Bit(mfMixdown));
  EXPECT_TRUE(features & Bit(mfDirectoryContextMenu));
  // ExtraPFL is not in the INI and is on by default, whereas the directory context menu is off
  // unless it is configured, as the test of the defaults shows.
  EXPECT_TRUE(features & Bit(mfExtraPFL));
  EXPECT_FALSE(inst->GetOnAir());
  // The instance was created with an empty mode word, which counts as playout.
  EXPECT_EQ(inst->GetRunMode(), rmPlayout);
}

TEST(Instance, EndMonitoringDurationCountsLargeValuesAsMilliseconds) {
  // 10 and 999 are taken as seconds. 1500 is taken as milliseconds and cut to whole seconds: 1500
  // / 1000 gives 1.
  const std::pair<int, double> cases[] = {{10, 10.0}, {1500, 1.0}, {999, 999.0}};
  for (const auto& [stored, seconds] : cases) {
    TRoot root{{"Tarvok.ini", "[Options]\nEndMonDuration=" + std::to_string(stored) + "\n"}};
    TStarted s(root);
    EXPECT_DOUBLE_EQ(s.instance->GetEndMonDuration(), seconds) << stored;
  }
}

TEST(Instance, DefaultsWithoutConfiguration) {
  TRoot root;
  TStarted s(root);
  TRef<IEngineInfo> info = s.instance->GetEngineInfo();
  EXPECT_EQ(info->GetPlaybackControlCount(), 1);
  EXPECT_EQ(info->GetPlayerCount(0), 2);
  EXPECT_EQ(info->GetCartPlayerCount(), 6);
  EXPECT_FALSE(s.instance->GetEngine());
  EXPECT_DOUBLE_EQ(s.instance->GetDefaultFadeDuration(), 5.0);
  EXPECT_DOUBLE_EQ(s.instance->GetEndMonDuration(), 10.0);
  EXPECT_EQ(s.instance->GetRegions()->GetCommaText(), "Common");
  EXPECT_TRUE(s.instance->GetOptions() & Bit(goStartOnAir));
  EXPECT_FALSE(s.instance->GetFeatures() & Bit(mfDirectoryContextMenu));
  // The lists hold what the audio modules add (so far the silent output and input, then the
  // streaming encoder's devices), and the assignment resolves against them once the modules have
  // started.
  ASSERT_EQ(s.instance->GetPlaybackDevices()->GetCount(), 2);
  EXPECT_EQ(s.instance->GetPlaybackDevices()->GetAudioDevice(0)->GetID(), "NOAUDIO");
  EXPECT_EQ(s.instance->GetPlaybackDevices()->GetAudioDevice(1)->GetID(), "Encoder");
  ASSERT_EQ(s.instance->GetRecordDevices()->GetCount(), 3);
  EXPECT_EQ(s.instance->GetRecordDevices()->GetAudioDevice(0)->GetID(), "NOAUDIO");
  EXPECT_EQ(s.instance->GetRecordDevices()->GetAudioDevice(1)->GetID(), "Encoder_Master");
  // No assignment is configured for this input, so it resolves to the first entry of the list, the
  // silent device. The pointers are compared: it must be the same object as in the list, not
  // another one with an equal identifier.
  EXPECT_EQ(s.instance->GetDeviceConfig()->GetRecordDevice("Aircheck_Input8").Get(),
            s.instance->GetRecordDevices()->GetItem(0).Get());
  EXPECT_EQ(s.instance->GetDeviceConfig()->GetPlaybackDevice("Default").Get(),
            s.instance->GetPlaybackDevices()->GetItem(0).Get());
}

TEST(Instance, EngineInfoReadsTheLayoutFromTheConfiguration) {
  TRoot root{{"Tarvok.ini", "[General]\nPlaylistCount=3\n[Playlist1]\nPlayerCount=4\n"
                             "[Cartwall]\nPlayerCountX=4\nPlayerCountY=5\n"}};
  TStarted s(root);
  TRef<IEngineInfo> info = s.instance->GetEngineInfo();
  EXPECT_EQ(info->GetPlaybackControlCount(), 3);
  // Playback controls count from 0, and the section [Playlist1] belongs to the one with index 1.
  // Index 0 has no section and keeps the default of 2 players. The cart wall has 4 x 5 = 20
  // players.
  EXPECT_EQ(info->GetPlayerCount(0), 2);
  EXPECT_EQ(info->GetPlayerCount(1), 4);
  EXPECT_EQ(info->GetCartPlayerCount(), 20);
}

TEST(Instance, OnAirCommandsAndSystemLog) {
  TRoot root;
  TStarted s(root);
  TRef<ITarvokInstance> inst(s.instance.Get());
  std::atomic<int> onAirRuns = 0, offAirRuns = 0;
  // Counts the action lists the instance wants started. The counters are atomic because the
  // starter may be called on another thread.
  s.instance->SetActionListStarter([&](TStandardActionList l) {
    if (l == TStandardActionList::salOnAir) ++onAirRuns;
    if (l == TStandardActionList::salOffAir) ++offAirRuns;
  });
  TNotifications notes(inst);

  inst->GetRemoteController()->ExecuteCommand("ON AIR");
  // Going on air a second time changes nothing: one notification and one run of the action list
  // are expected for both commands.
  inst->GetRemoteController()->ExecuteCommand("ON AIR");
  // The two spaces are deliberate: the text must be logged as "hello" without a leading space. In
  // the next line no space follows the command word, so it is not this command and "nothing" must
  // not reach the log.
  inst->GetRemoteController()->ExecuteCommand("SYSTEMLOG  hello");
  inst->GetRemoteController()->ExecuteCommand("SYSTEMLOGnothing");
  ASSERT_TRUE(WaitFor([&] { return HasEntry(inst, lcInfo, "hello"); }));
  ASSERT_TRUE(WaitFor([&] { return notes.Count("INSTANCE_ONAIRCHANGE") == 1; }));
  EXPECT_TRUE(inst->GetOnAir());
  EXPECT_EQ(onAirRuns, 1);
  EXPECT_FALSE(HasEntry(inst, lcInfo, "nothing"));
  for (const auto& [category, text] : LogEntries(inst)) EXPECT_NE(text, " hello");

  // Toggles the state, which is on air at this point, so this is the second change and the first
  // run of the off-air list.
  inst->GetRemoteController()->ExecuteCommand("ON/OFF AIR");
  ASSERT_TRUE(WaitFor([&] { return notes.Count("INSTANCE_ONAIRCHANGE") == 2; }));
  EXPECT_FALSE(inst->GetOnAir());
  EXPECT_EQ(offAirRuns, 1);
  // The starter refers to counters that are destroyed before the instance, as they were declared
  // after it. It is taken away here so that the finalizing cannot call into dead variables.
  s.instance->SetActionListStarter(nullptr);
}

TEST(Instance, PFLCountersAndRuntimeData) {
  TRoot root;
  TStarted s(root);
  TRef<ITarvokInstance> inst(s.instance.Get());
  TNotifications notes(inst);

  EXPECT_EQ(inst->DecPFLCount(), 0);  // clamped, with a warning
  EXPECT_TRUE(HasEntry(inst, lcWarning, "Pre-fade listening"));
  // Only the steps from 0 to 1 and from 1 to 0 are announced. The counter goes 0, 1, 2, 1, 0,
  // which makes one PFLON and one PFLOFF; the clamped decrement above adds none.
  EXPECT_EQ(inst->IncPFLCount(), 1);
  EXPECT_EQ(inst->IncPFLCount(), 2);
  EXPECT_EQ(inst->DecPFLCount(), 1);
  EXPECT_EQ(inst->DecPFLCount(), 0);
  EXPECT_EQ(inst->IncExtPFLCount(), 1);

  inst->SetRuntimeData("Show", "Morning");
  // Keys ignore case, and setting an equal value is no change. The two RUNTIMEDATA_CHANGE
  // notifications expected below come from the first setting and from the clearing.
  inst->SetRuntimeData("show", "Morning");  // same key, same value
  EXPECT_EQ(inst->GetRuntimeData("SHOW"), "Morning");
  inst->SetRuntimeData("Show", "");
  EXPECT_EQ(inst->GetRuntimeData("Show"), "");
  inst->SetName("Studio B");
  inst->SetName("Studio B");
  inst->Startup();
  // Startup is called last, so its notification serves as the mark that those before it have
  // arrived. Only then does the count of 1 show that the second SetName with the same name sent
  // nothing.
  ASSERT_TRUE(WaitFor([&] { return notes.Count("INSTANCE_STARTUP") == 1; }));
  EXPECT_EQ(notes.Count("INSTANCE_CHANGE"), 1);
  ASSERT_TRUE(WaitFor([&] { return notes.Count("RUNTIMEDATA_CHANGE") == 2; }));
  ASSERT_TRUE(WaitFor([&] { return notes.Count("INSTANCE_EXTPFLON") == 1; }));
  EXPECT_EQ(notes.Count("INSTANCE_PFLON"), 1);
  EXPECT_EQ(notes.Count("INSTANCE_PFLOFF"), 1);
}

TEST(Instance, FakeNowFollowsTheTimeCorrectionAndTempNames) {
  TRoot root{{"Tarvok.ini", "[Options]\nTempDir=/var/tmp/t\n"}};
  TStarted s(root);
  const double before = s.instance->FakeNow();
  s.instance->SetTimeCorrection(1.5);
  EXPECT_DOUBLE_EQ(s.instance->GetTimeCorrection(), 1.5);
  const double after = s.instance->FakeNow();
  // The correction is a number of days, like the time itself: 1.5 moves the clock by 36 hours, and
  // the tolerance of 1/24 is one hour.
  EXPECT_NEAR(after - before, 1.5, 1.0 / 24);  // generous: an hour
  s.instance->SetTimeCorrection(0);
  EXPECT_NEAR(s.instance->FakeNow(), before, 1.0 / 24);

  const std::string name = s.instance->GetTempFilename(".wav");
  // The name is the configured temporary folder, then "Tarvok-" and an identifier of 36 upper-case
  // hex digits and dashes in braces, then the extension as it was passed in.
  TTarvokRegExpr expr("^/var/tmp/t/Tarvok-\\{[0-9A-F-]{36}\\}\\.wav$");
  EXPECT_TRUE(expr.Exec(name)) << name;
}

TEST(Instance, ExecuteAsyncRunsJobsInOrderOnOneThread) {
  TRoot root;
  TStarted s(root);
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 20; ++i) {
    // i is captured by value, since the loop has moved on by the time a job runs. The rest is
    // captured by reference, and the wait below keeps those variables alive until all 20 jobs are
    // done.
    s.instance->ExecuteAsync(MakeRunnable([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    }));
  }
  // The condition takes the lock itself and lets it go on each try, so the jobs can get in
  // between. The test may therefore lock the mutex only after the wait.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return order.size() == 20;
  }));
  std::lock_guard lock(mutex);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  for (const auto& id : threads) EXPECT_EQ(id, threads[0]);
  // The jobs share one thread, and that must not be the caller's: ExecuteAsync hands the work over
  // instead of running it in place.
  EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST(Instance, ThreadsEndAfterFinalize) {
  // A sanitizer starts its own helper thread with the first thread of the process; let it start
  // before the count is taken.
  std::thread([] {}).join();
  // The audio layer's sync thread serves the whole process and lives as long as it does.
  audio::StartSyncThread();
  // Threads of the tests before this one in the process may still be ending: a thread that let go
  // of its own last reference ends detached, after the test that started it. The count is taken
  // once it has stayed the same for half a second.
  int start = ThreadCount();
  const auto settleBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Takes a reading every 10 ms and counts how many in a row were equal; 50 of them make the half
  // second. A different reading sets the count back to 0 and becomes the new start value. After 10
  // seconds the last reading is used as it is.
  for (int same = 0; same < 50 && std::chrono::steady_clock::now() < settleBy;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = ThreadCount();
    same = now == start ? same + 1 : 0;
    start = now;
  }
  {
    TRoot root;
    TStarted s(root);
    // Gives the asynchronous queue a job, so that its thread is among those that have to be gone
    // after the block.
    s.instance->ExecuteAsync(MakeRunnable([] {}));
    EXPECT_GT(ThreadCount(), start);
  }
  // The instance was finalized at the end of the block, but a detached thread may take a moment
  // longer to end, so the count is polled.
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() == start; })) << ThreadCount() << " vs " << start;
}

// A queued message may still copy the device configuration or a device list while the instance
// ends: the copies and Finalize's letting go follow one rule (the thread build reports a race
// otherwise), and a copy taken after Finalize is empty.
TEST(Instance, ServicesCopiedOnAnotherThreadWhileFinalizeLetsThemGo) {
  // TStarted is not used here, because Finalize has to run in the middle of the test while the
  // reader holds on to the instance.
  TRoot root;
  TRef<TTarvokInstance> instance = TTarvokInstance::Create(root.Path(), "");
  instance->Initialize();
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread reader([&] {
    while (!stop.load()) {
      TRef<IAudioDeviceConfig> config = instance->GetDeviceConfig();
      TRef<IPlaybackDeviceList> playback = instance->GetPlaybackDevices();
      TRef<IRecordDeviceList> record = instance->GetRecordDevices();
      TRef<IFileManager> files = instance->GetFileManager();
      rounds.fetch_add(1);
    }
  });
  // Finalize must not start before the reader is at work, or the two would not overlap.
  EXPECT_TRUE(WaitFor([&] { return rounds.load() > 0; }));
  const int before = rounds.load();
  instance->Finalize();
  // The reader does not stop by itself, so further rounds show that it neither crashed nor got
  // stuck on the services being let go.
  EXPECT_TRUE(WaitFor([&] { return rounds.load() > before + 1; })) << "the copies go on after Finalize";
  stop = true;
  // The reader uses the variable instance by reference, so it must have ended before the reference
  // is cleared at the end of the test.
  reader.join();
  EXPECT_FALSE(instance->GetDeviceConfig());
  EXPECT_FALSE(instance->GetPlaybackDevices());
  EXPECT_FALSE(instance->GetRecordDevices());
  EXPECT_FALSE(instance->GetFileManager());
  instance = nullptr;
}

TEST(Instance, BadConfigurationIsLoggedAndStartUpGoesOn) {
  // Three faults at once: a remote type that does not exist, a priority class out of range and XML
  // that breaks off. None of them may keep the instance from starting or hide the messages of the
  // others.
  TRoot root{{"remote.ini", "[Remote0]\nType=NoSuchRemote\nPort=7\n"},
              {"Tarvok.ini", "[Options]\nPriorityClass=9\nDispatchThreadPriority=-1\n"},
              {"StandardAttributes.xml", "<StandardAttributes><broken"}};
  test::TLogCapture early;  // entries written before the logger exists
  TStarted s(root);
  TRef<ITarvokInstance> inst(s.instance.Get());
  EXPECT_TRUE(HasEntry(inst, lcError, "NoSuchRemote"));
  // The settings of the unknown remote are kept with their values, although no remote could be
  // made from them.
  TRef<IConfigValuesList> kept = inst->GetRemoteController()->GetConfig();
  ASSERT_EQ(kept->GetCount(), 1);
  EXPECT_EQ(kept->GetItem(0)->ReadString("Type", ""), "NoSuchRemote");
  EXPECT_TRUE(HasEntry(inst, lcWarning, "standard attributes"));
  // Broken XML leaves an empty list and not a null one, so callers can go on asking for its count.
  EXPECT_EQ(inst->GetStandardAttributes()->GetCount(), 0);
  bool priorityWarned = false;
  // This warning is looked for in the capture and not in the instance's log, since it is written
  // before there is a logger. The capture therefore has to be declared before TStarted.
  for (const auto& [category, text] : early.Entries())
    priorityWarned |= category == lcWarning && text.find("priority class 9") != std::string::npos;
  EXPECT_TRUE(priorityWarned);
  // The value 9 is refused and not clamped or passed on; the priority class index is 3 afterwards.
  EXPECT_EQ(GetPriorityClassIndex(), 3);
}

}  // namespace
}  // namespace tarvok
