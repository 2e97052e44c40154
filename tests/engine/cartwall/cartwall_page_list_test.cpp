// Tests of the cartwall's page list over pages whose carts' states the test sets: pages whose carts
// still sound stay, the others go, and a page's change reaches the list's observers.
#include "engine/cartwall/cartwall_page_list.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "classes/message_queue.h"
#include "classes/mutex.h"
#include "engine/cartwall/cartwall_fixtures.h"

namespace tarvok {
namespace {

// Drives the page list with fake pages whose carts get their state from the test instead of from
// players. The list may drop a page only when its carts can close, and CanCloseItem is where the
// fake tells a fading cart from a stopped one. Setting a state is silent, so a test follows it
// with a change of the page, which is what makes the list look again. Notices of pages travel
// through a queue and need Settle before the result is read.
enum class TCartState { Stopped, Playing, Fading };

// A page whose carts play, fade or stand as the test says; the rest of the page is not used here.
class TFakePage : public TPersistentListItem, public virtual ICartwallPageControl {
  TARVOK_CLASS_ATTRIBUTES(TFakePage, ClassIDAttribute("FakePage"))
  TARVOK_SERIALIZABLE(TFakePage, TPersistentListItem)
 public:
  explicit TFakePage(const TRef<IInstanceData>& iInstance) : TPersistentListItem(iInstance) {
    fChangeMessage = "CARTWALLPAGE_CHANGE";
  }
  // The counter is shared by all fake pages of the program, so a test compares it with an earlier
  // reading and not with 0.
  ~TFakePage() override { ++Destroyed; }
  // A cart of the page in the given state.
  void AddCart(TCartState iState) {
    TRef<TAudioCartwallItem> cart = MakeRef<TAudioCartwallItem>(fInstance);
    fItems->Add(TRef<IInterface>(cart.Get()));
    // The key is a plain address. The reference held by fItems keeps the cart alive, so a cart
    // must not leave fItems while its entry is still here.
    States[cart.Get()] = iState;
  }
  // Posts no notice. The list does not learn of the new states until the page changes or the list
  // is asked to delete or clear.
  void SetAll(TCartState iState) {
    for (auto& [cart, state] : States) state = iState;
  }

  std::string GetCaption() override { return GetValue(fCaption); }
  // SetValue posts the change notice, which makes the caption the tests' handle for setting off a
  // page change.
  void SetCaption(const std::string& iValue) override { SetValue(fCaption, iValue); }
  std::string GetFilename() override { return {}; }
  void SetFilename(const std::string&) override {}
  bool GetModified() override { return false; }
  void SetModified(bool) override {}
  TRef<ICartwallItemList> GetItems() override { return TRef<ICartwallItemList>(fItems.Get()); }
  TRef<IStrings> GetSequence() override { return NewStrings(); }
  void SetSequence(const TRef<IStrings>&) override {}
  TRef<ICartwallControl> GetCartwallControl() override { return nullptr; }
  TRef<ICartPlayerControl> GetPlayerControl(int) override { return nullptr; }
  TRef<ICartPlayerControl> GetPlayerControlOfItem(const TRef<ICartwallItem>&) override { return nullptr; }
  TRef<ICartwallItem> GetCurrentItem() override { return nullptr; }
  void GetCurrentItemEx(TRef<ICartwallItem>& oItem, int64_t& oStartTickCount) override {
    oItem = nullptr;
    oStartTickCount = 0;
  }
  bool PositionItem(const TRef<ICartwallItem>&, const TRect&) override { return false; }
  TRef<ICartwallItem> GetItemAtPos(const TPoint&) override { return nullptr; }
  bool GetFirstFreeSpot(const TPoint&, TPoint&) override { return false; }
  bool AddPlaylistItems(const TRef<IPlaylist>&, const TPoint&, bool) override { return false; }
  int32_t GetActiveItemCount() override {
    int32_t count = 0;
    // Counts Playing only. A page with nothing but a fading cart answers 0, so this number cannot
    // decide whether the page may go.
    for (const auto& [cart, state] : States) count += state == TCartState::Playing;
    return count;
  }
  TRef<ICartwallItem> GetCurrentInSequence() override { return nullptr; }
  TRef<ICartwallItem> GetNextInSequence() override { return nullptr; }
  void StartNext() override {}
  bool CanCloseItem(const TRef<ICartwallItem>& iItem) override {
    auto found = States.find(dynamic_cast<TAudioCartwallItem*>(iItem.Get()));
    // Playing and Fading both refuse. A cart the page does not know may close, and so may null,
    // because neither is found in the map.
    return found == States.end() || found->second == TCartState::Stopped;
  }
  void LoadFromFile(const std::string&) override {}
  void LoadFromV4XML(const TRef<ISXMLNode>&) override {}

