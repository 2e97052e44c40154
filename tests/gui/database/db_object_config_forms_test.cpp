// The dialogs that edit database objects rather than windows: the database actions' dialogs (which
// databases they offer and select, the sub-playlist, the generate action's options) and those of the
// SQL, folder and library item sources, on an instance with a music database on a library file, a
// folder source and a source with sub-playlists.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "classes/config_object.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "db/sql_connection.h"
#include "gui/base/file_dialogs.h"
#include "gui/database/database_gui_fixture.h"
#include "gui/database/db_action_config_forms.h"
#include "gui/database/item_source_config_forms.h"
#include "gui/database/local_db_config_forms.h"
#include "services/module.h"

namespace tarvok {
namespace {

using Strings = std::vector<std::string>;

// The least that a database action outside TBaseDBAction needs in order to exist. It scores 2 with
// the plain database dialog and 0 with the other two, which makes it the probe for that dialog
// alone.
class TPlainDatabaseAction : public TBaseDatabaseAction {
  TARVOK_CLASS_ATTRIBUTES(TPlainDatabaseAction, ClassIDAttribute("PlainDatabaseAction"))
  TARVOK_SERIALIZABLE(TPlainDatabaseAction, TBaseDatabaseAction)
 public:
  using TBaseDatabaseAction::TBaseDatabaseAction;

 protected:
  void DoExecute(int32_t, int32_t) override {}
};

// The counterpart derived from TBaseDBAction: it scores 3 with the music database dialog and still
// 2 with the plain one, but 0 with the generate dialog, since it is no TDBGeneratePlaylistsAction.
class TPlainDBAction : public TBaseDBAction {
  TARVOK_CLASS_ATTRIBUTES(TPlainDBAction, ClassIDAttribute("PlainDBAction"))
  TARVOK_SERIALIZABLE(TPlainDBAction, TBaseDBAction)
 public:
  using TBaseDBAction::TBaseDBAction;

 protected:
  void DoExecute(int32_t, int32_t) override {}
};

// A source that is no music database, with the sub-playlist names the test gives it.
class TSubPlaylistSource : public TConfigObject, public virtual IDatabase {
  TARVOK_CLASS_ATTRIBUTES(TSubPlaylistSource, ClassIDAttribute("SubPlaylistSource"))
  TARVOK_SERIALIZABLE(TSubPlaylistSource, TConfigObject)
 public:
  // The ID need not be unique. One case below lists two sources with the ID "x" to see which of
  // them a dialog selects.
  TSubPlaylistSource(const TRef<IInstanceData>& iInstance, std::string iID, Strings iSubPlaylists)
      : TConfigObject(iInstance), ID(std::move(iID)), SubPlaylists(std::move(iSubPlaylists)) {}
  void SetActiveSync() override {}
  std::string GetUniqueID() override { return ID; }
  // Runs on the dialog's worker thread. It builds a new list per call and reads members that the
  // tests leave alone after construction, so it needs no lock; a test that changed SubPlaylists
  // while a form is open would need one.
  TRef<IStrings> GetSubPlaylists() override {
    TRef<IStrings> names = NewStrings();
    for (const std::string& name : SubPlaylists) names->Add(name);
    return names;
  }
  std::string ID;
  Strings SubPlaylists;

