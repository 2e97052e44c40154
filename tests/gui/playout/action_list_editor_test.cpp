// Tests of the action list editor and the action dialogs: which dialog each action kind gets from
// the module's registrations, saving and loading ".qza" files (read back with xmllint), failed loads
// leaving the list alone, row texts, the toolbar's Load and Save, the serial port, stream, nested
// list, database and download dialogs, and screenshots.
#include "gui/events/action_list_editor.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/run_tool.h"
#include "engine/action_lists.h"
#include "engine/database_actions.h"
#include "engine/network_actions.h"
#include "engine/playout_actions.h"
#include "gui/base/action_gui_fixtures.h"
#include "gui/base/file_dialogs.h"
#include "gui/events/action_config_dialogs.h"
#include "gui/events/database_action_config.h"
#include "gui/playout/core_gui_registrations.h"
#include "platform/exceptions.h"
#include "services/module.h"

namespace tarvok {
namespace {

using gui::TEditActionListForm;
using Strings = std::vector<std::string>;

// A plain one-text action.
class TJumpTestAction : public TBaseStringAction {
  // The class ID is what a saved list carries in its Class attribute, and loading needs it
  // registered in the factory to create the action again.
  TARVOK_CLASS_ATTRIBUTES(TJumpTestAction, ClassIDAttribute("JumpTest"), ClassDescriptionAttribute("Jump to"))
  TARVOK_SERIALIZABLE(TJumpTestAction, TBaseStringAction)
 public:
  using TBaseStringAction::TBaseStringAction;
  std::string GetDataCaption() override { return "Label"; }

 protected:
  // Executing does nothing, since the tests only edit, save and load the action.
  void DoExecute(int32_t, int32_t) override {}
};

// A database whose sub-playlist names the test sets; a gated one answers only once released.
class TSubPlaylistDatabase : public TConfigObject, public virtual IDatabase {
  // Stands in for a database whose answer can be held back. GetSubPlaylists may run on a thread of
  // its own while the test works the dialog, so Gated and Asked are shared under Mutex once a
  // dialog is asking.
  TARVOK_CLASS_ATTRIBUTES(TSubPlaylistDatabase, ClassIDAttribute("SubPlaylistDatabase"))
  TARVOK_SERIALIZABLE(TSubPlaylistDatabase, TConfigObject)
 public:
  TSubPlaylistDatabase(const TRef<IInstanceData>& iInstance, std::string iID, Strings iSubPlaylists)
      : TConfigObject(iInstance), ID(std::move(iID)), SubPlaylists(std::move(iSubPlaylists)) {}
  void SetActiveSync() override {}
  std::string GetUniqueID() override { return ID; }
  // Reports through Asked that the call has arrived, then blocks while Gated is set. An ungated
  // database passes at once, as the wait tests its condition first. After a timeout the names are
  // returned all the same.
  TRef<IStrings> GetSubPlaylists() override {
    {
      std::unique_lock lock(Mutex);
      Asked = true;
      // Waits for the test, or gives up after a generous time so that no thread stays behind.
      Changed.wait_for(lock, std::chrono::seconds(30), [this] { return !Gated; });
    }
    // The lock is already released here. That is enough because SubPlaylists is not changed after
    // construction.
    TRef<IStrings> names = NewStrings();
    for (const std::string& name : SubPlaylists) names->Add(name);
    return names;
  }
  void Release() {
    // Gated must change under the mutex: otherwise the change could fall between the waiter's test
    // and its sleep, and the notification would be lost.
    std::lock_guard lock(Mutex);
    Gated = false;
    Changed.notify_all();
  }

  std::string ID;
  Strings SubPlaylists;
  std::mutex Mutex;
  std::condition_variable Changed;
  // Set by a test before it opens the dialog, so that no call can slip through ungated.
  bool Gated = false;
  bool Asked = false;

