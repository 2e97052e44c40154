// "Select Playlist" over a schema-22 SQLite library with two sub-playlists and two playlist
// attributes: the week's caption and cells, reloads, the error check and its cancel, deletions and
// their rights, failing reads, and the database window's "Go To..." and "Mini Scheduler".
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QTabBar>
#include <QTableView>

#include <memory>
#include <thread>
#include <utility>

#include "classes/configuration.h"
#include "classes/standard_attributes.h"
#include "classes/text_functions.h"
#include "database_gui_fixture.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/database/db_main_form.h"
#include "gui/database/db_scheduler_form.h"
#include "gui/database/db_select_playlist_form.h"
#include "platform/datetime.h"
#include "platform/datetime_format.h"

namespace tarvok {
namespace {

using TForm = gui::TDBSelectPlaylistForm;
// Monday of week 10. Grid column 1 and day 1 of At() stand for this day until a test moves on to
// another week.
const TDateTime kWeekMonday = EncodeDate(2024, 3, 4);

// Covers the form's free functions without a window or a library.
TEST(SelectPlaylistParts, WeekCaptionDurationTextAndColumnWidths) {
  struct TWeekCase {
    TDateTime Value;
    TDateTime Monday;
    const char* Caption;
  };
  // The week's number and year follow its Thursday, as in ISO 8601. Friday 1 January 2021 belongs
  // to the week from 28 December, whose Thursday is 31 December 2020, hence 53/2020. Tuesday 31
  // December 2024 has its Thursday on 2 January, hence 1/2025.
  const TWeekCase weeks[] = {
      {kWeekMonday + 2.75, kWeekMonday, "Week 10/2024"},
      {EncodeDate(2021, 1, 1) + 0.5, EncodeDate(2020, 12, 28), "Week 53/2020"},
      {EncodeDate(2024, 12, 31), EncodeDate(2024, 12, 30), "Week 1/2025"},
      {EncodeDate(2024, 3, 10) + 23 / 24.0, kWeekMonday, "Week 10/2024"},  // Sunday night
  };
  for (const TWeekCase& c : weeks) {
    EXPECT_EQ(gui::SelectPlaylistWeekOf(c.Value), c.Monday) << c.Caption;
    // The caption is made from the Monday, not from the day in question, so the two functions are
    // used one after the other.
    EXPECT_EQ(gui::SelectPlaylistWeekCaption(gui::SelectPlaylistWeekOf(c.Value)), c.Caption);
  }
  const std::pair<double, const char*> durations[] = {
      {3600, "1:00:00"}, {3598, "0:59:58"}, {59, "0:00:59"}, {36000, "10:00:00"}};
  // Hours have no leading zero, minutes and seconds have two digits: 3598 is 59 * 60 + 58, so
  // "0:59:58".
  for (const auto& [seconds, text] : durations) EXPECT_EQ(gui::SelectPlaylistDurationText(seconds), text);
  // The hour column takes 50 and 16 are left over: 766 - 16 - 50 = 700 gives seven days of 100.
  // With 770 there are 704 to share, and the 4 remaining pixels go one by one to the first four
  // days.
  EXPECT_EQ(gui::SelectPlaylistColumnWidths(766), (std::array<int, 8>{50, 100, 100, 100, 100, 100, 100, 100}));
  EXPECT_EQ(gui::SelectPlaylistColumnWidths(770), (std::array<int, 8>{50, 101, 101, 101, 101, 100, 100, 100}));
}

// Prepares the library through direct SQL, opens the dialog on a slot and waits for its load.
// Changes made later by SQL are seen by the form only after another load.
class DBSelectPlaylist : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    Peer("DELETE FROM subplaylists");
    // Together with the main playlist this makes two tabs: index 0, and "Traffic" as index 1 with
    // a target of 1800 seconds.
    Peer("INSERT INTO subplaylists (idx, name, target_duration) VALUES (1, 'Traffic', 1800)");
    TRef<TStandardAttributeList> list = MakeRef<TStandardAttributeList>(Host.Data());
    // One attribute of each kind the view treats differently: text is shown as its value, a check
    // box as its name with a mark.
    for (auto [name, kind] : {std::pair{"Show", akSingleLine}, std::pair{"Live", akCheck}}) {
      TRef<IStandardAttribute> a = list->NewAttribute();
      a->SetName(name);
      a->SetKind(kind);
      list->Add(TRef<IInterface>(a.Get()));
    }
    std::string xml;
    // Single quotes are doubled so that the XML fits into the SQL literal that follows.
    for (char c : list->GetXML(false)) xml += c == '\'' ? std::string("''") : std::string(1, c);
    Peer("INSERT INTO config (name, value) VALUES ('PlaylistAttributes', '" + xml + "')");
    // The tables were changed past the connection, so it is closed and opened again to work with
    // the new sub-playlists and attributes.
    DB->SetActive(false);
    DB->SetActiveSync();
    // Replaces the base fixture's hook: requests are still recorded, but the reply is the button
    // index in Answer, which a test may change between two questions.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Dialogs.push_back(iRequest);
      return Answer;
    });
  }
  void TearDown() override {
    // The hooks set by tests capture their local variables, so none may outlive its test.
    gui::SetModalDialogHook(nullptr);
    Form.reset();
    DatabaseGuiTest::TearDown();
  }
  void Open(int iSub = 0, TDateTime iSlot = kWeekMonday + 14 / 24.0) {
    Form.reset(gui::MakeForm<TForm>(nullptr, TRef<IInstanceData>(Host.Data()), Connection(), iSub, iSlot));
    Form->show();
    WaitLoaded();
  }
  // Needed after whatever starts a load, such as another week or sub-playlist, because cells read
  // earlier may be incomplete.
  void WaitLoaded() { ASSERT_TRUE(WaitUntil([this] { return Form->Loaded(); })); }
  // An hour of sub-playlist iSub with entries lasting iSeconds in all.
  void Store(TDateTime iSlot, int iSub, double iSeconds, int iEntries = 1) {
    // The playlist is saved the regular way and its durations are then overwritten by SQL, so a
    // test can pick a length to the second. The total is split evenly: 3598 over 2 entries stores
    // 1799 in both rows.
    TRef<IPlaylist> p = Host.NewPlaylist();
    for (int i = 0; i < iEntries; ++i) p->Add(TRef<IInterface>(DB->CreatePlaylistItem(AddItem("Song")).Get()));
    DB->SavePlaylist(iSlot, iSub, p);
    Peer("UPDATE playlist SET duration=" + std::to_string(iSeconds / iEntries) +
         " WHERE strftime('%Y-%m-%d %H', slot)='" + FormatDateTime("yyyy-mm-dd hh", iSlot) +
         "' AND subplaylist=" + std::to_string(iSub));
  }
  // Day 1 is the Monday, as in the grid's columns: At(1, 14) is Monday 14:00, and At(8, 9) is 9:00
  // on the Monday a week later.
  static TDateTime At(int iDay, int iHour) { return kWeekMonday + (iDay - 1) + iHour / 24.0; }
  // "day hour" of the rows of sub-playlist 0, in order.
  std::string StoredSlots() {
    return Peer("SELECT DISTINCT strftime('%d %H', slot) FROM playlist WHERE subplaylist=0 ORDER BY 1");
  }

  // Index of the button pressed in a message dialog. In the delete questions 0 is "Yes" and 1 is
  // "No".
  int Answer = 0;
  std::unique_ptr<TForm> Form;
};

