// The "Playlist" page of the database window over a schema-22 SQLite library with two sub-playlists:
// slots and their digests, navigation, the modified state, saving (whole and half-way), the generate
// menu and a generated hour, the attribute line, the backtiming options and the module entries.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>

#include "classes/configuration.h"
#include "classes/standard_attributes.h"
#include "classes/text_functions.h"
#include "database_gui_fixture.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/database/db_browser_tree_view.h"
#include "gui/database/db_main_form.h"
#include "gui/database/db_text_playlist_view.h"
#include "gui/items/edit_attributes.h"
#include "platform/datetime.h"
#include "platform/datetime_format.h"
#include "playlist/file_storage.h"
#include "scheduler/db_music_template.h"
#include "scheduler/db_template.h"
#include "scheduler/db_transition_template.h"
#include "scheduler/dummy_template_items.h"

namespace tarvok {
namespace {

using gui::SlotDateTime;
using gui::SlotOf;
using gui::TSlotMinutes;

// A fraction such as 14 / 24.0 has no exact binary form. SlotOf turns the sum into whole minutes,
// so tests can compare slots with == and step them by adding 60.
TSlotMinutes Slot(int iYear, int iMonth, int iDay, int iHour) {
  return SlotOf(EncodeDate(iYear, iMonth, iDay) + iHour / 24.0);
}

// ---- the pure parts ---------------------------------------------------------------------------------

TEST(DBMainSlots, HourStartsWithoutDriftAndTheirFileNames) {
  struct TCase {
    TDateTime Value;
    const char* Name;
  };
  // A slot is named after the hour that contains the time, so 14:59:59 still belongs to hour 14
  // and isn't rounded to 15.
  const TCase cases[] = {
      {EncodeDate(2024, 3, 4) + EncodeTime(14, 0, 0, 0), "2024-03-04-14"},
      {EncodeDate(2024, 3, 4) + EncodeTime(14, 59, 59, 0), "2024-03-04-14"},
      // a value one float step below midnight is midnight
      {EncodeDate(2024, 3, 5) - 1e-12, "2024-03-05-00"},
      {EncodeDate(2024, 3, 4) + EncodeTime(23, 0, 0, 0), "2024-03-04-23"},
  };
  for (const TCase& c : cases) EXPECT_EQ(gui::SlotFileName(SlotOf(c.Value)), c.Name) << c.Value;
  // Midnight after 23:00 and before 01:00 is a whole day, exactly.
  EXPECT_EQ(SlotDateTime(Slot(2024, 3, 4, 23) + 60), EncodeDate(2024, 3, 5));
  EXPECT_EQ(SlotDateTime(Slot(2024, 3, 5, 1) - 60), EncodeDate(2024, 3, 5));
  // Forty-eight steps of 60 minutes from 30 March lead over the 31st to midnight on 1 April. The
  // comparison is exact, which holds because the steps are added as whole minutes; adding 1 / 24
  // as often would pile up rounding errors.
  TSlotMinutes s = Slot(2024, 3, 30, 0);
  for (int i = 0; i < 48; ++i) s += 60;
  EXPECT_EQ(SlotDateTime(s), EncodeDate(2024, 4, 1));
}

// ---- the window -------------------------------------------------------------------------------------

class DBHourPage : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    // Index 0 is the master playlist; the table holds the others.
    Peer("DELETE FROM subplaylists");
    // With the master playlist this makes two sub-playlists, 0 and 1, which the tests use as their
    // two tabs. The rows are written before a window opens, as the window reads them while it
    // starts.
    Peer("INSERT INTO subplaylists (idx, name, target_duration) VALUES (1, 'Traffic', 1800)");
    // This hook records each message box and returns Answer in place of a user. Tests change
    // Answer to press another button, and they count the entries in Dialogs to see how often they
    // were asked.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Dialogs.push_back(iRequest);
      return Answer;
    });
  }
  // The modal hook is taken back first, because a test that ends early may leave one that refers
  // to its own locals. The window goes before the base fixture, whose connection it uses.
  void TearDown() override {
    gui::SetModalDialogHook(nullptr);
    Form.reset();
    DatabaseGuiTest::TearDown();
  }
  void Open() {
    Form.reset(gui::MakeForm<gui::TDBMainForm>(nullptr, TRef<IInstanceData>(Host.Data()), Connection(), false));
    Form->resize(1000, 700);
    Form->show();
    // The playlist page is brought to the front because these tests work with its tabs, its view
    // and its attribute line.
    Form->pcMain->setCurrentWidget(Form->tsPlaylist);
    ASSERT_TRUE(WaitUntil([this] { return Form->SubPlaylistCount() > 0 && Idle(); }));
  }
  bool Idle() { return !Form->PlaylistBusy() && !Form->Browser()->Expanding(); }
  // The true argument forces the load: the slot is read again even when it is already shown and
  // holds edits. Tests use this to begin each case from the stored state. LoadSlot with false goes
  // the way of the navigation commands and leaves the shown slot alone.
  void Show(TSlotMinutes iSlot) {
    Form->LoadSlot(true, iSlot);
    ASSERT_TRUE(WaitUntil([this] { return Idle(); }));
  }
  void WaitIdle() { ASSERT_TRUE(WaitUntil([this] { return Idle(); })); }
  // Each call adds an item to the library first, so two calls with one title give two different
  // items.
  TRef<IPlaylistItem> Song(const std::string& iTitle) { return DB->CreatePlaylistItem(AddItem(iTitle)); }
  // Stores the titles as sub-playlist iSub of the slot.
  void Store(TSlotMinutes iSlot, int iSub, const std::vector<std::string>& iTitles) {
    // The playlist is saved through the connection and not through a window, so it counts as data
    // that was there before and leaves no modified state behind.
    TRef<IPlaylist> p = Host.Instance->GetFactory()->GetModelCreators()->CreatePlaylist(Host.Data());
    for (const std::string& t : iTitles) p->Add(TRef<IInterface>(Song(t).Get()));
    DB->SavePlaylist(SlotDateTime(iSlot), iSub, p);
  }
  // The titles come from the content of the sub-playlist and not from the view, so a hidden tab
  // can be checked without switching to it.
  std::vector<std::string> Titles(int iSub) {
    std::vector<std::string> titles;
    TRef<IPlaylist> p(Form->PlaylistContent(iSub).Get());
    for (int i = 0; i < p->GetCount(); ++i) titles.push_back(p->GetItem(i)->GetTitle());
    return titles;
  }
  // "sub-playlist|rows" lines of the playlist table.
  std::string RowsPerSubPlaylist() {
    // A sub-playlist without entries has no line in the answer. "0|2\n1|1\n" stands for two rows
    // in the master playlist and one in the first of the others; an emptied master playlist leaves
    // just "1|1\n".
    return Peer("SELECT subplaylist, COUNT(*) FROM playlist GROUP BY subplaylist ORDER BY subplaylist");
  }

  // The index of the pressed button in the request's Buttons; for the save question 0 is Yes, 1 is
  // No and 2 is Cancel.
  int Answer = 0;
  std::unique_ptr<gui::TDBMainForm> Form;
};

