// The cartwall page: its item list with the players, the recomputation at the end of its updates
// (current cart, sequence, numbering, modified mark), the grid, the triggers and the page files.
#include "engine/cartwall/cartwall_page.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <vector>

#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/action_list.h"
#include "playlist/playlist.h"

namespace tarvok {

namespace {

// The first three bits tell the page's observers whether the list, a cart in it or a player
// changed. The value with all bits stands for changes of the page's own data: sequence, modified
// mark, caption or file name.
constexpr uint32_t cdItems = 1, cdItemChange = 2, cdPlayer = 4, cdPageAll = 0xFFFFFFFF;

bool SameObject(IInterface* iA, IInterface* iB) {
  // One object has different addresses when seen through different interfaces, so object IDs are
  // compared instead of pointers. Null, or something that is not observable, equals nothing, not
  // even another null.
  auto* a = dynamic_cast<IObservable*>(iA);
  auto* b = dynamic_cast<IObservable*>(iB);
  return a != nullptr && b != nullptr && a->GetObjectID() == b->GetObjectID();
}

// Inclusive rectangles share a cell.
bool Intersect(const TRect& iA, const TRect& iB) {
  // Columns 0 to 1 and 1 to 2 meet in column 1 and count as overlapping; columns 0 to 0 and 1 to 1
  // do not. Exclusive edges passed in here would make mere neighbours collide.
  return iA.Left <= iB.Right && iB.Left <= iA.Right && iA.Top <= iB.Bottom && iB.Top <= iA.Bottom;
}

TRect Inclusive(ICartwallItem& iItem) {
  // Turns the cart's exclusive edges into the inclusive ones Intersect needs: (2, 1, 3, 3) becomes
  // (2, 1, 2, 2), one column and two rows.
  const TRect r = iItem.GetRect();
  return {r.Left, r.Top, r.Right - 1, r.Bottom - 1};
}

}  // namespace

// ---- TActiveCartwallItemList -----------------------------------------------------------------------

TActiveCartwallItemList::TActiveCartwallItemList(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iMutex,
                                                 TCartwallPageControl* iPage)
    : TCartwallItemList(iInstance, false), fPage(iPage) {
  if (iMutex) SetSharedLock(iMutex);
}

TRef<IActiveCartwallItemMetadata> TActiveCartwallItemList::GetMetadata(int iIndex) {
  TListReadLock lock(this);
  // An index out of range gives null rather than an error, and PlayerAt passes that on as "no
  // player".
  if (iIndex < 0 || iIndex >= Count()) return nullptr;
  return Supports<IActiveCartwallItemMetadata>(Entry(iIndex).Metadata);
}

void TActiveCartwallItemList::ReleasePage() {
  // Players are collected here so that their references outlast the update below. Dropping the
  // last reference to a player can mean waiting for a load that is still running.
  std::vector<TRef<ICartPlayerControl>> players;
  tarvok::InUpdate(*this, [&] {
    for (int i = 0; i < Count(); ++i)
      if (auto metadata = Supports<IActiveCartwallItemMetadata>(Entry(i).Metadata)) {
        if (TRef<ICartPlayerControl> player = metadata->GetPlayerControl()) {
          // The page has to stop observing while the player is still alive and fPage is still set;
          // both are taken away further down.
          if (fPage) fPage->ForgetPlayer(player.Get());
          players.push_back(std::move(player));
        }
        dynamic_cast<TActiveCartwallItemMetadata&>(*metadata).SetPlayerControl(nullptr);
      }
    // From here on CreateMetadata makes no more players and AfterDelete no longer calls the page,
    // so the list can outlive it.
    fPage = nullptr;
  });
  players.clear();
}

TRef<IInterface> TActiveCartwallItemList::CreateMetadata(const TRef<IInterface>& iItem) {
  auto metadata = MakeRef<TActiveCartwallItemMetadata>(fInstance, this);
  // A cart that is not an audio cart, or one added after ReleasePage, gets metadata without a
  // player. Code that asks for a player must therefore expect null.
  if (const TRef<IAudioCartwallItem> cart = Supports<IAudioCartwallItem>(iItem); cart && fPage) {
    auto player = MakeRef<TCartPlayerControl>(fInstance, cart, CurrentLock(),
                                              static_cast<ICartwallPageControl*>(fPage), fPage->CartwallLink());
    // Observed before the metadata hands the player out, so that the page hears of changes from
    // the start.
    fPage->ObservePlayer(player.Get());
    metadata->SetPlayerControl(TRef<ICartPlayerControl>(player.Get()));
  }
  return TRef<IInterface>(static_cast<IPersistentListItemMetadata*>(metadata.Get()));
}

void TActiveCartwallItemList::AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata,
                                          int iIndex) {
  TCartwallItemList::AfterInsert(iItem, iMetadata, iIndex);
  const TRef<ICartwallItem> cart = Supports<ICartwallItem>(iItem);
  if (!cart) return;
  // The page's sequence and the triggers name carts by ID, so two different carts must not share
  // one. The newcomer gives way: if the page has a cart "A" and another "A" is added, the new one
  // gets a fresh GUID and existing references still mean the old cart.
  const std::string id = cart->GetField("ID").AsString();
  bool unique = !id.empty();
  for (int i = 0; unique && i < Count(); ++i) {
    if (i == iIndex) continue;
    // The same cart object listed twice is no conflict; giving it a new ID would cut it off from
    // the triggers that name it.
    if (const TRef<ICartwallItem> other = Supports<ICartwallItem>(Entry(i).Item))
      if (!SameObject(other.Get(), cart.Get()) && other->GetField("ID").AsString() == id) unique = false;
  }
  if (!unique) cart->SetField("ID", Variant(CreateGUIDString()));
}

