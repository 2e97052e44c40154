// Tests of the cartwall page over a fake cartwall and players on fake sources: numbering, the grid,
// triggers, the sequence, the modified mark and the page files.
#include "engine/cartwall/cartwall_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "classes/mutex.h"
#include "classes/sxml.h"
#include "engine/action_lists.h"
#include "engine/cartwall/cartwall_fixtures.h"
#include "engine/source_control_fixtures.h"
#include "playlist/model_creators.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the real page on a fake 3 x 2 cartwall, with carts whose players play fake sound items. The
// constructor registers the classes that page files name before it makes the first page, and each
// test then places carts with Add and drives them through their players. Player and cart notices
// cross queues, so SettleAll has to run before numbers, states or the modified mark are read.
// Actions attached to triggers write their text to gRuns, which Runs waits for and empties.
std::mutex gRunsLock;
// Texts in the order in which the actions ran. The actions run on the instance's queue while the
// test reads, so each access holds gRunsLock. The list outlives a single test.
std::vector<std::string> gRuns;

// An action that notes its text when it runs.
class TRunAction : public TBaseStringAction {
  TARVOK_CLASS_ATTRIBUTES(TRunAction, ClassIDAttribute("Run"), ClassDescriptionAttribute("Run"))
  TARVOK_SERIALIZABLE(TRunAction, TBaseStringAction)
 public:
  using TBaseStringAction::TBaseStringAction;

 protected:
  void DoExecute(int32_t, int32_t) override {
    std::lock_guard lock(gRunsLock);
    gRuns.push_back(GetData());
  }
};

std::vector<std::string> TakeRuns() {
  std::lock_guard lock(gRunsLock);
  // Takes and empties the list under one lock, so that a text noted at the same moment is either
  // returned now or kept for the next call.
  return std::exchange(gRuns, {});
}

// A 3 x 2 cartwall with one page; carts play fake sources.
struct CartwallPage : ::testing::Test, test::TControlWorld {
  std::unique_ptr<test::TCoreItemClasses> Classes = std::make_unique<test::TCoreItemClasses>(*Instance->GetFactory());
  TRef<IMutex> Lock = MakeRef<TMutex>();
  TRef<test::TFakeCartwall> Cartwall = MakeRef<test::TFakeCartwall>(Data(), Lock, 3, 2);
  TRef<TCartwallPageControl> Page;

