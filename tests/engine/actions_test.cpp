// Tests of actions and action lists: the emergency rule, the playlist an action reaches, %-variables
// on a stopped clock, runs on the instance's queue over a copy, and the XML of lists old and new.
#include "engine/action_lists.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/run_tool.h"
#include "classes/sxml.h"
#include "engine/actions.h"
#include "engine/playout_actions.h"
#include "playlist/file_item_fixtures.h"
#include "playlist/playlist.h"
#include "playlist/playlist_filters.h"
#include "playlist/playlist_package.h"
#include "playlist/simple_items.h"
#include "platform/exceptions.h"
#include "playlist/template_fixtures.h"
#include "test_util.h"

namespace tarvok {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// What the test actions did, in order.
std::mutex gRunsMutex;
// Written by the test's own thread in Execute and by the queue's thread in ExecuteAsync, hence the
// lock. It outlives a single test, so the fixture empties it at the start.
std::vector<std::string> gRuns;

void Record(const std::string& iLine) {
  std::lock_guard lock(gRunsMutex);
  gRuns.push_back(iLine);
}
// Reads and empties in one step under the lock, so each expectation sees just what ran since the
// last call.
std::vector<std::string> TakeRuns() {
  std::lock_guard lock(gRunsMutex);
  return std::exchange(gRuns, {});
}

// Records its expanded parameter; a parameter beginning with "fail" makes it raise.
class TRecordAction : public TBaseStringAction {
  TARVOK_CLASS_ATTRIBUTES(TRecordAction, ClassIDAttribute("Record"), ClassDescriptionAttribute("Record"))
  TARVOK_SERIALIZABLE(TRecordAction, TBaseStringAction)
 public:
  using TBaseStringAction::TBaseStringAction;

 protected:
  // The list's offset arrives here and is passed on to the expansion; the playlist is not needed,
  // so that parameter stays unnamed.
  void DoExecute(int32_t, int32_t iTimeOffset) override {
    const std::string data = ExpandVariables(GetData(), iTimeOffset);
    Record(data);
    // Raised after recording, so a failed action still counts as run. For "fail B" the record
    // holds "fail B" and the error text is "broken fail B".
    if (data.starts_with("fail")) throw EMessage("broken " + data);
  }
};

// Behaves like the recording action, including the failure on "fail"; only the extra interface
// sets it apart, and by it the list passes the action over until something has failed.
class TEmergencyAction : public TRecordAction, public virtual IEmergencyAction {
  TARVOK_CLASS_ATTRIBUTES(TEmergencyAction, ClassIDAttribute("Emergency"), ClassDescriptionAttribute("Emergency"))
  TARVOK_SERIALIZABLE(TEmergencyAction, TRecordAction)
 public:
  using TRecordAction::TRecordAction;
};

// Keeps the playlist it reached.
class TPlaylistAction : public TBaseAction {
  TARVOK_CLASS_ATTRIBUTES(TPlaylistAction, ClassIDAttribute("Reach"), ClassDescriptionAttribute("Reach"))
  TARVOK_SERIALIZABLE(TPlaylistAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;
  // Stays as it was when GetPlaybackControl raises, because the assignment is then not reached; a
  // test has to reset it before each run.
  TRef<IPlaybackControl> Reached;

 protected:
  void DoExecute(int32_t iDefaultPlaylist, int32_t) override { Reached = GetPlaybackControl(iDefaultPlaylist); }
};

// Classes under the identifiers older files are mapped to.
class TMicOnAction : public TRecordAction {
  // EncoderLiveFeedEnable in an older file has to load as this class. Without a class registered
  // under the newer identifier, the load would end in "Unknown class".
  TARVOK_CLASS_ATTRIBUTES(TMicOnAction, ClassIDAttribute("EncoderMicInputEnable"))
  TARVOK_SERIALIZABLE(TMicOnAction, TRecordAction)
 public:
  using TRecordAction::TRecordAction;
};
class TMicOffAction : public TRecordAction {
  TARVOK_CLASS_ATTRIBUTES(TMicOffAction, ClassIDAttribute("EncoderMicInputDisable"))
  TARVOK_SERIALIZABLE(TMicOffAction, TRecordAction)
 public:
  using TRecordAction::TRecordAction;
};

// Counts what goes to the asynchronous queue.
class TActionInstance : public test::TClockInstance {
 public:
  using TClockInstance::TClockInstance;
  // Counts and then passes the code on, so it still runs on the real queue.
  void ExecuteAsync(const TRef<IRunnable>& iCode) override {
    ++Queued;
    TClockInstance::ExecuteAsync(iCode);
  }
  std::atomic<int> Queued{0};
};

// Gives each test an instance over its own temporary directory, with the action classes registered
// so that lists can be read from XML by class identifier. Actions and lists are made through the
// helpers below; an engine exists only after AttachEngine, so the case without one can be tested
// too.
struct Actions : ::testing::Test {
  test::TempDir Root;
  // MakeInstance creates a folder under Root, so Root has to be declared first.
  TRef<TActionInstance> Instance = MakeInstance();
  TRef<test::TTestEngine> Engine;