void TActiveCartwallItemList::AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata,
                                          bool iClearing, int iIndex) {
  TCartwallItemList::AfterDelete(iItem, iMetadata, iClearing, iIndex);
  if (auto metadata = Supports<IActiveCartwallItemMetadata>(iMetadata)) {
    // The local reference ends with this if, so it does not keep the player alive past the
    // SetPlayerControl(nullptr) below. fPage is null once the page has let the list go.
    if (TRef<ICartPlayerControl> player = metadata->GetPlayerControl(); player && fPage)
      fPage->ForgetPlayer(player.Get());
    // The player goes with its last reference; a load still running is waited for.
    dynamic_cast<TActiveCartwallItemMetadata&>(*metadata).SetPlayerControl(nullptr);
  }
}

// ---- TCartwallPageControl --------------------------------------------------------------------------

TCartwallPageControl::TCartwallPageControl(const TRef<IInstanceData>& iInstance) : TPersistentListItem(iInstance) {
  // A page needs the lock and the link to its cartwall, which this signature cannot supply. Pages
  // are made through CreateWithCartwallControl.
  throw EMessage(Tr("Default constructor cannot be used"));
}

TCartwallPageControl::TCartwallPageControl(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iMutex,
                                           TCartwallControlLinkPtr iCartwallLink, TUsable)
    : TPersistentListItem(iInstance),
      fCartwallLink(iCartwallLink ? std::move(iCartwallLink) : std::make_shared<TCartwallControlLink>(nullptr)) {
  fChangeMessage = "CARTWALLPAGE_CHANGE";
  // The lock must be set before the list is made: CurrentLock() in the next line hands it on, and
  // the list passes it to its players in turn.
  if (iMutex) SetSharedLock(iMutex);
  fItems = MakeRef<TActiveCartwallItemList>(iInstance, CurrentLock(), this);
}

TRef<TCartwallPageControl> TCartwallPageControl::CreateWithCartwallControl(const TRef<IInstanceData>& iInstance,
                                                                           const TRef<IMutex>& iMutex,
                                                                           ICartwallControl* iCartwallControl) {
  // The pointer gets a new link of its own here. A cartwall that may go before its pages passes
  // its own link to the other overload, so that one Clear() reaches all pages made with it.
  return CreateWithCartwallControl(iInstance, iMutex, std::make_shared<TCartwallControlLink>(iCartwallControl));
}

TRef<TCartwallPageControl> TCartwallPageControl::CreateWithCartwallControl(const TRef<IInstanceData>& iInstance,
                                                                           const TRef<IMutex>& iMutex,
                                                                           const TCartwallControlLinkPtr& iCartwallLink) {
  return MakeRef<TCartwallPageControl>(iInstance, iMutex, iCartwallLink, TUsable{});
}

void TCartwallPageControl::DeclareFields(TFieldDeclarations<TCartwallPageControl>& f) {
  // Empty carts and an empty sequence are left out of the file, so DoLoadFromXML has to read a
  // missing element as "empty". The file name and the modified mark are not stored.
  f.NodeName("CartwallPage");
  f.String("Caption", &TCartwallPageControl::fCaption);
  f.Object("CartwallItems", &TCartwallPageControl::fItems).OmitIfEmpty();
  f.Strings("Sequence", &TCartwallPageControl::fSequence, "Item").OmitIfEmpty();
}

void TCartwallPageControl::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this);
}

void TCartwallPageControl::AfterConstruction() {
  TPersistentListItem::AfterConstruction();
  tarvok::InUpdate(*this, [&] {
    fMessageQueue->BeginObserve(fItems.Get());
    fMessageQueue->BeginObserve(CartwallControl());
    // The hash of the new page is the state later updates are compared with. It is taken inside
    // the update, so that the check at its end finds no difference, and clearing fChanged keeps
    // the setting up from being reported as a change.
    fHashBeforeModified = GetHash();
    fChanged = 0;
  });
}

void TCartwallPageControl::BeforeDestruction() {
  // Comes first so that DoProcessMessage ignores messages that arrive during the teardown. The
  // players go next, while the queue still exists, because ForgetPlayer needs it.
  MarkDeleting();
  if (fItems) fItems->ReleasePage();
  if (fMessageQueue) {
    fMessageQueue->EndObserve(fItems.Get());
    // A cartwall already gone took its observers with it.
    TReadLock lock(*this);
    fMessageQueue->EndObserve(CartwallControl());
  }
  TPersistentListItem::BeforeDestruction();
}

