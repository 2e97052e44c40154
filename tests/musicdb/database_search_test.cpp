// The background search: batches of ten into the result playlist, the end notification, an error
// part of the way, and a handle released while its thread still loads.
#include "musicdb/database_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "classes/list_fixtures.h"
#include "classes/strings.h"
#include "playlist/playlist.h"
#include "playlist/playlist_test_instance.h"
#include "support/memory_database.h"

namespace tarvok {
namespace {

// A result playlist that notes the size of every batch appended to it.
class TBatchPlaylist : public TTemporaryPlaylist {
 public:
  using TTemporaryPlaylist::TTemporaryPlaylist;
  void Append(const TRef<IBaseList>& iValue, bool iWithMetadata) override {
    {
      std::lock_guard lock(fMutex);
      fBatches.push_back(iValue->GetCount());
    }
    TTemporaryPlaylist::Append(iValue, iWithMetadata);
  }
  std::vector<int> Batches() {
    std::lock_guard lock(fMutex);
    return fBatches;
  }

 private:
  std::mutex fMutex;
  std::vector<int> fBatches;
};

// A memory database that takes a millisecond for each item.
class TSlowDatabase : public test::TMemoryDatabase {
 public:
  using test::TMemoryDatabase::TMemoryDatabase;
  TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override {
    ++Calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return test::TMemoryDatabase::CreatePlaylistItem(iID);
  }
  std::atomic<int> Calls{0};
};

class DatabaseSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { env.instance->Dispatcher().SetCatchAll(collector.Handle(), true); }
  void TearDown() override {
    env.instance->Dispatcher().SetCatchAll(collector.Handle(), false);
    collector.Stop();
  }
  int SearchDone() {
    int count = 0;
    for (const std::string& line : collector.Take()) count += line == "SEARCH_DONE";
    return count;
  }
  TRef<IStrings> IDs(int iCount) {
    TRef<IStrings> ids = NewStrings();
    for (int i = 1; i <= iCount; ++i) ids->Add(std::to_string(i));
    return ids;
  }

  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TCollector collector{&env.instance->Dispatcher()};
  TRef<TBatchPlaylist> result = MakeRef<TBatchPlaylist>(env.Data());
};

TEST_F(DatabaseSearchTest, ItemsArriveInBatchesOfTenUntilDoneOrAnError) {
  struct TCase {
    int Hits;
    int Missing;  // the id that the database does not know; 0 for none
    std::vector<int> Batches;
    const char* Error;
  };
  const TCase cases[] = {
      {0, 0, {}, ""},
      {25, 0, {10, 10, 5}, ""},
      {20, 0, {10, 10}, ""},
      {25, 13, {10}, "Error searching database memory: Invalid item ID: 13"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Hits);
    TRef<test::TMemoryDatabase> database = MakeRef<test::TMemoryDatabase>(env.Data());
    for (int i = 1; i <= c.Hits; ++i)
      if (i != c.Missing) database->AddItem(std::to_string(i), "Song " + std::to_string(i));
    result = MakeRef<TBatchPlaylist>(env.Data());
    TRef<IDatabaseSearchHandler> search = MakeRef<TDatabaseSearchHandler>(
        env.Data(), IDs(c.Hits), TRef<IDatabase>(database.Get()), TRef<IPlaylist>(result.Get()));
    ASSERT_TRUE(test::WaitFor([&] { return !search->IsActive(); }, 60000));
    // Other notifications may come first: the search's own end is waited for, so that none of it
    // is left to reach the next case.
    int done = 0;
    ASSERT_TRUE(test::WaitFor([&] { return (done += SearchDone()) > 0; }, 60000));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(result->Batches(), c.Batches);
    int total = 0;
    for (int batch : c.Batches) total += batch;
    EXPECT_EQ(result->GetCount(), total);
    if (total > 0) {
      EXPECT_EQ(result->GetItem(0)->GetTitle(), "Song 1");
    }
    EXPECT_EQ(env.instance->Logged(lcError, "Error searching database"), *c.Error != '\0');
    if (*c.Error) {
      EXPECT_TRUE(env.instance->Logged(lcError, c.Error));
    }
    search = nullptr;
  }
}

TEST_F(DatabaseSearchTest, ReleasingTheHandleEndsTheSearch) {
  TRef<TSlowDatabase> database = MakeRef<TSlowDatabase>(env.Data());
  for (int i = 1; i <= 1000; ++i) database->AddItem(std::to_string(i), "Song");
  TRef<IDatabaseSearchHandler> search = MakeRef<TDatabaseSearchHandler>(
      env.Data(), IDs(1000), TRef<IDatabase>(database.Get()), TRef<IPlaylist>(result.Get()));
  ASSERT_TRUE(test::WaitFor([&] { return database->Calls.load() >= 5; }, 60000));
  EXPECT_TRUE(search->IsActive());
  search = nullptr;  // returns once the thread has ended
  const int calls = database->Calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(database->Calls.load(), calls);
  EXPECT_LT(calls, 1000);
}

TEST(SyncDatabaseSearch, IsOverAtOnce) {
  TRef<IDatabaseSearchHandler> search = MakeRef<TSyncDatabaseSearchHandler>(nullptr);
  EXPECT_FALSE(search->IsActive());
}

}  // namespace
}  // namespace tarvok
