// Transition rules, their list and the transition template: what the generator puts between two
// music items, and the named rule list the database keeps for reuse.
//
//   TRef<TDBTransitionRule> rule = MakeRef<TDBTransitionRule>(instance);   // Folder "Unsorted"
//   rule->SetField("MusicItemCount", Variant(3));
//   rules->Add(TRef<IInterface>(static_cast<IDBTransitionRule*>(rule.Get())));
//   rules->GetXML(false);   // <TransitionRules><TransitionRule MusicItemCount="3" Folder="Unsorted"/></TransitionRules>
//
// Rules and lists write no "Class": every element of a stored list loads as a rule, whatever its name
// or "Class"; a value-tree entry that is no object is skipped. A list owns its rules, which share its
// lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classes/persistent_list.h"
#include "playlist/db_templates.h"

namespace tarvok {

class TDBTransitionRule : public TPersistentListItem, public virtual IDBTransitionRule {
  TARVOK_CLASS_ATTRIBUTES(TDBTransitionRule, ClassIDAttribute("TDBTransitionRule"))
  TARVOK_SERIALIZABLE(TDBTransitionRule, TPersistentListItem)
 public:
  using TPersistentListItem::TPersistentListItem;
  // A new rule picks from "Unsorted"; the stored default stays empty, so the folder is always written.
  void AfterConstruction() override;

 protected:
  bool PersistencyUseClassName() override { return false; }

 private:
  static void DeclareFields(TFieldDeclarations<TDBTransitionRule>& f);

  int32_t fMusicItemCount = 1;
  std::string fItem1AttributeName;
  std::string fItem1AttributeValue;
  std::string fItem2AttributeName;
  std::string fItem2AttributeValue;
  std::string fFolder;
  bool fRecursive = false;
};

class TDBTransitionRuleList : public TPersistentList, public virtual IDBTransitionRuleList {
  TARVOK_CLASS_ATTRIBUTES(TDBTransitionRuleList, ClassIDAttribute("TDBTransitionRuleList"))
  TARVOK_SERIALIZABLE(TDBTransitionRuleList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IDBTransitionRuleList::IID, IDBTransitionRule::IID)
 public:
  explicit TDBTransitionRuleList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, true) {}

  // IDBTransitionRuleList; an index outside the list raises the list's index error.
  TRef<IDBTransitionRule> GetItem(int iIndex) override;

 protected:
  TRef<IPersistentListItem> CreateItem(const std::vector<TRef<IFactoryClass>>& iClasses,
                                       const std::string& iClassID) override;
  void DoLoad(const TRef<IPersistentObject>& iSource) override;

 private:
  static void DeclareFields(TFieldDeclarations<TDBTransitionRuleList>& f) { f.NodeName("TransitionRules"); }
};

// iSource, or a copy of it whose "Items" leaves out the elements that are no objects: the scheduler's
// lists skip an entry they cannot read rather than fail with the list half-loaded.
TRef<IPersistentObject> WithObjectItemsOnly(const TRef<IPersistentObject>& iSource);

// The template's rule list keeps a lock of its own; the template and the list are of the model's lock
// class, so either may be taken under the other.
class TDBTransitionTemplate : public TSerializableObject, public virtual IDBTransitionTemplate {
  TARVOK_CLASS_ATTRIBUTES(TDBTransitionTemplate, ClassIDAttribute("TDBTransitionTemplate"))
  TARVOK_SERIALIZABLE(TDBTransitionTemplate, TSerializableObject)
 public:
  explicit TDBTransitionTemplate(const TRef<IInstanceData>& iInstance);
  const TLockClass* OrderClass() const override {
    static const TLockClass* const kClass = LockClassNamed("playlist");
    return kClass;
  }

  // IDBTransitionTemplate
  std::string GetID() override { return GetValue(fID); }
  void SetID(const std::string& iValue) override { SetValue(fID, iValue); }
  TRef<IDBTransitionRuleList> GetRules() override { return TRef<IDBTransitionRuleList>(fRules.Get()); }

 protected:
  // The rules are copied, never shared: a rule belongs to one list, whose lock it takes.
  void DoAssign(TSerializableObject& iSource, bool iCopy) override;

 private:
  static void DeclareFields(TFieldDeclarations<TDBTransitionTemplate>& f);

  std::string fID;  // the row in the database; never stored
  std::string fName;
  std::string fDescription;
  TRef<TDBTransitionRuleList> fRules;  // made by the constructor, never replaced
};

}  // namespace tarvok