TRef<ICartwallControl> TCartwallPageControl::GetCartwallControl() {
  // The link promises a living cartwall only while the lock is held, so the reference has to be
  // made before the lock is let go.
  TReadLock lock(*this);
  return TRef<ICartwallControl>(CartwallControl());
}

void TCartwallPageControl::ObservePlayer(ICartPlayerControl* iPlayer) {
  if (fMessageQueue) fMessageQueue->BeginObserve(iPlayer);
}

void TCartwallPageControl::ForgetPlayer(ICartPlayerControl* iPlayer) {
  if (fMessageQueue) fMessageQueue->EndObserve(iPlayer);
}

// ---- Fields and look-ups ------------------------------------------------------------------------------

void TCartwallPageControl::SetModified(bool iValue) {
  tarvok::InUpdate(*this, [&] {
    if (fModified != iValue) {
      fModified = iValue;
      fChanged |= cdPageAll;
    }
    // Clearing the mark takes a new hash even if the page was not marked. Otherwise the end of
    // this update would compare with the older content and could set the mark again.
    if (!iValue) fHashBeforeModified = GetHash();
  });
}

TRef<IStrings> TCartwallPageControl::GetSequence() {
  TReadLock lock(*this);
  // The caller gets a copy; changing it leaves the page alone. A new order has to go through
  // SetSequence to be noticed and reported.
  TRef<IStrings> copy = NewStrings();
  copy->Assign(fSequence);
  return copy;
}

void TCartwallPageControl::SetSequence(const TRef<IStrings>& iValue) {
  tarvok::InUpdate(*this, [&] {
    // The page keeps its own string list and takes over the contents, and null empties it. IDs are
    // not checked here: RecomputeSequence passes over those that no cart on the page has.
    fSequence->Clear();
    if (iValue) fSequence->Assign(iValue);
    fChanged |= cdPageAll;
  });
}

TRef<ICartPlayerControl> TCartwallPageControl::PlayerAt(int iIndex) {
  const TRef<IActiveCartwallItemMetadata> metadata = fItems->GetMetadata(iIndex);
  return metadata ? metadata->GetPlayerControl() : nullptr;
}

TRef<ICartPlayerControl> TCartwallPageControl::PlayerOf(const TRef<ICartwallItem>& iItem) {
  if (!iItem) return nullptr;
  // Held across the search and PlayerAt, since the position found is good only as long as the list
  // stays the same. A cart that is not on this page gives null.
  TListReadLock lock(fItems.Get());
  for (int i = 0; i < fItems->GetCount(); ++i)
    if (SameObject(fItems->GetListItem(i).Get(), iItem.Get())) return PlayerAt(i);
  return nullptr;
}

TRef<ICartPlayerControl> TCartwallPageControl::GetPlayerControl(int iIndex) { return PlayerAt(iIndex); }

TRef<ICartPlayerControl> TCartwallPageControl::GetPlayerControlOfItem(const TRef<ICartwallItem>& iItem) {
  return PlayerOf(iItem);
}

void TCartwallPageControl::GetCurrentItemEx(TRef<ICartwallItem>& oItem, int64_t& oStartTickCount) {
  // Both values are read under one lock so that they belong together. Without a current cart the
  // tick count is still that of the last one, so test oItem before using it.
  TReadLock lock(*this);
  oItem = fCurrentItem;
  oStartTickCount = fCurrentItemStartTickCount;
}

int32_t TCartwallPageControl::GetActiveItemCount() {
  TListReadLock lock(fItems.Get());
  int32_t count = 0;
  for (int i = 0; i < fItems->GetCount(); ++i)
    if (const TRef<ICartPlayerControl> player = PlayerAt(i)) count += player->GetState() == psPlaying;
  return count;
}

bool TCartwallPageControl::CanCloseItem(const TRef<ICartwallItem>& iItem) {
  const TRef<ICartPlayerControl> player = PlayerOf(iItem);
  // Without a player nothing can be sounding, so a cart that has none, or is not on this page, may
  // be closed.
  if (!player) return true;
  const TPlayerState state = player->GetState();
  return state != psPlaying && state != psFading;
}

// ---- Grid ---------------------------------------------------------------------------------------------

void TCartwallPageControl::GridSize(int32_t& oWidth, int32_t& oHeight) {
  // The lock keeps the cartwall alive through both calls. Without a cartwall the grid is 0 by 0,
  // in which FirstFreeSpot finds no cell.
  TReadLock lock(*this);
  ICartwallControl* const cartwall = CartwallControl();
  oWidth = cartwall ? cartwall->GetGridWidth() : 0;
  oHeight = cartwall ? cartwall->GetGridHeight() : 0;
}

