// Tests of the hour-playlist browser over in-memory databases: the database box's entries, the slot
// arithmetic, the corrected clock, errors, a database that blocks, and the menu's commands with the
// merge view.
#include "gui/browsers/database_playlist_browser.h"

#include <QThreadPool>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

#include "classes/strings.h"
#include "classes/text_functions.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/base/png_store.h"
#include "gui/browsers/merge_playlist.h"
#include "platform/datetime.h"
#include "platform/system_utils.h"
#include "support/memory_database.h"

namespace tarvok {
namespace {

using gui::TDatabasePlaylistBrowserForm;

// A TDateTime counts days, so one hour is 1/24 and a slot is a day plus a multiple of this: day +
// 9 * kHour is 09:00. Sums of such fractions are not exact, which is why the tests compare slots
// with a tolerance.
constexpr double kHour = 1.0 / 24;

// A database with a caption and sub-playlists the test sets; a gated one holds GetPlaylist until
// released.
class THourDatabase : public test::TMemoryDatabase {
 public:
  THourDatabase(const TRef<IInstanceData>& iInstance, std::string iID, std::string iCaption,
                std::vector<std::string> iSubs)
      : test::TMemoryDatabase(iInstance, std::move(iID)), Caption(std::move(iCaption)), Subs(std::move(iSubs)) {}
  // The list is built from Subs on each call. An empty Subs gives an empty list, the case in which
  // the database box gets no entry.
  TRef<IStrings> GetSubPlaylists() override {
    TRef<IStrings> names = NewStrings();
    for (const std::string& s : Subs) names->Add(s);
    return names;
  }
  // With Gated false the predicate holds at once and the call goes straight on to the base class.
  // With Gated true the calling thread sleeps here until Open(), or for 20 seconds at most, so a
  // test that fails before opening the gate still ends. The inner scope releases GateMutex before
  // the playlist is read.
  TRef<IPlaylist> GetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) override {
    {
      std::unique_lock lock(GateMutex);
      // Set before the wait starts, so a test that sees Waiting become true knows the request has
      // reached the database.
      Waiting = Gated;
      GateChanged.wait_for(lock, std::chrono::seconds(20), [this] { return !Gated; });
      Waiting = false;
    }
    return test::TMemoryDatabase::GetPlaylist(iSlot, iSubPlaylist);
  }
  // The flag changes under the mutex, so a thread between testing the predicate and falling asleep
  // can't miss it. Calling this on a database that was never gated does no harm, and the fixture's
  // destructor relies on that.
  void Open() {
    {
      std::lock_guard lock(GateMutex);
      Gated = false;
    }
    GateChanged.notify_all();
  }
  std::string Caption;
  std::vector<std::string> Subs;
  std::mutex GateMutex;
  std::condition_variable GateChanged;
  bool Gated = false;
  // Atomic because the GUI thread polls it without taking GateMutex while another thread writes
  // it.
  std::atomic<bool> Waiting{false};

 protected:
  std::string DoGetCaption() override { return Caption; }
};

// The engine's first playlist stands in as a plain playlist.
class TTestBrowser : public TDatabasePlaylistBrowserForm {
 public:
  using TDatabasePlaylistBrowserForm::TDatabasePlaylistBrowserForm;
  // Unset until a test assigns it; the menu's load, append and merge commands then work on this
  // playlist.
  TRef<IPlaylist> Target;