  CartwallPage() {
    IFactory& factory = *Instance->GetFactory();
    // Carts, actions and playlist items in a page file are created by class name through the
    // factory. A name that is not registered ends loading with "Unknown class".
    factory.RegisterClass(ICartwallItem::IID, CreateAdapter<TAudioCartwallItem>(), 0);
    factory.RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
    factory.RegisterClass(IAction::IID, CreateAdapter<TRunAction>(), 0);
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<test::TFakeSoundItem>(), 0);
    Page = NewPage();
    // Drops texts that an earlier test may have left in the global list.
    TakeRuns();
  }
  ~CartwallPage() override {
    // The page is released while the cartwall, the lock and the instance still exist, and what its
    // end sets off can then run out.
    Page = nullptr;
    SettleAll();
  }
  TRef<TCartwallPageControl> NewPage() {
    // The cartwall has to be given at creation: a page made from instance data alone throws
    // EMessage.
    return TCartwallPageControl::CreateWithCartwallControl(Data(), Lock, static_cast<ICartwallControl*>(Cartwall.Get()));
  }
  TRef<IPlaylistItem> Item(const std::string& iTitle) {
    auto item = MakeRef<test::TFakeSoundItem>(Data());
    item->SetTitle(iTitle);
    return TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(item.Get()));
  }
  // A cart at (iLeft, iTop) of the given size on the page; settled and its player loaded.
  TRef<ICartwallItem> Add(int32_t iLeft, int32_t iTop, const std::string& iTitle = "Cart", int32_t iWidth = 1,
                          int32_t iHeight = 1) {
    auto cart = MakeRef<TAudioCartwallItem>(Data(), Item(iTitle));
    // Turns the size into edges just past the last cell. Add(0, 1, "Wide", 2, 1) gives {0, 1, 2,
    // 2} and covers the cells (0, 1) and (1, 1).
    cart->SetRect({iLeft, iTop, iLeft + iWidth, iTop + iHeight});
    Page->GetItems()->Add(TRef<IInterface>(static_cast<ICartwallItem*>(cart.Get())));
    // Adding the cart to the page's list is what gives it a player; there is no separate call for
    // it.
    TRef<ICartPlayerControl> player = Page->GetPlayerControlOfItem(TRef<ICartwallItem>(cart.Get()));
    EXPECT_TRUE(player);
    // The expectation above does not end the function, so a missing player must not be used here.
    if (player) {
      EXPECT_TRUE(test::WaitFor([&] { return player->GetState() != psLoading; }));
    }
    SettleAll();
    return TRef<ICartwallItem>(cart.Get());
  }
  TRef<ICartPlayerControl> Player(const TRef<ICartwallItem>& iCart) { return Page->GetPlayerControlOfItem(iCart); }
  // Only for carts that are on the page, since the player is used without a check.
  TPlayerState State(const TRef<ICartwallItem>& iCart) { return Player(iCart)->GetState(); }
  std::vector<int32_t> Numbers() {
    std::vector<int32_t> numbers;
    for (int i = 0; i < Page->GetItems()->GetCount(); ++i) numbers.push_back(Page->GetItems()->GetItem(i)->GetIndex());
    return numbers;
  }
  void AddTrigger(const TRef<ICartwallItem>& iCart, TCartwallTriggerCondition iCondition,
                         TCartwallTriggerAction iAction, const std::string& iOther = {},
                         std::vector<std::string> iRuns = {}) {
    auto trigger = MakeRef<TCartwallTrigger>(Data());
    trigger->SetField("Condition", Variant(static_cast<int32_t>(iCondition)));
    trigger->SetField("Action", Variant(static_cast<int32_t>(iAction)));
    trigger->SetField("OtherItem", Variant(iOther));
    // The trigger's own list, so the actions added to it belong to the trigger. They run in
    // addition to the trigger's action, also when that is taNothing.
    TRef<IActionList> actions = Supports<IActionList>(trigger->GetField("AdditionalActions").AsInterface());
    for (const std::string& text : iRuns) {
      auto action = MakeRef<TRunAction>(Data());
      action->SetData(text);
      actions->Add(TRef<IInterface>(static_cast<IAction*>(action.Get())));
    }
    iCart->GetTriggers()->Add(TRef<IInterface>(static_cast<ICartwallTrigger*>(trigger.Get())));
  }
  static std::string ID(const TRef<ICartwallItem>& iCart) { return iCart->GetField("ID").AsString(); }
  // Lets the players' notices run out and waits for iCount actions, which run on the instance's
  // own queue.
  std::vector<std::string> Runs(size_t iCount = 0) {
    // A trigger may start or stop another cart, whose player then posts notices of its own. One
    // round does not cover such a chain.
    for (int i = 0; i < 4; ++i) SettleAll();
    // The result is not checked: if too few actions run, the caller's comparison of the returned
    // texts fails. With iCount 0 the condition holds at once, which suits callers that expect no
    // text or do not look at it.
    test::WaitFor([&] {
      std::lock_guard lock(gRunsLock);
      return gRuns.size() >= iCount;
    });
    return TakeRuns();
  }
};

TEST_F(CartwallPage, NumbersFollowTheCartwallsNumbering) {
  TRef<ICartwallItem> a = Add(0, 0), b = Add(2, 0), c = Add(1, 1);
  // Cells are counted row by row from 1 and free ones count too: (0, 0) is 1, (2, 0) is 3 and (1,
  // 1) is 3 + 2 = 5.
  EXPECT_THAT(Numbers(), ElementsAre(1, 3, 5));
  // Top to bottom counts columns of two cells: (2, 0) is 2 * 2 + 1 = 5 and (1, 1) is 2 + 2 = 4.
  // The Occupied forms skip free cells, so c in the middle column comes before b. The last case
  // restores the numbering that the rest of the test starts from.
  const std::pair<TCartwallNumbering, std::vector<int32_t>> cases[] = {
      {cnLeftToRightOccupied, {1, 2, 3}}, {cnTopToBottom, {1, 5, 4}}, {cnTopToBottomOccupied, {1, 3, 2}},
      {cnNone, {0, 0, 0}},                {cnLeftToRight, {1, 3, 5}},
  };
  for (const auto& [numbering, expected] : cases) {
    Cartwall->SetNumbering(numbering);
    SettleAll();
    SettleAll();
    EXPECT_EQ(Numbers(), expected) << TEnum<TCartwallNumbering>::ToKey(numbering);
  }
  // Two carts on one top-left cell: the later gets 0.
  Add(0, 0);
  EXPECT_THAT(Numbers(), ElementsAre(1, 3, 5, 0));
  // Numbers are not stored: renumbering and playing leave the page unmodified.
  Page->SetModified(false);
  Cartwall->SetNumbering(cnTopToBottom);
  Player(a)->Play();
  SettleAll();
  SettleAll();
  EXPECT_EQ(a->GetIndex(), 1);
  // Under the row count b had 3, so 5 proves that the page did renumber and that the unmodified
  // mark below means something.
  EXPECT_EQ(b->GetIndex(), 5);
  EXPECT_FALSE(Page->GetModified());
  (void)c;
}