TEST_F(DBHourPage, LoadsBothSubPlaylistsAndTheAttributeLineAndShowsTheFirst) {
  const TSlotMinutes slot = Slot(2024, 3, 4, 14);
  Store(slot, 0, {"Alpha", "Beta"});
  Store(slot, 1, {"Traffic news"});
  // The values are stored with "Show" before "Host", while the line below expects them the other
  // way round: the text is ordered by name and not by the order of storing.
  DB->SavePlaylistAttributes(SlotDateTime(slot), NewStrings()->AddValue("Show", "Morning")->AddValue("Host", "Ann"));
  Open();
  ASSERT_EQ(Form->SubPlaylistCount(), 2);
  EXPECT_EQ(Form->tcSubPlaylists->count(), 2);
  EXPECT_EQ(Form->tcSubPlaylists->tabText(1).toStdString(), "Traffic");
  Requests();
  Show(slot);
  std::vector<std::string> calls = Requests();
  EXPECT_EQ(Titles(0), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(Titles(1), (std::vector<std::string>{"Traffic news"}));
  EXPECT_EQ(Form->edPlaylistAttributes->text().toStdString(), "Host: Ann, Show: Morning");
  EXPECT_EQ(Form->cbPlaylistHour->currentIndex(), 14);
  EXPECT_FALSE(Form->IsPlaylistModified());
  // The requests of the load have to run on other threads than the test's, which is also the GUI
  // thread. A request made here would block the window while the database answers.
  for (const std::thread::id& t : RequestThreads()) EXPECT_NE(t, std::this_thread::get_id());

  // The second tab shows the second sub-playlist.
  Form->tcSubPlaylists->setCurrentIndex(1);
  EXPECT_EQ(Form->SubPlaylist(), 1);
  EXPECT_EQ(Form->PlaylistView()->model()->rowCount(), 1);
  Form->tcSubPlaylists->setCurrentIndex(0);
  EXPECT_TRUE(test::SaveScreenshot(Form.get(), "db_main_playlist.png"));
}

TEST_F(DBHourPage, AttributeLineShowsStandardAttributesInTheUsersFormat) {
  TRef<TStandardAttributeList> standard = MakeRef<TStandardAttributeList>(Host.Data());
  TRef<IStandardAttribute> aired = standard->NewAttribute();
  aired->SetName("Aired");
  aired->SetKind(akDateTime);
  standard->Add(TRef<IInterface>(aired.Get()));
  const TDateTime when = EncodeDate(2024, 3, 4) + EncodeTime(14, 30, 0, 0);
  // Both values hold the same ISO text. "Aired" is known as a standard attribute of the date and
  // time kind and is formatted for the user; "Note" isn't in the list and stays as stored. The
  // kind decides, not the look of the value.
  TRef<IStrings> values = NewStrings()->AddValue("Aired", DateTimeToISO(when))->AddValue("Note", "2024-03-04T14:30:00");
  EXPECT_EQ(gui::PlaylistAttributeText(values, TRef<IStandardAttributeList>(standard.Get())),
            "Aired: " + FormatDateTime("ddddd tt", when) + ", Note: 2024-03-04T14:30:00");
  // No attributes give an empty line, and the list of standard attributes may be null.
  EXPECT_EQ(gui::PlaylistAttributeText(NewStrings(), nullptr), "");
}

TEST_F(DBHourPage, NavigationStepsWholeHoursAndTheSameSlotNeitherAsksNorReloads) {
  Open();
  struct TCase {
    TSlotMinutes From;
    int Steps;  // + Next, - Previous
    TDateTime Shown;
  };
  // Each row crosses midnight or ends on it: 23:00 plus one hour, 01:00 minus one hour, and two
  // whole days over the end of March. The shown time is compared with the exact date, so a drift
  // in the steps would fail.
  const TCase cases[] = {
      {Slot(2024, 3, 4, 23), 1, EncodeDate(2024, 3, 5)},
      {Slot(2024, 3, 5, 1), -1, EncodeDate(2024, 3, 5)},
      {Slot(2024, 3, 30, 0), 48, EncodeDate(2024, 4, 1)},
  };
  for (const TCase& c : cases) {
    Show(c.From);
    for (int i = 0; i < std::abs(c.Steps); ++i) {
      (c.Steps > 0 ? Form->acNext : Form->acPrevious)->trigger();
      // The navigation commands are off while the page is busy, so each step has to finish loading
      // before the next one is triggered. A trigger in between would be lost and the count of
      // steps wrong.
      WaitIdle();
    }
    EXPECT_EQ(SlotDateTime(Form->PlaylistSlot()), c.Shown) << gui::SlotFileName(c.From);
  }
  // The shown slot again: nothing asked, nothing read, even while modified.
  Form->PlaylistContent(0)->Add(TRef<IInterface>(Song("Extra").Get()));
  Dialogs.clear();
  Requests();
  // Called with false on purpose. The slot equals the shown one, so the added entry leads to no
  // question, and the record emptied just before stays empty.
  Form->LoadSlot(false, Form->PlaylistSlot());
  WaitIdle();
  EXPECT_TRUE(Dialogs.empty());
  EXPECT_TRUE(Requests().empty());
}

TEST_F(DBHourPage, ModifiedStateFollowsTheDigestsAndTheAttributes) {
  const TSlotMinutes slot = Slot(2024, 3, 4, 14);
  Store(slot, 0, {"Alpha"});
  Open();
  struct TCase {
    const char* Name;
    std::function<void()> Change;
    // Asking for the modified state isn't free of effects, which is why this is a case of its own.
    // Once an edit was found, the state stays modified until the next load or save, even if the
    // edit is then taken back. An edit undone before the first question leaves equal digests and
    // counts as unmodified.
    bool CheckBetween;  // test once before undoing
    std::function<void()> Undo;
    bool Modified;
  };
  const TCase cases[] = {
      {"an edit", [&] { Form->PlaylistContent(0)->Add(TRef<IInterface>(Song("Beta").Get())); }, false, nullptr, true},
      {"an edit undone by hand", [&] { Form->PlaylistContent(0)->Add(TRef<IInterface>(Song("Beta").Get())); }, false,
       [&] { Form->PlaylistContent(0)->Delete(1); }, false},
      {"an edit undone after it was found", [&] { Form->PlaylistContent(0)->Add(TRef<IInterface>(Song("Beta").Get())); },
       true, [&] { Form->PlaylistContent(0)->Delete(1); }, true},
      {"Clear", [&] { Form->acClear->trigger(); }, false, nullptr, true},
      {"an attribute edit alone",
       [&] {
         // The hook fills the editor and accepts it, as a user would with OK. The playlists aren't
         // touched in this case, so the attributes alone have to make the slot modified. It is the
         // last case because the check after the loop reads the text it leaves.
         gui::SetModalDialogHook([](QDialog* iDialog) {
           if (auto* f = dynamic_cast<gui::TEditAttributesForm*>(iDialog))
             f->SetValues(NewStrings()->AddValue("Show", "Evening"));
           return static_cast<int>(QDialog::Accepted);
         });
         // A double-click on the attribute line opens the editor as "Edit Attributes..." does.
         QTest::mouseDClick(Form->edPlaylistAttributes, Qt::LeftButton);
         gui::SetModalDialogHook(nullptr);
       },
       false, nullptr, true},
  };
  // The forced load at the start of each round drops what the round before has changed, including
  // a modified state that had stuck. The assertion after it guards that starting point.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Show(slot);
    ASSERT_FALSE(Form->IsPlaylistModified());
    c.Change();
    if (c.CheckBetween) {
      EXPECT_TRUE(Form->IsPlaylistModified());
    }
    if (c.Undo) c.Undo();
    EXPECT_EQ(Form->IsPlaylistModified(), c.Modified);
  }
  EXPECT_EQ(Form->edPlaylistAttributes->text().toStdString(), "Show: Evening");
}