 protected:
  TRef<IPlaylist> EnginePlaylist() override { return Target; }
};

class DatabasePlaylistBrowser : public ::testing::Test {
 protected:
  // An exception from PNGStore() is taken to mean that the images are not loaded yet, and they are
  // then read from the program's folder. If an earlier suite in the same process has loaded them,
  // nothing is loaded again.
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    try {
      gui::PNGStore();
    } catch (const std::exception&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }
  // The order matters. Opening the gates first frees a worker held in GetPlaylist, which could
  // otherwise keep the pool busy until its 20 seconds run out. Then the browser goes, the pool
  // runs empty, and events the workers left behind are delivered before the databases are cleared.
  ~DatabasePlaylistBrowser() override {
    for (auto& db : Databases) db->Open();
    Browser.reset();
    test::ProcessEventsUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    QCoreApplication::processEvents();
    Host.Instance->GetDatabases()->Clear();
  }
  // The three items are known by their ids, and the tests build playlists from those: {"1", "3"}
  // is shown as "Morning Song", "News". The reference is also kept in Databases so that a test can
  // reach the database later and the destructor can open it.
  TRef<THourDatabase> AddDatabase(const std::string& iID, const std::string& iCaption, std::vector<std::string> iSubs) {
    auto db = MakeRef<THourDatabase>(Host.Data(), iID, iCaption, std::move(iSubs));
    db->AddItem("1", "Morning Song", "Artist A", 180);
    db->AddItem("2", "Late Song", "Artist B", 200);
    db->AddItem("3", "News", "", 120);
    Host.Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(db.Get())));
    Databases.push_back(db);
    return db;
  }
  // The new form is built before reset() deletes the one it replaces, so a test that needs the old
  // browser gone first must reset Browser itself. Settle() lets the load begun on creation finish,
  // so tests start from a quiet browser.
  TTestBrowser* Make() {
    Browser.reset(gui::MakeForm<TTestBrowser>(nullptr, std::string(), Host.Data()));
    Browser->resize(420, 360);
    Settle();
    return Browser.get();
  }
  // Loads finish through the event loop, so this must run after each step that starts one and
  // before the view is read. Most callers ignore the result; a load that never ends then shows up
  // in the checks that follow.
  bool Settle() {
    return test::ProcessEventsUntil([this] { return !Browser->Loading(); });
  }
  std::vector<std::string> Entries() {
    std::vector<std::string> result;
    for (int i = 0; i < Browser->cbDatabase->count(); ++i) result.push_back(Browser->cbDatabase->itemText(i).toStdString());
    return result;
  }
  std::vector<std::string> Shown() {
    return test::ItemTitles(Browser->PlaylistView()->GetPlaylist());
  }

  // Members are destroyed in reverse order, so the browser would go before the databases and the
  // host it uses. Keep Browser last.
  test::TPlaylistGuiHost Host;
  std::vector<TRef<THourDatabase>> Databases;
  std::unique_ptr<TTestBrowser> Browser;
};