 protected:
  // The caption differs from the ID ("Source a" for "a"), so a test can tell whether a dialog
  // lists captions and saves IDs or mixes the two up.
  std::string DoGetCaption() override { return "Source " + ID; }
};

// The cast names IAction as the way to IInterface, so the conversion takes one fixed path whatever
// other interfaces the class has. AsDatabase does the same by way of IDatabase.
template <class T>
TRef<IInterface> AsAction(const TRef<T>& iAction) {
  return TRef<IInterface>(static_cast<IAction*>(iAction.Get()));
}
template <class T>
TRef<IInterface> AsDatabase(const TRef<T>& iDatabase) {
  return TRef<IInterface>(static_cast<IDatabase*>(iDatabase.Get()));
}

class DatabaseObjectDialogs : public test::DatabaseGuiTest {
 protected:
  // The base fixture goes first because Folder is built from its Host. The instance's list is
  // emptied at the end, so a database is offered only after a test has put it there with
  // Databases(); creating Folder does not list it.
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    Folder = MakeRef<TOnTheFlyDatabase>(Host.Data());
    Folder->SetDirectory(Host.Path("jingles"));
    Host.Instance->GetDatabases()->Clear();
  }
  // The providers set by the tests capture local variables by reference. They are removed here,
  // before the fixture is taken down, so that no later test can call one whose variables are gone.
  void TearDown() override {
    gui::SetFileDialogProvider(nullptr);
    DatabaseGuiTest::TearDown();
  }
  // The instance's databases, in this order.
  void Databases(const std::vector<TRef<IInterface>>& iDatabases) {
    Host.Instance->GetDatabases()->Clear();
    for (const TRef<IInterface>& database : iDatabases) Host.Instance->GetDatabases()->Add(database);
  }
  TRef<IInterface> Music() const { return AsDatabase(DB); }
  // Sources holds a reference to what it creates, so a source lives until the fixture ends, even
  // after Databases() has replaced the list. The default of one sub-playlist is the case in which
  // a dialog hides its sub-playlist box.
  TRef<IInterface> Source(const std::string& iID, Strings iSubPlaylists = {"Main"}) {
    Sources.push_back(MakeRef<TSubPlaylistSource>(Host.Data(), iID, std::move(iSubPlaylists)));
    return AsDatabase(Sources.back());
  }
  template <class Form>
  std::unique_ptr<Form> Open(const TRef<IInterface>& iObject) {
    // The caller owns the form. Tests that close a block after Ok() rely on this: the form is
    // destroyed there, and what they check afterwards can come only from the edited object.
    std::unique_ptr<Form> form(gui::MakeForm<Form>(nullptr, nullptr, iObject, Host.Data()));
    // The sub-playlists are asked on a worker; every test waits for them.
    if constexpr (std::is_base_of_v<gui::TDatabaseActionConfigForm, Form>) {
      // EXPECT_TRUE is needed here because gtest's ASSERT macros return without a value, which a
      // function with a result cannot do. After a timeout the test is marked as failed but still
      // gets its form.
      EXPECT_TRUE(WaitUntil([&] { return !form->SubPlaylistsPending(); }));
    }
    return form;
  }
  // Saving goes through the button as it would for a user, not through Save(). The button is found
  // by its object name, so a form opened here must have a child called "btnOk"; without it
  // findChild gives null and the click crashes.
  static void Ok(QWidget* iForm) { iForm->findChild<QPushButton*>("btnOk")->click(); }
  static Strings Entries(const QComboBox* iCombo) {
    Strings entries;
    for (int i = 0; i < iCombo->count(); ++i) entries.push_back(iCombo->itemText(i).toStdString());
    return entries;
  }