TEST_F(DBHourPage, AskingToSaveYesWritesEverythingNoDropsCancelStays) {
  const TSlotMinutes slot = Slot(2024, 3, 4, 14);
  Store(slot, 0, {"Alpha"});
  Open();
  struct TCase {
    int Answer;  // 0 Yes, 1 No, 2 Cancel
    TSlotMinutes Shown;
    const char* Rows;
  };
  // The order keeps the expected rows simple. Cancel and No write nothing, so the table still
  // holds the one stored row in both. Yes comes last and adds one entry to each sub-playlist: the
  // master goes from one row to two and the other from none to one.
  const TCase cases[] = {
      {2, slot, "0|1\n"},
      {1, slot + 60, "0|1\n"},
      {0, slot + 60, "0|2\n1|1\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Answer);
    Show(slot);
    Form->PlaylistContent(0)->Add(TRef<IInterface>(Song("Beta").Get()));
    Form->PlaylistContent(1)->Add(TRef<IInterface>(Song("Traffic").Get()));
    Dialogs.clear();
    Answer = c.Answer;
    Form->acNext->trigger();
    WaitIdle();
    // After Yes a save is followed by the load of the next hour, so the page may be idle for a
    // moment between the two. The second wait covers the later part.
    WaitIdle();
    ASSERT_EQ(Dialogs.size(), 1u) << Dialogs.back().Text;
    EXPECT_EQ(Dialogs[0].Text, "Playlist has been modified. Save it?");
    EXPECT_EQ(Dialogs[0].Caption, "Confirmation");
    EXPECT_EQ(Dialogs[0].Buttons, (std::vector<std::string>{"Yes", "No", "Cancel"}));
    EXPECT_EQ(Dialogs[0].DefaultButton, 0);
    EXPECT_EQ(Dialogs[0].CancelButton, 2);
    // The shown slot tells the answers apart: Cancel stays on the hour with its edits, while No
    // and Yes both move on by 60 minutes.
    EXPECT_EQ(Form->PlaylistSlot(), c.Shown);
    EXPECT_EQ(RowsPerSubPlaylist(), c.Rows);
  }
  // Yes also wrote the attributes of the slot.
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM playlist WHERE subplaylist=1"), "1\n");

  // The window's close asks the same: Cancel keeps it open.
  Show(slot);
  Form->PlaylistContent(0)->Clear();
  Dialogs.clear();
  Answer = 2;
  EXPECT_FALSE(Form->close());
  EXPECT_TRUE(Form->isVisible());
  EXPECT_EQ(Dialogs.size(), 1u);
  // Yes: the window closes once the save has succeeded.
  Answer = 0;
  // close() returns false even with Yes, since the save runs in the background and the window has
  // to live until it is done. It then closes by itself, which is what the next line waits for.
  EXPECT_FALSE(Form->close());
  ASSERT_TRUE(WaitUntil([this] { return !Form->isVisible(); }));
  // The cleared master playlist was saved as empty and has no rows left. The other sub-playlist
  // wasn't changed and keeps its one.
  EXPECT_EQ(RowsPerSubPlaylist(), "1|1\n");
}

TEST_F(DBHourPage, FailuresKeepTheShownSlotAndWhatWasNotWrittenStaysModified) {
  const TSlotMinutes slot = Slot(2024, 3, 4, 14);
  Store(slot, 0, {"Alpha"});
  // A third sub-playlist is needed so that the save can fail in the middle, with one written
  // before the failure and one still to come after it.
  Peer("INSERT INTO subplaylists (idx, name, target_duration) VALUES (2, 'Extra', 3600)");
  Open();
  ASSERT_EQ(Form->SubPlaylistCount(), 3);
  Show(slot);

  // A failing read: the error shows, the slot and its digests stay.
  const std::string next = "GET /playlists/2024/03/04/15/0";
  Requests();
  // The failure is tied to one request, the first sub-playlist of the next hour, and is lifted
  // again with an empty text so that later loads aren't hit.
  DB->Recorder()->FailOn(next, "read failed");
  Dialogs.clear();
  Form->acNext->trigger();
  WaitIdle();
  DB->Recorder()->FailOn(next, "");
  ASSERT_EQ(Dialogs.size(), 1u) << ::testing::PrintToString(Requests());
  EXPECT_NE(Dialogs[0].Text.find("read failed"), std::string::npos);
  // The new slot is taken over only once it has been read. After the error the window still shows
  // the old hour with its content and digests, so it doesn't count as modified either.
  EXPECT_EQ(Form->PlaylistSlot(), slot);
  EXPECT_EQ(Titles(0), std::vector<std::string>{"Alpha"});
  EXPECT_FALSE(Form->IsPlaylistModified());

  // A save failing at the second of three: the second and third stay modified.
  for (int i = 0; i < 3; ++i) Form->PlaylistContent(i)->Add(TRef<IInterface>(Song("New " + std::to_string(i)).Get()));
  // Sub-playlist 1 fails, so 0 is already written by then and 2 isn't tried any more. One dialog
  // appears, and the table shows two rows for the master playlist and none for the others.
  DB->Recorder()->FailOn("PUT /playlists/2024/03/04/14/1", "disk full");
  Dialogs.clear();
  Form->acSave->trigger();
  WaitIdle();
  DB->Recorder()->FailOn("PUT /playlists/2024/03/04/14/1", "");
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_NE(Dialogs[0].Text.find("disk full"), std::string::npos);
  EXPECT_EQ(RowsPerSubPlaylist(), "0|2\n");
  // Only the first took the saved digest: with the second's and third's edits taken back by hand
  // nothing differs, so those two still compare against what was loaded.
  Form->PlaylistContent(1)->Delete(0);
  Form->PlaylistContent(2)->Delete(0);
  EXPECT_FALSE(Form->IsPlaylistModified());
  // An edit of the third alone counts again.
  Form->PlaylistContent(2)->Add(TRef<IInterface>(Song("Again").Get()));
  EXPECT_TRUE(Form->IsPlaylistModified());
}

TEST_F(DBHourPage, GenerateMenuDefaultsToTheAssignedTemplatesAndGeneratesUnsaved) {
  IFactory& factory = *Host.Instance->GetFactory();
  // The templates and their items are registered before templates are stored and generated from.
  // Both item classes share one interface ID, so they are told apart by their class.
  factory.RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
  factory.RegisterClass(IDBMusicTemplate::IID, CreateAdapter<TDBMusicTemplate>(), 0);
  factory.RegisterClass(IDBTransitionTemplate::IID, CreateAdapter<TDBTransitionTemplate>(), 0);
  factory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TStartOfHourDBTemplateItem>(), 0);
  factory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TEndOfHourDBTemplateItem>(), 0);
  const TSlotMinutes slot = Slot(2024, 3, 4, 14);  // a Monday
  Open();
  Show(slot);
  // No templates yet; until the answers arrive the menu says it is loading.
  Form->RefreshGenerateMenu();
  QList<QAction*> entries = Form->mnuPlaylistGenerate->actions();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[2]->text().toStdString(), "Loading...");
  EXPECT_FALSE(entries[2]->isEnabled());
  EXPECT_FALSE(Form->acSave->isEnabled()) << "the page waits for its answer";
  WaitIdle();
  // The entries are fetched again because the menu is filled anew with the answer; the pointers
  // from before the wait mustn't be used any more.
  entries = Form->mnuPlaylistGenerate->actions();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[2]->text().toStdString(), "No templates available");
  EXPECT_FALSE(entries[2]->isEnabled());

  // Stores a template as a client would, by POST, and returns the ID the database gave it, or an
  // empty text if the answer has none. The optional name is written into the saved body, which is
  // how the music template gets its name here.
  auto store = [&](const char* iURL, const TRef<ISerializable>& iTemplate, const std::string& iName = "") {
    TRef<IPersistentStorage> body = iTemplate->Save(0);
    if (!iName.empty()) body->AsObject()->SetString("Name", iName);
    return Connection()->ProcessRequest("POST", iURL, body, nullptr, nullptr)->AsObject()->FindString("_id", "");
  };
  TRef<TDBTemplate> hourA = MakeRef<TDBTemplate>(Host.Data()), hourB = MakeRef<TDBTemplate>(Host.Data());
  hourA->SetName("Hour A");
  hourB->SetName("Hour B");
  // "Hour B" gets a start and an end of the hour, so generating from it gives entries. "Hour A"
  // stays empty and serves only to put another template before it in the menu.
  hourB->Add(TRef<IInterface>(MakeRef<TStartOfHourDBTemplateItem>(Host.Data()).Get()));
  hourB->Add(TRef<IInterface>(MakeRef<TEndOfHourDBTemplateItem>(Host.Data()).Get()));
  store("/hourtemplates/", TRef<ISerializable>(hourA.Get()));
  const std::string idB = store("/hourtemplates/", TRef<ISerializable>(hourB.Get()));
  TRef<TDBMusicTemplate> music = MakeRef<TDBMusicTemplate>(Host.Data());
  const std::string idMusic = store("/musictemplates/", TRef<ISerializable>(music.Get()), "Rock");
  const std::string station = DB->GetStation();
  // The assignment is bound to station, sub-playlist, weekday and hour. Weekday 1 with hour 14
  // matches the Monday slot, so its templates become the defaults there, while the hour after it
  // has no assignment.
  Peer("INSERT INTO template_assignment (station, subplaylist, weekday, hour, template) VALUES (" + station + ", 0, 1, 14, " +
       idB + ")");
  Peer("INSERT INTO musictemplate_assignment (station, subplaylist, weekday, hour, template) VALUES (" + station +
       ", 0, 1, 14, " + idMusic + ")");

  struct TCase {
    TSlotMinutes Slot;
    const char* DefaultHour;  // "" none
    const char* DefaultMusic;
  };
  // The second slot, one hour later, has no assigned templates. Its menu then has no default hour,
  // and the default in the music submenu falls back to "No music".
  const TCase cases[] = {{slot, "Hour B", "Rock"}, {slot + 60, "", "No music"}};
  DB->SavePlaylistAttributes(SlotDateTime(slot + 60), NewStrings()->AddValue("Show", "Afternoon"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.DefaultHour);
    Show(c.Slot);
    Form->RefreshGenerateMenu();
    WaitIdle();
    entries = Form->mnuPlaylistGenerate->actions();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[2]->text().toStdString(), "Hour A");
    QAction* def = Form->mnuPlaylistGenerate->defaultAction();
    EXPECT_EQ(def ? def->text().toStdString() : std::string(), c.DefaultHour);
    // The fourth entry follows "Hour A" and carries the choice of music as a submenu. The submenu
    // has its own default, separate from the one of the main menu.
    QMenu* sub = entries[3]->menu();
    ASSERT_TRUE(sub);
    ASSERT_EQ(sub->actions().size(), 3);
    EXPECT_EQ(sub->actions()[0]->text().toStdString(), "No music");
    EXPECT_EQ(sub->defaultAction() ? sub->defaultAction()->text().toStdString() : "", c.DefaultMusic);
  }
  EXPECT_EQ(Requests().back().rfind("GET /musictemplates/", 0), 0u);

  // Generating "Hour B" with "Rock" into the traffic sub-playlist: the base time is the slot, and
  // nothing reaches the database.
  Form->tcSubPlaylists->setCurrentIndex(1);
  Form->GenerateFromTemplates(1, 0);
  WaitIdle();
  EXPECT_EQ(Form->PlaylistContent(1)->GetBaseTime(), SlotDateTime(slot + 60));
  EXPECT_GT(Form->PlaylistContent(1)->GetCount(), 0);
  EXPECT_TRUE(Form->IsPlaylistModified());
  Form->tcSubPlaylists->setCurrentIndex(1);
  EXPECT_TRUE(test::SaveScreenshot(Form.get(), "db_main_playlist_generated.png"));
  // The record of requests is checked as well as the table. An attempt to save would show up as a
  // PUT even if it wrote no rows.
  for (const std::string& call : Requests()) EXPECT_NE(call.rfind("PUT /playlists", 0), 0u) << call;
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM playlist"), "0\n");
}

