// Tests of the audio-source bases: playback logging and identity, start and stop actions, the
// silence clock's end, fade and markers on an injected clock and on the real one, track-marker
// logging, slave sources, and destruction of a playing source.
#include "playlist/silence_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "classes/factory.h"
#include "classes/list_fixtures.h"
#include "platform/exceptions.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playable_item.h"
#include "playlist/playlist_test_instance.h"
#include "services/logging.h"
#include "test_util.h"

namespace tarvok {
namespace {

// A cueable item that counts the starts its sources report to it.
class TCountingToneItem : public TCueablePlaylistItem, public virtual INotifyItemStarted {
  TARVOK_CLASS_ATTRIBUTES(TCountingToneItem, ClassIDAttribute("Tone"), ClassDescriptionAttribute("Test Tone"))
  TARVOK_SERIALIZABLE(TCountingToneItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;
  void ItemStarted(const TRef<IAudioSource>&) override { ++StartedCalls; }
  // Atomic because sources are also started on threads other than the test's.
  std::atomic<int> StartedCalls{0};
};

// Stands for a cue marker that is not a track. When playback passes it, the tests expect the
// message AUDIOSOURCE_CUEDATA_EOFWARNING and no log entry.
class TEOFWarningMarker : public TBaseCueDataItem, public virtual IEOFWarningCueDataItem {
  TARVOK_CLASS_ATTRIBUTES(TEOFWarningMarker, ClassIDAttribute("EOFWarning"))
  TARVOK_SERIALIZABLE(TEOFWarningMarker, TBaseCueDataItem)
 public:
  using TBaseCueDataItem::TBaseCueDataItem;
};

// Counts its runs; registered as the instance's action list class.
class TCountingActionList : public TPersistentList, public virtual IActionList {
  TARVOK_CLASS_ATTRIBUTES(TCountingActionList, ClassIDAttribute("ActionList"))
  TARVOK_SERIALIZABLE(TCountingActionList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IActionList::IID, IAction::IID)
 public:
  explicit TCountingActionList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, false) {}
  // The list holds no actions; a run is counted whether or not there is anything in it.
  TRef<IAction> GetItem(int) override { return nullptr; }
  void Execute(int32_t, int32_t) override {}
  // Sources run their item's actions through this call, with playlist 0 and no time offset.
  // Counting happens right here in the caller's thread, so a test can read the number as soon as
  // Start or Stop has returned.
  void ExecuteAsync(int32_t iDefaultPlaylist, int32_t iTimeOffset) override {
    EXPECT_EQ(iDefaultPlaylist, 0);
    EXPECT_EQ(iTimeOffset, 0);
    ++Runs;
  }
  std::atomic<int> Runs{0};

 private:
  static void DeclareFields(TFieldDeclarations<TCountingActionList>& f) { f.NodeName("ActionList"); }
};

// The cast to a reference throws if the item's list is of another class, so a missing registration
// cannot pass for a count of 0.
int RunsOf(const TRef<IActionList>& iList) { return dynamic_cast<TCountingActionList&>(*iList).Runs; }

// A source whose hooks only record what they were asked; the slave sources' stand-in.
class TProbeSource : public TBaseAudioSource {
 public:
  // The base gets no item, so there is nothing this source could log or run actions for.
  TProbeSource(const TRef<IInstanceData>& iInstance, TAudioSourceCapabilities iCapabilities)
      : TBaseAudioSource(iInstance, nullptr), fCapabilities(iCapabilities) {}
  TAudioSourceCapabilities GetCapabilities() override { return fCapabilities; }
  // Returns a copy made under the lock, so the caller can compare it while hooks go on recording.
  std::vector<std::string> Calls() {
    std::lock_guard lock(fCallsMutex);
    return fCalls;
  }
  // When not empty, starting throws this text and records nothing, so a failed start leaves no
  // "Start" among the calls.
  std::string FailStart;

 protected:
  void DoStart() override {
    if (!FailStart.empty()) throw EMessage(FailStart);
    Record("Start");
  }
  void DoPause() override { Record("Pause"); }
  void DoStop() override { Record("Stop"); }
  void DoFadeOut(TTimeValue d) override { Record("FadeOut " + std::to_string(d)); }
  void DoSetVolume(float v) override { Record("Volume " + std::to_string(v)); }
  void DoSetPosition(TTimeValue p) override { Record("Position " + std::to_string(p)); }
  void DoSetOptions(const TAudioSourceOptions& o) override {
    // The base must still see the options; the override adds the record and does not replace the
    // handling.
    TBaseAudioSource::DoSetOptions(o);
    Record("Options " + std::to_string(o.ToMask()));
  }
  std::string DoGetDynamicTitle() override { return "Now on the stream"; }

