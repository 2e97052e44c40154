// Tests of the playout actions on two playlists whose players play files on the silent output: files
// and playlist files put where new material goes and started or faded to, the automation's steps,
// command lines through the remote controller, nested and emergency lists with their time offsets,
// the stored form, and the playlist's lock left free while an item is made from its file.
#include "engine/playout_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/remote_controller.h"
#include "classes/sxml.h"
#include "engine/action_lists.h"
#include "engine/playback_control.h"
#include "playlist/audio_file_type_handler.h"
#include "playlist/container_item.h"
#include "playlist/file_item_fixtures.h"
#include "playlist/playlist.h"
#include "playlist/region_container_item.h"
#include "playlist/simple_items.h"
#include "playlist/stream_items.h"
#include "sound/silent_devices.h"
#include "source_control_fixtures.h"
#include "support/execute_recorder.h"
#include "support/stub_engine.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using test::WaitFor;

// The engine's stand-in for the instance, with a clock that stands still where the test puts it.
class TClockEngineInstance : public test::TSoundTestInstance {
 public:
  // The constructor is private, so instances come from here, already held by a reference.
  static TRef<TClockEngineInstance> Create(const std::string& iRoot) {
    return TRef<TClockEngineInstance>::Adopt(new TClockEngineInstance(iRoot));
  }
  // Atomic, because players work on threads of their own and may ask for the time while a test
  // sets it.
  TDateTime FakeNow() override { return Now.load(); }
  // Thirty seconds before the hour, so that small offsets carry over into the minute and the hour:
  // 90 s later it is 14:01:00.
  std::atomic<TDateTime> Now{EncodeDate(2024, 3, 5) + EncodeTime(13, 59, 30, 0)};

 private:
  explicit TClockEngineInstance(const std::string& iRoot) : TSoundTestInstance(iRoot, "playout") {}
};

// The engine as actions find it: its playlists in the instance's client list.
class TListEngine : public test::TStubEngine {
 public:
  // Zero until AttachEngine has filled the lists.
  int32_t GetPlaybackControlCount() override { return static_cast<int32_t>(Lists.size()); }
  int32_t GetPlayerCount(int32_t iIndex) override { return Lists.at(size_t(iIndex))->GetPlayerCount(); }
  // Hands out a reference of its own, and at() throws on an index outside the lists instead of
  // reading past them.
  TRef<IPlaybackControl> GetPlaybackControl(int32_t iIndex) override {
    return TRef<IPlaybackControl>(Lists.at(size_t(iIndex)).Get());
  }
  std::vector<TRef<TPlaybackControl>> Lists;
};

// Registers T as an action class. Stored lists name the class of an action in an attribute, and
// loading one needs the factory to make the action from it.
template <class T>
void Register(IFactory& iFactory) {
  iFactory.RegisterClass(IAction::IID, CreateAdapter<T>(), 0);
}

// Gives each test its own folder, instance and factory. The engine joins the instance only through
// AttachEngine; tests of command lines and nested lists leave that out and run without playlists.
struct PlayoutActions : ::testing::Test {
  test::TempDir Root;
  TRef<TClockEngineInstance> Instance;
  TRef<test::TTestBassManager> Manager = MakeRef<test::TTestBassManager>();
  std::unique_ptr<test::TCoreItemClasses> Classes;
  // Null until AttachEngine, which the destructor uses to tell whether there are devices to clear.
  TRef<TBassNoAudioMixer> Silent;
  TRef<TBassMixerPlaybackDevice> Output;
  TRef<TListEngine> Engine = MakeRef<TListEngine>();
  // Held by pointer so that the destructor can end the recording first, while the instance is
  // still whole.
  std::unique_ptr<test::TExecuteRecorder> Executed;

