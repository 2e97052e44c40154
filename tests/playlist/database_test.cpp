// Tests of the database list: connecting databases at start, the duplicate-ID report and the
// databases' changes as item changes of the list.
#include "playlist/database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/list_fixtures.h"
#include "classes/strings.h"
#include "platform/exceptions.h"
#include "playlist/playlist.h"

namespace tarvok {
namespace {

using test::TListInstance;
using test::TLogCapture;

// Stands in for a real database so that the list's handling can be observed without a host. The
// test database counts its connection attempts and activations and throws on connecting when told
// to. The fixture's NewDatabase builds one, sets its enabled state and adds it to the list; the
// tests then read the counters, the captured log or the messages of the list. Changes travel from
// the database over the dispatch thread to the list and on to its observers, so tests wait for
// them.
class TTestDatabase : public TConfigObject, public virtual IDatabase {
  TARVOK_CLASS_ATTRIBUTES(TTestDatabase, ClassIDAttribute("TestDatabase"))
  TARVOK_SERIALIZABLE(TTestDatabase, TConfigObject)
 public:
  TTestDatabase(const TRef<IInstanceData>& iInstance, std::string iID, bool iFails)
      : TConfigObject(iInstance), ID(std::move(iID)), Fails(iFails) {
    // Names the message under which this object's changes are sent; observers of the list see
    // LIST_ITEMCHANGE instead.
    fChangeMessage = "DATABASE_CHANGE";
  }
  void SetActiveSync() override {
    // Counted before the throw, so a failed attempt shows up as well.
    ++SyncConnects;
    if (Fails) throw EMessage("host unreachable");
  }
  std::string GetUniqueID() override { return ID; }

  std::string ID;
  bool Fails;
  int SyncConnects = 0, Activations = 0;

 protected:
  void DoActivate() override { ++Activations; }
  // The caption differs from the ID by its "DB " prefix, which lets a test tell which of the two a
  // text was built from.
  std::string DoGetCaption() override { return "DB " + ID; }
};

class DatabaseListTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The databases' change messages reach the list on the dispatch thread.
    test::Quiesce(&instance->Dispatcher());
    // The list is released while the dispatcher it works with is still running.
    list = nullptr;
    instance->StopDispatcher();
  }
  TRef<TTestDatabase> NewDatabase(const std::string& iID, bool iEnabled, bool iFails) {
    auto db = MakeRef<TTestDatabase>(TRef<IInstanceData>(instance.Get()), iID, iFails);
    // Set before the database joins the list, so the initial state is not reported as a change of
    // an item.
    db->SetEnabled(iEnabled);
    list->Add(TRef<IInterface>(static_cast<IDatabase*>(db.Get())));
    return db;
  }
  // Must stay declared before the list, whose initializer uses it.
  TRef<TListInstance> instance = MakeRef<TListInstance>();
  TRef<TDatabaseList> list = MakeRef<TDatabaseList>(TRef<IInstanceData>(instance.Get()));
};

TEST_F(DatabaseListTest, ConnectAllSyncLogsAFailureAndActivatesItInTheBackground) {
  auto disabled = NewDatabase("Off", false, false);
  auto failing = NewDatabase("Broken", true, true);
  // Added after the failing database, so a connect loop that ended at the first exception would
  // leave its counter at 0.
  auto working = NewDatabase("Main", true, false);
  TLogCapture log;
  list->ConnectAllSync();

  EXPECT_EQ(disabled->SyncConnects, 0);
  EXPECT_EQ(disabled->Activations, 0);
  EXPECT_EQ(failing->SyncConnects, 1);
  // A failed synchronous connect is followed by one activation, and the database counts as active
  // although its host could not be reached. A database that connected at once needs no activation.
  EXPECT_EQ(failing->Activations, 1);
  EXPECT_TRUE(failing->GetActive());
  EXPECT_EQ(working->SyncConnects, 1);
  EXPECT_EQ(working->Activations, 0);
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].first, lcError);
  // The log names the database by its caption and ends with the text of the exception.
  EXPECT_EQ(log.Entries()[0].second, "Error connecting to database DB Broken: host unreachable");
  // Not owned: each database keeps its own owner.
  EXPECT_EQ(working->GetOwner().Get(), nullptr);
}

TEST_F(DatabaseListTest, DuplicateIDsDifferingInCaseAreReportedOnce) {
  TLogCapture log;
  auto first = NewDatabase("Music", true, false);
  EXPECT_TRUE(log.Entries().empty());
  auto second = NewDatabase("MUSIC", true, false);
  // The report comes while the second database is being added and quotes the ID as that one spells
  // it. It is only a report: both databases stay in the list.
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].first, lcError);
  EXPECT_NE(log.Entries()[0].second.find("same database ID (MUSIC)"), std::string::npos);
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->FindByUniqueID("MUSIC").Get(), static_cast<IDatabase*>(second.Get()));
  EXPECT_EQ(list->FindByUniqueID("Music").Get(), static_cast<IDatabase*>(first.Get()));
  // Lookup is case-sensitive although the duplicate check is not: "music" matches neither "Music"
  // nor "MUSIC".
  EXPECT_EQ(list->FindByUniqueID("music").Get(), nullptr);
  EXPECT_EQ(list->GetItem(1).Get(), static_cast<IDatabase*>(second.Get()));
  EXPECT_THROW(list->GetItem(2), ERangeError);
}

TEST_F(DatabaseListTest, DatabaseChangesBecomeItemChangesOfTheList) {
  auto db = NewDatabase("Main", true, false);
  test::TCollector collector(&instance->Dispatcher());
  list->AddObserver(collector.Handle());
  db->SetEnabled(false);
  // The change is passed on by the dispatch thread, so the message may not be there yet when
  // SetEnabled returns.
  ASSERT_TRUE(test::WaitFor([&] { return collector.Count() >= 1; }));
  test::Quiesce(&instance->Dispatcher());  // the dispatch thread has left the list's update
  const std::vector<std::string> lines = collector.Take();
  // One change of a database must give one message, without a second one under the database's own
  // message name.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("LIST_ITEMCHANGE " + std::to_string(db->GetObjectID())));
  // The collector is local to the test and is stopped before it goes out of scope; the dispatcher
  // lives on until TearDown.
  collector.Stop();
}

TEST_F(DatabaseListTest, ADatabaseWithoutPlaylistsNamesTheStandardSubPlaylistsAndRefusesAnHour) {
  auto db = NewDatabase("Files", true, false);
  TRef<IStrings> names = db->GetSubPlaylists();
  // One master playlist and 64 categories. With the master at index 0, an index above it equals
  // its category number.
  ASSERT_EQ(names->GetCount(), 65);
  EXPECT_EQ(names->GetItem(0), "Master Playlist");
  EXPECT_EQ(names->GetItem(1), "Category 1");
  EXPECT_EQ(names->GetItem(64), "Category 64");
  try {
    // The test class defines neither GetPlaylist nor GetSubPlaylists, so both answers are the
    // inherited ones.
    db->GetPlaylist(45000.5, 0);
    ADD_FAILURE() << "an hour from a database without playlists";
  } catch (const EMessage& e) {
    // The text uses the ID "Files", not the caption "DB Files".
    EXPECT_STREQ(e.what(), "The database Files holds no playlists");
  }
}

}  // namespace
}  // namespace tarvok