TRef<ICartwallItem> TCartwallPageControl::ItemAt(const TPoint& iPosition) {
  for (int i = 0; i < fItems->GetCount(); ++i) {
    const TRef<ICartwallItem> cart = fItems->GetItem(i);
    if (!cart) continue;
    const TRect r = cart->GetRect();
    // Right and bottom are exclusive: a cart at (2, 1, 3, 3) covers the cells (2, 1) and (2, 2),
    // but not (3, 1) or (2, 3). Should carts overlap, the first in the list is returned.
    if (iPosition.X >= r.Left && iPosition.X < r.Right && iPosition.Y >= r.Top && iPosition.Y < r.Bottom) return cart;
  }
  return nullptr;
}

TRef<ICartwallItem> TCartwallPageControl::GetItemAtPos(const TPoint& iPosition) {
  TListReadLock lock(fItems.Get());
  return ItemAt(iPosition);
}

bool TCartwallPageControl::FirstFreeSpot(const TPoint& iFrom, TPoint& oResult) {
  int32_t width = 0, height = 0;
  GridSize(width, height);
  // The search runs in reading order and starts at iFrom.X in the first row only. In a grid 4 wide
  // and 2 high, from (2, 0) with (2, 0) and (3, 0) taken, it gives (0, 1). Cells before iFrom are
  // not tried, and oResult stays untouched when nothing is free.
  for (int32_t y = std::max(iFrom.Y, 0); y < height; ++y)
    for (int32_t x = y == iFrom.Y ? std::max(iFrom.X, 0) : 0; x < width; ++x)
      if (!ItemAt({x, y})) {
        oResult = {x, y};
        return true;
      }
  return false;
}

bool TCartwallPageControl::GetFirstFreeSpot(const TPoint& iFrom, TPoint& oResult) {
  TListReadLock lock(fItems.Get());
  return FirstFreeSpot(iFrom, oResult);
}

bool TCartwallPageControl::Overlaps(const TRect& iInclusive, const ICartwallItem* iExcept) {
  for (int i = 0; i < fItems->GetCount(); ++i) {
    const TRef<ICartwallItem> cart = fItems->GetItem(i);
    // The exception lets a cart be moved or resized onto cells that it covers itself.
    if (!cart || (iExcept && SameObject(cart.Get(), const_cast<ICartwallItem*>(iExcept)))) continue;
    if (Intersect(iInclusive, Inclusive(*cart))) return true;
  }
  return false;
}

bool TCartwallPageControl::PositionItem(const TRef<ICartwallItem>& iItem, const TRect& iNewRect) {
  TListReadLock lock(fItems.Get());
  if (!iItem || fItems->IndexOf(TRef<IInterface>(iItem.Get())) < 0) return false;
  // iNewRect is inclusive here, unlike in SetRect, hence the + 1 below: {2, 1, 3, 1} gives Width 2
  // and Height 1. A refusal comes before anything is changed.
  if (Overlaps(iNewRect, iItem.Get())) return false;
  // One update around the four setters, so that observers do not see the cart half moved.
  tarvok::InUpdate(*iItem, [&] {
    iItem->SetLeft(iNewRect.Left);
    iItem->SetTop(iNewRect.Top);
    iItem->SetWidth(iNewRect.Right - iNewRect.Left + 1);
    iItem->SetHeight(iNewRect.Bottom - iNewRect.Top + 1);
  });
  return true;
}

bool TCartwallPageControl::AddPlaylistItems(const TRef<IPlaylist>& iItems, const TPoint& iPoint,
                                            bool iAllowReplaceForFirst) {
  bool result = false;
  tarvok::InUpdate(*this, [&] {
    if (!iItems) return;
    ICartwallControl* const cartwall = CartwallControl();
    const int32_t defaultWidth = cartwall ? cartwall->GetDefaultWidth() : 1;
    const int32_t defaultHeight = cartwall ? cartwall->GetDefaultHeight() : 1;
    const int count = iItems->GetCount();
    for (int i = 0; i < count; ++i) {
      // Only the first item may push out a cart, and only the one that covers iPoint. A cart that
      // is playing or fading stays, and the item goes to the next free cell instead.
      if (i == 0 && iAllowReplaceForFirst)
        if (const TRef<ICartwallItem> covering = ItemAt(iPoint); covering && CanCloseItem(covering))
          fItems->Remove(TRef<IInterface>(covering.Get()));
      TPoint cell;
      // Searched from iPoint again for each item; carts added in earlier rounds are in the list by
      // now and count as taken. When no cell is left the result is false, even though the carts
      // added so far stay on the page.
      if (!FirstFreeSpot(iPoint, cell)) {
        result = false;
        return;
      }
      TRect chosen{};
      bool found = false;
      // Tries the default size first and then shrinks, the height before the width: from 2 by 2 it
      // goes to 2 by 1, 1 by 2 and 1 by 1. With the cell below taken and the one to the right
      // free, 2 by 1 is chosen.
      for (int32_t w = defaultWidth; w >= 1 && !found; --w)
        for (int32_t h = defaultHeight; h >= 1 && !found; --h)
          if (!Overlaps({cell.X, cell.Y, cell.X + w - 1, cell.Y + h - 1}, nullptr)) {
            // Exclusive edges for SetRect, whereas the test above used inclusive ones.
            chosen = {cell.X, cell.Y, cell.X + w, cell.Y + h};
            found = true;
          }
      if (!found) continue;
      // The cart holds the playlist's own item, not a copy, so a later change to that item shows
      // in both places.
      auto cart = MakeRef<TAudioCartwallItem>(fInstance, iItems->GetItem(i));
      cart->SetRect(chosen);
      fItems->Add(TRef<IInterface>(static_cast<ICartwallItem*>(cart.Get())));
      result = true;
    }
  });
  return result;
}