  PlayoutActions() {
    std::filesystem::create_directories(Root / "config");
    Instance = TClockEngineInstance::Create(Root.Path().string());
    Instance->SetOptions(0);
    // Added as an IBassManager and removed in the destructor through the same interface.
    Instance->GetClients()->Add(static_cast<IBassManager*>(Manager.Get()));
    IFactory& factory = *Instance->GetFactory();
    Classes = std::make_unique<test::TCoreItemClasses>(factory);
    // Items learn their length from the file as they are made: a length the source control has to
    // correct while a playlist starts the item would race the source's own reading of the item.
    factory.RegisterClass(IFileTypeHandler::IID, CreateAdapter<TBassFileTypeHandler>(), 0);
    factory.RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
    Register<TComPortAction>(factory);
    Register<TExecuteCommandAction>(factory);
    Register<TActionListAction>(factory);
    Register<TEmergencyActionListAction>(factory);
    Register<TDummyAction>(factory);
    Register<TPlayFileAction>(factory);
    Register<TInsertFileAction>(factory);
    Register<TLoadPlaylistAction>(factory);
    Register<TLoadAndPlayPlaylistAction>(factory);
    Register<TInsertPlaylistAction>(factory);
    Register<TInsertAndPlayPlaylistAction>(factory);
    Register<TAppendPlaylistAction>(factory);
    Register<TAutomationOnAction>(factory);
    Register<TAutomationOffAction>(factory);
    Register<TAutomationPlayAction>(factory);
    Register<TAutomationNextAction>(factory);
    Register<TAutomationStopAction>(factory);
    // Comes last, when the instance has its classes and the recorder can start to listen.
    Executed = std::make_unique<test::TExecuteRecorder>(*Instance);
  }
  // Takes the world down from the users to what they use. The engine leaves the clients before its
  // playlists go, so no action can find it half empty. The released players may still have syncs
  // and messages under way, and these are let through before the devices, the manager and at last
  // the instance go.
  ~PlayoutActions() override {
    Executed.reset();
    Instance->GetClients()->Remove(static_cast<IEngine*>(Engine.Get()));
    Engine->Lists.clear();
    Settle();
    if (Silent) Instance->GetPlaybackDevices()->Clear();
    Instance->GetClients()->Remove(static_cast<IBassManager*>(Manager.Get()));
    Instance->Finalize();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
  // Waits for the syncs first, since handling them can post messages. The dispatcher is then
  // emptied three times, because a handled message can post another.
  void Settle() {
    audio::WaitForDeliveredSyncs();
    for (int round = 0; round < 3; ++round) test::Quiesce(Instance->GetMessageDispatcher().Get());
  }

  // Two playlists of two players each, every player on the silent output, both in automation.
  void AttachEngine() {
    // The time function handed to the mixer returns zero at each call, so no time passes by it,
    // however long a test really takes.
    Silent = MakeRef<TBassNoAudioMixer>(Data(), 500, [] { return std::chrono::nanoseconds(0); });
    Output = MakeRef<TBassMixerPlaybackDevice>(
        Data(), TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(Silent.Get()),
                                      .ChannelOffset = 0,
                                      .ChannelCount = 2,
                                      .RegionCount = 1,
                                      .DeviceClass = "NOAUDIO",
                                      .ID = "NOAUDIO",
                                      .DisplayName = "No audio",
                                      .Summary = "",
                                      .SourceBufferMs = 0});
    // The device has to be in the list before the configuration is updated and players are
    // assigned to it by its ID.
    Instance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(Output.Get())));
    Instance->GetDeviceConfig()->UpdateDevices();
    // Makes two empty slots, which Renew needs because it replaces an existing slot and adds none.
    Engine->Lists.resize(2);
    for (int list = 0; list < 2; ++list) {
      Renew(list);
      // The names count from zero, Player0_0 to Player1_1. They hang on the indexes and not on the
      // playlist objects, so a playlist that Renew makes later has the same assignments.
      for (int player = 0; player < 2; ++player)
        Instance->GetDeviceConfig()->SetSingleAssignment(TAudioDeviceType::adtPlayback,
                                                         Format("Player%d_%d", list, player), "NOAUDIO");
    }
    // Comes last, so that actions first see the engine when both playlists are there.
    Instance->GetClients()->AddStrong(TRef<IInterface>(static_cast<IEngine*>(Engine.Get())));
  }
  // A new empty playlist in automation in place of playlist iIndex.
  void Renew(int iIndex) {
    // Gives up the engine's reference to the old playlist. A reference taken from List before this
    // call must not be used after it.
    Engine->Lists.at(size_t(iIndex)) = MakeRef<TPlaybackControl>(Data(), iIndex, false);
    Engine->Lists.at(size_t(iIndex))->SetAutomation(true);
  }
  // Throws before AttachEngine, as there are no lists yet.
  TPlaybackControl& List(int iIndex) { return *Engine->Lists.at(size_t(iIndex)); }

  // A 10 s file named iName.wav in the root folder.
  std::string Wav(const std::string& iName) {
    const std::filesystem::path path = Root / (iName + ".wav");
    // Written once per test; asking for the same name again gives the same file.
    if (!std::filesystem::exists(path)) test::WriteConstantWav(path, 10, 0.25f);
    return path.string();
  }
  // The item of file iName.wav with its length.
  TRef<IPlaylistItem> FileItem(const std::string& iName) {
    // Imports the duration and nothing else, and goes through the creators installed at the time,
    // so a test that swaps them should fill its playlists first.
    return Instance->GetFactory()->GetModelCreators()->CreatePlaylistItemFromFile(Data(), Wav(iName), {fitDuration});
  }
  // A playlist file of the files, in order.
  std::string Qzp(const std::string& iName, const std::vector<std::string>& iFiles) {
    // Built apart from the engine's playlists, so writing the file leaves those untouched.
    TRef<IPlaylist> playlist = Instance->GetFactory()->GetModelCreators()->CreatePlaylist(Data());
    for (const std::string& file : iFiles)
      playlist->Add(TRef<IInterface>(FileItem(file).Get()));
    const std::string path = (Root / (iName + ".qzp")).string();
    playlist->SaveToFile(path);
    return path;
  }
  // Adds the files to the list and, with iPlay, plays the first; returns once the players have
  // loaded them (on threads of their own) and, with iPlay, the first plays.
  void Fill(int iList, const std::vector<std::string>& iFiles, bool iPlay) {
    for (const std::string& file : iFiles)
      List(iList).Add(TRef<IInterface>(FileItem(file).Get()));
    // One player still loading keeps the wait going. Starting earlier would let the outcome depend
    // on which thread is faster.
    WaitFor([&] {
      for (int p = 0; p < List(iList).GetPlayerCount(); ++p)
        if (List(iList).GetPlayer(p)->GetState() == psLoading) return false;
      return true;
    });
    if (!iPlay) return;
    List(iList).AutomationPlay();
    // The wait reports nothing itself, so a test that depends on the playing state checks it
    // afterwards.
    WaitFor([&] { return List(iList).IsPlaying(); });
  }
  // Each entry as "title" with "*" while a player plays it, "~" while one fades it, "h" for history.
  std::vector<std::string> Entries(int iList) {
    // Takes a picture of the playlist at this moment; players may change it right after, which is
    // why tests go through ExpectEntries.
    std::vector<std::string> lines;
    TPlaybackControl& list = List(iList);
    for (int i = 0; i < list.GetCount(); ++i) {
      TPlaybackState state;
      int player;
      TTimeValue position;
      list.GetItemPlaybackState(i, state, player, position);
      std::string line = list.GetItem(i)->GetTitle();
      if (state == pbsPlaying) line += "*";
      if (state == pbsFading) line += "~";
      // History is kept apart from the playback state, so both marks can appear: a fading entry
      // already in history reads "a~h".
      if (list.GetMetadata(i)->GetState() == pisHistory) line += "h";
      lines.push_back(line);
    }
    return lines;
  }

  // The entries become iExpected (players load on threads of their own, and the step follows them).
  void ExpectEntries(int iList, const std::vector<std::string>& iExpected) {
    // Waits with a limit of 5000 and then compares once more, so that a state that never comes is
    // reported with the entries found instead of a bare timeout.
    WaitFor([&] { return Entries(iList) == iExpected; }, 5000);
    EXPECT_THAT(Entries(iList), ElementsAreArray(iExpected));
  }

  // Makes an action on playlist iPlaylist; with -1 it works on the playlist its caller passes to
  // Execute. The data is set at compile time for string actions alone, which lets the same helper
  // build actions that have none, such as the automation steps.
  template <class T>
  TRef<T> Make(const std::string& iData = {}, int32_t iPlaylist = -1) {
    TRef<T> action = MakeRef<T>(Data());
    if constexpr (std::is_base_of_v<TBaseStringAction, T>) action->SetData(iData);
    action->SetPlaylist(iPlaylist);
    return action;
  }
  static TRef<IAction> AsAction(const TRef<IInterface>& iAction) { return Supports<IAction>(iAction); }
  // Keeps the given order, which matters: an emergency action answers for failures before it in
  // the list.
  TRef<IActionList> ListOf(std::initializer_list<TRef<IAction>> iActions) {
    TRef<IActionList> list = CreateActionList(Data());
    for (const TRef<IAction>& action : iActions) list->Add(TRef<IInterface>(action.Get()));
    return list;
  }
  // Builds a command with its variables switched on, so "%h:%m" becomes the time on the test's
  // clock, moved by the offset in seconds.
  TRef<IAction> Command(const std::string& iLine, int32_t iTimeOffset = 0) {
    TRef<TExecuteCommandAction> action = Make<TExecuteCommandAction>(iLine);
    action->SetUseVariables(true);
    action->SetTimeOffset(iTimeOffset);
    return TRef<IAction>(action.Get());
  }
  // Fails: playlist 5 does not exist.
  TRef<IAction> Failing() { return TRef<IAction>(Make<TAutomationPlayAction>({}, 5).Get()); }
  // Builds a container of type T, an ordinary or an emergency one, whose offset is added to those
  // of the actions in it. It names no playlist of its own.
  template <class T>
  TRef<IAction> Container(std::initializer_list<TRef<IAction>> iActions, int32_t iTimeOffset = 0) {
    TRef<T> container = Make<T>();
    container->SetTimeOffset(iTimeOffset);
    for (const TRef<IAction>& action : iActions) container->GetActionList()->Add(TRef<IInterface>(action.Get()));
    // Names the interface by which the container is taken as an action.
    return TRef<IAction>(static_cast<IActionListAction*>(container.Get()));
  }
  // Lets commands under way arrive first, then empties the record, so each call returns what came
  // since the one before.
  std::vector<std::string> Commands() {
    Settle();
    return Executed->Take();
  }
  // Empty when nothing was logged. The log is not cleared between the cases of a test, so an error
  // from an earlier case would still show up here.
  std::string LastError() {
    const std::vector<std::string> errors = Instance->LogTexts(lcError);
    return errors.empty() ? "" : errors.back();
  }
};