 protected:
  std::string DoGetCaption() override { return "DB " + ID; }
};

template <class T>
TRef<IInterface> AsObject(const TRef<T>& iAction) {
  // The step through IAction settles which base the IInterface reference is made from, so T has to
  // derive from IAction.
  return TRef<IInterface>(static_cast<IAction*>(iAction.Get()));
}

// Fixture that gives each test a factory with the action classes and the dialogs' adapters, and
// holds the editor and the databases a test adds. Dialogs are built through Open and closed
// through Ok or Cancel, so saving goes through the real buttons.
class ActionDialogs : public test::TActionGuiTest {
 protected:
  void SetUp() override {
    TActionGuiTest::SetUp();
    IFactory* factory = Instance->GetFactory();
    // Loading creates lists and actions by their class names, so whatever a test reads back from a
    // file has to be registered here.
    factory->RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
    factory->RegisterClass(IAction::IID, CreateAdapter<TJumpTestAction>(), 0);
    factory->RegisterClass(IAction::IID, CreateAdapter<TComPortAction>(), 0);
    factory->RegisterClass(IAction::IID, CreateAdapter<TExecuteCommandAction>(), 0);
    factory->RegisterClass(IAction::IID, CreateAdapter<TActionListAction>(), 0);
    factory->RegisterClass(IAction::IID, CreateAdapter<TPlayFileAction>(), 0);
    factory->RegisterClass(IAction::IID, CreateAdapter<TPlayStreamAction>(), 0);
    factory->RegisterClass(IAction::IID, CreateAdapter<TDownloadFileAction>(), 0);
    gui::InstallCoreGUIModule();
    // Installing the module only makes its registrations known; this call applies them to the
    // factory of this test's instance.
    RunModuleRegistrations("CoreGUI", *factory);
  }
  void TearDown() override {
    // The provider is global, so it is removed before another test can be answered with this
    // test's file.
    gui::SetFileDialogProvider(nullptr);
    fEditor.reset();
    // A thread still waiting in GetSubPlaylists goes on at once and does not use up its 30
    // seconds. For an ungated database the call changes nothing.
    for (const TRef<TSubPlaylistDatabase>& database : fDatabases) database->Release();
    // The databases leave the instance before the base class takes its own fixture down.
    if (TRef<IDatabaseList> list = Instance->GetDatabases()) list->Clear();
    TActionGuiTest::TearDown();
  }