  Actions() {
    IFactory& factory = *Instance->GetFactory();
    factory.RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
    factory.RegisterClass(IAction::IID, CreateAdapter<TRecordAction>(), 0);
    factory.RegisterClass(IAction::IID, CreateAdapter<TEmergencyAction>(), 0);
    factory.RegisterClass(IAction::IID, CreateAdapter<TPlaylistAction>(), 0);
    factory.RegisterClass(IAction::IID, CreateAdapter<TMicOnAction>(), 0);
    factory.RegisterClass(IAction::IID, CreateAdapter<TMicOffAction>(), 0);
    // Drops whatever an earlier test left in the shared record.
    TakeRuns();
  }
  // The engine leaves the instance and lets go of its playlists first, as these were made with the
  // instance's data. The queue is then drained before Finalize, so that no asynchronous run meets
  // a finalized instance.
  ~Actions() override {
    if (Engine) {
      Instance->GetClients()->Remove(static_cast<IEngine*>(Engine.Get()));
      Engine->Playlists.clear();
    }
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->Finalize();
  }
  TRef<TActionInstance> MakeInstance() {
    std::filesystem::create_directories(Root / "config");
    return TRef<TActionInstance>::Adopt(new TActionInstance(Root.Path().string()));
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
  // An engine of iCount playlists registered with the instance.
  void AttachEngine(int iCount) {
    if (!Engine) {
      Engine = MakeRef<test::TTestEngine>();
      Instance->GetClients()->AddStrong(TRef<IInterface>(static_cast<IEngine*>(Engine.Get())));
    }
    Engine->Playlists.clear();
    for (int i = 0; i < iCount; ++i) Engine->Playlists.push_back(MakeRef<test::TTestPlaybackControl>(Data()));
  }
  template <class T>
  TRef<T> Make(const std::string& iData = {}) {
    TRef<T> action = MakeRef<T>(Data());
    // Decided at compile time, so that Make also serves actions that are not string actions; for
    // those iData is ignored.
    if constexpr (std::is_base_of_v<TBaseStringAction, T>) action->SetData(iData);
    return action;
  }
  // Adding makes the list the owner of the action. A caller that keeps its own reference still
  // sees and edits the object in the list.
  TRef<IActionList> List(std::initializer_list<TRef<IAction>> iActions) {
    TRef<IActionList> list = CreateActionList(Data());
    for (const TRef<IAction>& action : iActions) list->Add(TRef<IInterface>(action.Get()));
    return list;
  }
  TRef<IAction> Rec(const std::string& iData) { return TRef<IAction>(Make<TRecordAction>(iData).Get()); }
  TRef<IAction> Emergency(const std::string& iData) { return TRef<IAction>(Make<TEmergencyAction>(iData).Get()); }
};

TEST_F(Actions, AListRunsItsActionsUntilOneFailsAndThenOnlyTheEmergencyContainers) {
  ASSERT_TRUE(dynamic_cast<TActionList*>(CreateActionList(Data()).Get()));
  struct Case {
    const char* Name;
    std::vector<std::pair<bool, std::string>> Actions;  // emergency?, parameter
    std::vector<std::string> Runs;
    std::vector<std::string> Errors;
  };
  // In the first case A runs, E1 is passed over because nothing has failed yet, "fail B" raises,
  // and of the rest only emergency containers count, so E2 runs. In the second B and C are left
  // out, while E1 and E2 both run.
  const Case cases[] = {
      {"a failure in the middle",
       {{false, "A"}, {true, "E1"}, {false, "fail B"}, {true, "E2"}},
       {"A", "fail B", "E2"},
       {"Error executing action Record (fail B): broken fail B"}},
      {"the first fails",
       {{false, "fail A"}, {false, "B"}, {true, "E1"}, {false, "C"}, {true, "E2"}},
       {"fail A", "E1", "E2"},
       {"Error executing action Record (fail A): broken fail A"}},
      {"no failure", {{true, "E1"}, {false, "A"}, {false, "B"}}, {"A", "B"}, {}},
      {"a failing emergency container does not stop the next",
       {{false, "fail A"}, {true, "fail E1"}, {true, "E2"}},
       {"fail A", "fail E1", "E2"},
       {"Error executing action Record (fail A): broken fail A",
        "Error executing action Emergency (fail E1): broken fail E1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<IActionList> list = List({});
    for (const auto& [emergency, data] : c.Actions) list->Add(TRef<IInterface>((emergency ? Emergency(data) : Rec(data)).Get()));
    // The log is never emptied between cases, so the errors of this run are those after this
    // position.
    const size_t logged = Instance->LogTexts(lcError).size();
    // The failure does not leave Execute: the list catches it and logs it, and a caller sees
    // nothing of it here.
    list->Execute(0, 0);
    EXPECT_EQ(TakeRuns(), c.Runs);
    const std::vector<std::string> errors = Instance->LogTexts(lcError);
    EXPECT_EQ(std::vector<std::string>(errors.begin() + logged, errors.end()), c.Errors);
  }
}

// A list that cannot run at all.
class TRaisingActionList : public TActionList {
 public:
  using TActionList::TActionList;
  // Raises outside any single action, so no action's failure is logged; the reporting run has to
  // catch this itself and pass the bare message on.
  void Execute(int32_t, int32_t) override { throw EMessage("Actions cannot run here"); }
};

TEST_F(Actions, ARunByHandReportsTheFailuresOfItsListsAndStillLogsThem) {
  // An action that holds a list of its own. The inner failure has to be reported once, under the
  // inner action's name, and the outer list goes on to C.
  TRef<TActionListAction> nested = Make<TActionListAction>();
  nested->GetActionList()->Add(TRef<IInterface>(Rec("fail inner").Get()));
  struct Case {
    const char* Name;
    TRef<IActionList> List;
    std::vector<std::string> Reported;
    size_t Logged;  // failures of actions reach the log as in every run
  };
  // Reported texts are the logged ones without "Error executing action " in front. Emergency E
  // stays idle in the first case, as nothing fails.
  const Case cases[] = {
      {"nothing fails", List({Rec("A"), Emergency("E")}), {}, 0},
      {"a failure and a failing emergency container",
       List({Rec("A"), Rec("fail B"), Emergency("fail E")}),
       {"Record (fail B): broken fail B", "Emergency (fail E): broken fail E"},
       2},
      {"a nested list", List({TRef<IAction>(nested.Get()), Rec("C")}), {"Record (fail inner): broken fail inner"}, 1},
      {"a list that raises", TRef<IActionList>(MakeRef<TRaisingActionList>(Data()).Get()), {"Actions cannot run here"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t logged = Instance->LogTexts(lcError).size();
    EXPECT_EQ(ExecuteReportingFailures(c.List, 0, 0), c.Reported);
    TakeRuns();
    EXPECT_EQ(Instance->LogTexts(lcError).size() - logged, c.Logged);
  }
  // A plain run in between reports to nobody.
  List({Rec("fail again")})->Execute(0, 0);
  // If the collecting went on after a reporting run, "fail again" from the plain run would turn up
  // here.
  EXPECT_THAT(ExecuteReportingFailures(List({Rec("D")}), 0, 0), IsEmpty());
}

TEST_F(Actions, AnActionWorksOnItsOwnPlaylistOrTheCallersAndRefusesAnyOtherIndex) {
  TRef<TPlaylistAction> action = Make<TPlaylistAction>();
  TRef<IActionList> list = List({TRef<IAction>(action.Get())});
  // The default of -1 means that the action has no playlist of its own and takes the caller's.
  EXPECT_EQ(action->GetPlaylist(), -1);
  list->Execute(0, 0);
  EXPECT_EQ(Instance->LogTexts(lcError).back(), "Error executing action Reach: No engine attached to instance.");

  struct Case {
    int32_t Own, Default, Count;
    int Reached;  // -1: refused
  };
  // An own index wins over the caller's: with own 1 and default 7 the bad default does not matter.
  // With two playlists index 2 is already past the end and is refused, without falling back on the
  // default 0. Only -1 asks for the default, so -2 is refused, and -1 on both sides leaves nothing
  // to work on.
  const Case cases[] = {{-1, 2, 3, 2}, {-1, 1, 2, 1}, {0, 1, 2, 0}, {0, -1, 2, 0}, {1, 7, 2, 1},
                        {5, 0, 2, -1}, {2, 0, 2, -1}, {-2, 0, 2, -1}, {-1, -1, 2, -1}, {-1, 5, 2, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "own " << c.Own << ", default " << c.Default << ", count " << c.Count);
    AttachEngine(c.Count);
    action->SetPlaylist(c.Own);
    // The same action serves all cases, so a playlist from the case before could pass for one
    // reached now.
    action->Reached = nullptr;
    list->Execute(c.Default, 0);
    if (c.Reached >= 0) {
      EXPECT_EQ(action->Reached.Get(), static_cast<IPlaybackControl*>(Engine->Playlists[c.Reached].Get()));
    } else {
      EXPECT_FALSE(action->Reached);
      // The message names the index that was tried: 5 both for own 5 and for a missing own index
      // with default 5.
      const int32_t index = c.Own == -1 ? c.Default : c.Own;
      EXPECT_EQ(Instance->LogTexts(lcError).back(),
                "Error executing action Reach: Invalid playlist " + std::to_string(index));
    }
  }
}

TEST_F(Actions, VariablesExpandAtTheCorrectedClockMovedByBothOffsets) {
  // Half an hour before the new year, so that an offset of one hour changes hour, day, month and
  // year together.
  Instance->Now = EncodeDate(2024, 12, 31) + EncodeTime(23, 30, 0, 0);
  TRef<TRecordAction> action = Make<TRecordAction>("%Y-%M-%D %h");
  action->SetTimeOffset(3600);
  TRef<IActionList> list = List({TRef<IAction>(action.Get())});

  // With variables off the text passes through as it is, whatever the offsets are.
  action->Execute(0, 0);
  list->Execute(0, 0);
  list->Execute(1, -3600);  // the caller's offset counts as well, once
  action->SetUseVariables(true);
  action->Execute(0, 0);
  list->Execute(0, 0);
  // 23:30 plus the action's own 3600 seconds and minus the caller's 3600 gives 23:30 again, hence
  // "2024-12-31 23". Counting the caller's offset twice would give 22.
  list->Execute(1, -3600);
  EXPECT_EQ(TakeRuns(), (std::vector<std::string>{"%Y-%M-%D %h", "%Y-%M-%D %h", "%Y-%M-%D %h", "2025-01-01 00",
                                                  "2025-01-01 00", "2024-12-31 23"}));
}

TEST_F(Actions, AnAsynchronousRunWorksOnACopyAndAnEmptyListQueuesNothing) {
  List({})->ExecuteAsync(0, 0);
  EXPECT_EQ(Instance->Queued.load(), 0);

  // The queue waits until the list has been changed.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Occupies the queue until the promise is set, so the list's job cannot start before the edits
  // below. It is itself the first entry counted.
  Instance->ExecuteAsync(MakeRunnable([released] { released.wait(); }));
  TRef<TRecordAction> action = Make<TRecordAction>("as queued");
  TRef<IActionList> list = List({TRef<IAction>(action.Get()), Rec("fail"), Emergency("rescued")});
  list->ExecuteAsync(0, 0);
  // Both edits come after queueing: a job that looked at the live list would record "edited" and
  // miss "rescued".
  action->SetData("edited");
  list->Delete(2);
  release.set_value();
  // The job runs on another thread, so the test waits for all three records; reading at once could
  // find only some of them.
  ASSERT_TRUE(test::WaitFor([] {
    std::lock_guard lock(gRunsMutex);
    return gRuns.size() == 3;
  }));
  EXPECT_EQ(TakeRuns(), (std::vector<std::string>{"as queued", "fail", "rescued"}));
  // One entry is the blocking job and one the whole list; the three actions are not queued singly.
  EXPECT_EQ(Instance->Queued.load(), 2);
}

// A list owns its actions and gives them its lock: taking over another list's actions would leave
// that list with actions guarded by a lock it does not hold.
// Start actions that came with a package are kept but do not run until a person accepts them; the
// log names the item and its actions; an own playlist file keeps the mark (saving does not make
// them trusted) while lists of trusted files stay as they were; the setting lets all imports run.
TEST_F(Actions, ImportedActionsRunOnlyOnceAPersonAcceptsThem) {
  test::TCoreItemClasses classes(*Instance->GetFactory());
  TRef<IPlaylist> playlist = MakeRef<TPlaylist>(Data());
  TRef<TDummyPlaylistItem> opener = MakeRef<TDummyPlaylistItem>(Data());
  opener->SetTitle("News opener");
  opener->GetStartActions()->Add(TRef<IInterface>(Rec("from outside").Get()));
  playlist->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(opener.Get())));
  std::filesystem::create_directories(Root / "package");
  const std::string package = (Root / "package" / "show.qzpe").string(), own = (Root / "show.qzp").string();
  // The same playlist is saved twice, as a package and as an own file. The second serves as the
  // control: its action is the same, but it never came in as an import.
  MakeRef<TQZPEPlaylistExporter>(Data())->SavePlaylist(playlist, package, nullptr);
  MakeRef<TQZPPlaylistExporter>(Data())->SavePlaylist(playlist, (Root / "trusted.qzp").string(), nullptr);

  TRef<IPlaylist> imported = MakeRef<TQZPEPlaylistImporter>(Data())->LoadPlaylist(package, nullptr, nullptr);
  EXPECT_THAT(Instance->LogTexts(lcWarning),
              Contains(package + ": the actions of \"News opener\" do not run until a person accepts them: "
                                 "Record (from outside)"));
  TRef<IActionList> actions = imported->GetItem(0)->GetStartActions();
  ASSERT_EQ(actions->GetCount(), 1) << "kept, and shown";
  // Both ways of running have to refuse, the direct one and the one over the queue.
  actions->Execute(0, 0);
  actions->ExecuteAsync(0, 0);
  // Drains the queue first, as a run that should not have happened might otherwise still be
  // waiting when the record is found empty.
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  EXPECT_THAT(TakeRuns(), IsEmpty());
  EXPECT_THAT(Instance->LogTexts(lcWarning),
              Contains("The actions were not run: they came with an imported file and nobody has accepted them yet: "
                       "Record (from outside)"));

  // Saves the imported list while nobody has accepted it, so that the mark has to go through the
  // file and back.
  MakeRef<TQZPPlaylistExporter>(Data())->SavePlaylist(imported, own, nullptr);
  TRef<IPlaylist> reread = MakeRef<TQZPPlaylistImporter>(Data())->LoadPlaylist(own, nullptr, nullptr);
  reread->GetItem(0)->GetStartActions()->Execute(0, 0);
  EXPECT_THAT(TakeRuns(), IsEmpty()) << "an own file keeps the mark";
  EXPECT_THAT(test::ReadFile(Root / "trusted.qzp"), Not(HasSubstr("Accepted"))) << "trusted lists are saved as before";
  // The control runs, so the refusals above come from the mark and not from the action or the file
  // format.
  MakeRef<TQZPPlaylistImporter>(Data())->LoadPlaylist((Root / "trusted.qzp").string(), nullptr, nullptr)
      ->GetItem(0)->GetStartActions()->Execute(0, 0);
  EXPECT_THAT(TakeRuns(), ElementsAre("from outside"));

  // Accepts this one list object; the list read back from the own file is a different object and
  // is not accepted by this.
  Supports<IActionAcceptance>(actions)->SetActionsAccepted(true);
  actions->Execute(0, 0);
  EXPECT_THAT(TakeRuns(), ElementsAre("from outside"));

  // The setting is written after the list was loaded and still takes effect, so it counts at the
  // time of the run and not of the import.
  Instance->GetConfig()->WriteOnOff(ccMain, "FileImport", "AllowImportedActions", true);
  reread->GetItem(0)->GetStartActions()->Execute(0, 0);
  EXPECT_THAT(TakeRuns(), ElementsAre("from outside")) << "the setting accepts every import";
}

TEST_F(Actions, AssigningAListCopiesTheActionsAndTheSourceKeepsItsOwn) {
  TRef<TRecordAction> action = Make<TRecordAction>("A");
  TRef<IActionList> source = List({TRef<IAction>(action.Get())});
  TRef<IActionList> target = List({Rec("old")});
  // Replaces the content of the target: "old" is gone and one action, the copy, remains.
  target->Assign(TRef<ISerializable>(source.Get()));
  ASSERT_EQ(target->GetCount(), 1);
  EXPECT_NE(target->GetItem(0).Get(), static_cast<IAction*>(action.Get()));
  // Had the source's action been moved instead of copied, its owner would now be the target.
  EXPECT_EQ(action->GetOwner(), TRef<IInterface>(source.Get()));
  // Changes the original after the copy was made; the copy has to keep "A".
  action->SetData("B");
  EXPECT_EQ(Supports<IBaseStringAction>(target->GetItem(0))->GetData(), "A");
}

TEST_F(Actions, AListWritesOnlyWhatDiffersFromTheDefaultsAndReadsOlderFormsToo) {
  TRef<TRecordAction> full = Make<TRecordAction>("Jingle & <News>");
  full->SetTitle("Top of the hour");
  full->SetTimeOffset(-30);
  full->SetUseVariables(true);
  // Playlist 0 is a real index and not the default, which is -1, so it has to be written.
  full->SetPlaylist(0);
  // The first action has only default values, yet its empty parameter is still written, as an
  // empty Data element; the other elements are left out.
  TRef<IActionList> list = List({Rec(""), TRef<IAction>(full.Get()), Emergency("x")});
  const std::string xml =
      "<ActionList><Action Class=\"Record\"><Data/></Action>"
      "<Action Class=\"Record\"><Title>Top of the hour</Title><TimeOffset>-30</TimeOffset>"
      "<UseVariables>true</UseVariables><Playlist>0</Playlist><Data>Jingle &amp; &lt;News&gt;</Data></Action>"
      "<Action Class=\"Emergency\"><Data>x</Data></Action></ActionList>";
  EXPECT_EQ(list->GetXML(false), xml);

  test::TempDir folder;
  const std::string file = (folder / "MenuActions.qza").string();
  list->SaveToFile(file);
  // With --noout xmllint prints only errors, so the exit code tells whether the saved file is
  // well-formed.
  test::TToolResult lint = test::RunTool({"xmllint", "--noout", file});
  ASSERT_TRUE(lint.started) << "xmllint is missing (scripts/install-deps installs libxml2-utils)";
  EXPECT_EQ(lint.exit_code, 0) << lint.output;
  TRef<IActionList> loaded = List({});
  loaded->LoadFromFile(file);
  EXPECT_EQ(loaded->GetXML(false), xml);
  // The emergency role is not written as a value; it comes back because the Class attribute leads
  // to the right class.
  EXPECT_TRUE(Supports<IEmergencyAction>(loaded->GetItem(2)));
  // The value tree carries the parameter as well.
  TRef<IActionList> copied = List({});
  copied->Load(list->Save(0));
  EXPECT_EQ(copied->GetXML(false), xml);

  // Elements named after their class, renamed classes, and the last of two parameters.
  TRef<IActionList> old = List({});
  // The first element is named after its class instead of using Action with an attribute. Of the
  // two Data elements the later one, "c", wins. The renaming has to work for both ways of naming
  // the class, so one is used for each of the old names.
  old->LoadFromXML(CreateXMLDocFromXML("<ActionList><Record><Data>a</Data></Record>"
                                       "<Action Class=\"Record\"><Data>b</Data><Data>c</Data></Action>"
                                       "<EncoderLiveFeedEnable/><Action Class=\"EncoderLiveFeedDisable\"/>"
                                       "</ActionList>")
                       ->GetDocumentElement());
  ASSERT_EQ(old->GetCount(), 4);
  EXPECT_EQ(Supports<IBaseStringAction>(old->GetItem(0))->GetData(), "a");
  EXPECT_EQ(Supports<IBaseStringAction>(old->GetItem(1))->GetData(), "c");
  EXPECT_EQ(old->GetItem(2)->GetObjectClassID(), "EncoderMicInputEnable");
  EXPECT_EQ(old->GetItem(3)->GetObjectClassID(), "EncoderMicInputDisable");
}

TEST_F(Actions, AnElementWithoutAKnownClassFailsTheLoadAndLeavesTheListAsItWas) {
  TRef<IActionList> list = List({Rec("kept")});
  const std::string before = list->GetXML(false);
  // Each document begins with a valid Record, so the failure comes after one action could already
  // be read. A load that changed the list as it went would lose "kept" or add to it. An Action
  // without a Class gives a message with no name after the colon.
  for (const auto& [xml, message] :
       {std::pair<const char*, const char*>{"<ActionList><Record/><Action/></ActionList>", "Unknown class: "},
        {"<ActionList><Record/><Action Class=\"Nowhere\"/></ActionList>", "Unknown class: Nowhere"},
        {"<ActionList><Record/><Nowhere/></ActionList>", "Unknown class: Nowhere"}}) {
    SCOPED_TRACE(xml);
    try {
      list->LoadFromXML(CreateXMLDocFromXML(xml)->GetDocumentElement());
      // Reached only if the load raised nothing, which would otherwise pass unnoticed.
      ADD_FAILURE() << "loaded";
    } catch (const EMessage& e) {
      EXPECT_STREQ(e.what(), message);
    }
    EXPECT_EQ(list->GetXML(false), before);
  }
}

}  // namespace
}  // namespace tarvok