TEST_F(CartwallPage, FreeCellsPositionsAndDroppedItems) {
  Add(2, 0);
  TPoint spot;
  // The search starts at the given cell, which is taken, and goes on row by row: after (2, 0)
  // comes (0, 1).
  ASSERT_TRUE(Page->GetFirstFreeSpot({2, 0}, spot));
  EXPECT_EQ(spot, (TPoint{0, 1}));
  // A neighbour's last column is taken; one further right is free.
  TRef<ICartwallItem> wide = Add(0, 1, "Wide", 2, 1);
  TRef<ICartwallItem> moved = Page->GetItems()->GetItem(0);
  // The rectangle given to PositionItem names the last cell itself, unlike GetRect: {2, 1, 2, 1}
  // is one cell and reads back as {2, 1, 3, 2}. Here the cell (1, 1) is the second column of
  // "Wide", so the move is refused.
  EXPECT_FALSE(Page->PositionItem(moved, {1, 1, 1, 1}));
  EXPECT_TRUE(Page->PositionItem(moved, {2, 1, 2, 1}));
  EXPECT_EQ(moved->GetRect(), (TRect{2, 1, 3, 2}));
  EXPECT_EQ(Page->GetItemAtPos({1, 1}).Get(), wide.Get());
  EXPECT_FALSE(Page->GetItemAtPos({2, 0}));

  // Three items, two free cells: two carts, false.
  Add(0, 0);
  const auto playlist = [&](int iCount) {
    TRef<IPlaylist> items = Instance->GetFactory()->GetModelCreators()->CreatePlaylist(Data());
    for (int i = 0; i < iCount; ++i) items->Add(TRef<IInterface>(Item("Dropped").Get()));
    return items;
  };
  // False does not mean that nothing happened. Only (1, 0) and (2, 0) are free, so two carts are
  // made, the third item finds no place, and the count goes from 3 to 5.
  EXPECT_FALSE(Page->AddPlaylistItems(playlist(3), {0, 0}, false));
  EXPECT_EQ(Page->GetItems()->GetCount(), 5);
  EXPECT_FALSE(Page->AddPlaylistItems(playlist(0), {0, 0}, false));

  // Default 2 x 2 beside a cart, nothing below: a cart 1 wide and 2 high.
  Page->GetItems()->Clear();
  Add(1, 0);
  Cartwall->SetDefaultWidth(2);
  Cartwall->SetDefaultHeight(2);
  EXPECT_TRUE(Page->AddPlaylistItems(playlist(1), {0, 0}, false));
  EXPECT_EQ(Page->GetItems()->GetItem(1)->GetRect(), (TRect{0, 0, 1, 2}));
  // Replacing takes only a cart that may close: a playing one stays and the item finds the next
  // free cell. A default width of 0 makes no cart.
  Cartwall->SetDefaultWidth(1);
  Cartwall->SetDefaultHeight(1);
  TRef<ICartwallItem> playing = Page->GetItems()->GetItem(0);
  Player(playing)->Play();
  // The tall cart fills (0, 0) and (0, 1) and the playing one keeps (1, 0), so the new cart lands
  // on (2, 0).
  EXPECT_TRUE(Page->AddPlaylistItems(playlist(1), {1, 0}, true));
  EXPECT_EQ(Page->GetItems()->IndexOf(TRef<IInterface>(playing.Get())), 0);
  EXPECT_EQ(Page->GetItems()->GetItem(2)->GetRect(), (TRect{2, 0, 3, 1}));
  Player(playing)->Stop();
  EXPECT_TRUE(Page->AddPlaylistItems(playlist(1), {1, 0}, true));
  EXPECT_EQ(Page->GetItems()->IndexOf(TRef<IInterface>(playing.Get())), -1);
  // Once stopped, the cart is removed from position 0 and the others move up. Its replacement is
  // appended at position 2 and takes over the cell (1, 0).
  EXPECT_EQ(Page->GetItems()->GetItem(2)->GetRect(), (TRect{1, 0, 2, 1}));
  Cartwall->SetDefaultWidth(0);
  EXPECT_FALSE(Page->AddPlaylistItems(playlist(1), {1, 1}, false));
  EXPECT_EQ(Page->GetItems()->GetCount(), 3);
}