  // Created on first use and then shared within the test, so the pointer stays valid until
  // TearDown and tests of single dialogs build no editor.
  TEditActionListForm* Editor() {
    if (!fEditor) fEditor.reset(gui::MakeForm<TEditActionListForm>(nullptr, Data()));
    return fEditor.get();
  }
  TRef<IActionList> NewList() { return CreateActionList(Data()); }
  // The action belongs to no list yet. Without a title its row falls back to the caption.
  template <class T>
  TRef<T> Action(const std::string& iTitle = "") {
    TRef<T> action = MakeRef<T>(Data());
    action->SetTitle(iTitle);
    return action;
  }
  // The form has no parent, so the returned pointer is its only owner. It is built but not shown;
  // a test that checks visibility must call show() itself.
  template <class Form>
  std::unique_ptr<Form> Open(const TRef<IInterface>& iAction) {
    return std::unique_ptr<Form>(gui::MakeForm<Form>(nullptr, nullptr, iAction, Data()));
  }
  // Finds the button by its object name, so one helper serves every dialog. The form must have a
  // child of that name, as the result is used unchecked.
  static void Ok(QWidget* iForm) { iForm->findChild<QPushButton*>("btnOk")->click(); }
  static void Cancel(QWidget* iForm) { iForm->findChild<QPushButton*>("btnCancel")->click(); }
  // Every file dialog answers iFile.
  static void AnswerFileDialogs(const std::string& iFile) {
    // The lambda keeps its own copy of the path, because the provider is called long after this
    // function has returned.
    gui::SetFileDialogProvider([iFile](const gui::TFileDialogRequest&) {
      gui::TFileDialogAnswer answer;
      answer.Accepted = true;
      answer.Files = {iFile};
      return answer;
    });
  }
  // The order of the calls matters: the dialog lists the databases as they were added and takes
  // the first for an unknown ID.
  TRef<TSubPlaylistDatabase> AddDatabase(const std::string& iID, Strings iSubPlaylists) {
    TRef<TSubPlaylistDatabase> database = MakeRef<TSubPlaylistDatabase>(Data(), iID, std::move(iSubPlaylists));
    Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(database.Get())));
    fDatabases.push_back(database);
    return database;
  }
  // The names reach the dialog through the event loop, so the test has to process events here;
  // simply sleeping would never let them in.
  static bool WaitForSubPlaylists(gui::TDatabaseActionConfigForm& iForm) {
    return test::ProcessEventsUntil([&] { return !iForm.SubPlaylistsPending(); });
  }
  // Reads the rows from the tree's model and not from the list, so it tells what the editor
  // displays. Changes can reach the rows later than the list, which is why some tests poll it.
  // Only top-level rows count; actions inside a nested list do not appear.
  Strings RowTexts() {
    Strings rows;
    QAbstractItemModel* model = Editor()->TreeView()->model();
    for (int row = 0; row < model->rowCount(); ++row)
      rows.push_back(model->index(row, 0).data().toString().toStdString());
    return rows;
  }
  // Takes the titles from the list itself, with no fallback to captions: an untitled action gives
  // an empty string.
  static Strings ActionTitles(const TRef<IActionList>& iList) {
    Strings titles;
    for (int i = 0; i < iList->GetCount(); ++i) titles.push_back(iList->GetItem(i)->GetTitle());
    return titles;
  }
  // Saves through the list's persistence interface and returns the file's text, which lets two
  // lists be compared in everything they store.
  static std::string SavedXML(const TRef<IActionList>& iList, const std::filesystem::path& iFile) {
    TRef<IPersistentList>(iList.Get())->SaveToFile(iFile.string());
    std::ifstream in(iFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<TEditActionListForm> fEditor;
  // Holds a reference to each added database so that TearDown can release it even if the test
  // ended early.
  std::vector<TRef<TSubPlaylistDatabase>> fDatabases;
};

TEST_F(ActionDialogs, EveryActionKindGetsItsOwnDialog) {
  IFactory* factory = Instance->GetFactory();
  // Installing again registers nothing twice: the eleven action dialogs, the two cue-data dialogs, the
  // standard attribute's, the two button tool windows', the five text, comment and picture tool
  // windows' and the three clock windows' dialogs.
  gui::InstallCoreGUIModule();
  // The sum of the kinds above: 11 + 2 + 1 + 2 + 5 + 3 = 24. A dialog added to the module changes
  // this number.
  EXPECT_EQ(factory->GetClasses(gui::IConfigFormAdapter::IID).size(), 24u);
  struct TCase {
    TRef<IInterface> Action;
    const char* Dialog;
  };
  // Several of these actions are served by a dialog for a whole family: the jump action gets the
  // one for plain texts, and the dummy action falls through to the most general one.
  const TCase cases[] = {
      {AsObject(Action<TActionListAction>()), "ActionListActionConfigForm"},
      {AsObject(Action<TJumpTestAction>()), "BaseStringActionConfigForm"},
      {AsObject(Action<TPlayFileAction>()), "BaseFileActionConfigForm"},
      {AsObject(Action<TComPortAction>()), "ComPortActionConfigForm"},
      {AsObject(Action<TPlayNetworkFileAction>()), "URLActionConfigForm"},
      {AsObject(Action<TPlayStreamAction>()), "StreamActionConfigForm"},
      {AsObject(Action<TDatabaseLoadPlaylistAction>()), "DatabasePlaylistActionConfigForm"},
      {AsObject(Action<TExecuteCommandAction>()), "ExecuteCommandActionConfigForm"},
      {AsObject(Action<TDownloadFileAction>()), "DownloadFileActionConfigForm"},
      {AsObject(Action<TDummyAction>()), "BaseActionConfigForm"},
  };
  for (const TCase& c : cases) {
    TRef<gui::IConfigFormAdapter> found = gui::FindConfigFormAdapter(factory, c.Action);
    // Stops the test, since the adapter is dereferenced on the next line.
    ASSERT_TRUE(found) << c.Dialog;
    EXPECT_EQ(found->GetClassID(), c.Dialog);
    // No other dialog ties with the winner.
    int ties = 0;
    // The winner is among the adapters counted, so 1 means that it stands alone. A count of 2
    // would mean that another dialog answers with the same value for this action.
    for (const TRef<IFactoryClass>& form : factory->GetClasses(gui::IConfigFormAdapter::IID))
      ties += Supports<gui::IConfigFormAdapter>(form)->SupportsObject(c.Action) == found->SupportsObject(c.Action);
    EXPECT_EQ(ties, 1) << c.Dialog;
  }
}

TEST_F(ActionDialogs, ActionListsSaveToQzaAndLoadBack) {
  TRef<IActionList> list = NewList();
  TRef<TJumpTestAction> jump = Action<TJumpTestAction>("Top");
  jump->SetData("%h:00");
  TRef<TComPortAction> port = Action<TComPortAction>("Lights");
  port->SetPort("COM2");
  TRef<TPlayStreamAction> stream = Action<TPlayStreamAction>("News");
  stream->SetURL("http://news.example/live");
  stream->SetDuration(300);
  TRef<TActionListAction> nested = Action<TActionListAction>("Nested");
  // The inner action makes the saved file nest one list in another. The queries below start at
  // /ActionList/Action and so must not find it.
  nested->GetActionList()->Add(AsObject(Action<TExecuteCommandAction>("Inner")));
  for (const TRef<IInterface>& action :
       {AsObject(jump), AsObject(port), AsObject(stream), AsObject(nested), AsObject(Action<TDownloadFileAction>("Fetch"))})
    list->Add(action);
  Editor()->SetActionList(list);

  const std::filesystem::path file = fRoot.Path() / "morning.qza";
  // The same answer serves the Save and the Load further down, so both use this one file.
  AnswerFileDialogs(file.string());
  Editor()->SaveAction()->trigger();
  ASSERT_TRUE(std::filesystem::exists(file));
  // xmllint reads the file independently of the program's own loader, so an error that saving and
  // loading share would still be noticed.
  test::TToolResult classes = test::RunTool({"xmllint", "--xpath", "/ActionList/Action/@Class", file.string()});
  ASSERT_TRUE(classes.started) << "xmllint is not installed";
  // The blank in front of each Class belongs to the way xmllint prints attributes. The order is
  // that in which the actions were added.
  EXPECT_EQ(classes.output,
            " Class=\"JumpTest\"\n Class=\"ComPortSend\"\n Class=\"PlayStream\"\n Class=\"ActionContainer\"\n"
            " Class=\"DownloadFile\"\n");
  test::TToolResult titles =
      test::RunTool({"xmllint", "--xpath", "/ActionList/Action/Title/text()", file.string()});
  EXPECT_EQ(titles.output, "Top\nLights\nNews\nNested\nFetch\n");

  TRef<IActionList> loaded = NewList();
  // The editor moves to an empty list before loading, so the five rows expected next can come only
  // from the file.
  Editor()->SetActionList(loaded);
  Editor()->LoadAction()->trigger();
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return RowTexts().size() == 5; }));
  EXPECT_EQ(RowTexts(), Strings({"Top", "Lights", "News", "Nested", "Fetch"}));
  // Titles alone would not show a lost port, address, duration or nested action. Saving both lists
  // and comparing the texts covers whatever they store.
  EXPECT_EQ(SavedXML(loaded, fRoot.Path() / "again.qza"), SavedXML(list, fRoot.Path() / "first.qza"));
}

