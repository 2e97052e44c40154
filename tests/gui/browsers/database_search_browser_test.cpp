// Tests of the database search browser over in-memory databases searched by the real background
// search handler: the minimum length, the history and its limit, which databases search, errors,
// Stop, and the settings written on closing.
#include "gui/browsers/database_search_browser.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QPushButton>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "classes/configuration.h"
#include "classes/strings.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/base/png_store.h"
#include "gui/items/text_playlist_view.h"
#include "musicdb/database_search.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "support/memory_database.h"

namespace tarvok {
namespace {

using gui::TDatabaseSearchBrowserForm;

// Finds the items whose title holds the text (as it stands: "%" and "_" are plain characters).
class TSearchDatabase : public test::TMemoryDatabase {
 public:
  TSearchDatabase(const TRef<IInstanceData>& iInstance, std::string iID, std::string iCaption)
      : test::TMemoryDatabase(iInstance, std::move(iID)), Caption(std::move(iCaption)) {}
  // Collects the ids of the matching items under the lock, then hands them with iResult to the
  // real handler, which fills the result in the background. The field set is ignored. The text is
  // recorded before Broken is tested, so a failing search is counted as well.
  TRef<IDatabaseSearchHandler> SearchItems(const std::string& iText, TDatabaseSearchFields,
                                           const TRef<IPlaylist>& iResult) override {
    Searches.push_back(iText);
    if (Broken) throw EMessage("database is locked");
    TRef<IStrings> ids = NewStrings();
    {
      std::lock_guard lock(fMutex);
      for (const auto& [id, item] : fItems)
        if (item->GetTitle().find(iText) != std::string::npos) ids->Add(id);
    }
    return TRef<IDatabaseSearchHandler>(
        MakeRef<TDatabaseSearchHandler>(fInstance, ids, TRef<IDatabase>(this), iResult).Get());
  }
  // With Slow set each item costs 20 ms, so the 30 songs of one database take about 0.6 seconds,
  // long enough for a test to press Stop in between.
  TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override {
    if (Slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return test::TMemoryDatabase::CreatePlaylistItem(iID);
  }
  std::string Caption;
  std::vector<std::string> Searches;
  bool Broken = false;
  // Atomic because the background search reads it while the test's thread owns the object.
  std::atomic<bool> Slow{false};

 protected:
  std::string DoGetCaption() override { return Caption; }
};

class DatabaseSearchBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    try {
      gui::PNGStore();
    } catch (const std::exception&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }
  // The hook records each message and answers 0 at once, so no real dialog opens and holds up the
  // test. It captures this, so the destructor has to remove it.
  DatabaseSearchBrowser() {
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Dialogs.push_back(iRequest.Text);
      return 0;
    });
    A = AddDatabase("a", "Library A", true);
    B = AddDatabase("b", "Library B", true);
  }
  // The browser goes while the hook is still in place, so a message raised on closing would be
  // recorded and not shown.
  ~DatabaseSearchBrowser() override {
    Browser.reset();
    gui::SetMessageDialogHook(nullptr);
    Host.Instance->GetDatabases()->Clear();
  }
  // Gives 31 items: "Library A Song 0" to "Library A Song 29", and one title with "%" and "_" that
  // does not contain "Song". The expected result counts below follow from this set.
  TRef<TSearchDatabase> AddDatabase(const std::string& iID, const std::string& iCaption, bool iActive) {
    auto db = MakeRef<TSearchDatabase>(Host.Data(), iID, iCaption);
    for (int i = 0; i < 30; ++i) db->AddItem(std::to_string(i), iCaption + " Song " + std::to_string(i));
    db->AddItem("pct", "100% Hits_Vol");
    Host.Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(db.Get())));
    db->SetActive(iActive);
    return db;
  }
  TDatabaseSearchBrowserForm* Make() {
    Browser.reset(gui::MakeForm<TDatabaseSearchBrowserForm>(nullptr, std::string(), Host.Data()));
    Browser->resize(420, 360);
    return Browser.get();
  }
  // Go and Stop are the same button, so calling this during a running search would stop it. Wait
  // for Done() between two searches.
  void Search(const std::string& iText) {
    Browser->cbRequest->setEditText(QString::fromStdString(iText));
    Browser->btnGo->click();
  }
  // Waits for the button to read "Go" as well as for the searches to end, since the next Search()
  // clicks that button.
  bool Done() {
    return test::ProcessEventsUntil([this] { return !Browser->Searching() && Browser->btnGo->text() == "Go"; });
  }
  int Results() { return Browser->PlaylistView()->GetPlaylist()->GetCount(); }

  test::TPlaylistGuiHost Host;
  TRef<TSearchDatabase> A, B;
  std::vector<std::string> Dialogs;
  std::unique_ptr<TDatabaseSearchBrowserForm> Browser;
};

TEST_F(DatabaseSearchBrowser, ATooShortTextStartsNothing) {
  Host.Config().WriteInteger(ccGUI, "DatabaseSearch", "MinChars", 3);
  Make();
  // Two characters against a minimum of three: the message names the configured number, no
  // database is asked and the history stays empty.
  Search("ab");
  EXPECT_EQ(Dialogs, (std::vector<std::string>{"Please enter at least 3 characters."}));
  EXPECT_TRUE(A->Searches.empty());
  EXPECT_TRUE(Browser->History().empty());
}