TEST_F(DBHourPage, ContentsImportOfDayFilesPreviewsFortyEightHoursAndSavesThem) {
  Open();
  const std::string folder = Host.Path("import/");
  std::filesystem::create_directories(folder);
  // The names of the first two files give a day. The third has no date, so no slot can be found
  // for it.
  for (const char* name : {"2024-03-04.m3u", "2024-03-05.m3u", "monday.m3u"}) {
    std::ofstream out(folder + name);
    out << Music << "Alpha.mp3\n";
  }
  gui::TPlaylistContentsImport import;
  import.Importer = Supports<IPlaylistImporter>(
      Host.Instance->GetFactory()->CreateObjectByClassID(IPlaylistImporter::IID, "M3U"));
  ASSERT_TRUE(import.Importer);
  import.Style = isDay;
  import.SplitMode = smNone;

  // A name without a slot ends the import before anything is saved.
  import.Files = {folder + "2024-03-04.m3u", folder + "monday.m3u"};
  bool previewed = false;
  Dialogs.clear();
  // The file with the bad name is the second one, so the first could be read. The import is still
  // given up as a whole: the preview isn't called, and the table stays empty.
  Form->ImportPlaylistContents(import, [&](const std::vector<TRef<IPlaylist>>&, int&) { return previewed = true; });
  WaitIdle();
  EXPECT_FALSE(previewed);
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text, "Cannot determine date/time from filename: " + folder + "monday.m3u");
  EXPECT_EQ(Peer("SELECT COUNT(DISTINCT slot) FROM playlist"), "0\n");

  // Two day files: 48 hours in file and hour order, saved into the sub-playlist the preview chose.
  import.Files = {folder + "2024-03-05.m3u", folder + "2024-03-04.m3u"};
  std::vector<TDateTime> times;
  Dialogs.clear();
  // The preview gets the finished playlists before anything is saved, and it can change the target
  // through ioSub. Returning true lets the import go on to the save.
  Form->ImportPlaylistContents(import, [&](const std::vector<TRef<IPlaylist>>& iPlaylists, int& ioSub) {
    for (const TRef<IPlaylist>& p : iPlaylists) times.push_back(p->GetBaseTime());
    ioSub = 1;
    return true;
  });
  WaitIdle();
  // Two files of 24 hours each give 48. The later day is named first, and the playlists follow the
  // order of the files without being sorted: 0 to 23 belong to 5 March and 24 to 47 to 4 March.
  ASSERT_EQ(times.size(), 48u);
  EXPECT_EQ(times[0], EncodeDate(2024, 3, 5));
  EXPECT_EQ(SlotOf(times[23]), Slot(2024, 3, 5, 23));
  EXPECT_EQ(times[24], EncodeDate(2024, 3, 4));
  EXPECT_EQ(SlotOf(times[47]), Slot(2024, 3, 4, 23));
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text, "48 playlists saved.");
  EXPECT_EQ(Peer("SELECT COUNT(DISTINCT slot) FROM playlist WHERE subplaylist=1"), "2\n")
      << "only the first hour of each day holds entries with splitting off";

  // Block-level files are refused at once.
  import.Style = isBlock;
  Dialogs.clear();
  Form->ImportPlaylistContents(import, nullptr);
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text, "Block-level import is not supported.");
}