// ---- Sequence and triggers ------------------------------------------------------------------------------

void TCartwallPageControl::StartNext() {
  tarvok::InUpdate(*this, [&] {
    // Both carts are copied before the first click, because RecomputeSequence overwrites the two
    // fields. The second click has to go to the cart that was next when the call began.
    const TRef<ICartwallItem> current = fCurrentInSequence, next = fNextInSequence;
    if (const TRef<ICartPlayerControl> player = PlayerOf(current)) player->Click();
    if (const TRef<ICartPlayerControl> player = PlayerOf(next)) player->Click();
  });
}

void TCartwallPageControl::ExecuteTriggers(const TRef<ICartwallItem>& iItem, TCartwallTriggerCondition iCondition) {
  // A player proves that the cart is on this page. Without one the list is searched, so that a
  // cart of another kind can still run its triggers, while a cart that has left the page runs
  // none.
  if (!iItem || !PlayerOf(iItem)) {
    bool onPage = false;
    for (int i = 0; i < fItems->GetCount() && !onPage; ++i) onPage = SameObject(fItems->GetListItem(i).Get(), iItem.Get());
    if (!onPage) return;
  }
  const TRef<ICartwallTriggerList> triggers = iItem->GetTriggers();
  if (!triggers) return;
  TListReadLock lock(triggers.Get());
  for (int t = 0; t < triggers->GetCount(); ++t) {
    const TRef<ICartwallTrigger> trigger = triggers->GetItem(t);
    if (!trigger || trigger->GetField("Condition").AsInt32() != static_cast<int32_t>(iCondition)) continue;
    const auto action = static_cast<TCartwallTriggerAction>(trigger->GetField("Action").AsInt32());
    // The other cart is looked up on this page alone. If no cart here has the ID, the action on it
    // is skipped, but the trigger's additional actions still run.
    const TRef<ICartPlayerControl> other = PlayerOf(fItems->FindByUniqueID(trigger->GetField("OtherItem").AsString()));
    switch (action) {
      case taStartItem:
        if (other) other->Play();
        break;
      case taStopItem:
        if (other) other->Stop();
        break;
      case taFadeOutItem:
        if (other) other->FadeOut();
        break;
      case taStopAllOnThisPage:
      case taFadeOutAllOnThisPage:
        for (int i = 0; i < fItems->GetCount(); ++i) {
          // The cart whose triggers run is spared, so a cart can silence the rest of the page as
          // it starts.
          if (SameObject(fItems->GetListItem(i).Get(), iItem.Get())) continue;
          if (const TRef<ICartPlayerControl> player = PlayerAt(i)) {
            if (action == taStopAllOnThisPage)
              player->StopOrFadeOut();
            else
              player->FadeOut();
          }
        }
        break;
      case taNothing:
        break;
    }
    // Runs whatever the action above was, taNothing included. The list is started asynchronously,
    // so the loop goes on to the next trigger without waiting for it.
    if (const TRef<IActionList> actions = Supports<IActionList>(trigger->GetField("AdditionalActions").AsInterface()))
      if (actions->GetCount() > 0) actions->ExecuteAsync(0, 0);
  }
}

void TCartwallPageControl::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TPersistentListItem::DoProcessMessage(iMessage);
  // The page is being taken apart: its players may be gone, so neither change bits nor triggers
  // make sense any more.
  if (Deleting()) return;
  const std::string& type = iMessage->GetMessageType();
  // These branches only note what happened. Current cart, sequence and numbers are worked out once
  // at the end of the update, however many messages came in.
  if (type == "CARTWALLITEMS_CHANGE") {
    fChanged |= cdItems;
  } else if (type == "CARTWALLITEMS_ITEMCHANGE") {
    fChanged |= cdItemChange;
  } else if (type == "CARTPLAYER_CHANGE") {
    fChanged |= cdPlayer;
  } else if (type == "CARTPLAYER_TRIGGERS") {
    // Needs two values, the cart and then the condition; a shorter message is passed over.
    if (iMessage->GetDataCount() >= 2)
      ExecuteTriggers(Supports<ICartwallItem>(iMessage->GetData(0).AsInterface()),
                      static_cast<TCartwallTriggerCondition>(iMessage->GetData(1).AsInt32()));
  } else if (type == "CARTWALLCONTROL_CHANGE") {
    fCartwallControlChanged = true;
  }
}

