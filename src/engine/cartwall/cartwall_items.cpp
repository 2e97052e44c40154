// Carts and the cart list: stored fields, the rectangle, the climb of trigger changes, the audio
// cart's playlist item in its stored forms and copies, and the look-ups of the list.
#include "engine/cartwall/cartwall_items.h"

#include "classes/message_queue.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "playlist/item_creation.h"

namespace tarvok {

// ---- TBaseCartwallItem -----------------------------------------------------------------------------

TBaseCartwallItem::TBaseCartwallItem(const TRef<IInstanceData>& iInstance)
    : TPersistentListItem(iInstance), fTriggers(MakeRef<TCartwallTriggerList>(iInstance)) {
  // TCartwallItemList waits for exactly this name in fReceivedItemChangeMessage; if the two
  // differ, the list no longer passes on changes of its carts.
  fChangeMessage = "CARTWALLITEM_CHANGE";
}

// The number is not among the stored fields: the page works it out again from the cart's place.
// Width and Height have the default 1, the same as the members' initial values, so a cart written
// without them comes back one cell wide and high.
void TBaseCartwallItem::DeclareFields(TFieldDeclarations<TBaseCartwallItem>& f) {
  f.NodeName("CartwallItem");
  f.String("ID", &TBaseCartwallItem::fID).XMLAttribute();
  f.Integer("Left", &TBaseCartwallItem::fLeft).XMLAttribute();
  f.Integer("Top", &TBaseCartwallItem::fTop).XMLAttribute();
  f.Integer("Width", &TBaseCartwallItem::fWidth, 1).XMLAttribute();
  f.Integer("Height", &TBaseCartwallItem::fHeight, 1).XMLAttribute();
  f.EnumSet("Options", &TBaseCartwallItem::fOptions, "Option");
  f.Object("Triggers", &TBaseCartwallItem::fTriggers).OmitIfEmpty();
}

std::string TBaseCartwallItem::GetClassTypeDescription(const std::string&) { return Tr("Cart"); }

void TBaseCartwallItem::AfterConstruction() {
  // The base goes first: the lines below use the message queue without testing it, so it has to
  // exist by the time this call returns.
  TPersistentListItem::AfterConstruction();
  fTriggers->SetSharedLock(fMutex);
  fMessageQueue->BeginObserve(fTriggers.Get());
}

void TBaseCartwallItem::BeforeDestruction() {
  if (fMessageQueue) fMessageQueue->EndObserve(fTriggers.Get());
  TPersistentListItem::BeforeDestruction();
}

void TBaseCartwallItem::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this);
}

TRect TBaseCartwallItem::GetRect() {
  TReadLock lock(*this);
  return {fLeft, fTop, fLeft + fWidth, fTop + fHeight};
}

void TBaseCartwallItem::SetRect(const TRect& iValue) {
  // Right and Bottom are exclusive, so {4, 2, 6, 3} gives Width 2 and Height 1. Nothing is
  // compared with the old values: setting the same rectangle again still reports a change.
  InUpdate(*this, [&] {
    fLeft = iValue.Left;
    fTop = iValue.Top;
    fWidth = iValue.Right - iValue.Left;
    fHeight = iValue.Bottom - iValue.Top;
    fChanged |= 0xFFFFFFFF;
  });
}

std::string TBaseCartwallItem::GetCaption() { return "?"; }

void TBaseCartwallItem::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TPersistentListItem::DoProcessMessage(iMessage);
  if (iMessage->GetSender() == fTriggers->GetObjectID() && !ReportsOnlyNewOwner(iMessage)) fChanged |= 0xFFFFFFFF;
}

void TBaseCartwallItem::DoSetSharedLock(const TRef<IMutex>& iValue) {
  TPersistentListItem::DoSetSharedLock(iValue);
  if (fTriggers) fTriggers->SetSharedLock(iValue);
}

// ---- TAudioCartwallItem ----------------------------------------------------------------------------

std::string TAudioCartwallItem::GetCaption() {
  // The reference is fetched once and kept, so the item tested is also the item asked for its
  // title, even if the cart takes another one in between.
  TRef<IPlaylistItem> item = GetPlaylistItem();
  return item ? item->GetTitle() : TBaseCartwallItem::GetCaption();
}

void TAudioCartwallItem::DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) {
  TBaseCartwallItem::DoSaveXMLData(iElement, iFilter);
  // The playlist item is saved with filter 0, whatever filter the cart itself is saved with.
  if (fPlaylistItem) iElement->AppendChild(fPlaylistItem->SaveAsXML(iElement->GetOwnerDocument(), 0));
}