// Goes through one cell of each sort in the "Duration" view, then the attribute tabs, the focus
// rule and the settings kept from one opening to the next.
TEST_F(DBSelectPlaylist, DurationViewShowsLengthsAgainstTheTargetAndTheWeek) {
  Store(At(1, 14), 1, 1800);
  Store(At(1, 15), 1, 1799);
  Store(At(2, 10), 1, 3598, 2);
  DB->SavePlaylistAttributes(At(1, 14), NewStrings()->AddValue("Show", "Morning")->AddValue("Live", "1"));
  Open(1);
  EXPECT_EQ(Form->pnlTop->text().toStdString(), "Week 10/2024");
  EXPECT_EQ(Form->tcSubPlaylist->count(), 2);
  EXPECT_EQ(Form->tcSubPlaylist->currentIndex(), 1);
  // Two fixed views come first and the attributes follow in the order of their list, so "Show" is
  // tab 2 and "Live" tab 3.
  ASSERT_EQ(Form->tsViewMode->count(), 4);
  EXPECT_EQ(Form->tsViewMode->tabText(3).toStdString(), "Live");
  EXPECT_EQ(Form->vstGrid->model()->headerData(1, Qt::Horizontal).toString().toStdString(),
            FormatDateTime("ddd ddddd", kWeekMonday));
  // The slot given to the form selects its cell: the row is the hour, the column the day.
  EXPECT_EQ(Form->SelectedSlot(), At(1, 14));
  EXPECT_EQ(Form->vstGrid->currentIndex().row(), 14);
  EXPECT_EQ(Form->vstGrid->currentIndex().column(), 1);
  struct TCell {
    int Hour, Column;
    const char* Text;
    int Image;
    const char* Color;
  };
  // The target is 1800 seconds: 1800 and 3598 reach it, 1799 gets the warning mark. The colour
  // depends only on whether the hour holds something, so the short hour has that of a full one. A
  // null colour is not compared.
  const TCell duration[] = {
      {14, 1, "0:30:00", TForm::ciOK, "#d0f5a9"},       // exactly the target
      {15, 1, "0:29:59", TForm::ciWarning, "#d0f5a9"},  // a second short
      {10, 2, "0:59:58", TForm::ciOK, "#d0f5a9"},
      {16, 1, "", TForm::ciNone, "#f5a9a9"},
      {3, 0, "3:00", TForm::ciNone, nullptr},
  };
  for (const TCell& c : duration) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Form->CellText(c.Hour, c.Column), c.Text);
    EXPECT_EQ(Form->CellImage(c.Hour, c.Column), c.Image);
    if (c.Color) {
      EXPECT_EQ(Form->CellColor(c.Hour, c.Column), c.Color);
    }
  }
  EXPECT_TRUE(test::SaveScreenshot(Form.get(), "db_select_playlist_form.png"));
  // The attribute tabs: the value, and a check box's name with the OK mark.
  Form->SetViewMode(2);
  EXPECT_EQ(Form->CellText(14, 1), "Morning");
  Form->SetViewMode(3);
  EXPECT_EQ(Form->CellText(14, 1), "Live");
  EXPECT_EQ(Form->CellImage(14, 1), TForm::ciOK);
  // This hour has entries but no attributes stored, so it carries no mark.
  EXPECT_EQ(Form->CellImage(15, 1), TForm::ciNone);
  // The hour column never keeps the focus.
  Form->vstGrid->setCurrentIndex(Form->vstGrid->model()->index(5, 0));
  // The focus slides to the Monday of the same row, so SelectedSlot() has a day to work with.
  EXPECT_EQ(Form->vstGrid->currentIndex().column(), 1);
  EXPECT_EQ(Form->SelectedSlot(), At(1, 5));

  // The view mode is kept, and clamped to the tabs present.
  Form.reset();
  const std::string section = "DBSelectPlaylist " + Connection()->GetUniqueID();
  // Destroying the form saves the view last shown.
  EXPECT_EQ(Host.Config().ReadInteger(ccPreferences, section, "ViewMode", -1), 3);
  Host.Config().WriteInteger(ccPreferences, section, "ViewMode", 9);
  // The last sub-playlist is 1 and the last tab is 3, so 7 becomes 1 and the stored 9 becomes 3.
  Open(7);  // sub-playlist out of range: clamped
  EXPECT_EQ(Form->ViewMode(), 3);
  EXPECT_EQ(Form->SubPlaylist(), 1);
}