TEST_F(CartwallPage, TriggersRunWithTheirActions) {
  TRef<ICartwallItem> a = Add(0, 0, "A"), b = Add(1, 0, "B"), c = Add(2, 0, "C");
  // OnStart / StopAllOnThisPage: the others stop, it plays on.
  AddTrigger(a, tcOnStart, taStopAllOnThisPage);
  Player(b)->Play();
  Player(c)->Play();
  // Started last, so that its trigger finds the other two playing.
  Player(a)->Play();
  Runs();
  EXPECT_EQ(State(a), psPlaying);
  EXPECT_EQ(State(b), psStopped);
  EXPECT_EQ(State(c), psStopped);
  // ... or fades them when they fade on stop.
  Player(a)->Stop();
  c->SetOptions({cioFadeOnStopCommand});
  Player(c)->Play();
  Player(a)->Play();
  Runs();
  EXPECT_EQ(State(c), psFading);
  Player(a)->Stop();
  Player(c)->Stop();
  Runs();
  // The next part sets its own triggers on the same cart, and the old one would stop B again as
  // soon as A plays.
  a->GetTriggers()->Clear();

  // OnStop / StartItem B: pausing starts B; a stop of a stopped cart announces nothing.
  AddTrigger(a, tcOnStop, taStartItem, ID(b), {"first"});
  AddTrigger(a, tcOnStop, taNothing, "", {"second"});
  // No cart has this ID. The trigger's action then has no target, but its additional action must
  // still run.
  AddTrigger(a, tcOnStop, taStopItem, "{deleted}", {"third"});
  AddTrigger(a, tcOnStart, taNothing);
  Player(a)->Play();
  // Only the OnStart trigger applies, and it has no additional actions. The three OnStop triggers
  // must stay silent.
  EXPECT_THAT(Runs(), ElementsAre());
  Player(a)->Pause();
  // A pause counts as a stop, and the triggers run in list order.
  EXPECT_THAT(Runs(3), ElementsAre("first", "second", "third"));
  EXPECT_EQ(State(b), psPlaying);
  Player(b)->Stop();
  // A was only paused, so this stop is announced again and starts B a second time. The same call
  // further down finds A already stopped and sets off nothing.
  Player(a)->Stop();
  EXPECT_THAT(Runs(3), ElementsAre("first", "second", "third"));
  EXPECT_EQ(State(b), psPlaying);
  Player(b)->Stop();
  Player(a)->Stop();
  EXPECT_THAT(Runs(), ElementsAre());
  EXPECT_EQ(State(b), psStopped);
}

TEST_F(CartwallPage, StartNextAndTheCurrentCart) {
  TRef<ICartwallItem> a = Add(0, 0), b = Add(1, 0), c = Add(2, 0);
  TRef<IStrings> sequence = NewStrings();
  // The sequence names carts by ID, so its order is independent of the list order and of the
  // numbers.
  for (const auto& cart : {a, b, c}) sequence->Add(ID(cart));
  Page->SetSequence(sequence);
  Ticks = 2000;
  Player(b)->Play();
  SettleAll();
  EXPECT_EQ(Page->GetCurrentInSequence().Get(), b.Get());
  EXPECT_EQ(Page->GetNextInSequence().Get(), c.Get());
  // Starts the cart after the current one and stops the current one, which leaves exactly one cart
  // active.
  Page->StartNext();
  SettleAll();
  EXPECT_EQ(State(b), psStopped);
  EXPECT_EQ(State(c), psPlaying);
  EXPECT_EQ(Page->GetCurrentItem().Get(), c.Get());
  EXPECT_EQ(Page->GetActiveItemCount(), 1);
  EXPECT_FALSE(Page->CanCloseItem(c));
  EXPECT_TRUE(Page->CanCloseItem(a));
}