TEST_F(ActionDialogs, AFileThatDoesNotLoadLeavesTheListAlone) {
  const std::filesystem::path notAList = fRoot.Path() / "notes.qza";
  std::ofstream(notAList) << "these are notes, not actions\n";
  const std::filesystem::path unknownClass = fRoot.Path() / "unknown.qza";
  // Well-formed, and its first action is of a known class. A loader that added actions while still
  // reading would leave "A" in the list before it failed at the second.
  std::ofstream(unknownClass) << "<ActionList><Action Class=\"JumpTest\"><Title>A</Title></Action>"
                                 "<Action Class=\"NoSuchAction\"><Title>B</Title></Action></ActionList>\n";
  TRef<IActionList> list = NewList();
  list->Add(AsObject(Action<TJumpTestAction>("Kept")));
  Editor()->SetActionList(list);
  for (const std::filesystem::path& file : {notAList, unknownClass}) {
    // Made anew for each file, so Asked counts only the dialogs of this load; exactly one message
    // is expected.
    test::TDialogAnswers answers(0);
    AnswerFileDialogs(file.string());
    Editor()->LoadAction()->trigger();
    ASSERT_EQ(answers.Asked.size(), 1u) << file;
    // There is no event to wait for when nothing should change. The rounds give a delayed update
    // the chance to show before the rows are compared.
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    EXPECT_EQ(RowTexts(), Strings({"Kept"})) << file;
    EXPECT_EQ(list->GetCount(), 1) << file;
  }
}