// "Mix Editor" and "VT" reach the modules through their hooks: the editor is made once and marks
// what it changes as customized; the voice track goes into the gap after the selected entry (or
// between two selected ones) and marks the new item and its neighbours of this library customized.
TEST_F(DBHourPage, MixEditorAndVoiceTrackTakeTheSelectionThroughTheModulesHooks) {
  const TSlotMinutes slot = Slot(2024, 3, 4, 14);
  Store(slot, 0, {"Alpha", "Beta", "Gamma"});
  Open();
  Show(slot);
  // The hooks are shared by the whole program and refer to locals of this test. A destructor puts
  // the saved ones back, also when an ASSERT leaves the test early.
  struct TRestore {
    gui::TPlayoutWindowHooks Saved = gui::PlayoutWindowHooks();
    ~TRestore() { gui::PlayoutWindowHooks() = Saved; }
  } restore;
  gui::TPlayoutWindowHooks& hooks = gui::PlayoutWindowHooks();
  std::vector<std::string> calls;
  hooks.CreateMixEditor = [&](QWidget* iOwner) -> QWidget* {
    calls.push_back("create");
    return new QWidget(iOwner, Qt::Window);
  };
  hooks.SetMixEditorCustomizedFlag = [&](QWidget*, bool iOn) { calls.push_back(iOn ? "customized" : "plain"); };
  hooks.SetMixEditorItems = [&](QWidget*, const TRef<IPlaylist>& iItems, bool iZoom) {
    calls.push_back(iItems->GetItem(0)->GetTitle() + "+" + std::to_string(iItems->GetCount()) + (iZoom ? " zoom" : ""));
  };
  auto* view = Form->PlaylistView();
  ASSERT_TRUE(WaitUntil([&] { return view->model()->rowCount() == 3; }));
  // Rows are added to the selection one at a time, so a selection with a gap such as 0 and 2 is
  // possible. An empty list just clears it.
  auto select = [&](std::vector<int> iRows) {
    view->clearSelection();
    for (int row : iRows)
      view->selectionModel()->select(view->model()->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
  select({0, 1});
  Form->acMixEditor->trigger();
  // The second trigger finds the editor of the first. The expected calls therefore hold "create"
  // and "customized" once, while the items are handed over both times.
  Form->acMixEditor->trigger();
  EXPECT_EQ(calls, (std::vector<std::string>{"create", "customized", "Alpha+2", "Alpha+2"}));

  TRef<IPlaylist> list;
  TRef<IPlaylistItem> before, after;
  TRef<IPlaylistItem> voice = Song("Voice");
  // The hook notes its arguments and hands back the same item each time. It doesn't insert
  // anything into the list, so the row numbers of the cases below stay valid.
  hooks.RecordVoiceTrack = [&](const TRef<ITarvokInstance>&, const TRef<IPlaylist>& iList,
                               const TRef<IPlaylistItem>& iBefore, const TRef<IPlaylistItem>& iAfter,
                               TRef<IPlaylistItem>& oNewItem) {
    list = iList;
    before = iBefore;
    after = iAfter;
    oNewItem = voice;
    return true;
  };
  struct TCase {
    std::vector<int> Rows;
    const char *Before, *After;
  };
  // One selected row gives the gap after it, two give the first and the last of them, even with
  // "Beta" between. After the last row there is no following item, and without a selection both
  // neighbours are null.
  for (const TCase& c : {TCase{{1}, "Beta", "Gamma"}, TCase{{0, 2}, "Alpha", "Gamma"}, TCase{{2}, "Gamma", ""},
                         TCase{{}, "", ""}}) {
    select(c.Rows);
    // Cleared in each round, so a non-null list proves that the hook ran for this selection and
    // wasn't left over from the round before.
    list = nullptr;
    Form->acVT->trigger();
    ASSERT_TRUE(list) << c.Before;
    EXPECT_EQ(list.Get(), static_cast<IPlaylist*>(Form->PlaylistContent(0).Get()));
    EXPECT_EQ(before ? before->GetTitle() : "", c.Before);
    EXPECT_EQ(after ? after->GetTitle() : "", c.After);
  }
  EXPECT_TRUE(voice->GetCustomized());
  // Each of the three has been a neighbour at least once: "Beta" in the first round, "Alpha" in
  // the second and "Gamma" in the first three.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Form->PlaylistContent(0)->GetItem(i)->GetCustomized()) << i;

  // A library that imports voice tracks gets the new one through the import window as "VT",
  // non-modal, without a default folder or replace mode.
  std::vector<std::string> imports;
  const gui::TDBImportFilesWindow saved = gui::DBImportFilesWindow();
  struct TRestoreWindow {
    gui::TDBImportFilesWindow Saved;
    ~TRestoreWindow() { gui::SetDBImportFilesWindow(Saved); }
  } restoreWindow{saved};
  gui::SetDBImportFilesWindow([&](gui::TDBMainForm&, const gui::TDBImportFilesRequest& iRequest) {
    imports.push_back(iRequest.ConfigSuffix + ":" + iRequest.Playlist->GetItem(0)->GetTitle() +
                      (iRequest.Modal || iRequest.ReplaceMode || !iRequest.DefaultFolder.empty() ? " (wrong mode)" : ""));
    return true;
  });
  TDBOptions options = Connection()->GetOptions();
  // The option is switched off explicitly, so the test doesn't depend on the default of the
  // connection. Only the trigger after it is switched on may reach the import window, which leaves
  // exactly one entry.
  options.Exclude(dboImportVoiceTracks);
  Connection()->SetOptions(options);
  Form->acVT->trigger();
  EXPECT_TRUE(imports.empty()) << "not without the library's option";
  options.Include(dboImportVoiceTracks);
  Connection()->SetOptions(options);
  Form->acVT->trigger();
  EXPECT_EQ(imports, std::vector<std::string>{"VT:Voice"});
}

TEST_F(DBHourPage, ExportProposesTheSlotImportAndInsertFillTheShownSubPlaylistUnsaved) {
  const TSlotMinutes slot = Slot(2024, 3, 4, 14);
  Open();
  Show(slot);
  const std::string file = Host.Path("one.m3u");
  {
    // The inner block closes the file before the import reads it; otherwise the lines could still
    // be waiting in the stream's buffer.
    std::ofstream out(file);
    out << Music << "Alpha.mp3\n" << Music << "Beta.mp3\n";
  }
  std::vector<gui::TFileDialogRequest> asked;
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
    asked.push_back(iRequest);
    gui::TFileDialogAnswer answer;
    // Dialogs for saving are cancelled and those for opening get the prepared file. The export
    // thus ends after it has proposed its name, and no file is written.
    answer.Accepted = !iRequest.Save;
    if (answer.Accepted) answer.Files = {file};
    return answer;
  });
  Form->acExportThis->trigger();
  Form->tcSubPlaylists->setCurrentIndex(1);
  Form->acImportSingle->trigger();
  gui::SetFileDialogProvider(nullptr);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].Save);
  EXPECT_EQ(asked[0].Title, "Save playlist");
  // Only the stem is compared, because the extension depends on the chosen format. The name is the
  // slot in the form that SlotFileName gives.
  EXPECT_EQ(std::filesystem::path(asked[0].Filename).stem().string(), "2024-03-04-14");
  EXPECT_EQ(asked[1].Title, "Import Playlist");
  EXPECT_EQ(Form->PlaylistContent(1)->GetCount(), 2);
  EXPECT_EQ(Form->PlaylistContent(1)->GetBaseTime(), SlotDateTime(slot));
  EXPECT_EQ(Form->PlaylistContent(0)->GetCount(), 0);

  // "Insert": the item editor opens modally; OK puts the new item into the shown sub-playlist.
  ASSERT_FALSE(Form->mnuPlaylistInsert->actions().isEmpty());
  std::vector<std::string> opened;
  QTimer accepter;
  // trigger() doesn't return while the modal editor is open, so the dialog has to be accepted from
  // inside its own event loop. The timer looks for it every 20 ms, and the recorded class names
  // show that exactly one editor had opened.
  QObject::connect(&accepter, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      opened.push_back(dialog->metaObject()->className());
      dialog->accept();
    }
  });
  accepter.start(20);
  QAction* first = Form->mnuPlaylistInsert->actions()[0];
  first->trigger();
  accepter.stop();
  EXPECT_EQ(opened, std::vector<std::string>{"tarvok::gui::TEditPlaylistItemForm"}) << first->text().toStdString();
  // Two entries come from the import and one from the editor, all in the shown sub-playlist and
  // none in the database.
  EXPECT_EQ(Form->PlaylistContent(1)->GetCount(), 3);
  EXPECT_TRUE(Form->IsPlaylistModified());
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM playlist"), "0\n");
}