 private:
  // The hooks run on whichever thread operates the source, which can be a clock's, hence the lock.
  void Record(const std::string& iCall) {
    std::lock_guard lock(fCallsMutex);
    fCalls.push_back(iCall);
  }
  TAudioSourceCapabilities fCapabilities;
  std::mutex fCallsMutex;
  std::vector<std::string> fCalls;
};

// Adds level information with fixed values for two channels, so that a slave source built on it
// has something to pass on.
class TMeteredProbeSource : public TProbeSource, public virtual ILevelInfo {
 public:
  using TProbeSource::TProbeSource;
  int32_t GetLevelChannelCount() override { return 2; }
  bool GetLevels(TLevelArray& oLevels) override {
    oLevels = {0.25f, 0.5f};
    return true;
  }
};

// Every message posted to the observed objects, delivered in the posting thread.
class TRecorder {
 public:
  // Because messages arrive in the posting thread, those caused by a call have been recorded when
  // the call returns. Tests on the injected clock can therefore check at once, while those on the
  // real clock have to wait.
  explicit TRecorder(IMessageDispatcher* iDispatcher) : fDispatcher(iDispatcher) {
    fHandle = fDispatcher->CreateQueue(
        [this](const TRef<IBaseMessage>& iMessage) {
          std::lock_guard lock(fMutex);
          fMessages.push_back(iMessage);
        },
        true);
  }
  // The queue's callback uses this object, so the queue must go before the members do.
  ~TRecorder() { fDispatcher->DeleteQueue(fHandle); }
  void Observe(IObservable* iObject) { iObject->AddObserver(fHandle); }
  std::vector<TRef<IBaseMessage>> Of(const std::string& iType) {
    std::lock_guard lock(fMutex);
    std::vector<TRef<IBaseMessage>> result;
    for (const auto& m : fMessages)
      if (m->GetMessageType() == iType) result.push_back(m);
    return result;
  }
  // The notification types of the sources, in order.
  std::vector<std::string> SourceEvents() {
    // Leaves out the logger's ITEM_START and ITEM_STOP, which reach the same recorder, so expected
    // lists name just what the sources announced.
    std::lock_guard lock(fMutex);
    std::vector<std::string> result;
    for (const auto& m : fMessages)
      if (m->GetMessageType().starts_with("AUDIOSOURCE_")) result.push_back(m->GetMessageType());
    return result;
  }
  void Clear() {
    std::lock_guard lock(fMutex);
    fMessages.clear();
  }

 private:
  IMessageDispatcher* fDispatcher;
  TMessageHandle fHandle = 0;
  std::mutex fMutex;
  std::vector<TRef<IBaseMessage>> fMessages;
};

const std::vector<std::string> kEOF{"AUDIOSOURCE_EOF"};
const std::vector<std::string> kEndOfFade{"AUDIOSOURCE_ENDOFFADE"};

struct AudioSources : ::testing::Test {
  test::TempDir Root;
  TRef<test::TPlaylistTestInstance> Instance;
  // Held by pointer so that TearDown can destroy it while the instance and its dispatcher still
  // work.
  std::unique_ptr<TRecorder> Recorder;
  // The injected clock, in milliseconds.
  std::atomic<uint64_t> Now{5'000'000};

  AudioSources() {
    std::filesystem::create_directories(Root / "config");
    Instance = test::TPlaylistTestInstance::Create(Root.Path().string(), "playout");
    IFactory* factory = Instance->GetFactory();
    // Makes the action lists of the items countable, which RunsOf relies on.
    factory->RegisterClass(IActionList::IID, CreateAdapter<TCountingActionList>(), 0);
    factory->RegisterClass(ICueDataItem::IID, CreateAdapter<TTrackCueDataItem>(), 0);
    Recorder = std::make_unique<TRecorder>(Instance->GetMessageDispatcher().Get());
    // Log entries are observed as messages of the logger; the sources themselves are added one by
    // one in Silence or by the test.
    Recorder->Observe(Instance->GetLogger().Get());
    // Supplies the items under which the tracks of a mix are logged. The creator is set outside
    // the instance, so TearDown has to take it back.
    SetTrackItemCreator([](const TRef<IInstanceData>& iInstance, const std::string& iFilename) {
      TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(iInstance);
      item->SetFilename(iFilename);
      return TRef<IFilePlaylistItem>(item.Get());
    });
  }
  void TearDown() override {
    // The order matters: deliveries still under way are waited for, then the recorder removes its
    // queue from the dispatcher, and only then is the instance finalized.
    SetTrackItemCreator(nullptr);
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Recorder.reset();
    Instance->Finalize();
  }