TEST_F(ActionDialogs, RowsShowTitleElseCaptionAndTheToolbarFollowsTheList) {
  EXPECT_FALSE(Editor()->LoadAction()->isEnabled());
  EXPECT_FALSE(Editor()->SaveAction()->isEnabled());
  // EXPECT_THROW checks only the type of the exception, so the call is repeated below to compare
  // its text.
  EXPECT_THROW(TEditActionListForm::GetPath(), EMessage);
  try {
    TEditActionListForm::GetPath();
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Invalid call");
  }

  TRef<IActionList> list = NewList();
  TRef<TComPortAction> port = Action<TComPortAction>();
  port->SetPort("COM2");
  port->SetData("GO");
  list->Add(AsObject(port));
  Editor()->SetActionList(list);
  EXPECT_TRUE(Editor()->LoadAction()->isEnabled());
  EXPECT_TRUE(Editor()->SaveAction()->isEnabled());
  // The port has no title, so its row shows the caption.
  EXPECT_EQ(RowTexts(), Strings({port->GetCaption()}));

  auto form = Open<gui::TComPortActionConfigForm>(AsObject(port));
  form->edTitle->setText("Studio lights");
  Ok(form.get());
  // The dialog writes to the action and knows nothing of this editor. The row has to follow
  // through the action's own change, without another SetActionList.
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return RowTexts() == Strings({"Studio lights"}); }));

  // Taking the list away must bring back the state at the start of the test: both buttons disabled
  // and no rows.
  Editor()->SetActionList(nullptr);
  EXPECT_FALSE(Editor()->LoadAction()->isEnabled());
  EXPECT_FALSE(Editor()->SaveAction()->isEnabled());
  EXPECT_TRUE(RowTexts().empty());
}

TEST_F(ActionDialogs, SerialPortStreamAndNestedListDialogs) {
  // A port that is gone opens with the first one; saving then stores it.
  TRef<TComPortAction> port = Action<TComPortAction>();
  // COM9 is not among the three ports offered, so the dialog cannot select it.
  port->SetPort("COM9");
  auto portForm = Open<gui::TComPortActionConfigForm>(AsObject(port));
  EXPECT_EQ(portForm->cbPort->count(), 3);
  EXPECT_EQ(portForm->cbPort->currentText(), "COM1");
  EXPECT_EQ(portForm->lblDataCaption->text(), "Data:");
  // Until this click the action still holds COM9; opening the dialog alone changes nothing in it.
  Ok(portForm.get());
  EXPECT_EQ(port->GetPort(), "COM1");

  // Duration 0 is unlimited with the box disabled; choosing the duration enables it.
  TRef<TPlayStreamAction> stream = Action<TPlayStreamAction>();
  auto streamForm = Open<gui::TStreamActionConfigForm>(AsObject(stream));
  EXPECT_TRUE(streamForm->rbUnlimited->isChecked());
  EXPECT_FALSE(streamForm->dtDuration->isEnabled());
  streamForm->rbDuration->setChecked(true);
  EXPECT_TRUE(streamForm->dtDuration->isEnabled());
  // Five minutes and thirty seconds are stored as 5 * 60 + 30 = 330 seconds, and the reopened
  // dialog has to turn them back into the same time.
  streamForm->dtDuration->setTime(QTime(0, 5, 30));
  Ok(streamForm.get());
  EXPECT_DOUBLE_EQ(stream->GetDuration(), 330.0);
  streamForm = Open<gui::TStreamActionConfigForm>(AsObject(stream));
  EXPECT_TRUE(streamForm->rbDuration->isChecked());
  EXPECT_EQ(streamForm->dtDuration->time(), QTime(0, 5, 30));
  // The time box was filled with 0:05:30, yet choosing unlimited must store 0 and not that time.
  streamForm->rbUnlimited->setChecked(true);
  EXPECT_FALSE(streamForm->dtDuration->isEnabled());
  Ok(streamForm.get());
  EXPECT_DOUBLE_EQ(stream->GetDuration(), 0.0);

  // The nested list is edited in a working copy: Cancel keeps the action's list, OK copies.
  TRef<TActionListAction> nested = Action<TActionListAction>();
  nested->GetActionList()->Add(AsObject(Action<TJumpTestAction>("First")));
  auto listForm = Open<gui::TActionListActionConfigForm>(AsObject(nested));
  // Two different objects: if the dialog edited the action's own list, Cancel could not undo
  // anything.
  EXPECT_NE(listForm->fForm->ActionList().Get(), nested->GetActionList().Get());
  listForm->fForm->ActionList()->Add(AsObject(Action<TJumpTestAction>("Second")));
  Cancel(listForm.get());
  EXPECT_EQ(ActionTitles(nested->GetActionList()), Strings({"First"}));
  // The new dialog copies the action's list afresh, so the "Second" dropped by Cancel is not in
  // it. That is why the count after OK is 2 and not 3.
  listForm = Open<gui::TActionListActionConfigForm>(AsObject(nested));
  listForm->fForm->ActionList()->Add(AsObject(Action<TJumpTestAction>("Second")));
  Ok(listForm.get());
  ASSERT_EQ(nested->GetActionList()->GetCount(), 2);
  EXPECT_EQ(nested->GetActionList()->GetItem(1)->GetTitle(), "Second");
}