TEST_F(PlayoutActions, PlayFileGoesToTheNextIndexAndStartsOrFadesToIt) {
  AttachEngine();
  struct Case {
    const char* Name;
    std::vector<std::string> Before;
    bool Playing;
    std::vector<std::string> After;
  };
  const Case cases[] = {
      {"an empty stopped playlist", {}, false, {"news*"}},
      // The player that holds the next entry is the next index.
      {"a stopped playlist", {"a"}, false, {"news*", "a"}},
      {"a playing playlist", {"a", "b"}, true, {"a~", "news*", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew(1);
    Fill(1, c.Before, c.Playing);
    // Makes sure that Fill reached the wanted state, since the expected entries depend on it.
    ASSERT_EQ(List(1).IsPlaying(), c.Playing);
    // The action's own playlist wins over the caller's.
    ListOf({AsAction(Make<TPlayFileAction>(Wav("news"), 1))})->Execute(0, 0);
    EXPECT_EQ(LastError(), "");
    ExpectEntries(1, c.After);
    // Execute named playlist 0 as the default, so an action that ignored its own playlist would
    // have left its entry here.
    EXPECT_EQ(List(0).GetCount(), 0);
    // While a plays, the new entry goes behind it at index 1; on a stopped playlist it goes to the
    // front.
    const int news = c.Playing ? 1 : 0;
    EXPECT_NEAR(List(1).GetItem(news)->GetDuration(), 10, 0.001) << "made with every import task";
  }
}

TEST_F(PlayoutActions, InsertFileGoesToTheNextIndexAndStartsNothing) {
  AttachEngine();
  Fill(0, {"a", "b"}, true);
  Make<TInsertFileAction>(Wav("news"))->Execute(0, 0);
  ExpectEntries(0, {"a*", "news", "b"});
  // On an empty playlist the next index is 0, and although automation is on, the inserted entry
  // must not start.
  Renew(0);
  Make<TInsertFileAction>(Wav("news"))->Execute(0, 0);
  ExpectEntries(0, {"news"});
  EXPECT_FALSE(List(0).IsPlaying());
}

TEST_F(PlayoutActions, AMissingFileFailsTheActionAndTheEmergencyActionsStandIn) {
  AttachEngine();
  const std::string missing = (Root / "missing.wav").string();
  // Names no playlist and takes the default passed on through both lists, which is playlist 0.
  const TRef<IAction> backup = AsAction(Make<TPlayFileAction>(Wav("backup")));
  ListOf({AsAction(Make<TPlayFileAction>(missing)), Container<TEmergencyActionListAction>({backup})})->Execute(0, 0);
  // Compares all errors and not just the last, which also shows that the backup logged none.
  EXPECT_EQ(Instance->LogTexts(lcError),
            std::vector<std::string>{"Error executing action Play file (" + missing + "): File not found: " + missing});
  ExpectEntries(0, {"backup*"});
}

TEST_F(PlayoutActions, PlaylistFilesAreLoadedInsertedOrAppended) {
  AttachEngine();
  // Written once and read by all the cases, none of which changes the file.
  const std::string hour = Qzp("hour", {"x", "y"});
  struct Case {
    const char* Name;
    // A function, so that each case makes its action when it runs, on the playlist set up for it.
    std::function<TRef<IAction>()> Action;
    bool Playing;
    std::vector<std::string> After;
    // Cases that leave this out start with a and b.
    std::vector<std::string> Before = {"a", "b"};
  };
  // Loading replaces what is there except an entry on the air: with a playing, b goes and a fades
  // out in front of x. Inserting puts x, y at the next index, between a and b, and appending puts
  // them behind b.
  const Case cases[] = {
      {"load on a stopped playlist", [&] { return AsAction(Make<TLoadPlaylistAction>(hour)); }, false, {"x", "y"}},
      {"load and play on a stopped playlist", [&] { return AsAction(Make<TLoadAndPlayPlaylistAction>(hour)); }, false,
       {"x*", "y"}},
      // What plays stays: a playlist's content never takes the air from a player.
      {"load and play on a playing playlist", [&] { return AsAction(Make<TLoadAndPlayPlaylistAction>(hour)); }, true,
       {"a~", "x*", "y"}},
      {"insert", [&] { return AsAction(Make<TInsertPlaylistAction>(hour)); }, true, {"a*", "x", "y", "b"}},
      {"insert and play on a stopped playlist", [&] { return AsAction(Make<TInsertAndPlayPlaylistAction>(hour)); },
       false, {"x*", "y", "a"}, {"a"}},
      {"insert and play on a playing playlist", [&] { return AsAction(Make<TInsertAndPlayPlaylistAction>(hour)); },
       true, {"a~", "x*", "y", "b"}},
      {"append", [&] { return AsAction(Make<TAppendPlaylistAction>(hour)); }, true, {"a*", "b", "x", "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Renew(0);
    Fill(0, c.Before, c.Playing);
    ListOf({c.Action()})->Execute(0, 0);
    EXPECT_EQ(LastError(), "");
    ExpectEntries(0, c.After);
  }

  // A file that no filter reads changes nothing and fails the action.
  Renew(0);
  Fill(0, {"a"}, false);
  // The XML breaks off inside a tag, so the file exists but cannot be read as a playlist.
  test::WriteFile(Root / "broken.qzp", "<Playlist><PlaylistItem");
  ListOf({AsAction(Make<TInsertAndPlayPlaylistAction>((Root / "broken.qzp").string())), Command("rescued")})
      ->Execute(0, 0);
  // The rest of the line holds the path and the reason, which are left open here.
  EXPECT_THAT(LastError(), ::testing::StartsWith("Error executing action Insert and play playlist ("));
  // The file is refused before anything reaches the playlist, and the play step of the action does
  // not start the old entry either.
  ExpectEntries(0, {"a"});
  EXPECT_FALSE(List(0).IsPlaying());
  EXPECT_THAT(Commands(), ElementsAre()) << "the ordinary action after the failure is skipped";
}

TEST_F(PlayoutActions, AutomationActionsDriveTheirPlaylist) {
  AttachEngine();
  Fill(1, {"a", "b"}, false);
  // The actions name no playlist, so the 1 passed here decides which one they drive.
  auto run = [&](const TRef<IAction>& iAction) { iAction->Execute(1, 0); };
  // Renewed playlists are in automation already, so switching off comes first; switching on first
  // would show nothing.
  run(AsAction(Make<TAutomationOffAction>()));
  EXPECT_FALSE(List(1).GetAutomation());
  run(AsAction(Make<TAutomationOnAction>()));
  EXPECT_TRUE(List(1).GetAutomation());
  run(AsAction(Make<TAutomationPlayAction>()));
  ExpectEntries(1, {"a*", "b"});
  run(AsAction(Make<TAutomationNextAction>()));
  // The step fades the playing entry and starts the one that waits behind it.
  ExpectEntries(1, {"a~", "b*"});
  run(AsAction(Make<TAutomationStopAction>()));
  EXPECT_FALSE(List(1).GetAutomationPlaying());
  EXPECT_TRUE(List(0).GetAutomation()) << "the other playlist is left alone";
  EXPECT_EQ(List(0).GetCount(), 0);
}

TEST_F(PlayoutActions, ACommandLineReachesItsReceiversPartByPart) {
  // The line is split at the semicolon, and the receivers get the parts one by one, in order and
  // without it.
  Make<TExecuteCommandAction>("PLAYER 1-1 START;PLAYER 1-2 STOP")->Execute(0, 0);
  EXPECT_THAT(Commands(), ElementsAre("PLAYER 1-1 START", "PLAYER 1-2 STOP"));
  // Variables only when asked for.
  Make<TExecuteCommandAction>("SYSTEMLOG %h:%m")->Execute(0, 0);
  Command("SYSTEMLOG %h:%m")->Execute(0, 0);
  // The first line keeps its percent signs, as variables are off unless set; the second has them
  // filled from the clock at 13:59:30.
  EXPECT_THAT(Commands(), ElementsAre("SYSTEMLOG %h:%m", "SYSTEMLOG 13:59"));
}

TEST_F(PlayoutActions, ContainersAddTheirOffsetAndOnlyTheirOwnFailuresCallForEmergencyActions) {
  // A container of 60 s around an action of 30 s, run with 0: now + 90 s.
  ListOf({Container<TActionListAction>({Command("AT %h:%m:%s", 30)}, 60)})->Execute(0, 0);
  // Each nested container adds its own, to the caller's.
  Container<TActionListAction>({Container<TActionListAction>({Command("AT %h:%m:%s")}, 60)}, 60)->Execute(0, -3600);
  // The first is 13:59:30 plus 30 and 60 s, so 14:01:00. The second adds 60 and 60 to the caller's
  // -3600, which is 58 minutes back, so 13:01:30.
  EXPECT_THAT(Commands(), ElementsAre("AT 14:01:00", "AT 13:01:30"));

  struct Case {
    const char* Name;
    // A function, so that the actions of a case are not made until it runs.
    std::function<TRef<IActionList>()> List;
    std::vector<std::string> Commands;
  };
  // In the second case the inner list deals with its own failure: it skips the next command and
  // runs its emergency container. To the outer list the container has succeeded, so B runs and E
  // does not.
  const Case cases[] = {
      {"a failure runs the emergency container",
       [&] { return ListOf({Failing(), Container<TEmergencyActionListAction>({Command("E")})}); }, {"E"}},
      {"a failure inside a container ends there",
       [&] {
         return ListOf({Container<TActionListAction>({Failing(), Command("skipped"),
                                                      Container<TEmergencyActionListAction>({Command("inner E")})}),
                        Command("B"), Container<TEmergencyActionListAction>({Command("E")})});
       },
       {"inner E", "B"}},
      {"no failure skips the emergency container",
       [&] {
         return ListOf(
             {Command("A"), Container<TEmergencyActionListAction>({Command("E")}), AsAction(Make<TDummyAction>())});
       },
       {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.List()->Execute(0, 0);
    EXPECT_THAT(Commands(), ElementsAreArray(c.Commands));
  }
  // This test attaches no engine, so the failing action already stops there and its playlist
  // number never comes into play.
  EXPECT_EQ(LastError(), "Error executing action Start automation playback: No engine attached to instance.");
}

TEST_F(PlayoutActions, StoredFormCaptionsAndFilters) {
  TRef<TComPortAction> port = Make<TComPortAction>("$0D0A");
  port->SetPort("COM2");
  TRef<IAction> container = Container<TEmergencyActionListAction>({AsAction(port), Command("X %h", 30)}, 60);
  // One of each kind: a filled container, a file action with a playlist, an empty container and an
  // action without data.
  TRef<IActionList> list =
      ListOf({container, AsAction(Make<TPlayFileAction>("/srv/a.wav", 1)), AsAction(Make<TActionListAction>()),
              AsAction(Make<TAutomationNextAction>())});
  const std::string file = (Root / "list.qza").string();
  list->SaveToFile(file);
  // Reads the file as plain XML, so that the stored names are checked by themselves. Saving and
  // loading could agree on a wrong name and still pass the round trip below.
  TRef<ISXMLDocument> document = Instance->GetFactory()->CreateXMLDocumentFromString(test::ReadFile(file));
  TRef<ISXMLNode> root = document->GetDocumentElement();
  // Gives "(none)" for a missing node, which sets it apart from a node with empty text.
  auto text = [&](const std::string& iPath) {
    TRef<ISXMLNode> node = root->SelectNode(iPath);
    return node ? node->GetNodeText() : std::string("(none)");
  };
  auto classOf = [&](const std::string& iPath) { return root->SelectNode(iPath)->GetAttribute("Class"); };
  // The paths count from one, so Action[1] is item 0 of the list.
  EXPECT_EQ(classOf("Action[1]"), "EmergencyActionContainer");
  EXPECT_EQ(text("Action[1]/TimeOffset"), "60");
  EXPECT_EQ(classOf("Action[1]/Actions/Action[1]"), "ComPortSend");
  EXPECT_EQ(text("Action[1]/Actions/Action[1]/Port"), "COM2");
  EXPECT_EQ(text("Action[1]/Actions/Action[1]/Data"), "$0D0A");
  EXPECT_EQ(text("Action[1]/Actions/Action[2]/Command"), "X %h");
  EXPECT_EQ(text("Action[2]/Filename"), "/srv/a.wav");
  EXPECT_EQ(text("Action[2]/Playlist"), "1");
  EXPECT_EQ(text("Action[3]/Actions"), "(none)") << "an empty nested list is left out";

  TRef<IActionList> loaded = CreateActionList(Data());
  loaded->LoadFromFile(file);
  // Stops the test on a wrong count, since the lines below reach into the list by index.
  ASSERT_EQ(loaded->GetCount(), 4);
  TRef<IActionList> nested = Supports<IActionListAction>(loaded->GetItem(0))->GetActionList();
  ASSERT_EQ(nested->GetCount(), 2);
  // The container comes back as its own class and not as a plain one, or it would run without a
  // failure.
  EXPECT_TRUE(Supports<IEmergencyAction>(loaded->GetItem(0)));
  EXPECT_EQ(Supports<IComPortAction>(nested->GetItem(0))->GetPort(), "COM2");
  // Offset and variables belong to the nested command itself and must survive next to the
  // container's 60.
  EXPECT_EQ(nested->GetItem(1)->GetTimeOffset(), 30);
  EXPECT_TRUE(nested->GetItem(1)->GetUseVariables());

  // A copy owns copies of the nested actions.
  TRef<IAction> copy = loaded->GetItem(0)->CloneAsAction();
  // If the copy shared its nested list with the loaded action, this would leave one action there
  // instead of two.
  Supports<IActionListAction>(copy)->GetActionList()->Delete(0);
  EXPECT_EQ(nested->GetCount(), 2);

  // A null DataCaption marks an action that carries no string, for which the second check is left
  // out.
  struct Row {
    TRef<IAction> Action;
    const char* Caption;
    const char* DataCaption;
  };
  // The caption is the name of the action with its data in brackets; the serial port action puts
  // its port before the data. Actions without a string show the bare name.
  const Row rows[] = {
      {nested->GetItem(0), "Send data to serial port (COM2, $0D0A)", "Data"},
      {nested->GetItem(1), "Execute command (X %h)", "Command:"},
      {loaded->GetItem(1), "Play file (/srv/a.wav)", "Filename"},
      {AsAction(Make<TAppendPlaylistAction>("h.qzp")), "Append playlist (h.qzp)", "Filename"},
      {loaded->GetItem(0), "Emergency actions", nullptr},
      {loaded->GetItem(2), "Work an action list", nullptr},
      {AsAction(Make<TDummyAction>()), "No action", nullptr},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.Action->GetCaption(), row.Caption);
    if (row.DataCaption) {
      EXPECT_EQ(Supports<IBaseStringAction>(row.Action)->GetDataCaption(), row.DataCaption);
    }
  }
  // The filter lists the extensions the instance supports, so wav has to be added before it is
  // asked for.
  Instance->AddSupportedFileExtension("wav");
  EXPECT_EQ(Make<TPlayFileAction>()->GetFilter(), "Audio files (*.wav);;All files (*)");
  EXPECT_THAT(Make<TInsertPlaylistAction>()->GetFilter(), ::testing::HasSubstr("(*.qzp)"));
}

// Makes items as the installed creators do, and notes whether another thread could take the
// playlist's lock meanwhile.
class TLockProbe : public TInterfacedObject, public virtual IModelCreators {
 public:
  // Keeps a plain reference to the playlist, which therefore has to outlive the probe or at least
  // its use.
  TLockProbe(const TRef<IModelCreators>& iInner, TPlaybackControl& iList) : fInner(iInner), fList(iList) {}
  // This and the other creators pass straight through; CreatePlaylistItemFromFile alone tries the
  // lock.
  TRef<IPlaylist> CreatePlaylist(const TRef<IInstanceData>& i) override { return fInner->CreatePlaylist(i); }
  TRef<IDummyPlaylistItem> CreateDummyPlaylistItem(const TRef<IInstanceData>& i) override {
    return fInner->CreateDummyPlaylistItem(i);
  }
  TRef<IContainerPlaylistItem> CreateContainerPlaylistItem(const TRef<IInstanceData>& i) override {
    return fInner->CreateContainerPlaylistItem(i);
  }
  TRef<IFilePlaylistItem> CreateFilePlaylistItem(const TRef<IInstanceData>& i, const std::string& f,
                                                 const TSet<TFileImportTask>& t) override {
    return fInner->CreateFilePlaylistItem(i, f, t);
  }
  TRef<IPlaylistItem> CreatePlaylistItemFromFile(const TRef<IInstanceData>& i, const std::string& f,
                                                 const TSet<TFileImportTask>& t) override {
    // Tries on another thread, because the question is whether others are kept out while this one
    // makes the item. Waiting for the answer here means the lock is tried before the item is made
    // and the field is written on the calling thread.
    LockFree = std::async(std::launch::async, [&] {
                 // The limit gives a player's thread that holds the lock for a moment time to let
                 // go. A lock held by the caller stays taken throughout, because the caller is
                 // waiting for this answer.
                 const bool free = fList.BeginUpdateWithTimeout(2000);
                 // Given back by the thread that took it, and only if it was taken.
                 if (free) fList.EndUpdate();
                 return free;
               }).get();
    return fInner->CreatePlaylistItemFromFile(i, f, t);
  }
  TRef<IBreakPlaylistItem> CreateBreakPlaylistItem(const TRef<IInstanceData>& i) override {
    return fInner->CreateBreakPlaylistItem(i);
  }
  TRef<ICommandPlaylistItem> CreateCommandPlaylistItem(const TRef<IInstanceData>& i) override {
    return fInner->CreateCommandPlaylistItem(i);
  }
  TRef<ISilencePlaylistItem> CreateSilencePlaylistItem(const TRef<IInstanceData>& i) override {
    return fInner->CreateSilencePlaylistItem(i);
  }
  TRef<IStreamPlaylistItem> CreateStreamPlaylistItem(const TRef<IInstanceData>& i) override {
    return fInner->CreateStreamPlaylistItem(i);
  }
  TRef<IRegionContainerPlaylistItem> CreateRegionContainerPlaylistItem(const TRef<IInstanceData>& i) override {
    return fInner->CreateRegionContainerPlaylistItem(i);
  }
  // Set anew by each item made from a file; a test has to clear it beforehand to know that the
  // creator was called.
  bool LockFree = false;

 private:
  TRef<IModelCreators> fInner;
  TPlaybackControl& fList;
};

TEST_F(PlayoutActions, AnItemIsMadeFromItsFileBeforeThePlaylistIsLocked) {
  AttachEngine();
  // Filled before the probe goes in, so that making this entry is not part of the check.
  Fill(0, {"a"}, true);
  IFactory& factory = *Instance->GetFactory();
  // Kept both for the probe to work through and to be put back at the end.
  TRef<IModelCreators> installed = factory.GetModelCreators();
  TRef<TLockProbe> probe = MakeRef<TLockProbe>(installed, List(0));
  factory.SetModelCreators(TRef<IModelCreators>(probe.Get()));
  for (const TRef<IAction>& action :
       {AsAction(Make<TPlayFileAction>(Wav("news"))), AsAction(Make<TInsertFileAction>(Wav("jingle")))}) {
    SCOPED_TRACE(action->GetCaption());
    // Without this, the true left by the first action would pass for the second even if that one
    // never asked the creators for its item.
    probe->LockFree = false;
    action->Execute(0, 0);
    EXPECT_TRUE(probe->LockFree);
  }
  // Takes the probe out again before the fixture is torn down, since it refers to a playlist that
  // goes away there.
  factory.SetModelCreators(installed);
  // The played file went in at index 1 and took over from a, which moved the next index on, so the
  // inserted one lands behind it.
  ExpectEntries(0, {"a~", "news*", "jingle"});
}

}  // namespace
}  // namespace tarvok
