// Cart triggers: their fields and stored form, the climb of their changes, and the list that makes
// every element a trigger.
#include "engine/cartwall/cartwall_triggers.h"

#include "classes/message_queue.h"
#include "classes/sxml.h"

namespace tarvok {

// True only when the last value is a UInt32 equal to cdOwner exactly. cdOwner combined with
// another bit, an empty message or a last value of another type gives false, so DoProcessMessage
// treats it as a real change.
bool ReportsOnlyNewOwner(const TRef<IBaseMessage>& iMessage) {
  // The change bits stand last, in a change notification as in a list's forwarded one.
  const int32_t count = iMessage->GetDataCount();
  if (count == 0) return false;
  const Variant& bits = iMessage->GetData(count - 1);
  return bits.Type() == TVarType::UInt32 && bits.AsUInt32() == cdOwner;
}

TCartwallTrigger::TCartwallTrigger(const TRef<IInstanceData>& iInstance)
    : TPersistentListItem(iInstance), fAdditionalActions(CreateActionList(iInstance)) {
  fChangeMessage = "CARTWALLTRIGGER_CHANGE";
}

// These names are the stored form, so renaming one stops existing data from loading into its
// field.
void TCartwallTrigger::DeclareFields(TFieldDeclarations<TCartwallTrigger>& f) {
  f.NodeName("CartwallTrigger");
  f.Enum("Condition", &TCartwallTrigger::fCondition, tcOnStart).XMLAttribute();
  f.Enum("Action", &TCartwallTrigger::fAction, taStartItem).XMLAttribute();
  f.String("OtherItem", &TCartwallTrigger::fOtherItem).XMLAttribute();
  f.Object("AdditionalActions", &TCartwallTrigger::fAdditionalActions).OmitIfEmpty();
}

void TCartwallTrigger::AfterConstruction() {
  TPersistentListItem::AfterConstruction();
  // The action list joins the trigger's lock before it is observed, so both are guarded by one
  // mutex when its messages start to arrive.
  fAdditionalActions->SetSharedLock(fMutex);
  fMessageQueue->BeginObserve(fAdditionalActions.Get());
}

void TCartwallTrigger::BeforeDestruction() {
  // Observation ends before the base class tears down, while the queue and the action list both
  // still exist.
  if (fMessageQueue) fMessageQueue->EndObserve(fAdditionalActions.Get());
  TPersistentListItem::BeforeDestruction();
}

void TCartwallTrigger::CreateMessageQueue() { fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this); }

void TCartwallTrigger::DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) {
  // Written here first so that the attributes keep their order; the table's pass below writes the
  // same values again in place.
  if (fCondition != tcOnStart) iElement->SetAttribute("Condition", TEnum<TCartwallTriggerCondition>::ToKey(fCondition));
  // Unlike Condition, which is skipped above at tcOnStart, Action is written here even at its
  // default, taStartItem.
  iElement->SetAttribute("Action", TEnum<TCartwallTriggerAction>::ToKey(fAction));
  TPersistentListItem::DoSaveXMLData(iElement, iFilter);
}

void TCartwallTrigger::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TPersistentListItem::DoProcessMessage(iMessage);
  // A change inside the action list counts as a change of the whole trigger, so all bits are set.
  // A mere change of owner is left out.
  if (iMessage->GetSender() == fAdditionalActions->GetObjectID() && !ReportsOnlyNewOwner(iMessage))
    fChanged |= 0xFFFFFFFF;
}

void TCartwallTrigger::DoSetSharedLock(const TRef<IMutex>& iValue) {
  TPersistentListItem::DoSetSharedLock(iValue);
  // A later change of lock must take the action list along, or trigger and actions would be
  // guarded by different mutexes.
  if (fAdditionalActions) fAdditionalActions->SetSharedLock(iValue);
}

// ---- the list ------------------------------------------------------------------------------------

TCartwallTriggerList::TCartwallTriggerList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, true) {
  // Must match the fChangeMessage set in TCartwallTrigger's constructor, or trigger changes are
  // not passed on.
  fReceivedItemChangeMessage = "CARTWALLTRIGGER_CHANGE";
  fForwardedItemChangeMessage = "CARTWALLTRIGGERS_ITEMCHANGE";
}

TRef<ICartwallTrigger> TCartwallTriggerList::GetItem(int iIndex) {
  return Supports<ICartwallTrigger>(GetPersistentListItem(iIndex));
}

// Both arguments are ignored: whatever class is named, the element becomes a TCartwallTrigger.
TRef<IPersistentListItem> TCartwallTriggerList::CreateItem(const std::vector<TRef<IFactoryClass>>&,
                                                           const std::string&) {
  return TRef<IPersistentListItem>(MakeRef<TCartwallTrigger>(fInstance).Get());
}

// The caller's flag is dropped and the base always gets true.
void TCartwallTriggerList::AssignItems(TSerializableObject& iSource, bool) {
  TPersistentList::AssignItems(iSource, true);
}

}  // namespace tarvok