// ---- The end of an update ------------------------------------------------------------------------------

void TCartwallPageControl::CheckChanged(bool& ioChanged) {
  TPersistentListItem::CheckChanged(ioChanged);
  // The flag makes the update count as a change without a bit in fChanged, since none of the
  // page's own values differs. Renumber then reads the cartwall's grid and numbering again.
  // Resetting it here makes it serve for one update.
  if (fCartwallControlChanged) {
    ioChanged = true;
    fCartwallControlChanged = false;
  }
}

void TCartwallPageControl::IncUpdateState() {
  TPersistentListItem::IncUpdateState();
  // There is nothing to work out until the constructor has made the list.
  if (!fItems) return;
  RecomputeCurrent();
  RecomputeSequence();
  Renumber();
  // The mark is only ever set here. Content changed back to what it was stays marked as modified
  // until SetModified(false), and a page already marked skips the cost of the hash.
  if (!fModified && GetHash() != fHashBeforeModified) {
    fModified = true;
    fChanged |= cdPageAll;
  }
}

void TCartwallPageControl::RecomputeCurrent() {
  fCurrentItem = nullptr;
  int64_t best = 0;
  for (int i = 0; i < fItems->GetCount(); ++i) {
    const TRef<ICartPlayerControl> player = PlayerAt(i);
    if (!player) continue;
    const TPlayerState state = player->GetState();
    if (state != psPlaying && state != psFading) continue;
    const TRef<ISourceControl> control = player->GetCurrentSourceControl();
    const int64_t ticks = control ? control->GetStartTickCount() : 0;
    // The cart started last wins: with start ticks 500 and 800 it is the one with 800. A player
    // without a source control, or with 0 ticks, cannot become current, and of two equal ones the
    // first in the list stays.
    if (ticks > best) {
      best = ticks;
      fCurrentItem = fItems->GetItem(i);
    }
  }
  // Left alone when nothing plays, so the field then keeps the start of the last current cart.
  if (fCurrentItem) fCurrentItemStartTickCount = best;
}

void TCartwallPageControl::RecomputeSequence() {
  fCurrentInSequence = nullptr;
  fNextInSequence = nullptr;
  const auto stateOf = [&](const TRef<ICartwallItem>& iCart) {
    const TRef<ICartPlayerControl> player = PlayerOf(iCart);
    // psEmpty matches neither of the two searches below, so a cart without a player is passed
    // over.
    return player ? player->GetState() : psEmpty;
  };
  int current = -1;
  // No break here: the last playing entry counts. In the sequence A, B, C, D with A and C playing,
  // C is current and the search for the next one starts at D.
  for (int i = 0; i < fSequence->GetCount(); ++i) {
    const TRef<ICartwallItem> cart = fItems->FindByUniqueID(fSequence->GetItem(i));
    if (cart && stateOf(cart) == psPlaying) {
      fCurrentInSequence = cart;
      current = i;
    }
  }
  // Takes the first stopped cart after the current one. With none playing, current is -1 and the
  // search starts at entry 0. It does not wrap round, so after the last entry there is no next
  // cart.
  for (int i = current + 1; i < fSequence->GetCount(); ++i) {
    const TRef<ICartwallItem> cart = fItems->FindByUniqueID(fSequence->GetItem(i));
    if (cart && stateOf(cart) == psStopped) {
      fNextInSequence = cart;
      break;
    }
  }
}

