// Tests of the recycle bin: its limit from the configuration, the oldest items dropped as one
// change with the insertion, a smaller limit set at run time, and a fresh bin at every start.
#include "playlist/recycle_bin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/lock_order.h"
#include "classes/list_fixtures.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/simple_items.h"
#include "test_util.h"

namespace tarvok {
namespace {

struct RecycleBin : ::testing::Test {
  test::TempDir Root;
  TRef<test::TPlaylistTestInstance> Instance;

  void Start(const std::string& iOptions = "") {
    std::filesystem::create_directories(Root / "config");
    test::WriteFile(Root / "config" / "Tarvok.ini", "[Options]\n" + iOptions + "\n");
    Instance = test::TPlaylistTestInstance::Create(Root.Path().string(), "playout");
  }
  void TearDown() override {
    if (Instance) Instance->Finalize();
  }

  // A playlist of items titled iPrefix 0 .. iPrefix iCount-1, in that order.
  TRef<IPlaylist> Block(const std::string& iPrefix, int iCount) {
    TRef<TTemporaryPlaylist> block = MakeRef<TTemporaryPlaylist>(Instance, false);
    for (int i = 0; i < iCount; ++i) {
      TRef<TDummyPlaylistItem> item = MakeRef<TDummyPlaylistItem>(Instance);
      item->SetTitle(iPrefix + std::to_string(i));
      block->Add(item);
    }
    return block;
  }
  static std::vector<std::string> Titles(const TRef<IPlaylist>& iPlaylist) {
    std::vector<std::string> titles;
    for (int i = 0; i < iPlaylist->GetCount(); ++i) titles.push_back(iPlaylist->GetItem(i)->GetTitle());
    return titles;
  }
  static std::vector<std::string> Names(const std::string& iPrefix, int iFirst, int iCount) {
    std::vector<std::string> names;
    for (int i = iFirst; i < iFirst + iCount; ++i) names.push_back(iPrefix + std::to_string(i));
    return names;
  }
};

TEST_F(RecycleBin, InsertionAtTheTopKeepsTheNewestUpToTheConfiguredLimit) {
  struct Case {
    const char* Options;
    int32_t MaxSize;
    int Old, New;
    int KeptNew, KeptOld;
  };
  const Case cases[] = {
      {"", 100, 98, 5, 5, 95},                   // the default limit
      {"RecycleBinSize=0", 0, 98, 5, 5, 98},     // no limit
      {"RecycleBinSize=-3", -3, 98, 5, 5, 98},   // no limit either
      {"RecycleBinSize=3", 3, 2, 5, 3, 0},       // a block longer than the limit keeps its top
      {"RecycleBinSize=10", 10, 4, 5, 5, 4},     // within the limit nothing goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    Start(c.Options);
    TRef<IRecycleBinPlaylist> bin = Instance->GetRecycleBin();
    ASSERT_TRUE(bin);
    EXPECT_EQ(bin->GetMaxSize(), c.MaxSize);
    bin->InsertList(0, Block("old ", c.Old), true);

    test::TCollector collector(Instance->GetMessageDispatcher().Get());
    bin->AddObserver(collector.Handle());
    bin->InsertList(0, Block("new ", c.New), true);
    test::Quiesce(Instance->GetMessageDispatcher().Get());

    std::vector<std::string> expected = Names("new ", 0, c.KeptNew);
    for (const std::string& name : Names("old ", 0, c.KeptOld)) expected.push_back(name);
    EXPECT_EQ(Titles(bin), expected);
    // The observers hear of the insertion and the items it pushed out as one change.
    std::vector<std::string> changes;
    for (const std::string& line : collector.Take())
      if (line.starts_with("PLAYLIST_CHANGE")) changes.push_back(line);
    EXPECT_EQ(changes.size(), 1u);
    bin->RemoveObserver(collector.Handle());

    Instance->Finalize();
    Instance = nullptr;
  }
}

TEST_F(RecycleBin, ASmallerMaximumAppliesAtOnceWithoutTouchingTheSetting) {
  Start();
  TRef<IRecycleBinPlaylist> bin = Instance->GetRecycleBin();
  bin->InsertList(0, Block("item ", 30), true);

  bin->SetMaxSize(10);
  EXPECT_EQ(bin->GetMaxSize(), 10);
  EXPECT_EQ(Titles(bin), Names("item ", 0, 10));
  EXPECT_EQ(Instance->GetConfig()->ReadInteger(ccMain, "Options", "RecycleBinSize", -7), -7);

  bin->SetMaxSize(0);
  bin->InsertList(0, Block("more ", 15), true);
  EXPECT_EQ(bin->GetCount(), 25);
}

// An item's markers move with it: read with the item held, they take no lock of their own, whether
// the item is in a playlist that owns it or taken out into the bin with a lock of its own.
TEST_F(RecycleBin, AnItemsMarkersShareItsLockInItsPlaylistAndInTheBin) {
  if (!lockorder::kCompiled) GTEST_SKIP() << "built without TARVOK_LOCK_ORDER";
  Start();
  TRef<IRecycleBinPlaylist> bin = Instance->GetRecycleBin();
  TRef<TPlaylist> playlist = MakeRef<TPlaylist>(Instance, true);
  TRef<TSilencePlaylistItem> item = MakeRef<TSilencePlaylistItem>(Instance);
  TRef<IUpdateObject> markers = Supports<IUpdateObject>(item->GetCueData());
  auto heldWhileReading = [](IUpdateObject& iFirst, IUpdateObject& iSecond) {
    TReadLock first(iFirst);
    TReadLock second(iSecond);
    return lockorder::HeldLocks();
  };
  const TRef<IInterface> entry(static_cast<IPlaylistItem*>(item.Get()));
  playlist->Add(entry);
  EXPECT_EQ(heldWhileReading(*Supports<IUpdateObject>(playlist), *markers), "playlist");
  playlist->Remove(entry);
  bin->Add(entry);
  EXPECT_EQ(heldWhileReading(*item, *markers), "item");
}

TEST_F(RecycleBin, IsEmptyAtTheNextStart) {
  Start();
  Instance->GetRecycleBin()->InsertList(0, Block("item ", 3), true);
  Instance->Finalize();
  Instance = nullptr;

  Start();
  EXPECT_EQ(Instance->GetRecycleBin()->GetCount(), 0);
}

}  // namespace
}  // namespace tarvok