  TRef<TOnTheFlyDatabase> Folder;
  std::vector<TRef<TSubPlaylistSource>> Sources;
};

TEST_F(DatabaseObjectDialogs, EachObjectGetsItsDialogByScore) {
  // The lookup at the end of the loop asks this factory, so the dialogs have to be registered in
  // it before the cases run.
  IFactory* factory = Host.Instance->GetFactory();
  gui::InstallDatabaseConfigForms();
  for (const char* module : {"DBLite", "SQLDatabases", "MiscDatabases"}) RunModuleRegistrations(module, *factory);
  // The plain database actions' dialog is the GUI core's.
  factory->RegisterClass(gui::IConfigFormAdapter::IID, gui::ConfigFormAdapterOf<gui::TDatabaseActionConfigForm>(), 0);

  struct TCase {
    TRef<IInterface> Object;
    // A score comes from the dialog class itself and does not depend on registration; 0 means that
    // the dialog does not take the object. The generate action scores 3 with two dialogs, but the
    // music database one is not registered, so the generate dialog wins with 3 against the plain
    // dialog's 2.
    int Plain, DB, Generate;  // the scores of the three action dialogs
    const char* Chosen;       // the registered dialog that wins; "" for none
  };
  const TCase cases[] = {
      {AsAction(MakeRef<TPlainDatabaseAction>(Host.Data())), 2, 0, 0, "DatabaseActionConfigForm"},
      // The music database actions' own dialog is not registered: the plain one edits them.
      {AsAction(MakeRef<TPlainDBAction>(Host.Data())), 2, 3, 0, "DatabaseActionConfigForm"},
      {AsAction(MakeRef<TDBGeneratePlaylistsAction>(Host.Data())), 2, 3, 3, "DBGeneratePlaylistsActionConfigForm"},
      {AsDatabase(MakeRef<TSAM4Database>(Host.Data())), 0, 0, 0, "BaseConfigurableZeosDatabaseConfigForm"},
      {AsDatabase(Folder), 0, 0, 0, "OnTheFlyDatabaseConfigForm"},
      {AsDatabase(MakeRef<TiTunesDatabase>(Host.Data())), 0, 0, 0, "iTunesDatabaseConfigForm"},
      {Source("other"), 0, 0, 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Chosen);
    EXPECT_EQ(gui::TDatabaseActionConfigForm::SupportsObject(c.Object), c.Plain);
    EXPECT_EQ(gui::TBaseDBActionConfigForm::SupportsObject(c.Object), c.DB);
    EXPECT_EQ(gui::TDBGeneratePlaylistsActionConfigForm::SupportsObject(c.Object), c.Generate);
    TRef<gui::IConfigFormAdapter> found = gui::FindConfigFormAdapter(factory, c.Object);
    // No adapter is turned into an empty string, so the source without a dialog is compared like
    // the other cases and a null reference is not followed.
    EXPECT_EQ(found ? found->GetClassID() : std::string(), c.Chosen);
  }
}

TEST_F(DatabaseObjectDialogs, ActionsOfferAndSelectTheirDatabases) {
  struct TCase {
    const char* Name;
    std::vector<TRef<IInterface>> Databases;
    bool Generate;
    std::string StoredID;
    // The captions expected in the box, in the order of the instance's list and without the
    // databases the dialog does not offer.
    Strings Listed;
    // An index into the box, not into the instance's list. In the first case the music database is
    // second in the instance but alone in the box, so its index is 0.
    int Selected;
    // The ID the action holds after OK. It follows the selection, so an unknown ID is overwritten:
    // "gone" becomes "a" when the first database is taken instead, and empty when nothing is
    // selected.
    std::string Saved;
  };
  const std::string music = DB->GetUniqueID();
  const std::string musicCaption = DB->GetCaption();
  const TCase cases[] = {
      {"the generate dialog lists the music database only and selects the named one",
       {AsDatabase(Folder), Music(), Source("c")}, true, music, {musicCaption}, 0, music},
      {"of two databases with the named ID, the last wins",
       {Source("a"), Source("x"), Source("x")}, false, "x", {"Source a", "Source x", "Source x"}, 2, "x"},
      {"an unknown ID selects the instance's first database when it is listed",
       {Source("a"), Music()}, false, "gone", {"Source a", musicCaption}, 0, "a"},
      {"an unknown ID selects nothing when the first database is not listed, and saves no ID",
       {AsDatabase(Folder), Music()}, true, "gone", {musicCaption}, -1, ""},
      {"no database at all", {}, false, "gone", {}, -1, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The list must be set before the form is opened, because the form fills its box from it.
    Databases(c.Databases);
    TRef<TDBGeneratePlaylistsAction> generate = MakeRef<TDBGeneratePlaylistsAction>(Host.Data());
    TRef<TPlainDatabaseAction> plain = MakeRef<TPlainDatabaseAction>(Host.Data());
    // Both kinds of action are reached through IDatabaseAction, so the ID and the title are set
    // and checked by the same lines in either case.
    TRef<IDatabaseAction> action =
        c.Generate ? TRef<IDatabaseAction>(generate.Get()) : TRef<IDatabaseAction>(plain.Get());
    action->SetDatabaseID(c.StoredID);
    action->SetTitle("Night run");
    generate->SetHours(5);
    generate->SetOverwrite(true);
    // Held by the base class, since the two dialogs share cbDatabase and the OK button. Deleting
    // the generate form through this pointer works because QWidget has a virtual destructor.
    std::unique_ptr<gui::TDatabaseActionConfigForm> form;
    if (c.Generate)
      form = Open<gui::TDBGeneratePlaylistsActionConfigForm>(AsAction(generate));
    else
      form = Open<gui::TDatabaseActionConfigForm>(AsAction(plain));
    EXPECT_EQ(Entries(form->cbDatabase), c.Listed);
    EXPECT_EQ(form->cbDatabase->currentIndex(), c.Selected);
    Ok(form.get());
    EXPECT_EQ(action->GetDatabaseID(), c.Saved);
    // A database that is gone costs the action nothing else.
    EXPECT_EQ(action->GetTitle(), "Night run");
    // These two checks tell something in the generate cases. In the plain ones this action is not
    // opened in a form and keeps its values anyway.
    EXPECT_EQ(generate->GetHours(), 5);
    EXPECT_TRUE(generate->GetOverwrite());
  }
}

TEST_F(DatabaseObjectDialogs, SubPlaylistIsShownOnlyWhenThereIsAChoice) {
  struct TCase {
    Strings SubPlaylists;
    int32_t Stored;
    bool Shown;
    int Selected;
  };
  // A stored number past the end falls back to the last entry: 7 with three names selects 2, and 4
  // with a single name selects 0, in a box that is then hidden.
  const TCase cases[] = {
      {{"Main"}, 4, false, 0},
      {{"Main", "News", "Sport"}, 7, true, 2},
      {{"Main", "News", "Sport"}, 1, true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    Databases({Source("a", c.SubPlaylists)});
    TRef<TPlainDatabaseAction> action = MakeRef<TPlainDatabaseAction>(Host.Data());
    action->SetDatabaseID("a");
    action->SetSubPlaylist(c.Stored);
    auto form = Open<gui::TDatabaseActionConfigForm>(AsAction(action));
    // isVisibleTo tells whether the box would be visible once the form is, so the answer does not
    // depend on the form being on screen.
    EXPECT_EQ(form->gbSubPlaylist->isVisibleTo(form.get()), c.Shown);
    EXPECT_EQ(form->cbSubPlaylist->currentIndex(), c.Selected);
    Ok(form.get());
    // The selection is written back even when the box is hidden, so OK replaces a stored number
    // that was out of range: 4 becomes 0 and 7 becomes 2.
    EXPECT_EQ(action->GetSubPlaylist(), c.Selected);
  }
}

TEST_F(DatabaseObjectDialogs, GenerateOptionsSurviveSaveAndReload) {
  Databases({Music()});
  TRef<TDBGeneratePlaylistsAction> action = MakeRef<TDBGeneratePlaylistsAction>(Host.Data());
  {
    // This form is gone at the end of the block. The second form can therefore take its values
    // only from the action, which is what proves the reload.
    auto form = Open<gui::TDBGeneratePlaylistsActionConfigForm>(AsAction(action));
    EXPECT_EQ(form->pcMain->tabText(form->pcMain->indexOf(form->tsDatabase)).toStdString(), "General");
    EXPECT_EQ(form->udHours->minimum(), 0);
    EXPECT_EQ(form->udHours->maximum(), 3600);
    // The text goes into the edit, while the limits above and the reloaded value below are read
    // from udHours. The test thus also covers that the two stay in step.
    form->edHours->setText("48");
    form->cbIncludeCurrent->setChecked(true);
    form->cbOverwrite->setChecked(false);
    EXPECT_TRUE(test::SaveScreenshot(form.get(), "db_generate_playlists_action.png"));
    Ok(form.get());
  }
  EXPECT_EQ(action->GetHours(), 48);
  EXPECT_TRUE(action->GetIncludeCurrent());
  EXPECT_FALSE(action->GetOverwrite());

  auto form = Open<gui::TDBGeneratePlaylistsActionConfigForm>(AsAction(action));
  EXPECT_EQ(form->udHours->value(), 48);
  EXPECT_TRUE(form->cbIncludeCurrent->isChecked());
  EXPECT_FALSE(form->cbOverwrite->isChecked());
  // Not a number: the hours stay; beyond the range: the largest.
  for (const auto& [typed, saved] : std::vector<std::pair<const char*, int>>{{"4x", 48}, {"", 48}, {"9000", 3600}}) {
    // The order of the entries matters, as they share one form and one action. The two rejected
    // texts come first, while 48 is still stored; after "9000" the stored value is 3600 and they
    // would have to expect that.
    form->edHours->setText(typed);
    // Save() is called directly so that the same form can be saved three times without being
    // closed by its button.
    form->Save();
    EXPECT_EQ(action->GetHours(), saved) << typed;
  }
}

TEST_F(DatabaseObjectDialogs, SQLSourceFormSavesTheConnectionAndHidesThePassword) {
  // Both hooks append to one list and may be called from a thread other than the test's, hence the
  // lock.
  std::mutex mutex;
  Strings logged;
  SetSystemLogHook([&](TLogCategory, const std::string& iText) {
    std::lock_guard lock(mutex);
    logged.push_back(iText);
  });
  SetTraceHook([&](const std::string& iLine) {
    std::lock_guard lock(mutex);
    logged.push_back(iLine);
  });
  TRef<TSAM4Database> source = MakeRef<TSAM4Database>(Host.Data());
  // Lower case on purpose: the driver list spells it "PG", and the form has to find it all the
  // same.
  source->SetProtocol("pg");
  {
    auto form = Open<gui::TBaseConfigurableZeosDatabaseConfigForm>(AsDatabase(source));
    TRef<IStrings> drivers = NewStrings();
    GetSQLDriverList(drivers);
    // The expected entries come from the driver list itself, so the test holds on a machine with
    // other drivers installed.
    Strings expected;
    for (int i = 0; i < drivers->GetCount(); ++i) expected.push_back(drivers->GetItem(i));
    EXPECT_EQ(Entries(form->cbProtocol), expected);
    // The stored driver is found without regard to case.
    EXPECT_EQ(form->cbProtocol->currentText().toStdString(), "PG");
    EXPECT_EQ(form->edPassword->echoMode(), QLineEdit::Password);
    form->edHost->setText("srv");
    form->edDatabase->setText("radio");
    form->edUser->setText("sam");
    form->edPassword->setText("s3cret-word");
    form->cbProtocol->setCurrentText("SQLite");
    EXPECT_TRUE(test::SaveScreenshot(form.get(), "db_sql_source_config.png"));
    Ok(form.get());
  }
  // The hooks refer to local variables, so they must be removed before the test ends. Doing it
  // here also lets the loop below read the lines without the lock.
  SetSystemLogHook(nullptr);
  SetTraceHook(nullptr);
  EXPECT_EQ(source->GetHost(), "srv");
  EXPECT_EQ(source->GetDatabaseName(), "radio");
  EXPECT_EQ(source->GetUser(), "sam");
  EXPECT_EQ(source->GetPassword(), "s3cret-word");
  EXPECT_EQ(source->GetProtocol(), "SQLite");
  // The host saved by the form shows up in the caption, so a renamed server changes how the source
  // is listed.
  EXPECT_EQ(source->GetCaption(), "SAM Broadcaster v4 (srv)");
  // Looks for the beginning of the password rather than the whole, so a line that holds a cut-off
  // password fails too.
  for (const std::string& line : logged) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

  // A driver this workstation does not have is kept, not replaced by the first of the list.
  source->SetProtocol("FancyODBC");
  auto form = Open<gui::TBaseConfigurableZeosDatabaseConfigForm>(AsDatabase(source));
  EXPECT_EQ(form->cbProtocol->currentText().toStdString(), "FancyODBC");
  Ok(form.get());
  EXPECT_EQ(source->GetProtocol(), "FancyODBC");
}

TEST_F(DatabaseObjectDialogs, FolderSourceSettingsRoundTrip) {
  // The two options start out opposite to each other and both are flipped in the form. A box that
  // is not loaded or not saved, or a pair that is swapped, therefore shows.
  Folder->SetCached(true);
  Folder->SetAutoRescan(false);
  const std::string missing = Host.Path("no/such/folder");
  {
    auto form = Open<gui::TOnTheFlyDatabaseConfigForm>(AsDatabase(Folder));
    EXPECT_EQ(form->edFolder->text().toStdString(), Host.Path("jingles"));
    EXPECT_TRUE(form->cbCached->isChecked());
    EXPECT_FALSE(form->cbAutoRescan->isChecked());
    gui::TFileDialogRequest asked;
    // Answers in place of the real folder dialog, which would wait for a user. The request is
    // copied to a variable of this block, so no file dialog may be opened after the block while
    // this provider is still set.
    gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
      asked = iRequest;
      gui::TFileDialogAnswer answer;
      answer.Accepted = true;
      answer.Files = {"/srv/chosen"};
      return answer;
    });
    form->btnFolder->click();
    EXPECT_TRUE(asked.Folder);
    EXPECT_EQ(asked.Title, "Select folder");
    EXPECT_EQ(form->edFolder->text().toStdString(), "/srv/chosen");
    // A folder that does not exist is kept as typed; the source reports it when it connects.
    form->edFolder->setText(QString::fromStdString(missing));
    form->cbCached->setChecked(false);
    form->cbAutoRescan->setChecked(true);
    EXPECT_TRUE(test::SaveScreenshot(form.get(), "db_folder_source_config.png"));
    Ok(form.get());
  }
  EXPECT_EQ(Folder->GetDirectory(), missing);
  EXPECT_FALSE(Folder->GetCached());
  EXPECT_TRUE(Folder->GetAutoRescan());
}

TEST_F(DatabaseObjectDialogs, LibrarySourceSettingsRoundTripAndThePatternResolves) {
  // The instance's corrected clock at 14:05 today.
  const time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  const double clock = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
  Host.Instance->SetTimeCorrection((14 * 3600 + 5 * 60) / 86400.0 - clock);

  TRef<TiTunesDatabase> library = MakeRef<TiTunesDatabase>(Host.Data());
  library->SetFilename("/srv/library/Library.xml");
  library->SetSubstPathFrom("C:\\Music");
  library->SetSubstPathTo("/srv/music");
  library->SetPlaylistPattern("Hour-%h");
  {
    auto form = Open<gui::TiTunesDatabaseConfigForm>(AsDatabase(library));
    // The label is already filled when the form opens, before anything is typed.
    EXPECT_EQ(form->lblResolvesTo->text().toStdString(), "Hour-14");
    struct TTyped {
      const char* Pattern;
      const char* Resolved;
    };
    for (const TTyped& t : {TTyped{"%h:%m", "14:05"}, TTyped{"", ""}, TTyped{"Top of hour", "Top of hour"}}) {
      // The edit is cleared and then typed into key by key, so the label has to follow the editing
      // itself. For the empty pattern no key is sent, and clearing alone must empty the label.
      form->edPlaylistPattern->clear();
      QTest::keyClicks(form->edPlaylistPattern, t.Pattern);
      EXPECT_EQ(form->lblResolvesTo->text().toStdString(), t.Resolved) << t.Pattern;
    }
    gui::TFileDialogRequest asked;
    gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
      asked = iRequest;
      gui::TFileDialogAnswer answer;
      answer.Accepted = true;
      answer.Files = {"/data/iTunes Music Library.xml"};
      return answer;
    });
    form->btnFilename->click();
    EXPECT_EQ(asked.Title, "Select File");
    // The order counts, since the filters are compared as a list: XML files first, then all files.
    EXPECT_EQ(asked.Filters, Strings({"XML Files (*.xml)", "All Files (*)"}));
    form->edSubstPathFrom->setText("D:\\Audio");
    form->edSubstPathTo->setText("/mnt/audio");
    form->edPlaylistPattern->setText("Show %h");
    EXPECT_TRUE(test::SaveScreenshot(form.get(), "db_library_source_config.png"));
    Ok(form.get());
  }
  EXPECT_EQ(library->GetFilename(), "/data/iTunes Music Library.xml");
  EXPECT_EQ(library->GetSubstPathFrom(), "D:\\Audio");
  EXPECT_EQ(library->GetSubstPathTo(), "/mnt/audio");
  // The pattern is stored as typed and not as resolved. Saving "Show 14" would tie the source to
  // the hour in which the dialog was used.
  EXPECT_EQ(library->GetPlaylistPattern(), "Show %h");
}

}  // namespace
}  // namespace tarvok