  std::map<TAudioCartwallItem*, TCartState> States;
  TRef<IMutex> Lock;
  static inline std::atomic<int> Destroyed{0};

 protected:
  // The base still gets the lock. The copy lets a test check that a page added to the list shares
  // the cartwall's lock.
  void DoSetSharedLock(const TRef<IMutex>& iValue) override {
    TPersistentListItem::DoSetSharedLock(iValue);
    Lock = iValue;
  }

 private:
  std::string fCaption;
  // Uses fInstance, which the base class constructor has already set when member initialisers run.
  TRef<TCartwallItemList> fItems = MakeRef<TCartwallItemList>(fInstance);
};

struct CartwallPageList : ::testing::Test {
  test::TCartwallFixture Fixture;
  TRef<IMutex> CartwallLock = MakeRef<TMutex>();
  // Built from Fixture and CartwallLock, so it must stay declared after both. The null is the
  // cartwall's update object, which only the last test supplies.
  TRef<TCartwallPageControlList> Pages = MakeRef<TCartwallPageControlList>(Fixture.Data(), CartwallLock, nullptr);

  TRef<TFakePage> Page(const std::string& iCaption, std::vector<TCartState> iCarts) {
    TRef<TFakePage> page = MakeRef<TFakePage>(Fixture.Data());
    page->SetCaption(iCaption);
    for (TCartState state : iCarts) page->AddCart(state);
    // The carts are in place before the page joins the list. The list then holds its own
    // reference, so a caller may ignore the returned page.
    Pages->Add(TRef<IInterface>(static_cast<ICartwallPageControl*>(page.Get())));
    return page;
  }
  std::vector<std::string> Captions() {
    std::vector<std::string> captions;
    for (int i = 0; i < Pages->GetCount(); ++i) captions.push_back(Pages->GetItem(i)->GetCaption());
    return captions;
  }
};

TEST_F(CartwallPageList, APageStaysWhileACartOfItPlaysOrFadesOutAndGoesOnceAllAreStill) {
  using S = TCartState;
  TRef<TFakePage> idle = Page("idle", {S::Stopped, S::Stopped});
  TRef<TFakePage> playing = Page("playing", {S::Stopped, S::Playing});
  TRef<TFakePage> fading = Page("fading", {S::Fading});
  TRef<TFakePage> empty = Page("empty", {});
  EXPECT_EQ(fading->GetActiveItemCount(), 0);  // a fade is not counted as playing
  EXPECT_EQ(playing->Lock.Get(), CartwallLock.Get());

  EXPECT_FALSE(Pages->Delete(1));
  EXPECT_FALSE(Pages->Delete(2));
  // Remove reports no result, so only the captions below show that it was refused as well.
  Pages->Remove(TRef<IInterface>(static_cast<ICartwallPageControl*>(fading.Get())));
  EXPECT_EQ(Captions(), (std::vector<std::string>{"idle", "playing", "fading", "empty"}));
  Pages->Clear();
  // "empty" went together with "idle": a page without carts has nothing that could hold it back.
  EXPECT_EQ(Captions(), (std::vector<std::string>{"playing", "fading"}));

  fading->SetAll(S::Stopped);
  // With "idle" and "empty" gone, position 1 is now "fading".
  EXPECT_TRUE(Pages->Delete(1));
  playing->SetAll(S::Stopped);
  Pages->Clear();
  EXPECT_EQ(Pages->GetCount(), 0);
}

TEST_F(CartwallPageList, APageAClearLeftGoesByItselfOnceItFallsStillAndOneADeleteRefusedStays) {
  using S = TCartState;
  TRef<TFakePage> playing = Page("playing", {S::Stopped, S::Playing});
  TRef<TFakePage> fading = Page("fading", {S::Fading});
  Page("idle", {S::Stopped});
  Pages->Clear();
  // Added after Clear, so the page is not among those waiting to go. It meets only the refused
  // Delete, which must not mark it for later removal.
  TRef<TFakePage> refused = Page("refused", {S::Playing});
  EXPECT_FALSE(Pages->Delete(2));
  EXPECT_EQ(Captions(), (std::vector<std::string>{"playing", "fading", "refused"}));
  // The cart states are the test's: a change of the page (as a player's end posts) brings them in.
  const auto fallStill = [&](TFakePage& iPage) {
    // The state has to change first. The caption change makes the list check the page, and it must
    // then find the carts still.
    iPage.SetAll(S::Stopped);
    tarvok::InUpdate(iPage, [&] { iPage.SetCaption(iPage.GetCaption() + "."); });
  };

  const int destroyed = TFakePage::Destroyed;
  fallStill(*playing);
  // Gives up the test's reference, so that the page is destroyed as soon as the list lets go of
  // it.
  playing = nullptr;
  Fixture.Settle();
  EXPECT_EQ(Captions(), (std::vector<std::string>{"fading", "refused"}));
  EXPECT_EQ(TFakePage::Destroyed, destroyed + 1) << "the list held the last reference";

  fading->SetCaption("still fading");
  Fixture.Settle();
  EXPECT_EQ(Pages->GetCount(), 2) << "a change while it sounds keeps it";
  fallStill(*fading);
  fallStill(*refused);
  Fixture.Settle();
  // The added dot shows that this page did change after falling still and yet stayed: a refused
  // Delete is not made up for later.
  EXPECT_EQ(Captions(), (std::vector<std::string>{"refused."}));
}

TEST_F(CartwallPageList, APageChangeReachesTheObserversWithThePageAndItsBits) {
  // Stands in for the cartwall. The list gets a plain pointer, so the local variable keeps the
  // object alive for the whole test.
  TRef<IUpdateObject> cartwall = TRef<IUpdateObject>(MakeRef<TObserveAdapter>(Fixture.Data()).Get());
  Pages = MakeRef<TCartwallPageControlList>(Fixture.Data(), CartwallLock, cartwall.Get());
  TRef<TFakePage> page = Page("News", {});
  // Runs out the notices from adding the page before the collector listens.
  Fixture.Settle();
  Pages->AddObserver(Fixture.Collector.Handle());
  page->SetCaption("Jingles");
  ASSERT_TRUE(test::WaitFor([&] { return Fixture.Collector.Count() > 0; }));
  Fixture.Settle();
  EXPECT_EQ(Fixture.Collector.Take(), (std::vector<std::string>{"CARTWALLPAGELIST_PAGECHANGE " +
                                                                std::to_string(page->GetObjectID()) + " 4294967295"}));
  Pages->Delete(0);
  // Taken without a Settle: the list's own change has reached the collector when Delete returns,
  // unlike a page's change, which has to be waited for.
  EXPECT_EQ(Fixture.Collector.Take(), (std::vector<std::string>{"CARTWALLPAGELIST_CHANGE 1"}));
}

}  // namespace
}  // namespace tarvok