// Follows one load after another: a regular one, one with a made-up reply and one with a failing
// request.
TEST_F(DBSelectPlaylist, NavigationReadsTheWeekAndBadRepliesAreIgnoredOrShown) {
  Store(At(1, 14), 0, 3600);
  // Day 8 is Monday 11 March, which shows up as day 1 once the next week is loaded.
  Store(At(8, 9), 0, 3600);
  Open();
  Requests();
  Form->NextWeek();
  WaitLoaded();
  EXPECT_EQ(Form->pnlTop->text().toStdString(), "Week 11/2024");
  EXPECT_EQ(Form->Data(1, 9).Count, 1);
  // 14:00 was filled in the week before. A leftover here would mean that the cells were not
  // cleared.
  EXPECT_EQ(Form->Data(1, 14).Count, 0);
  const std::vector<std::string> calls = Requests();
  // One summary for the week plus 7 * 24 = 168 reads of the hours' attributes.
  ASSERT_EQ(calls.size(), 169u);
  // The range ends with the midnight of the next Monday, which itself is no longer part of the
  // week.
  EXPECT_EQ(calls[0], "GET /playlists/ subplaylist=0 from=2024-03-11T00:00:00 to=2024-03-18T00:00:00");

  // A reply element outside the week is not this week's.
  DB->Recorder()->AnswerWith("GET /playlists/", R"([{"Time": "2024-03-18T00:00:00", "ItemCount": 3, "Duration": 60},
      {"Time": "2024-03-04T05:00:00", "ItemCount": 2, "Duration": 60},
      {"Time": "2024-03-17T23:00:00", "ItemCount": 4, "Duration": 60}])");
  Form->LoadWeek(Form->Week());
  WaitLoaded();
  int filled = 0;
  for (int d = 1; d <= 7; ++d)
    for (int h = 0; h < 24; ++h) filled += Form->Data(d, h).Count > 0;
  // Of the three elements, 18 March 0:00 is just past the end and 4 March lies before the start.
  // Only Sunday the 17th at 23:00 counts, the very last cell.
  EXPECT_EQ(filled, 1);
  EXPECT_EQ(Form->Data(7, 23).Count, 4);

  // A failing read shows its error once and keeps what arrived.
  DB->Recorder()->FailOn("GET /playlists/2024/03/11/03/0/attributes", "Server gone");
  Form->LoadWeek(Form->Week());
  WaitLoaded();
  // The load makes many requests, but the user is to see a single message.
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_NE(Dialogs[0].Text.find("Server gone"), std::string::npos);
  EXPECT_EQ(Form->Data(7, 23).Count, 4);
  // Monday 2:00 comes before the failing 3:00, so its attributes had already arrived and are kept.
  // The count of Sunday 23:00 comes from the summary, read before them.
  EXPECT_TRUE(Form->Data(1, 2).Attributes);
}