  // Type and duration are set because tests depend on them: logged tracks are expected to be music
  // like their item.
  TRef<TCountingToneItem> Tone() {
    TRef<TCountingToneItem> item = MakeRef<TCountingToneItem>(Instance);
    item->SetDuration(180);
    item->SetItemType(pitMusic);
    return item;
  }
  // A silence source on the injected clock, observed by the recorder.
  TRef<TSilenceAudioSource> Silence(TTimeValue iDuration, const TRef<IPlaylistItem>& iItem,
                                    TAudioSourceOptions iOptions = {}) {
    TRef<TSilenceAudioSource> source = MakeRef<TSilenceAudioSource>(Instance, iDuration, iItem);
    // The source reads the fixture's clock through this pointer, so it must not outlive the
    // fixture.
    source->SetTickSource([this] { return Now.load(); });
    source->SetOptions(iOptions);
    Recorder->Observe(source.Get());
    return source;
  }
  // Moves the injected clock to iSeconds after iStart and runs the clock's pass there.
  void At(const TRef<TSilenceAudioSource>& iSource, uint64_t iStart, double iSeconds) {
    // Adding 0.5 rounds to the nearest millisecond. A product such as 1.999 * 1000 can come out
    // just below 1999, and plain truncation would then lose a millisecond.
    Now = iStart + static_cast<uint64_t>(iSeconds * 1000 + 0.5);
    // The pass runs in the test's own thread, so its events and log entries are there when this
    // returns.
    iSource->RunClock();
  }
  std::vector<TRef<IBaseMessage>> Starts() { return Recorder->Of("ITEM_START"); }
  std::vector<TRef<IBaseMessage>> Stops() { return Recorder->Of("ITEM_STOP"); }
};

// Compares addresses of one interface. An object with several interfaces has several addresses, so
// callers cast to IPlaylistItem, the one the log entry carries. Further data of an entry are the
// region at 1, the playback's identifier at 2 and, for a stop, the seconds played at 3.
bool IsItem(const TRef<IBaseMessage>& iMessage, IInterface* iItem) {
  return iMessage->GetData(0).AsInterface().Get() == iItem;
}

TEST_F(AudioSources, StartAndStopLogOnePlaybackUnderOneIdentifier) {
  TRef<TCountingToneItem> item = Tone();
  TRef<TSilenceAudioSource> source = Silence(60, item, {asoLogging});
  source->SetRegion(2);

  source->Start();
  const std::string id = source->GetPlaybackUniqueID();
  // The advances of 500 and 1000 ms add up to the 1.5 s of the stop entry, which shows that the
  // second Start did not restart the count.
  Now += 500;
  source->Start();  // already playing: the same playback
  EXPECT_EQ(source->GetPlaybackUniqueID(), id);
  Now += 1000;
  source->Stop();
  source->Stop();  // not playing: nothing more

  ASSERT_EQ(Starts().size(), 1u);
  ASSERT_EQ(Stops().size(), 1u);
  const auto start = Starts()[0];
  const auto stop = Stops()[0];
  EXPECT_TRUE(IsItem(start, static_cast<IPlaylistItem*>(item.Get())));
  EXPECT_EQ(start->GetData(1).AsInt32(), 2);
  EXPECT_EQ(start->GetData(2).AsString(), id);
  // The identifier is a GUID in braces with upper-case hexadecimal digits.
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\})"))) << id;
  EXPECT_EQ(stop->GetData(2).AsString(), id);
  EXPECT_DOUBLE_EQ(stop->GetData(3).AsDouble(), 1.5);
  EXPECT_EQ(item->StartedCalls, 1);
  // A stop by hand is logged but announces no end; the end events are left to playback that runs
  // out or fades.
  EXPECT_TRUE(Recorder->SourceEvents().empty());
}

TEST_F(AudioSources, PauseAndRestartAreTwoPlaybacks) {
  TRef<TCountingToneItem> item = Tone();
  TRef<TSilenceAudioSource> source = Silence(60, item, {asoLogging});
  const uint64_t t0 = Now;

  source->Start();
  // Playing one second before the pause gives a position that must survive it.
  At(source, t0, 1.0);
  source->Pause();
  EXPECT_FALSE(source->GetIsPlaying());
  Now += 30'000;  // paused time does not count
  source->Start();
  // Starting again goes on from the paused position of 1 s, not from the beginning.
  EXPECT_NEAR(source->GetPosition(), 1.0, 1e-9);
  Now += 2000;
  EXPECT_NEAR(source->GetPosition(), 3.0, 1e-9);
  source->Stop();

  ASSERT_EQ(Starts().size(), 2u);
  ASSERT_EQ(Stops().size(), 2u);
  // A restart after a pause counts as a new playback with an identifier of its own, and each stop
  // entry carries that of its start.
  EXPECT_NE(Starts()[0]->GetData(2).AsString(), Starts()[1]->GetData(2).AsString());
  EXPECT_EQ(Stops()[0]->GetData(2).AsString(), Starts()[0]->GetData(2).AsString());
  EXPECT_EQ(Stops()[1]->GetData(2).AsString(), Starts()[1]->GetData(2).AsString());
  // The second entry counts its own 2 s, without the second played before the pause, although the
  // position stands at 3.
  EXPECT_DOUBLE_EQ(Stops()[1]->GetData(3).AsDouble(), 2.0);
}