TEST_F(CartwallPage, ModifiedMarksAChangedSavedFormOnly) {
  TRef<ICartwallItem> cart = Add(0, 0);
  // Adding a cart changes the saved form, so the mark is already set and has to be cleared before
  // the real check.
  EXPECT_TRUE(Page->GetModified());
  Page->SetModified(false);
  cart->SetOptions({cioLoop});
  SettleAll();
  SettleAll();
  EXPECT_TRUE(Page->GetModified());
  // The options are back at their saved value, yet the mark stays: it records that something
  // changed and does not compare with the saved state.
  cart->SetOptions({});
  SettleAll();
  SettleAll();
  EXPECT_TRUE(Page->GetModified());
  EXPECT_THROW(MakeRef<TCartwallPageControl>(Data()), EMessage);
}

TEST_F(CartwallPage, PageFilesKeepEverythingAndAreRecognisedByContent) {
  TRef<ICartwallItem> a = Add(0, 0, "A"), b = Add(1, 0, "B");
  a->SetOptions({cioLoop, cioExitLoop});
  AddTrigger(a, tcOnStop, taStartItem, ID(b), {"next"});
  // The reverse of the list order, so that a sequence rebuilt from the carts instead of read from
  // the file would show.
  TRef<IStrings> sequence = NewStrings({ID(b), ID(a)});
  Page->SetSequence(sequence);
  Page->SetCaption("Jingles");
  SettleAll();
  const std::string saved = (Root / "page.qcp").string();
  Page->SaveToFile(saved);
  // Saving clears the mark and takes over the path as the page's file name.
  EXPECT_FALSE(Page->GetModified());
  EXPECT_EQ(Page->GetFilename(), saved);
  const std::string text = test::ReadFile(saved);

  // An ending in capitals and one that says nothing about pages: both copies must load, since the
  // content decides.
  for (const std::string name : {"X.QZC", "x.txt"}) {
    std::filesystem::copy_file(saved, Root / name);
    TRef<TCartwallPageControl> loaded = NewPage();
    loaded->LoadFromFile((Root / name).string());
    SettleAll();
    EXPECT_EQ(loaded->GetCaption(), "Jingles");
    EXPECT_EQ(loaded->GetFilename(), (Root / name).string());
    EXPECT_FALSE(loaded->GetModified());
    loaded->SaveToFile((Root / ("again-" + name)).string());
    // Saving the loaded page must give the same text byte for byte, which covers options, triggers
    // with their actions, the sequence and the IDs.
    EXPECT_EQ(test::ReadFile(Root / ("again-" + name)), text) << name;
    EXPECT_EQ(ID(loaded->GetItems()->GetItem(0)), ID(a));
  }
}