TEST_F(ActionDialogs, TheDatabasePageChoosesDatabaseAndSubPlaylist) {
  // The three databases differ in what the group depends on: one name, several names and none at
  // all.
  AddDatabase("music", {"Main"});
  AddDatabase("talk", {"Morning", "Noon", "Evening"});
  AddDatabase("ads", {});
  struct TCase {
    // The first two fields are stored in the action before the dialog opens, the next three
    // describe what the dialog then shows, and the last two what OK writes back.
    const char* DatabaseID;
    int32_t SubPlaylist;
    int Selected;
    bool GroupShown;
    int SubSelected;
    const char* SavedID;
    int32_t SavedSubPlaylist;
  };
  // A stored number past the end is pulled back to the last name: "talk" has the indexes 0 to 2,
  // so 7 becomes 2. With no names at all, as for "ads", the box has no selection and -1 is saved.
  const TCase cases[] = {
      {"talk", 1, 1, true, 1, "talk", 1},
      {"talk", 7, 1, true, 2, "talk", 2},
      // An unknown ID: the first database, the instance's first.
      {"gone", 0, 0, false, 0, "music", 0},
      // One sub-playlist hides the group and saves 0.
      {"music", 5, 0, false, 0, "music", 0},
      {"ads", 3, 2, false, -1, "ads", -1},
  };
  for (const TCase& c : cases) {
    TRef<TDatabaseLoadPlaylistAction> action = Action<TDatabaseLoadPlaylistAction>();
    action->SetDatabaseID(c.DatabaseID);
    action->SetSubPlaylist(c.SubPlaylist);
    auto form = Open<gui::TDatabasePlaylistActionConfigForm>(AsObject(action));
    // A child counts as visible only when its window is shown, so without this the check of the
    // group would fail even where it should appear.
    form->show();
    // The sub-playlist box is filled only when the database has answered; checked earlier it would
    // still be empty.
    ASSERT_TRUE(WaitForSubPlaylists(*form)) << c.DatabaseID;
    ASSERT_EQ(form->cbDatabase->count(), 3);
    EXPECT_EQ(form->cbDatabase->itemText(1), "DB talk");
    EXPECT_EQ(form->cbDatabase->currentIndex(), c.Selected) << c.DatabaseID;
    EXPECT_EQ(form->gbSubPlaylist->isVisible(), c.GroupShown) << c.DatabaseID;
    EXPECT_EQ(form->cbSubPlaylist->currentIndex(), c.SubSelected) << c.DatabaseID;
    EXPECT_EQ(form->clbPlaylistOptions->count(), 5);
    Ok(form.get());
    EXPECT_EQ(action->GetDatabaseID(), c.SavedID);
    EXPECT_EQ(action->GetSubPlaylist(), c.SavedSubPlaylist) << c.DatabaseID;
  }
}