TEST_F(AudioSources, LoggingNeedsTheOptionAndAnItemThatAllowsIt) {
  struct Case {
    const char* Name;
    TAudioSourceOptions Options;
    TPlaylistItemOptions ItemOptions;
    size_t Entries;
    int StartedCalls;
  };
  // The item's notification follows the source's logging option and not the item's own setting: an
  // item excluded from logging is still told that it started, while a source without the option
  // tells it nothing.
  const Case cases[] = {
      {"logging", {asoLogging}, {}, 1, 1},
      {"no logging option", {asoWorkActionLists}, {}, 0, 0},
      {"item excluded from logging", {asoLogging}, {pioNoLogging}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The recorder is shared by the cases, so entries of the previous one have to go before
    // counting.
    Recorder->Clear();
    TRef<TCountingToneItem> item = Tone();
    item->SetOptions(c.ItemOptions);
    TRef<TSilenceAudioSource> source = Silence(60, item, c.Options);
    source->Start();
    source->Stop();
    EXPECT_EQ(Starts().size(), c.Entries);
    EXPECT_EQ(Stops().size(), c.Entries);
    EXPECT_EQ(item->StartedCalls, c.StartedCalls);
  }
}

TEST_F(AudioSources, StartAndStopActionsRunOncePerPlayback) {
  TRef<TCountingToneItem> item = Tone();
  // Without the action option the same item can be played and its lists stay untouched, which
  // leaves the counts at 0 for the second source.
  TRef<TSilenceAudioSource> quiet = Silence(60, item);
  quiet->Start();
  quiet->Stop();
  EXPECT_EQ(RunsOf(item->GetStartActions()), 0);
  EXPECT_EQ(RunsOf(item->GetStopActions()), 0);

  TRef<TSilenceAudioSource> source = Silence(60, item, {asoWorkActionLists});
  source->Start();
  source->Start();
  EXPECT_EQ(RunsOf(item->GetStartActions()), 1);
  EXPECT_EQ(RunsOf(item->GetStopActions()), 0);
  source->Stop();
  source->Stop();
  // A pause after the stop is no further end of the playback, so the stop actions stay at one run.
  source->Pause();
  EXPECT_EQ(RunsOf(item->GetStartActions()), 1);
  EXPECT_EQ(RunsOf(item->GetStopActions()), 1);
}

TEST_F(AudioSources, SilencePostsOneEndAtItsDuration) {
  TRef<TCountingToneItem> item = Tone();
  TRef<TSilenceAudioSource> source = Silence(2.0, item, {asoLogging});
  const uint64_t t0 = Now;
  source->Start();

  // One millisecond before the end nothing may happen yet.
  At(source, t0, 1.999);
  EXPECT_TRUE(Recorder->SourceEvents().empty());
  EXPECT_TRUE(source->GetIsPlaying());
  EXPECT_NEAR(source->GetPosition(), 1.999, 1e-9);

  At(source, t0, 2.001);
  EXPECT_EQ(Recorder->SourceEvents(), kEOF);
  EXPECT_FALSE(source->GetIsPlaying());
  // The position is held at the duration of 2.0 even though the pass came at 2.001, while the
  // logged playing time is the time that really passed on the clock.
  EXPECT_DOUBLE_EQ(source->GetPosition(), 2.0);
  ASSERT_EQ(Stops().size(), 1u);
  EXPECT_DOUBLE_EQ(Stops()[0]->GetData(3).AsDouble(), 2.001);

  // Neither a later pass nor a stop by hand may announce or log the end a second time.
  At(source, t0, 5.0);
  source->Stop();
  EXPECT_EQ(Recorder->SourceEvents(), kEOF);
  EXPECT_EQ(Stops().size(), 1u);
  ASSERT_EQ(Recorder->Of("AUDIOSOURCE_EOF").size(), 1u);
  EXPECT_EQ(Recorder->Of("AUDIOSOURCE_EOF")[0]->GetSender(), source->GetObjectID());
  EXPECT_EQ(Recorder->Of("AUDIOSOURCE_EOF")[0]->GetDataCount(), 0);
}

TEST_F(AudioSources, FadeOutEndsThePlaybackWithoutALaterEnd) {
  TRef<TSilenceAudioSource> source = Silence(2.0, Tone());
  const uint64_t t0 = Now;
  // If this were remembered, the later playback would end its fade too early.
  source->FadeOut(0.1);  // not playing: ignored
  source->Start();
  At(source, t0, 1.0);
  // The fade begins at 1.0 and lasts 0.5, so it ends at 1.5, between the two passes below.
  source->FadeOut(0.5);

  At(source, t0, 1.49);
  EXPECT_TRUE(Recorder->SourceEvents().empty());
  At(source, t0, 1.501);
  EXPECT_EQ(Recorder->SourceEvents(), kEndOfFade);
  EXPECT_FALSE(source->GetIsPlaying());
  // After a fade the position is where the clock's pass found it; it is not set back to the fade's
  // end at 1.5.
  EXPECT_NEAR(source->GetPosition(), 1.501, 1e-9);

  // This is past the duration of 2 s. The fade already ended the playback, so no end of file
  // follows it.
  At(source, t0, 3.0);
  EXPECT_EQ(Recorder->SourceEvents(), kEndOfFade);
}

TEST_F(AudioSources, TrackMarkersAreLoggedOneEntryPerTrack) {
  TRef<TCountingToneItem> item = Tone();
  // The option is there to be found again on the logged track, which takes options and type from
  // the item.
  item->SetOptions({pioSkipInAutomation});
  auto addTrack = [&](TTimeValue iAt, const std::string& iTitle) {
    TRef<TTrackCueDataItem> marker = MakeRef<TTrackCueDataItem>(Instance, iAt);
    marker->SetTitle(iTitle);
    marker->SetArtist("Artist " + iTitle);
    marker->SetFilename("/mix/" + iTitle + ".mp3");
    marker->SetDatabaseID("id-" + iTitle);
    item->GetCueData()->Add(TRef<IInterface>(static_cast<ICueDataItem*>(marker.Get())));
  };
  addTrack(1.0, "A");
  // Lies between the tracks to show that a marker of another kind does not end the track being
  // logged.
  item->GetCueData()->Add(
      TRef<IInterface>(static_cast<ICueDataItem*>(MakeRef<TEOFWarningMarker>(Instance, 1.5).Get())));
  addTrack(2.0, "B");
  TRef<TSilenceAudioSource> source = Silence(10, item, {asoLogging});
  source->SetCueData(item->GetCueData());
  // The source's own list holds the very objects of the item's list, not copies, so a marker moved
  // through the item is moved for the source too.
  EXPECT_EQ(source->GetOwnCueData()->GetListItem(0).Get(), item->GetCueData()->GetListItem(0).Get());
  const uint64_t t0 = Now;

  source->Start();
  At(source, t0, 0.5);
  ASSERT_EQ(Starts().size(), 1u);  // the item itself
  // This pass is the first one after the marker at 1.0 and logs the track as started.
  At(source, t0, 1.2);
  ASSERT_EQ(Starts().size(), 2u);
  auto trackA = Supports<IFilePlaylistItem>(Starts()[1]->GetData(0).AsInterface());
  ASSERT_TRUE(trackA);
  EXPECT_EQ(trackA->GetFilename(), "/mix/A.mp3");
  EXPECT_EQ(trackA->GetTitle(), "A");
  EXPECT_EQ(trackA->GetArtist(), "Artist A");
  EXPECT_EQ(trackA->GetDatabaseID(), "id-A");
  EXPECT_EQ(trackA->GetItemType(), pitMusic);
  EXPECT_EQ(trackA->GetOptions(), TPlaylistItemOptions{pioSkipInAutomation});
  const std::string idA = Starts()[1]->GetData(2).AsString();
  EXPECT_NE(idA, source->GetPlaybackUniqueID());

  At(source, t0, 1.6);
  EXPECT_EQ(Recorder->SourceEvents(), std::vector<std::string>{"AUDIOSOURCE_CUEDATA_EOFWARNING"});
  EXPECT_TRUE(Stops().empty());

  At(source, t0, 2.1);
  ASSERT_EQ(Stops().size(), 1u);
  EXPECT_EQ(Stops()[0]->GetData(2).AsString(), idA);
  // The track's time runs from the pass that logged it to the pass that ended it: 2.1 - 1.2 = 0.9,
  // not the distance of 1.0 between the markers.
  EXPECT_NEAR(Stops()[0]->GetData(3).AsDouble(), 0.9, 1e-9);
  ASSERT_EQ(Starts().size(), 3u);
  const std::string idB = Starts()[2]->GetData(2).AsString();

  At(source, t0, 2.5);
  source->Stop();
  // Stopping closes the open track first and then the item itself, which together with track A
  // gives three entries.
  ASSERT_EQ(Stops().size(), 3u);
  EXPECT_EQ(Stops()[1]->GetData(2).AsString(), idB);
  // Track B was logged at 2.1 and stopped at 2.5.
  EXPECT_NEAR(Stops()[1]->GetData(3).AsDouble(), 0.4, 1e-9);
  EXPECT_TRUE(IsItem(Stops()[2], static_cast<IPlaylistItem*>(item.Get())));
}

// Gives a started clock time to settle into its sleep until the far deadline.
void LetClockSleep() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

TEST_F(AudioSources, RealClockEndsFadesAndFollowsPositionChanges) {
  // A generous bound only: the clock's exactness is shown on the injected clock above.
  TRef<TSilenceAudioSource> shortOne = MakeRef<TSilenceAudioSource>(Instance, 0.2, nullptr);
  Recorder->Observe(shortOne.Get());
  shortOne->Start();
  // From here on the source's own clock thread does the work, so the test has to wait for the
  // event.
  ASSERT_TRUE(test::WaitFor([&] { return !Recorder->SourceEvents().empty(); }));
  EXPECT_EQ(Recorder->SourceEvents(), kEOF);
  EXPECT_DOUBLE_EQ(shortOne->GetPosition(), 0.2);

  // Far from their own deadlines: only the wake-up on the change brings the event in time.
  Recorder->Clear();
  TRef<TSilenceAudioSource> moved = MakeRef<TSilenceAudioSource>(Instance, 3600, nullptr);
  Recorder->Observe(moved.Get());
  moved->Start();
  LetClockSleep();
  // Leaves 0.05 s to the end. A clock that slept on until its old deadline would be about an hour
  // late, far beyond any wait here.
  moved->SetPosition(3599.95);
  ASSERT_TRUE(test::WaitFor([&] { return !Recorder->SourceEvents().empty(); }));
  EXPECT_EQ(Recorder->SourceEvents(), kEOF);

  // A marker moved through the item reaches the source's own list as the same object.
  Recorder->Clear();
  TRef<TCountingToneItem> item = Tone();
  // Far ahead at first, so the clock goes to sleep for a deadline that the later move makes
  // obsolete.
  TRef<TEOFWarningMarker> warning = MakeRef<TEOFWarningMarker>(Instance, 3000);
  item->GetCueData()->Add(TRef<IInterface>(static_cast<ICueDataItem*>(warning.Get())));
  TRef<TSilenceAudioSource> marked = MakeRef<TSilenceAudioSource>(Instance, 3600, item);
  marked->SetCueData(item->GetCueData());
  Recorder->Observe(marked.Get());
  marked->Start();
  LetClockSleep();
  // The marker is changed directly, without a call on the source. The event can come in time only
  // if the change reaches the source and wakes its clock.
  warning->SetPosition(marked->GetPosition() + 0.05);
  ASSERT_TRUE(test::WaitFor([&] { return !Recorder->SourceEvents().empty(); }));
  EXPECT_EQ(Recorder->SourceEvents(), std::vector<std::string>{"AUDIOSOURCE_CUEDATA_EOFWARNING"});

  Recorder->Clear();
  TRef<TSilenceAudioSource> faded = MakeRef<TSilenceAudioSource>(Instance, 3600, nullptr);
  Recorder->Observe(faded.Get());
  faded->Start();
  LetClockSleep();
  // The fade's end becomes the next deadline in place of the far end of the source.
  faded->FadeOut(0.05);
  ASSERT_TRUE(test::WaitFor([&] { return !Recorder->SourceEvents().empty(); }));
  EXPECT_EQ(Recorder->SourceEvents(), kEndOfFade);
}

TEST_F(AudioSources, DestroyingAPlayingSilenceJoinsItsClockAndNothingFollows) {
  TRef<TCountingToneItem> item = Tone();
  std::atomic<bool> released{false};
  std::atomic<int> late{0};
  // Messages are counted in the thread that posts them, so one sent by a clock still running after
  // the release is seen at once. The callback refers to local variables, so the queue is deleted
  // before they go.
  const TMessageHandle watcher = Instance->GetMessageDispatcher()->CreateQueue(
      [&](const TRef<IBaseMessage>& iMessage) {
        if (released && iMessage->GetMessageType().starts_with("AUDIOSOURCE_")) ++late;
      },
      true);
  // Ends due around the moment of release, so that clock passes and destruction meet.
  for (int round = 0; round < 20; ++round) {
    // Cleared before the next source exists, since what it announces while alive is allowed.
    released = false;
    // Durations run through 0, 2, 4, 6 and 8 ms and the sleeps below through 0 to 3 ms. Five and
    // four have no common factor, so 20 rounds meet each pairing once.
    TRef<TSilenceAudioSource> source = MakeRef<TSilenceAudioSource>(Instance, 0.002 * (round % 5), item);
    source->SetOptions({asoLogging, asoWorkActionLists});
    source->AddObserver(watcher);
    source->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
    // Drops the test's reference, which destroys the source. The flag is set only after this has
    // returned, when the clock must already have been joined.
    source = nullptr;
    released = true;
  }
  // Gives a straggling message time to arrive, for otherwise a count of 0 would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  Instance->GetMessageDispatcher()->DeleteQueue(watcher);
  EXPECT_EQ(late, 0);
  // One run per round, including the rounds with a duration of 0.
  EXPECT_EQ(RunsOf(item->GetStartActions()), 20);
}

TEST_F(AudioSources, ResetGoesToTheItemsCueInOrHookIn) {
  TRef<TCountingToneItem> item = Tone();
  item->SetCuePosition(ptCueIn, 4.5);
  item->SetCuePosition(ptHookIn, 60);
  TRef<TSilenceAudioSource> source = Silence(180, item);
  source->SetPosition(100);
  // The argument chooses the target: false goes to the cue-in at 4.5, true to the hook-in at 60.
  source->Reset(false);
  EXPECT_DOUBLE_EQ(source->GetPosition(), 4.5);
  source->Reset(true);
  EXPECT_DOUBLE_EQ(source->GetPosition(), 60);

  // Without an item there is no cue point to go to, and the position stays where it was.
  TRef<TSilenceAudioSource> itemless = Silence(180, nullptr);
  itemless->SetPosition(7);
  itemless->Reset(false);
  EXPECT_DOUBLE_EQ(itemless->GetPosition(), 7);
}

TEST_F(AudioSources, BaseRefusesWhatItCannotDo) {
  TRef<TProbeSource> source = MakeRef<TProbeSource>(Instance, TAudioSourceCapabilities{});
  TRef<TBaseAudioSource> base = MakeRef<TBaseAudioSource>(Instance, nullptr);
  struct Case {
    const char* Message;
    std::function<void()> Call;
  };
  // Used directly, the base has no hooks that could do these things, so each call has to end in
  // its own message instead of a silent default value.
  const Case cases[] = {
      {"Source is not cueable", [&] { base->GetDuration(); }},
      {"Source is not cueable", [&] { base->GetPosition(); }},
      {"Source is not cueable", [&] { base->SetPosition(1); }},
      {"Source does not support dynamic titles.", [&] { base->GetDynamicTitle(); }},
      {"ChangeDevice: not supported", [&] { base->ChangeDevice(nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    // Just EMessage is caught; an exception of another type leaves the test and fails it.
    try {
      c.Call();
      ADD_FAILURE() << "no error for " << c.Message;
    } catch (const EMessage& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
  // Asking whether something is possible gives a plain answer, in contrast to the attempts above,
  // which throw.
  EXPECT_FALSE(base->CanChangeDevice(nullptr, nullptr));
  EXPECT_FALSE(base->IsCueable());
}

TEST_F(AudioSources, SlaveSourcePassesOperationsToItsSlavesInOrder) {
  // The two slaves differ in what they can do, so their recorded calls show what is passed to both
  // and what goes to one of them.
  TRef<TMeteredProbeSource> stream = MakeRef<TMeteredProbeSource>(Instance, TAudioSourceCapabilities{ascDynamicTitle});
  TRef<TProbeSource> part = MakeRef<TProbeSource>(Instance, TAudioSourceCapabilities{ascCueable});
  TRef<TSlaveAudioSource> source = MakeRef<TSlaveAudioSource>(
      Instance, std::vector<TRef<IAudioSource>>{TRef<IAudioSource>(stream.Get()), TRef<IAudioSource>(part.Get())}, 5.0,
      Tone());
  source->SetTickSource([this] { return Now.load(); });
  Recorder->Observe(source.Get());
  const uint64_t t0 = Now;

  // The slave source is cueable by itself, as the test without slaves shows; the dynamic title
  // comes from the stream.
  EXPECT_EQ(source->GetCapabilities(), (TAudioSourceCapabilities{ascCueable, ascDynamicTitle}));
  EXPECT_EQ(source->GetDynamicTitle(), "Now on the stream");
  EXPECT_EQ(source->GetLevelChannelCount(), 2);
  TLevelArray levels;
  EXPECT_TRUE(source->GetLevels(levels));
  EXPECT_EQ(levels, (TLevelArray{0.25f, 0.5f}));

  // The loop option stays with the slave source: the slaves are expected to receive the logging
  // option alone.
  source->SetOptions({asoLogging, asoLoop});
  source->SetVolume(0.5f);
  // Goes only to the slave that is cueable, so the stream's list below has no position.
  source->SetPosition(1.0);
  source->Start();
  EXPECT_TRUE(stream->GetIsPlaying());
  EXPECT_TRUE(part->GetIsPlaying());
  source->FadeOut(2.0);
  // Position 1.0 plus 2 s is 3.0, exactly the fade's end, and that does not yet count as past it.
  At(source, t0, 2.0);
  EXPECT_TRUE(Recorder->SourceEvents().empty());
  At(source, t0, 2.002);  // position 3.002, past the fade end at 3.0
  EXPECT_EQ(Recorder->SourceEvents(), kEndOfFade);
  EXPECT_FALSE(source->GetIsPlaying());

  const std::string options = "Options " + std::to_string(TAudioSourceOptions{asoLogging}.ToMask());
  // The slaves get the fade as well as the final stop, in the order in which the source was
  // operated.
  EXPECT_EQ(stream->Calls(), (std::vector<std::string>{options, "Volume " + std::to_string(0.5f), "Start",
                                                       "FadeOut " + std::to_string(2.0), "Stop"}));
  EXPECT_EQ(part->Calls(), (std::vector<std::string>{options, "Volume " + std::to_string(0.5f),
                                                     "Position " + std::to_string(1.0), "Start",
                                                     "FadeOut " + std::to_string(2.0), "Stop"}));
}

TEST_F(AudioSources, SlaveSourceEndsItsSlavesAndUndoesAFailedStart) {
  TRef<TProbeSource> first = MakeRef<TProbeSource>(Instance, TAudioSourceCapabilities{});
  TRef<TProbeSource> second = MakeRef<TProbeSource>(Instance, TAudioSourceCapabilities{});
  TRef<TSlaveAudioSource> source = MakeRef<TSlaveAudioSource>(
      Instance, std::vector<TRef<IAudioSource>>{TRef<IAudioSource>(first.Get()), TRef<IAudioSource>(second.Get())},
      1.0, Tone());
  source->SetTickSource([this] { return Now.load(); });
  Recorder->Observe(source.Get());
  const uint64_t t0 = Now;

  // The second slave fails when the first is already running, so the source has to stop the first
  // again before it passes the error on.
  second->FailStart = "Stream not reachable";
  EXPECT_THROW(source->Start(), EMessage);
  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_FALSE(first->GetIsPlaying());
  // The "Stop" is the undoing; without it the first slave would play on under a source that counts
  // as stopped.
  EXPECT_EQ(first->Calls(), (std::vector<std::string>{"Start", "Stop"}));

  second->FailStart.clear();
  // A failed start leaves the source usable. The clock has not moved since t0 was taken, so times
  // are still counted from there.
  source->Start();
  At(source, t0, 1.001);
  EXPECT_EQ(Recorder->SourceEvents(), kEOF);
  EXPECT_FALSE(first->GetIsPlaying());
  EXPECT_FALSE(second->GetIsPlaying());
}

TEST_F(AudioSources, SlaveSourceWithoutSlaves) {
  // With no slaves the answers come from the slave source alone: it can be cued, and no slave
  // stands in the way of a device change.
  TRef<TSlaveAudioSource> source =
      MakeRef<TSlaveAudioSource>(Instance, std::vector<TRef<IAudioSource>>{}, 1.0, nullptr);
  EXPECT_TRUE(source->IsCueable());
  EXPECT_TRUE(source->CanChangeDevice(nullptr, nullptr));
  EXPECT_EQ(source->GetLevelChannelCount(), 0);
  // Starts with one value to show that the array is emptied and not merely left alone.
  TLevelArray levels{1.0f};
  EXPECT_TRUE(source->GetLevels(levels));
  EXPECT_TRUE(levels.empty());
  // A dynamic title needs a slave that has one.
  EXPECT_THROW(source->GetDynamicTitle(), EMessage);
}


// Reads the item's cue-out under the item's lock on each change, as the audio layer's sources do; tells
// when its message handler has started.
class TItemWatchingSource : public TBaseAudioSource {
 public:
  using TBaseAudioSource::TBaseAudioSource;
  TAudioSourceCapabilities GetCapabilities() override { return {ascCueable}; }
  // Set before the message is processed. A test can thus tell that the handler has begun, even if
  // it cannot get any further.
  std::atomic<bool> Handling{false};
  std::atomic<int> Changes{0};
  std::atomic<double> CueOut{0};

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override {
    Handling = true;
    TBaseAudioSource::DoProcessMessage(iMessage);
  }
  void ItemChanged() override {
    // Waits while another thread holds the item for an update, which is the situation the test
    // below creates.
    fItem->BeginRead();
    CueOut = fItem->GetCuePosition(ptCueOut);
    fItem->EndRead();
    ++Changes;
  }
};

// The playlist holds its lock (the item's) while it starts an item, which takes the source's lock:
// a source handling a change of that item meanwhile must not sit on its own lock waiting for the item.
TEST_F(AudioSources, ItemChangeWhileThePlaylistIsBusyLeavesTheSourceFreeAndIsAppliedLater) {
  TRef<TCountingToneItem> item = Tone();
  TRef<TItemWatchingSource> source = MakeRef<TItemWatchingSource>(Instance, TRef<IPlaylistItem>(item.Get()));
  item->SetCuePosition(ptCueOut, 150);
  // Setting the cue-out announces a change of its own. It has to be dealt with first, or it would
  // count as the change under test.
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  const int before = source->Changes;
  // That earlier change may have set the flag, so it is cleared before the message it is meant to
  // report.
  source->Handling = false;

  item->BeginUpdate();  // the playlist's lock, held on this thread; nothing changes, nothing is announced
  // Posted straight to the source's queue, so the handler runs on another thread while this one
  // holds the item.
  Instance->GetMessageDispatcher()->PostMessage(source->GetMessageHandle(),
                                                NewMessage("PLAYLISTITEM_CHANGE", item->GetObjectID(), {Variant(1u)}));
  ASSERT_TRUE(test::WaitFor([&] { return source->Handling.load(); }));
  // The time limit turns a lock that is never released into a failed assertion instead of a test
  // that hangs.
  const bool sourceTaken = source->BeginUpdateWithTimeout(2000);
  if (sourceTaken) source->EndUpdate();
  const int whileBusy = source->Changes;
  item->EndUpdate();  // before any assertion can end the test: a waiting handler would hang it
  ASSERT_TRUE(sourceTaken) << "the source's lock stayed held while it waited for the item";
  EXPECT_EQ(whileBusy, before);

  // The change comes back once the playlist lets go, and is applied once.
  EXPECT_TRUE(test::WaitFor([&] { return source->Changes.load() > before; }));
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  // Exactly one more: the postponed change must neither get lost nor be applied twice.
  EXPECT_EQ(source->Changes, before + 1);
  EXPECT_EQ(source->CueOut, 150);
}

// A silence source's clock reaches the end while the playlist holds its lock: the end logs the item,
// so the clock must not hold the source while it waits for the item; the end follows once it is free.
TEST_F(AudioSources, TheSilenceClocksEndWhileThePlaylistIsBusyLeavesTheSourceFree) {
  TRef<TCountingToneItem> item = Tone();
  TRef<TSilenceAudioSource> source = Silence(1, item, {asoLogging});
  source->Start();

  item->BeginUpdate();
  // Two seconds on a source of one second put the end in the past, but a sleeping clock does not
  // notice that the injected time has moved.
  Now += 2000;
  // Any message wakes the clock, which then finds the end due.
  Instance->GetMessageDispatcher()->PostMessage(source->GetMessageHandle(), NewMessage("WAKE", 0));
  // Time for the clock to wake, find the end and reach the point where it needs the item.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool sourceTaken = source->BeginUpdateWithTimeout(2000);
  if (sourceTaken) source->EndUpdate();
  item->EndUpdate();
  ASSERT_TRUE(sourceTaken) << "the clock held the source while it waited for the item";

  // The end was held up by the item alone and completes on the clock's own thread, so it has to be
  // waited for.
  EXPECT_TRUE(test::WaitFor([&] { return !source->GetIsPlaying(); }));
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  // One stop entry: the end that had to wait was logged once, not once per attempt.
  EXPECT_EQ(Stops().size(), 1u);
}

// A logging source started or stopped on a thread that does not hold the playlist reads its item
// (log entry, actions) before it takes its own lock: a thread holding the playlist that waits for
// the source meanwhile gets it.
TEST_F(AudioSources, StartAndStopWhileThePlaylistIsBusyLeaveTheSourceFree) {
  for (const bool start : {true, false}) {
    SCOPED_TRACE(start ? "start" : "stop");
    TRef<TCountingToneItem> item = Tone();
    TRef<TSilenceAudioSource> source = Silence(60, item, {asoLogging});
    // For the stop case the source must already be playing before the item is locked, since
    // starting it needs the item too.
    if (!start) source->Start();

    item->BeginUpdate();
    // The call must come from another thread, because this one already holds the item's lock and
    // would not have to wait for it.
    std::thread other([&] {
      if (start)
        source->Start();
      else
        source->Stop();
    });
    // Lets the other thread get as far as waiting for the item, so that the attempt below meets it
    // there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool sourceTaken = source->BeginUpdateWithTimeout(2000);
    if (sourceTaken) source->EndUpdate();
    // The item is released before the join, since the other thread may be waiting for it. The join
    // comes before the assertion, because leaving the test with a joinable thread would terminate
    // the program.
    item->EndUpdate();
    other.join();
    ASSERT_TRUE(sourceTaken) << "the source was held while it waited for the item";
    // The delayed call still took effect: playing after the start, stopped after the stop.
    EXPECT_EQ(source->GetIsPlaying(), start);
    if (start) source->Stop();
  }
}

}  // namespace
}  // namespace tarvok