// Moves on twice while the first load hangs in its summary request. Only the second week may end
// up in the cells, and the first load has to stop without reading further.
TEST_F(DBSelectPlaylist, ANewerWeekSupersedesAPendingLoad) {
  Store(At(8, 9), 0, 3600);
  Store(At(15, 9), 0, 3600);
  Open();
  Requests();
  bool once = true;
  DB->Recorder()->Before("GET /playlists/", [this, &once] {
    // Lets just the first summary wait: exchange returns the old value and clears the flag in one
    // step, so the second load passes straight through.
    if (!std::exchange(once, false)) return;
    Holding = true;
    while (!Release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  Form->NextWeek();
  ASSERT_TRUE(WaitUntil([this] { return Holding.load(); }));
  // The form already stands on week 11 although its data is missing, so this step leads to week
  // 12.
  Form->NextWeek();
  Release = true;
  WaitLoaded();
  EXPECT_EQ(Form->pnlTop->text().toStdString(), "Week 12/2024");
  // Day 15 counted from 4 March is Monday the 18th, the start of week 12.
  EXPECT_EQ(Form->Data(1, 9).Count, 1);
  // The first load's summary was under way; its 168 attribute reads were never made.
  EXPECT_EQ(Requests().size(), 170u);
}

TEST_F(DBSelectPlaylist, ErrorCheckCountsErrorsAndACancelLeavesTheRestUnchecked) {
  // The entries have no audio files on disk, so the number of errors equals the number of entries:
  // 2 at 10:00, 1 in the other hours.
  for (int h = 10; h <= 14; ++h) Store(At(1, h), 0, 3600, h == 10 ? 2 : 1);
  Open();
  // Checking one hour: its missing files are its errors.
  Form->FocusCell(10, 1);
  Form->CheckErrors(TForm::TRange::Hour);
  ASSERT_TRUE(WaitUntil([this] { return !Form->Checking(); }));
  // Starting a check switches to the view that shows its results.
  EXPECT_EQ(Form->ViewMode(), TForm::vmErrorCheck);
  ASSERT_TRUE(Form->Data(1, 10).Errors);
  EXPECT_EQ(Form->Data(1, 10).Errors->GetCount(), 2);
  EXPECT_EQ(Form->CellText(10, 1), "2 errors");
  EXPECT_EQ(Form->CellImage(10, 1), TForm::ciWarning);
  // Three states are told apart: 10:00 is checked, 11:00 has entries but is unchecked, and 9:00 is
  // empty and gets no mark.
  EXPECT_EQ(Form->CellImage(11, 1), TForm::ciUnchecked);
  EXPECT_EQ(Form->CellImage(9, 1), TForm::ciNone);
  // A double click shows the errors of a checked hour, and says so for an empty one.
  Form->CellDoubleClicked(10, 1);
  Form->CellDoubleClicked(9, 1);
  ASSERT_EQ(Dialogs.size(), 2u);
  EXPECT_EQ(Dialogs[0].Text, Form->Data(1, 10).Errors->GetText());
  EXPECT_EQ(Dialogs[1].Text, "The selected playlist is empty.");
  // In the "Duration" view the same double click would choose the hour and close the dialog.
  EXPECT_EQ(Form->result(), 0) << "the error view never closes the dialog";

  // The week check is cancelled while the third hour is read: what was checked stays, the rest is
  // not checked.
  DB->Recorder()->Before("GET /playlists/2024/03/04/12/0", [this] {
    Holding = true;
    while (!Release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  Form->CheckErrors(TForm::TRange::Week);
  // The hours before it are read, and their answers reach the window, before the cancel.
  ASSERT_TRUE(WaitUntil([this] { return Holding.load() && Form->Data(1, 11).Errors; }));
  ASSERT_TRUE(Form->CheckProgress());
  // The cancel has to be set before the held read is let go, or the check could run on into 13:00.
  Form->CheckProgress()->Cancel();
  Release = true;
  ASSERT_TRUE(WaitUntil([this] { return !Form->Checking(); }));
  // Hour 12 was being read at the time of the cancel, and the test makes no claim about it.
  EXPECT_EQ(Form->CellText(11, 1), "1 errors");
  EXPECT_EQ(Form->CellImage(13, 1), TForm::ciUnchecked);
  EXPECT_EQ(Form->CellImage(14, 1), TForm::ciUnchecked);

  // Another week or sub-playlist: every hour is unchecked again.
  Form->SetSubPlaylist(1);
  WaitLoaded();
  Form->SetSubPlaylist(0);
  WaitLoaded();
  // Coming back to the same sub-playlist does not bring the results back, not even those of 10:00
  // and 11:00.
  for (int h = 10; h <= 14; ++h) EXPECT_EQ(Form->CellImage(h, 1), TForm::ciUnchecked) << h;
}

// Runs each range over the same four hours: Monday 14:00 and 15:00, Tuesday 10:00 and the Monday
// after. The last lies outside the shown week and has to survive even the week's deletion.
TEST_F(DBSelectPlaylist, DeletesAnHourADayAndTheWeekAfterAsking) {
  struct TCase {
    TForm::TRange Range;
    std::string Question;
    // What StoredSlots() gives afterwards, as day of the month and hour: "04 15" is Monday 15:00.
    const char* Left;
  };
  const TCase cases[] = {
      {TForm::TRange::Hour, "Delete playlist for " + FormatDateTime("dddd ddddd hh:00", At(1, 14)) + "?",
       "04 15\n05 10\n11 14\n"},
      {TForm::TRange::Day, "Delete all playlists for " + FormatDateTime("dddd ddddd", kWeekMonday) + "?",
       "05 10\n11 14\n"},
      {TForm::TRange::Week, "Delete all playlists for the current week?", "11 14\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Question);
    Peer("DELETE FROM playlist");
    for (TDateTime slot : {At(1, 14), At(1, 15), At(2, 10), At(8, 14)}) Store(slot, 0, 3600);
    Open();
    EXPECT_TRUE(Form->acDeleteHour->isVisible());
    Form->FocusCell(14, 1);
    Dialogs.clear();
    // Declining comes first. Were the hours deleted anyway, the second question below would find
    // nothing left to prove.
    Answer = 1;  // "No"
    Form->Delete(c.Range);
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].Text, c.Question);
    EXPECT_EQ(Dialogs[0].DefaultButton, 1) << "No is the default";
    Answer = 0;
    Form->Delete(c.Range);
    // The deletion runs in the background and is followed by a reload, so both the table and the
    // form are waited for.
    ASSERT_TRUE(WaitUntil([this, &c] { return Form->Loaded() && StoredSlots() == c.Left; }));
    EXPECT_EQ(Form->Data(1, 14).Count, 0);
  }
}

// A studio login may look but not delete.
class TStudioConnection : public test::TOpsConnection {
 public:
  using TOpsConnection::TOpsConnection;
  // The form takes the user's rights from the connection, so overriding this one method is enough
  // to play another login.
  TDBUserLevel GetUserLevel() override { return ulStudio; }
};

TEST_F(DBSelectPlaylist, BelowDJThereAreNoDeleteCommands) {
  // A second connection to the same library, since the fixture's own may delete.
  TRef<TStudioConnection> studio = MakeRef<TStudioConnection>(Host.Data(), Library.ConnectionString());
  studio->SetActiveSync();
  TRef<IDBConnection> connection(static_cast<IDBConnection*>(studio.Get()));
  Store(At(1, 14), 0, 3600);
  Form.reset(gui::MakeForm<TForm>(nullptr, TRef<IInstanceData>(Host.Data()), connection, 0, At(1, 14)));
  WaitLoaded();
  // The form is never shown here. A QAction's visibility is a property of its own and can be read
  // regardless.
  for (QAction* a : {Form->acDeleteHour, Form->acDeleteDay, Form->acDeleteWeek}) EXPECT_FALSE(a->isVisible());
  EXPECT_TRUE(Form->acCheckWeek->isVisible());
  // Hiding the commands is not the only barrier: called directly, Delete() returns without even
  // asking.
  Form->Delete(TForm::TRange::Week);
  EXPECT_TRUE(Dialogs.empty());
  Form.reset();
  // The worker can outlast the form for a moment. It has to be gone before the connection is
  // released at the end of the test.
  EXPECT_TRUE(WaitUntil([&] { return !gui::TDBRequestQueue::WorkerRunning(connection); }));
  EXPECT_EQ(StoredSlots(), "04 14\n");
}

// Drives two modal dialogs from the main window. The hook runs in place of the dialog's own event
// loop, and its return value is taken as the dialog's result.
TEST_F(DBSelectPlaylist, GoToShowsTheChosenHourAndMiniSchedulerOpens) {
  std::unique_ptr<gui::TDBMainForm> main(
      gui::MakeForm<gui::TDBMainForm>(nullptr, TRef<IInstanceData>(Host.Data()), Connection(), false));
  main->show();
  ASSERT_TRUE(WaitUntil([&] { return main->SubPlaylistCount() > 0 && !main->PlaylistBusy(); }));
  main->LoadSlot(true, gui::SlotOf(At(1, 14)));
  ASSERT_TRUE(WaitUntil([&] { return !main->PlaylistBusy(); }));
  bool seen = false;
  gui::SetModalDialogHook([&](QDialog* iDialog) {
    auto* form = dynamic_cast<TForm*>(iDialog);
    if (!form) return int(QDialog::Rejected);
    seen = true;
    // EXPECT is used because an ASSERT cannot return from a function that has a result.
    EXPECT_TRUE(WaitUntil([form] { return form->Loaded(); }));
    EXPECT_EQ(form->SelectedSlot(), At(1, 14));
    // Leaves the sub-playlist the main window shows, to prove that the choice is handed back along
    // with the hour.
    form->SetSubPlaylist(1);
    EXPECT_TRUE(WaitUntil([form] { return form->Loaded(); }));
    // An empty day cell in the "Duration" view closes the dialog with that hour.
    form->SetViewMode(TForm::vmDuration);
    // Row 9, column 3 is Wednesday 9:00, which is At(3, 9) below.
    form->CellDoubleClicked(9, 3);
    return form->result();
  });
  main->GoTo();
  ASSERT_TRUE(seen);
  ASSERT_TRUE(WaitUntil([&] { return !main->PlaylistBusy(); }));
  EXPECT_EQ(main->PlaylistSlot(), gui::SlotOf(At(3, 9)));
  EXPECT_EQ(main->SubPlaylist(), 1);
  EXPECT_EQ(main->tcSubPlaylists->currentIndex(), 1);

  // "Generate" > "Mini Scheduler" opens its dialog on the shown sub-playlist.
  bool scheduler = false;
  gui::SetModalDialogHook([&](QDialog* iDialog) {
    auto* form = dynamic_cast<gui::TDBSchedulerForm*>(iDialog);
    scheduler = form != nullptr;
    if (form) {
      EXPECT_TRUE(WaitUntil([form] { return form->Loaded(); }));
      // The second sub-playlist, which the main window took over from "Go To..." just before.
      EXPECT_EQ(form->cbCategory->currentIndex(), 1);
    }
    return int(QDialog::Rejected);
  });
  EXPECT_TRUE(main->acMiniScheduler->isVisible());
  main->acMiniScheduler->trigger();
  EXPECT_TRUE(scheduler);
  // Lets the window finish its work before it is destroyed at the end of the test.
  ASSERT_TRUE(WaitUntil([&] { return !main->PlaylistBusy(); }));
}

}  // namespace
}  // namespace tarvok