TEST_F(DatabasePlaylistBrowser, TheDatabaseBoxNamesEntriesByTheRule) {
  // Subs holds one list of sub-playlist names per database; Entries is the text expected in the
  // box, row by row.
  struct Case {
    std::vector<std::vector<std::string>> Subs;
    std::vector<std::string> Entries;
  };
  // The rule in these cases: a database with one sub-playlist shows its caption alone. One with
  // several shows the bare names when it is the only database, and "caption - name" when there are
  // others. A database without sub-playlists adds no entry.
  const Case cases[] = {
      {{{"Master"}}, {"Library 0"}},
      {{{"Master", "Night", "Weekend"}}, {"Master", "Night", "Weekend"}},
      {{{"Master"}, {"Master", "Night", "Weekend"}},
       {"Library 0", "Library 1 - Master", "Library 1 - Night", "Library 1 - Weekend"}},
      {{{}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Entries.size());
    // The browser of the previous case goes before the databases it was showing are cleared.
    Browser.reset();
    Host.Instance->GetDatabases()->Clear();
    Databases.clear();
    for (size_t i = 0; i < c.Subs.size(); ++i)
      AddDatabase("db" + std::to_string(i), "Library " + std::to_string(i), c.Subs[i]);
    Make();
    EXPECT_EQ(Entries(), c.Entries);
    // With one entry or none there is nothing to choose, so the box is hidden. isVisibleTo() asks
    // about the box relative to the form, so the form need not be on the screen.
    EXPECT_EQ(Browser->cbDatabase->isVisibleTo(Browser.get()), c.Entries.size() > 1);
  }
  // A disabled database offers nothing.
  Databases[0]->SetEnabled(false);
  Browser->FillDatabases();
  EXPECT_TRUE(Entries().empty());
}

TEST_F(DatabasePlaylistBrowser, StartsAtTheCorrectedHourAndSteps) {
  AddDatabase("db", "Library", {"Master"});
  // The correction is in days too, here five hours, and is set before the browser picks its
  // starting slot. A browser that used the uncorrected clock would be five hours off, while the
  // check below allows one at most.
  Host.Instance->SetTimeCorrection(5 * kHour);
  Make();
  const TDateTime expected = StartOfHour(Host.Instance->FakeNow());
  // The hour may have turned between the two readings.
  EXPECT_TRUE(std::abs(Browser->Slot() - expected) < 1e-6 || std::abs(Browser->Slot() - expected + kHour) < 1e-6)
      << Browser->Slot() << " " << expected;

  // Midnight is chosen so that one step back crosses into the day before. The hours 23:00 and
  // 09:00 get playlists; 00:00 gets none.
  const TDateTime day = EncodeDate(2026, 3, 10);
  Databases[0]->AddPlaylist(day - kHour, 0, {"2"});
  Databases[0]->AddPlaylist(day + 9 * kHour, 0, {"1", "3"});
  Browser->ShowSlot(day);
  Settle();
  Browser->btnPrevious->click();
  Settle();
  // Previous at 00:00: 23:00 of the day before.
  EXPECT_NEAR(Browser->Slot(), day - kHour, 1e-9);
  EXPECT_EQ(Browser->dtpDate->date(), QDate(2026, 3, 9));
  EXPECT_EQ(Browser->cbHour->currentIndex(), 23);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Late Song"}));
  Browser->btnNext->click();
  Settle();
  EXPECT_NEAR(Browser->Slot(), day, 1e-9);
  // No playlist is stored for 00:00, so the view must be empty and not go on showing "Late Song".
  EXPECT_TRUE(Shown().empty());
  // The hour box: the picker's day plus the hour.
  Browser->cbHour->setCurrentIndex(9);
  Settle();
  EXPECT_NEAR(Browser->Slot(), day + 9 * kHour, 1e-9);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Morning Song", "News"}));
}

TEST_F(DatabasePlaylistBrowser, ADatabaseErrorShowsInTheLabelAndEmptiesTheView) {
  TRef<THourDatabase> db = AddDatabase("db", "Library", {"Master"});
  const TDateTime slot = EncodeDate(2026, 3, 10) + 9 * kHour;
  db->AddPlaylist(slot, 0, {"1"});
  Make();
  Browser->ShowSlot(slot);
  Settle();
  ASSERT_EQ(Shown().size(), 1u);
  // The first load succeeded, so the view has an entry that the failing reload must remove.
  db->SetPlaylistError("no such table: playlists");
  Browser->Reload();
  Settle();
  EXPECT_TRUE(Shown().empty());
  EXPECT_TRUE(Browser->lblError->isVisibleTo(Browser.get()));
  EXPECT_EQ(Browser->lblError->text().toStdString(), "Error: no such table: playlists");
  db->SetPlaylistError("");
  // A later success has to undo both effects of the error: the label goes and the entry returns.
  Browser->Reload();
  Settle();
  EXPECT_FALSE(Browser->lblError->isVisibleTo(Browser.get()));
  EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(DatabasePlaylistBrowser, ABlockingDatabaseLeavesTheGuiAnsweringAndTheLatestRequestWins) {
  TRef<THourDatabase> db = AddDatabase("db", "Library", {"Master"});
  const TDateTime slot = EncodeDate(2026, 3, 10) + 9 * kHour;
  db->AddPlaylist(slot, 0, {"1"});
  db->AddPlaylist(slot + kHour, 0, {"2"});
  Make();
  // The gate closes only after Make() has settled, so the first load passes and the request from
  // ShowSlot() is the one held.
  db->Gated = true;
  Browser->ShowSlot(slot);
  // Without this wait the timing below could be over before the request had reached the database,
  // and would prove nothing.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return db->Waiting.load(); }));
  // The event loop runs on while the database holds the request.
  QElapsedTimer timer;
  timer.start();
  bool fired = false;
  // A zero timer fires on the next pass of the event loop. If GetPlaylist ran on the GUI thread,
  // that pass would have to wait for the gate, far beyond the 50 ms allowed.
  QTimer::singleShot(0, [&] { fired = true; });
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return fired; }, 1000));
  EXPECT_LT(timer.elapsed(), 50);
  // A newer request meanwhile: its answer is the one shown, whatever order they finish in.
  db->Open();
  Browser->ShowSlot(slot + kHour);
  Settle();
  // Item "2" belongs to 10:00. "Morning Song" here would mean that the answer for 09:00 had
  // replaced the newer one.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Late Song"}));
}