TEST_F(CartwallPage, TheOlderFormMapsPlayersToTheCartsOfTheirSlots) {
  test::TLogCapture log;
  // Five slots on a 3 x 2 grid: the first has no stack; "player" 3 names it... and "x" is kept.
  const std::string stack = R"(<Stack><PlaylistItem Class="FakeSound"><Title>S</Title><Duration>10</Duration></PlaylistItem></Stack>)";
  std::string body = "<Old>\n  <CartWall>\n    <CartSlot/>\n    <!-- comment -->\n";
  body += "    <CartSlot>" + stack +
          R"(<Triggers><Trigger type="START" player="2"/><Trigger type="STOP" player="0"/><Trigger type="FADE" player="x"/><Trigger type="LOOP" player="2"/></Triggers></CartSlot>)" + "\n";
  // With these there are seven slots that have a stack, one more than the six cells of the grid.
  for (int i = 0; i < 6; ++i) body += "    <CartSlot>" + stack + "</CartSlot>\n";
  body += "  </CartWall>\n</Old>\n";
  test::WriteFile(Root / "old.xml", body);
  Page->SetCaption("Before");
  Page->LoadFromFile((Root / "old.xml").string());
  SettleAll();
  // This form brings no caption, so the file's name without its ending is used. The file name of
  // the page stays empty, unlike after loading a page file.
  EXPECT_EQ(Page->GetCaption(), "old");
  EXPECT_EQ(Page->GetFilename(), "");
  EXPECT_FALSE(Page->GetModified());
  // The first slot has no stack and makes no cart. Of the seven others six fit, and the one left
  // over is reported in the log.
  ASSERT_EQ(Page->GetItems()->GetCount(), 6);
  TRef<ICartwallTriggerList> triggers = Page->GetItems()->GetItem(0)->GetTriggers();
  // Four triggers were read but LOOP has no counterpart and is dropped.
  ASSERT_EQ(triggers->GetCount(), 3);
  // Slots count from 1 and empty ones count too. Player 2 is therefore the second slot, whose cart
  // is the first on the page.
  EXPECT_EQ(triggers->GetItem(0)->GetField("OtherItem").AsString(), ID(Page->GetItems()->GetItem(0)));
  // Player 0 names no slot and gives an empty ID, while "x" is not a number and is carried over as
  // it stands.
  EXPECT_EQ(triggers->GetItem(1)->GetField("OtherItem").AsString(), "");
  EXPECT_EQ(triggers->GetItem(2)->GetField("OtherItem").AsString(), "x");
  EXPECT_EQ(triggers->GetItem(2)->GetField("Action").AsInt32(), int32_t(taFadeOutItem));
  std::vector<std::string> warnings;
  for (const auto& [category, line] : log.Entries())
    if (category == lcWarning && line.starts_with("Cartwall page")) warnings.push_back(line);
  // Exactly one warning from the page, which gives the number of carts that found no cell.
  EXPECT_THAT(warnings, ElementsAre(HasSubstr(": 1 carts")));
}

TEST_F(CartwallPage, BadFilesLeaveThePageAsItWas) {
  Add(0, 0, "Kept");
  Page->SetCaption("Kept");
  Page->SetModified(false);
  // The closing tag is missing, so the parser fails before the page sees the new caption.
  test::WriteFile(Root / "broken.qzc", "<CartwallPage><Caption>New</Caption>");
  EXPECT_THROW(Page->LoadFromFile((Root / "broken.qzc").string()), EXMLError);
  test::WriteFile(Root / "noclass.qzc",
                  R"(<CartwallPage><Caption>New</Caption><CartwallItems><CartwallItem Class=""/></CartwallItems></CartwallPage>)");
  try {
    // This file is well formed and its caption comes before the refused cart. The page must not
    // take over any part until everything has been read.
    Page->LoadFromFile((Root / "noclass.qzc").string());
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()), "Unknown class: ");
  }
  // An older file whose second slot is damaged: its first cart must not replace the page's carts.
  test::WriteFile(Root / "damaged.xml",
                  R"(<Old><CartWall><CartSlot><Stack><PlaylistItem Class="FakeSound"><Title>New</Title></PlaylistItem></Stack></CartSlot>)"
                  R"(<CartSlot><Stack><PlaylistItem Class="Nope"/></Stack></CartSlot></CartWall></Old>)");
  EXPECT_THROW(Page->LoadFromFile((Root / "damaged.xml").string()), EMessage);
  // Checked after all three failures, so a cart left behind or lost by any of them would show
  // here.
  ASSERT_EQ(Page->GetItems()->GetCount(), 1);
  EXPECT_EQ(Page->GetItems()->GetItem(0)->GetCaption(), "Kept");
  test::WriteFile(Root / "other.xml", "<Other><Nothing/></Other>");
  Cartwall->SetNumbering(cnNone);
  SettleAll();
  // Set on purpose, so that the cleared mark at the end can only come from the load.
  Page->SetModified(true);
  // Readable XML that holds neither form of a page is no error: caption and carts stay as they
  // were, but the load still clears the modified mark.
  Page->LoadFromFile((Root / "other.xml").string());
  EXPECT_EQ(Page->GetCaption(), "Kept");
  EXPECT_EQ(Page->GetItems()->GetCount(), 1);
  EXPECT_FALSE(Page->GetModified());
}

}  // namespace
}  // namespace tarvok