TEST_F(DBHourPage, SwitchingTheStationAsksFirstAndReadsTheHourOfTheNewStation) {
  const TSlotMinutes slot = Slot(2024, 3, 4, 14);
  Store(slot, 0, {"Alpha"});
  Peer("INSERT INTO stations (name) VALUES ('Second')");
  // The station was added behind the connection's back, so the connection is reopened before the
  // window to make it appear in the list.
  DB->SetActive(false);
  DB->SetActiveSync();
  Open();
  Show(slot);
  const std::string first = DB->GetStation(), second = DB->GetStations()->GetName(1);
  ASSERT_NE(first, second);
  // Clearing the playlist makes it modified, which is what brings up the question when the station
  // changes.
  Form->PlaylistContent(0)->Clear();
  Answer = 2;  // Cancel: the station stays
  Form->SelectStation(second);
  WaitIdle();
  EXPECT_EQ(DB->GetStation(), first);
  // Cancel has to bring back the check mark as well; otherwise the menu would name a station that
  // the page doesn't show.
  EXPECT_TRUE(Form->mnuStation->actions().at(0)->isChecked());
  Answer = 1;  // No: the change is dropped and the other station's hour shows
  Form->SelectStation(second);
  WaitIdle();
  EXPECT_EQ(DB->GetStation(), second);
  EXPECT_TRUE(Titles(0).empty());
  EXPECT_FALSE(Form->IsPlaylistModified());
  Form->SelectStation(first);
  WaitIdle();
  // "Alpha" is there again for the first station: the cleared playlist was dropped with No and not
  // saved. This time nothing was modified before the switch.
  EXPECT_EQ(Titles(0), std::vector<std::string>{"Alpha"});
}

