// The hour playlist of a music database: its copies stay database playlists of the same database,
// and its backtiming options reach the time calculation with exactly one change each.
#include <gtest/gtest.h>

#include <string>

#include "classes/list_fixtures.h"
#include "musicdb/database_playlist.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/simple_items.h"

namespace tarvok {
namespace {

using TPlaylistInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

// Counts the time calculations and remembers the options each one used.
class TCountingDatabasePlaylist : public TDatabasePlaylist {
 public:
  using TDatabasePlaylist::TDatabasePlaylist;
  int Calculations = 0;
  TBacktimingOptions Used;

 protected:
  // Reads the options at the moment of the calculation, so Used shows whether a new value was
  // already stored when the times were worked out.
  void CalculateTimes(TDateTime iBaseTime) override {
    ++Calculations;
    Used = DoGetBacktimingOptions();
    TDatabasePlaylist::CalculateTimes(iBaseTime);
  }
};

class DatabasePlaylistTest : public ::testing::Test {
 protected:
  // Deliveries have to end before the members go: the collector stops first, then the dispatcher
  // is left to finish what is still queued.
  ~DatabasePlaylistTest() override {
    collector.Stop();
    test::Quiesce(env.instance->GetMessageDispatcher().Get());
  }
  TRef<IPlaylistItem> Silence(const std::string& iTitle) {
    auto item = MakeRef<TSilencePlaylistItem>(env.Data());
    item->SetTitle(iTitle);
    item->SetDuration(30);
    return TRef<IPlaylistItem>(item.Get());
  }
  // The change notifications the playlist sent since the last call.
  size_t Notifications() {
    test::Quiesce(env.instance->GetMessageDispatcher().Get());
    return collector.Take().size();
  }

  // The collector is built from the dispatcher of env, so env must be declared first; it is then
  // also destroyed last.
  TPlaylistInstance env;
  test::TCollector collector{env.instance->GetMessageDispatcher().Get()};
};

TEST_F(DatabasePlaylistTest, EmptyCopiesAndClonesStayDatabasePlaylistsOfTheSameDatabase) {
  TRef<TDatabasePlaylist> hour = MakeRef<TDatabasePlaylist>(env.Data(), "TarvokDB:station-a");
  hour->Add(TRef<IInterface>(Silence("News").Get()));
  EXPECT_TRUE(hour->GetBacktimingOptions().Empty()) << "no options at creation";

  TRef<IDatabasePlaylist> emptyList = Supports<IDatabasePlaylist>(hour->CreateEmpty());
  // The cast checks the concrete class, not just the interface: a plain playlist would give null
  // here, and the ASSERT stops before it is used.
  auto* empty = dynamic_cast<TDatabasePlaylist*>(emptyList.Get());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->GetDatabase(), "TarvokDB:station-a");
  EXPECT_EQ(empty->GetCount(), 0);

  TRef<IDatabasePlaylist> cloneList = Supports<IDatabasePlaylist>(hour->CloneList());
  auto* clone = dynamic_cast<TDatabasePlaylist*>(cloneList.Get());
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->GetDatabase(), "TarvokDB:station-a");
  EXPECT_EQ(clone->GetCount(), 1);
}

TEST_F(DatabasePlaylistTest, OnlyANewValueChangesThePlaylistAndItsTimes) {
  TRef<TCountingDatabasePlaylist> hour = MakeRef<TCountingDatabasePlaylist>(env.Data(), "TarvokDB:a");
  hour->Add(TRef<IInterface>(Silence("One").Get()));
  hour->AddObserver(collector.Handle());
  // Adding the item may already have notified and calculated. Both counts start from zero here, so
  // that the numbers below belong to SetBacktimingOptions alone.
  Notifications();
  hour->Calculations = 0;

  hour->SetBacktimingOptions({});
  EXPECT_EQ(Notifications(), 0u) << "the same (empty) options again";
  EXPECT_EQ(hour->Calculations, 0);

  hour->SetBacktimingOptions({btoWaitSoft, btoLiveRemaining});
  EXPECT_EQ(Notifications(), 1u);
  EXPECT_EQ(hour->Calculations, 1);
  EXPECT_EQ(hour->Used, (TBacktimingOptions{btoWaitSoft, btoLiveRemaining})) << "the calculation asks the playlist";
  EXPECT_EQ(hour->GetBacktimingOptions(), (TBacktimingOptions{btoWaitSoft, btoLiveRemaining}));

  // The options compare as a set, so the order they are written in makes no new value: no
  // notification, and the count of calculations stays at 1.
  hour->SetBacktimingOptions({btoLiveRemaining, btoWaitSoft});
  EXPECT_EQ(Notifications(), 0u) << "the same set in another order";
  EXPECT_EQ(hour->Calculations, 1);
  hour->RemoveObserver(collector.Handle());
}

}  // namespace
}  // namespace tarvok