TEST_F(DatabaseSearchBrowser, AllDatabasesSearchesTheConnectedOnesAndResultsArrive) {
  TRef<TSearchDatabase> offline = AddDatabase("c", "Library C", false);
  Make();
  EXPECT_EQ(Browser->cbDatabase->itemText(0).toStdString(), "(All databases)");
  // The disconnected database is listed too: "(All databases)" plus A, B and C make four entries.
  EXPECT_EQ(Browser->cbDatabase->count(), 4);
  Search("Song 1");
  ASSERT_TRUE(Done());
  // "Song 1" and "Song 10".."Song 19" in each of the two connected databases.
  EXPECT_EQ(Results(), 22);
  EXPECT_TRUE(offline->Searches.empty());
  // One database chosen: only it searches.
  Browser->cbDatabase->setCurrentIndex(2);
  Search("Song 2");
  ASSERT_TRUE(Done());
  // "Song 2" and "Song 20" to "Song 29" make 11. The 22 results of the first search are gone, so a
  // new search starts with an empty list.
  EXPECT_EQ(Results(), 11);
  EXPECT_EQ(A->Searches.size(), 1u);
  EXPECT_EQ(B->Searches.size(), 2u);
  // The text reaches the database as it stands.
  Browser->cbDatabase->setCurrentIndex(1);
  Search("100% Hits_");
  ASSERT_TRUE(Done());
  EXPECT_EQ(A->Searches.back(), "100% Hits_");
  // Only "100% Hits_Vol" contains this text.
  EXPECT_EQ(Results(), 1);
}

TEST_F(DatabaseSearchBrowser, ARaisingDatabaseIsReportedWhileTheOtherSearches) {
  A->Broken = true;
  Make();
  Search("Song 2");
  ASSERT_TRUE(Done());
  EXPECT_EQ(Dialogs, (std::vector<std::string>{"Error searching Library A: database is locked"}));
  // All 11 come from Library B: the exception from A costs one message and does not end the whole
  // search.
  EXPECT_EQ(Results(), 11);
}

TEST_F(DatabaseSearchBrowser, StopEndsTheSearches) {
  A->Slow = true;
  B->Slow = true;
  Make();
  Search("Song");
  EXPECT_TRUE(Browser->Searching());
  EXPECT_EQ(Browser->btnGo->text().toStdString(), "Stop");
  EXPECT_FALSE(Browser->cbRequest->isEnabled());
  // No events are processed between this click and the checks, so Stop must take effect within the
  // click itself.
  Browser->btnGo->click();
  EXPECT_FALSE(Browser->Searching());
  EXPECT_EQ(Browser->btnGo->text().toStdString(), "Go");
  EXPECT_TRUE(Browser->cbRequest->isEnabled());
  // Left to run, the search would find all 30 songs in both databases, 60 in total. Fewer shows
  // that it was cut short.
  EXPECT_LT(Results(), 60);
}

TEST_F(DatabaseSearchBrowser, TheHistoryKeepsEachTextOnceAndAtMost21AndIsWrittenOnClosing) {
  // Fills the history to its limit of 21, with the oldest text in Item0, so the next new text has
  // to push one out.
  for (int i = 0; i < 21; ++i)
    Host.Config().WriteString(ccPreferences, "SearchHistory", "Item" + std::to_string(i), "old " + std::to_string(i));
  Host.Config().WriteString(ccGUI, "SearchTerms", "Item0", "Song 1");
  Make();
  ASSERT_EQ(Browser->History().size(), 21u);
  // "Song 3" goes to the end and "old 0" drops off the front. Searching for it a second time must
  // add no second entry, or "old 1" would be lost too.
  Search("Song 3");
  ASSERT_TRUE(Done());
  Search("Song 3");
  ASSERT_TRUE(Done());
  // A predefined term goes into no history.
  Search("Song 1");
  ASSERT_TRUE(Done());
  ASSERT_EQ(Browser->History().size(), 21u);
  EXPECT_EQ(Browser->History().front(), "old 1");
  EXPECT_EQ(Browser->History().back(), "Song 3");
  // The drop-down: the terms, then the history sorted.
  EXPECT_EQ(Browser->cbRequest->itemText(0).toStdString(), "Song 1");
  // "Song 3" is the newest text, yet it comes before "old 1" because the drop-down is sorted and
  // not in order of use.
  EXPECT_EQ(Browser->cbRequest->itemText(1).toStdString(), "Song 3");
  EXPECT_EQ(Browser->cbRequest->itemText(2).toStdString(), "old 1");

  Browser->FieldItems[0]->setChecked(false);
  // The settings are written when the form is destroyed, so this has to come before the
  // configuration is read.
  Browser.reset();
  EXPECT_EQ(Host.Config().ReadString(ccPreferences, "SearchHistory", "Item20", ""), "Song 3");
  EXPECT_EQ(Host.Config().ReadString(ccPreferences, "SearchHistory", "Item0", ""), "old 1");
  // The default comes back, so no 22nd entry was written.
  EXPECT_EQ(Host.Config().ReadString(ccPreferences, "SearchHistory", "Item21", "none"), "none");
  // A new browser reads the saved fields: the box unchecked above was the artist, and it stays off
  // while the title stays on.
  Make();
  EXPECT_FALSE(Browser->SearchFields().Contains(dbsfArtist));
  EXPECT_TRUE(Browser->SearchFields().Contains(dbsfTitle));
  Search("Song 4");
  ASSERT_TRUE(Done());
  EXPECT_TRUE(test::SaveScreenshot(Browser.get(), "database_search_browser.png"));
}

}  // namespace
}  // namespace tarvok