TEST_F(DBHourPage, BacktimingOptionsReachEverySubPlaylistAndPersist) {
  Open();
  EXPECT_EQ(Form->BacktimingOptions(), TBacktimingOptions{btoWaitHard});
  Form->acWaitHard->setChecked(false);
  Form->acWaitSoft->setChecked(true);
  // The options belong to each playlist's own content, so a change in the menu has to reach the
  // hidden tab as well as the shown one.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Form->PlaylistContent(i)->GetBacktimingOptions(), TBacktimingOptions{btoWaitSoft});
  // The settings are read only after the window is gone, when it has had its chance to write them.
  // The window opened next has to start with the saved choice and not with the default of waiting
  // for hard fixed times.
  Form.reset();
  const std::string section = gui::DBMainSection(DB->GetUniqueID());
  EXPECT_EQ(Host.Config().ReadString(ccPreferences, section, "FixedTimeHardWait", ""), "off");
  EXPECT_EQ(Host.Config().ReadString(ccPreferences, section, "FixedTimeSoftWait", ""), "on");
  Open();
  EXPECT_EQ(Form->PlaylistContent(0)->GetBacktimingOptions(), TBacktimingOptions{btoWaitSoft});
  // Without their modules the mix editor and voice tracking stay hidden.
  EXPECT_FALSE(Form->acMixEditor->isVisible());
  EXPECT_FALSE(Form->acVT->isVisible());
}

}  // namespace
}  // namespace tarvok