TEST_F(ActionDialogs, ASlowDatabaseNeverHoldsTheDialog) {
  AddDatabase("music", {"Main"});
  TRef<TSubPlaylistDatabase> slow = AddDatabase("slow", {"A", "B"});
  // Set before the dialog exists, while no other thread uses the database, so the mutex is not
  // needed yet.
  slow->Gated = true;
  TRef<TDatabaseLoadPlaylistAction> action = Action<TDatabaseLoadPlaylistAction>();
  action->SetDatabaseID("slow");
  action->SetSubPlaylist(1);
  auto form = Open<gui::TDatabasePlaylistActionConfigForm>(AsObject(action));
  // The dialog is up and takes input while the database has not answered.
  form->show();
  EXPECT_TRUE(test::ProcessEventsUntil([&] {
    // Asked is written on the thread that asks the database, so reading it takes the same mutex.
    std::lock_guard lock(slow->Mutex);
    return slow->Asked;
  }));
  // The database has been asked but is held at its gate, so the box must be empty while the rest
  // of the dialog keeps working.
  EXPECT_TRUE(form->SubPlaylistsPending());
  EXPECT_EQ(form->cbSubPlaylist->count(), 0);
  form->edTitle->setText("typed while waiting");
  QApplication::processEvents();
  EXPECT_EQ(form->edTitle->text(), "typed while waiting");
  slow->Release();
  ASSERT_TRUE(WaitForSubPlaylists(*form));
  // The stored number 1 has to survive the wait and be applied once the names arrive: index 1 of A
  // and B is B.
  EXPECT_EQ(form->cbSubPlaylist->currentText(), "B");

  // Closed before the answer: the late names reach no dialog.
  TRef<TSubPlaylistDatabase> slower = AddDatabase("slower", {"X"});
  slower->Gated = true;
  action->SetDatabaseID("slower");
  form = Open<gui::TDatabasePlaylistActionConfigForm>(AsObject(action));
  EXPECT_TRUE(form->SubPlaylistsPending());
  // The box is still empty here. Saving its selection would store -1, as in the "ads" case, and
  // lose the number in the action.
  Ok(form.get());
  // Saved while waiting: the stored sub-playlist stays.
  EXPECT_EQ(action->GetSubPlaylist(), 1);
  // The order is the point of this part: the form is destroyed first and the database answers
  // afterwards, so the names arrive with no dialog left to take them.
  form.reset();
  slower->Release();
  // Lets a late answer be delivered while the test is still running; one that reached for the
  // destroyed form would do its harm here.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

TEST_F(ActionDialogs, TheDownloadPasswordIsMaskedAndNeverLogged) {
  const std::string password = "s3cr3t-Pa55";
  TRef<TDownloadFileAction> action = Action<TDownloadFileAction>();
  action->SetURL("ftp://files.example/news.mp3");
  action->SetUser("dj");
  action->SetPassword(password);
  auto form = Open<gui::TDownloadFileActionConfigForm>(AsObject(action));
  EXPECT_EQ(form->edPassword->echoMode(), QLineEdit::Password);
  // Masking affects only the display. The field holds the real text, which is what OK writes back.
  EXPECT_EQ(form->edPassword->text().toStdString(), password);
  EXPECT_EQ(form->windowTitle().toStdString().find(password), std::string::npos);
  const std::filesystem::path target = fRoot.Path() / "news.mp3";
  AnswerFileDialogs(target.string());
  form->btnBrowse->click();
  EXPECT_EQ(form->edLocalFilename->text().toStdString(), target.string());
  // Only the user name is edited, so the check below shows that an untouched password passes
  // through the dialog unchanged.
  form->edUser->setText("night");
  Ok(form.get());
  EXPECT_EQ(action->GetPassword(), password);
  EXPECT_EQ(action->GetUser(), "night");
  EXPECT_EQ(action->GetLocalFilename(), target.string());

  // Goes through all entries the instance's logger holds, after the dialog has been opened, edited
  // and saved.
  TRef<ILogEntryList> entries = Instance->GetLogger()->GetEntries();
  for (int i = 0; i < entries->GetCount(); ++i)
    EXPECT_EQ(entries->GetItem(i)->GetMessage().find(password), std::string::npos) << entries->GetItem(i)->GetMessage();
}

TEST_F(ActionDialogs, Screenshots) {
  TRef<IActionList> list = NewList();
  // Left without a title on purpose of the picture: its row shows the caption, next to two rows
  // that show titles.
  TRef<TComPortAction> port = Action<TComPortAction>();
  port->SetPort("COM2");
  port->SetData("$0D0A");
  list->Add(AsObject(port));
  list->Add(AsObject(Action<TJumpTestAction>("Top of hour")));
  list->Add(AsObject(Action<TPlayStreamAction>("News stream")));
  Editor()->SetActionList(list);
  // A fixed size keeps the picture's dimensions the same from run to run.
  Editor()->resize(560, 300);
  Screenshot(Editor(), "action_list_editor.png");

  TRef<TPlayStreamAction> stream = Action<TPlayStreamAction>("News");
  stream->SetURL("http://news.example/live.mp3");
  stream->SetItemTitle("Hourly news");
  // 330 seconds make the dialog open with the duration chosen and 0:05:30 in its box, so the
  // picture shows the enabled state.
  stream->SetDuration(330);
  auto form = Open<gui::TStreamActionConfigForm>(AsObject(stream));
  form->resize(460, 380);
  Screenshot(form.get(), "stream_action_dialog.png");
}

}  // namespace
}  // namespace tarvok