void TCartwallPageControl::Renumber() {
  TReadLock lock(*this);
  ICartwallControl* const cartwall = CartwallControl();
  // Without a cartwall there is no grid and no numbering to go by, and the carts keep the numbers
  // they have.
  if (!cartwall) return;
  int32_t width = 0, height = 0;
  GridSize(width, height);
  const TCartwallNumbering numbering = cartwall->GetNumbering();
  std::vector<TRef<ICartwallItem>> carts;
  for (int i = 0; i < fItems->GetCount(); ++i)
    if (const TRef<ICartwallItem> cart = fItems->GetItem(i)) carts.push_back(cart);
  std::vector<int32_t> numbers(carts.size(), 0);
  switch (numbering) {
    case cnNone:
      break;
    case cnLeftToRight:
    case cnTopToBottom: {
      std::vector<int32_t> taken;
      for (size_t i = 0; i < carts.size(); ++i) {
        const int64_t left = carts[i]->GetLeft(), top = carts[i]->GetTop();
        // Counts grid cells from 1, in 64 bits so that large positions do not overflow. A cart at
        // left 2, top 1 gets 8 * 1 + 2 + 1 = 11 in a grid 8 wide, or 4 * 2 + 1 + 1 = 10 going down
        // a grid 4 high.
        const int64_t n = numbering == cnLeftToRight ? width * top + left + 1 : height * left + top + 1;
        // A cart beyond the grid's edge can hit the number of another: with width 8, left 8 in row
        // 0 gives 9, just like left 0 in row 1. The first in the list keeps it and the other stays
        // at 0, so that FindByIndex has one answer.
        if (n <= 0 || n > INT32_MAX || std::find(taken.begin(), taken.end(), n) != taken.end()) continue;
        numbers[i] = static_cast<int32_t>(n);
        taken.push_back(numbers[i]);
      }
      break;
    }
    case cnLeftToRightOccupied:
    case cnTopToBottomOccupied: {
      // Positions are sorted instead of the carts, so that numbers[] stays in list order. Carts at
      // (left, top) (3, 0), (0, 1) and (1, 0) get 2, 3 and 1 from left to right: no gaps for empty
      // cells. Equal places keep the list's order.
      std::vector<size_t> order(carts.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::vector<std::pair<int32_t, int32_t>> keys;
      for (const auto& cart : carts)
        keys.emplace_back(numbering == cnLeftToRightOccupied ? cart->GetTop() : cart->GetLeft(),
                          numbering == cnLeftToRightOccupied ? cart->GetLeft() : cart->GetTop());
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
      for (size_t k = 0; k < order.size(); ++k) numbers[order[k]] = static_cast<int32_t>(k + 1);
      break;
    }
  }
  // Set only after all places have been read. Under cnNone each cart gets 0, which takes away a
  // number from an earlier setting.
  for (size_t i = 0; i < carts.size(); ++i) carts[i]->SetIndex(numbers[i]);
}

// ---- Files ----------------------------------------------------------------------------------------------

void TCartwallPageControl::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  // The carts are checked first, so that a bad one leaves the caption and sequence as they were.
  TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  // A trial run into a list that is dropped at once: a cart of unknown class throws here, before
  // the page is touched. The real loading follows below, so the carts are read twice.
  for (int i = 0; i < children->GetCount(); ++i)
    if (const TRef<ISXMLNode> child = children->GetItem(i); child->GetNodeName() == "CartwallItems")
      MakeRef<TCartwallItemList>(fInstance, false)->LoadFromXML(child);
  // Saving leaves out empty lists, so a missing element means "none". Without these two lines the
  // page would keep its old carts or sequence.
  if (!iXML->SelectNode("CartwallItems")) fItems->Clear();
  if (!iXML->SelectNode("Sequence")) fSequence->Clear();
  TPersistentListItem::DoLoadFromXML(iXML);
}

void TCartwallPageControl::Loaded() {
  TPersistentListItem::Loaded();
  // What was just read becomes the state that later changes are measured against.
  SetModified(false);
}

void TCartwallPageControl::LoadFromFile(const std::string& iFilename) {
  // Read before the update begins, so the page is not held in an update while the file is parsed.
  const TRef<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
  const TRef<ISXMLNode> root = document->GetDocumentElement();
  tarvok::InUpdate(*this, [&] {
    if (root && root->GetNodeName() == "CartwallPage") {
      LoadFromXML(root);
      fFilename = iFilename;
    } else if (root) {
      // An older file holds its cartwall in a child of the root, and the first "CartWall" is
      // taken. fFilename is not set to such a file.
      TRef<ISXMLNodeList> children = root->GetChildNodes();
      for (int i = 0; i < children->GetCount(); ++i) {
        const TRef<ISXMLNode> child = children->GetItem(i);
        if (child->GetNodeName() != "CartWall") continue;
        LoadFromV4XML(child);
        // The caption comes from the file name without folder and extension: "walls/Jingles.xml"
        // gives "Jingles".
        fCaption = std::filesystem::path(iFilename).stem().string();
        fChanged |= cdPageAll;
        break;
      }
    }
    SetModified(false);
  });
}

void TCartwallPageControl::SaveToFile(const std::string& iFilename) {
  tarvok::InUpdate(*this, [&] {
    // Written first: if this throws, the file name and the modified mark stay as they were. Being
    // inside the update, the hash taken by SetModified belongs to the content just written.
    GetXMLDoc()->SaveToFile(iFilename, true);
    if (fFilename != iFilename) {
      fFilename = iFilename;
      fChanged |= cdPageAll;
    }
    SetModified(false);
  });
}

