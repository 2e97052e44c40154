// Cart triggers: what happens to a cart (started, stopped, start-next marker reached) tied to a
// reaction on another cart or on the whole page, plus actions of the user's own; and the list a
// cart keeps them in. The page runs them; here they are data.
//
// A trigger has no operations of its own: it is read and written by field, the enumerations as
// ordinals.
//
//   TRef<ICartwallTrigger> trigger = triggers->GetItem(0);
//   trigger->SetField("Condition", Variant(int32_t(tcOnStop)));
//   trigger->SetField("Action", Variant(int32_t(taStartItem)));
//   trigger->SetField("OtherItem", Variant("{5D1C...}"));     // the "ID" of another cart of the page
//   // <CartwallTrigger Condition="OnStop" Action="StartItem" OtherItem="{5D1C...}"/>
//
// "Action" is written also at its default; a missing or unknown one reads as StartItem. Every child
// element of a trigger list becomes a trigger, whatever its name or attributes.
#pragma once

#include <string>

#include "classes/persistent_list.h"
#include "playlist/action_list.h"

namespace tarvok {

TARVOK_ENUM(TCartwallTriggerCondition, "tc", (tcOnStart, tcOnStop, tcOnStartNext), "When item is started",
            "When item is stopped", "When reaching START NEXT marker");

TARVOK_ENUM(TCartwallTriggerAction, "ta",
            (taStartItem, taStopItem, taFadeOutItem, taStopAllOnThisPage, taFadeOutAllOnThisPage, taNothing),
            "Start another item", "Stop another item", "Fade out another item", "Stop all other items on this page",
            "Fade out all other items on this page", "Do nothing (only perform additional actions)");

// Whether a notification only tells that an object has a new owner: a list reports that of the items
// it takes in, and it is no change of what the list holds.
bool ReportsOnlyNewOwner(const TRef<IBaseMessage>& iMessage);

class ICartwallTrigger : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{63539E24-F3A6-4F8B-AB11-7D06267F5A1F}");
};

class ICartwallTriggerList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{FEED639C-227B-43AA-A6F5-51DA681C65F6}");
  virtual TRef<ICartwallTrigger> GetItem(int iIndex) = 0;
};

// Fields "Condition", "Action", "OtherItem" (attributes) and "AdditionalActions" (an action list,
// left out when empty). A change of any of them, also inside the action list, posts
// "CARTWALLTRIGGER_CHANGE" with all bits.
class TCartwallTrigger : public TPersistentListItem, public virtual ICartwallTrigger {
  TARVOK_CLASS_ATTRIBUTES(TCartwallTrigger, ClassIDAttribute("CartwallTrigger"),
                          ClassDescriptionAttribute("Trigger"))
  TARVOK_SERIALIZABLE(TCartwallTrigger, TPersistentListItem)
 public:
  explicit TCartwallTrigger(const TRef<IInstanceData>& iInstance);
  // Starts observing the action list.
  void AfterConstruction() override;
  void BeforeDestruction() override;

 protected:
  bool PersistencyUseClassName() override { return false; }
  void CreateMessageQueue() override;
  // "Action" at its default as well, in its place after "Condition".
  void DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) override;
  // A notification of the own action list is a change of the trigger (not the new owner of an action
  // it takes in).
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // The action list and its actions follow the trigger's lock.
  void DoSetSharedLock(const TRef<IMutex>& iValue) override;

 private:
  static void DeclareFields(TFieldDeclarations<TCartwallTrigger>& f);

  TCartwallTriggerCondition fCondition = tcOnStart;
  TCartwallTriggerAction fAction = taStartItem;
  std::string fOtherItem;
  TRef<IActionList> fAdditionalActions;
};

// Owns its triggers, which take its lock. Element "CartwallTriggers" when saved alone.
class TCartwallTriggerList : public TPersistentList, public virtual ICartwallTriggerList {
  TARVOK_CLASS_ATTRIBUTES(TCartwallTriggerList, ClassIDAttribute("CartwallTriggerList"))
  TARVOK_SERIALIZABLE(TCartwallTriggerList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(ICartwallTriggerList::IID, ICartwallTrigger::IID)
 public:
  explicit TCartwallTriggerList(const TRef<IInstanceData>& iInstance);

  TRef<ICartwallTrigger> GetItem(int iIndex) override;

 protected:
  // A trigger for every element, whatever the factory holds.
  TRef<IPersistentListItem> CreateItem(const std::vector<TRef<IFactoryClass>>& iClasses,
                                       const std::string& iClassID) override;
  // Always copies: an owning list cannot share its triggers with another.
  void AssignItems(TSerializableObject& iSource, bool iCopy) override;

 private:
  static void DeclareFields(TFieldDeclarations<TCartwallTriggerList>& f) { f.NodeName("CartwallTriggers"); }
};

}  // namespace tarvok