void TAudioCartwallItem::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  TBaseCartwallItem::DoLoadFromXML(iXML);
  // Made first, kept only when all went well: a cart that fails to load keeps what it had.
  TRef<IPlaylistItem> item;
  TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  for (int i = 0; i < children->GetCount(); ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    if (child->GetNodeName() == "PlaylistItem") item = CreatePlaylistItemFromXML(fInstance, child);
  }
  fPlaylistItem = item;
}

TRef<IPersistentObject> TAudioCartwallItem::DoSave(uint32_t iFilter) {
  TRef<IPersistentObject> object = TBaseCartwallItem::DoSave(iFilter);
  // A cart without an item writes no value under this name, and DoLoad takes the missing value as
  // "no item". Both methods must use the same name.
  if (fPlaylistItem) object->SetValue("PlaylistItem", fPlaylistItem->Save(0));
  return object;
}

void TAudioCartwallItem::DoLoad(const TRef<IPersistentObject>& iSource) {
  TBaseCartwallItem::DoLoad(iSource);
  TRef<IPersistentObject> item;
  fPlaylistItem = iSource->FindObject("PlaylistItem", item) ? CreatePlaylistItemFromPersistentObject(fInstance, item)
                                                            : nullptr;
}

void TAudioCartwallItem::DoAssign(TSerializableObject& iSource, bool iCopy) {
  TBaseCartwallItem::DoAssign(iSource, iCopy);
  // A source that is not an audio cart has handed over the base's fields by now; the playlist item
  // here then stays as it is.
  auto* source = dynamic_cast<IAudioCartwallItem*>(&iSource);
  if (source == nullptr) return;
  TRef<IPlaylistItem> other = source->GetPlaylistItem();
  // Two carts can hold the very same playlist item, since the constructor takes it without
  // copying. The last test keeps such an item from being assigned to itself.
  if (!other)
    fPlaylistItem = nullptr;
  else if (!fPlaylistItem)
    fPlaylistItem = Supports<IPlaylistItem>(other->Clone());
  else if (fPlaylistItem != other)
    fPlaylistItem->Assign(TRef<ISerializable>(other.Get()));
}

// ---- TCartwallItemList -----------------------------------------------------------------------------

TCartwallItemList::TCartwallItemList(const TRef<IInstanceData>& iInstance, bool iOwnsObjects)
    : TPersistentList(iInstance, iOwnsObjects) {
  // The list takes in "CARTWALLITEM_CHANGE" from a cart and sends it on under the forwarded name;
  // a change of the list itself goes out under the first one. The page tells the two apart by
  // these names.
  fChangeMessage = "CARTWALLITEMS_CHANGE";
  fReceivedItemChangeMessage = "CARTWALLITEM_CHANGE";
  fForwardedItemChangeMessage = "CARTWALLITEMS_ITEMCHANGE";
}

TRef<ICartwallItem> TCartwallItemList::GetItem(int iIndex) {
  return Supports<ICartwallItem>(GetPersistentListItem(iIndex));
}

int TCartwallItemList::IndexOfUniqueID(const std::string& iID) {
  // The result is a position in the list as it is now. A caller that goes on to use it needs a
  // read lock of its own around both steps, as FindByUniqueID has.
  TListReadLock lock(this);
  for (int i = 0; i < Count(); ++i)
    if (TRef<ICartwallItem> cart = Supports<ICartwallItem>(Entry(i).Item))
      if (cart->GetField("ID").AsString() == iID) return i;
  return -1;
}

TRef<ICartwallItem> TCartwallItemList::FindByUniqueID(const std::string& iID) {
  // Taken here as well as inside IndexOfUniqueID, so that no cart is added or removed between
  // finding the position and reading the entry.
  TListReadLock lock(this);
  const int index = IndexOfUniqueID(iID);
  return index < 0 ? nullptr : Supports<ICartwallItem>(Entry(index).Item);
}

TRef<ICartwallItem> TCartwallItemList::FindByIndex(int32_t iIndex) {
  // The number searched for is the one the page gave the cart, not its position: the cart at
  // position 0 can well have number 5.
  TListReadLock lock(this);
  for (int i = 0; i < Count(); ++i)
    if (TRef<ICartwallItem> cart = Supports<ICartwallItem>(Entry(i).Item))
      if (cart->GetIndex() == iIndex) return cart;
  return nullptr;
}

TRef<ICartwallItemList> TCartwallItemList::GetOtherItems(const TRef<ICartwallItem>& iThisItem) {
  TRef<TCartwallItemList> others = MakeRef<TCartwallItemList>(fInstance, false);
  // Entries are held as IInterface, so the cart is turned into the same type before comparing. If
  // it is not in the list, the result holds the complete list.
  const TRef<IInterface> self(iThisItem.Get());
  TListReadLock lock(this);
  for (int i = 0; i < Count(); ++i)
    if (!(Entry(i).Item == self)) others->Add(Entry(i).Item);
  return TRef<ICartwallItemList>(others.Get());
}

}  // namespace tarvok