void TCartwallPageControl::LoadFromV4XML(const TRef<ISXMLNode>& iXML) {
  struct TReadTrigger {
    TRef<ICartwallTrigger> Trigger;
    std::string Player;
  };
  // Everything is read into carts of our own first: a file that fails half-way leaves the page as it
  // was, instead of a page with the first half of the file's carts.
  TRef<ISXMLNodeList> slots = iXML->GetChildNodes();
  // Old files were read counting every child but whitespace: elements and comments alike.
  std::vector<TRef<ISXMLNode>> counted;
  // A position in counted is the number by which the old triggers name a slot. With a comment
  // followed by two CartSlots, the slots are 1 and 2, so nodes that are no slots must not be
  // filtered out here.
  for (int i = 0; i < slots->GetCount(); ++i) {
    const TRef<ISXMLNode> node = slots->GetItem(i);
    const std::string name = node->GetNodeName();
    if (name == "#text" || name == "#cdata-section") {
      const std::string text = node->GetXML(false);
      if (text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    }
    counted.push_back(node);
  }
  int32_t width = 0, height = 0;
  GridSize(width, height);
  // Multiplied in 64 bits, with negative sizes taken as 0. With no cells each cart is dropped
  // below before cell % width is reached, so there is no division by zero.
  const int64_t cells = static_cast<int64_t>(std::max(width, 0)) * std::max(height, 0);
  std::vector<TRef<ICartwallItem>> carts;
  std::vector<std::string> ids(counted.size());
  std::vector<TReadTrigger> read;
  int dropped = 0;
  IFactory* factory = fInstance->GetFactory();
  for (size_t k = 0; k < counted.size(); ++k) {
    const TRef<ISXMLNode>& slot = counted[k];
    if (slot->GetNodeName() != "CartSlot") continue;
    TRef<ICartwallItem> current;
    TRef<ISXMLNodeList> parts = slot->GetChildNodes();
    for (int p = 0; p < parts->GetCount(); ++p) {
      const TRef<ISXMLNode> part = parts->GetItem(p);
      const std::string name = part->GetNodeName();
      if (name == "Stack") {
        const TRef<IPlaylist> stack = factory->GetModelCreators()->CreatePlaylist(fInstance);
        stack->LoadFromXML(part);
        // Only the first item of a stack becomes a cart. An empty stack makes none and uses up no
        // cell, but its slot keeps its number.
        if (stack->GetCount() == 0) continue;
        // The page starts empty and every cart takes one cell, so the next free cell is the next in
        // reading order.
        const auto cell = static_cast<int64_t>(carts.size());
        if (cell >= cells) {
          ++dropped;
          // Leaves the whole slot, so the triggers of a dropped cart are not read either.
          break;
        }
        // With width 4, cell 5 is x 1, y 1.
        const auto x = static_cast<int32_t>(cell % width), y = static_cast<int32_t>(cell / width);
        auto cart = MakeRef<TAudioCartwallItem>(fInstance, stack->GetItem(0));
        cart->SetRect({x, y, x + 1, y + 1});
        // The triggers read below name their carts by ID before the carts join the page.
        if (cart->GetField("ID").AsString().empty()) cart->SetField("ID", Variant(CreateGUIDString()));
        current = TRef<ICartwallItem>(cart.Get());
        carts.push_back(current);
        // Filed under the slot's number k, not the cart's place in carts; the two drift apart as
        // soon as a slot is empty.
        ids[k] = current->GetField("ID").AsString();
      } else if (name == "Triggers" && current) {
        // Reached only when a stack before it in the slot has made a cart, which then owns the
        // triggers.
        TRef<ISXMLNodeList> entries = part->GetChildNodes();
        for (int t = 0; t < entries->GetCount(); ++t) {
          const TRef<ISXMLNode> entry = entries->GetItem(t);
          if (entry->GetNodeName() != "Trigger") continue;
          const std::string kind = entry->GetAttribute("type");
          TCartwallTriggerAction action;
          if (kind == "START")
            action = taStartItem;
          else if (kind == "STOP")
            action = taStopItem;
          else if (kind == "FADE")
            action = taFadeOutItem;
          else
            continue;
          const TRef<ICartwallTriggerList> triggers = current->GetTriggers();
          auto trigger = MakeRef<TCartwallTrigger>(fInstance);
          // No condition is read from the old entry: each trigger taken over fires when its cart
          // starts.
          trigger->SetField("Condition", Variant(static_cast<int32_t>(tcOnStart)));
          trigger->SetField("Action", Variant(static_cast<int32_t>(action)));
          triggers->Add(TRef<IInterface>(static_cast<ICartwallTrigger*>(trigger.Get())));
          // The target may be a slot further down whose cart has no ID yet, so its number is kept
          // and resolved once the slots have been read.
          read.push_back({TRef<ICartwallTrigger>(trigger.Get()), entry->GetAttribute("player")});
        }
      }
    }
  }
  for (const TReadTrigger& entry : read) {
    std::string other = entry.Player;
    int64_t position = -1;
    const char* end = entry.Player.data() + entry.Player.size();
    const auto [stop, error] = std::from_chars(entry.Player.data(), end, position);
    // The text counts as a slot number only if it is a number from end to end and within range:
    // "3" becomes ids[3], while "3a" or "-1" is stored as it stands.
    if (error == std::errc() && stop == end && position >= 0 && position < static_cast<int64_t>(ids.size()))
      other = ids[static_cast<size_t>(position)];
    entry.Trigger->SetField("OtherItem", Variant(other));
  }
  // Clearing and filling share one update, so observers do not meet the empty page in between. Up
  // to here the page's own carts have not been touched.
  tarvok::InUpdate(*this, [&] {
    fItems->Clear();
    for (const TRef<ICartwallItem>& cart : carts) fItems->Add(TRef<IInterface>(cart.Get()));
  });
  if (dropped > 0)
    SystemLog(lcWarning, Format(Tr("Cartwall page: %d carts of the older file found no free cell and were left out"),
                                dropped));
}

}  // namespace tarvok