TEST_F(DatabasePlaylistBrowser, TheMenuLoadsAppendsInsertsAndMerges) {
  TRef<THourDatabase> db = AddDatabase("db", "Library", {"Master"});
  const TDateTime slot = EncodeDate(2026, 3, 10) + 9 * kHour;
  db->AddPlaylist(slot, 0, {"1", "3"});
  Make();
  Browser->ShowSlot(slot);
  Settle();
  // Neither an insert handler nor an engine playlist is set at this point, and the browser offers
  // neither command.
  EXPECT_FALSE(Browser->miInsert->isVisible());
  EXPECT_FALSE(Browser->miMerge->isVisible());

  // "News" is also in the hour's playlist, so the comparison has one entry of each kind: removed,
  // added and unchanged.
  Browser->Target = Host.PlaylistOf({Host.Dummy("Old One"), Host.Dummy("News")});
  // Merge: the view compares the engine's playlist (old) with the hour (new).
  std::vector<std::pair<std::string, TCompareStatus>> merged;
  // The merge form is modal, so trigger() returns only once it is closed. The inspection is
  // therefore queued beforehand and runs inside the form's own event loop. reject() closes the
  // form without merging, and Target still has its two old entries for the append below.
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(test::ProcessEventsUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5000));
    auto* form = qobject_cast<gui::TMergePlaylistForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    for (int i = 0; i < form->Comparer()->GetCount(); ++i)
      merged.emplace_back(form->Comparer()->GetItem(i)->GetTitle(),
                          form->Comparer()->GetComparerMetadata(i)->GetCompareStatus());
    form->reject();
  });
  Browser->miMerge->trigger();
  EXPECT_EQ(merged, (std::vector<std::pair<std::string, TCompareStatus>>{
                        {"Old One", csDeleted}, {"Morning Song", csAdded}, {"News", csNormal}}));

  // Appending keeps what is there, so "News" now appears twice: once from the old list and once
  // from the hour. Loading, next, replaces the whole list.
  Browser->miAppend->trigger();
  EXPECT_EQ(test::ItemTitles(Browser->Target), (std::vector<std::string>{"Old One", "News", "Morning Song", "News"}));
  Browser->miLoad->trigger();
  EXPECT_EQ(test::ItemTitles(Browser->Target), (std::vector<std::string>{"Morning Song", "News"}));
  // Copies: the browser's own entries stay its own.
  EXPECT_NE(Browser->Target->GetItem(0).Get(), Browser->PlaylistView()->GetPlaylist()->GetItem(0).Get());

  TRef<IPlaylist> inserted;
  // Inserting goes through this handler and not through Target, so the test catches the playlist
  // that is handed over.
  Browser->SetOnInsert([&](gui::TBaseBrowserForm*, const TRef<IPlaylist>& iItems, gui::TInsertPosition) { inserted = iItems; });
  Browser->miInsert->trigger();
  ASSERT_TRUE(inserted);
  EXPECT_EQ(test::ItemTitles(inserted), (std::vector<std::string>{"Morning Song", "News"}));
  EXPECT_TRUE(test::SaveScreenshot(Browser.get(), "database_playlist_browser.png"));
}

}  // namespace
}  // namespace tarvok
