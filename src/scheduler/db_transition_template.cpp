// Transition rules and templates: their field tables, the list that makes every stored entry a rule,
// and the copying that gives a copied template rules of its own.
#include "scheduler/db_transition_template.h"

#include "classes/mutex.h"

namespace tarvok {

// ---- the rule --------------------------------------------------------------------------------------

void TDBTransitionRule::DeclareFields(TFieldDeclarations<TDBTransitionRule>& f) {
  f.NodeName("TransitionRule");
  f.Integer("MusicItemCount", &TDBTransitionRule::fMusicItemCount, 1).XMLAttribute();
  f.String("Item1AttributeName", &TDBTransitionRule::fItem1AttributeName).XMLAttribute();
  f.String("Item1AttributeValue", &TDBTransitionRule::fItem1AttributeValue).XMLAttribute();
  f.String("Item2AttributeName", &TDBTransitionRule::fItem2AttributeName).XMLAttribute();
  f.String("Item2AttributeValue", &TDBTransitionRule::fItem2AttributeValue).XMLAttribute();
  f.String("Folder", &TDBTransitionRule::fFolder).XMLAttribute();
  f.Boolean("Recursive", &TDBTransitionRule::fRecursive).XMLAttribute();
}

void TDBTransitionRule::AfterConstruction() {
  TPersistentListItem::AfterConstruction();
  fFolder = "Unsorted";
}

// ---- the list ----------------------------------------------------------------------------------------

TRef<IDBTransitionRule> TDBTransitionRuleList::GetItem(int iIndex) {
  TListReadLock lock(this);
  return Supports<IDBTransitionRule>(DoGetPersistentListItem(iIndex));
}

TRef<IPersistentListItem> TDBTransitionRuleList::CreateItem(const std::vector<TRef<IFactoryClass>>&,
                                                            const std::string&) {
  TRef<TDBTransitionRule> rule = MakeRef<TDBTransitionRule>(fInstance);
  return TRef<IPersistentListItem>(static_cast<IDBTransitionRule*>(rule.Get()));
}

// ---- the template ------------------------------------------------------------------------------------

TDBTransitionTemplate::TDBTransitionTemplate(const TRef<IInstanceData>& iInstance) : TSerializableObject(iInstance) {
  // Made before the template reaches any other thread.
  TLockOrderPrivateBuild building;
  fRules = MakeRef<TDBTransitionRuleList>(iInstance);
}

void TDBTransitionTemplate::DeclareFields(TFieldDeclarations<TDBTransitionTemplate>& f) {
  f.NodeName("TDBTransitionTemplate");
  f.String("Name", &TDBTransitionTemplate::fName).XMLAttribute();
  f.String("Description", &TDBTransitionTemplate::fDescription).XMLAttribute();
  f.Object("Rules", &TDBTransitionTemplate::fRules).OmitIfEmpty();
}

void TDBTransitionTemplate::DoAssign(TSerializableObject& iSource, bool) {
  TSerializableObject::DoAssign(iSource, true);
}

// The loaded template goes right afterwards, so its rules move over rather than being copied.
void TDBTransitionTemplate::DoLoad(const TRef<IPersistentObject>& iSource) {
  TRef<TDBTransitionTemplate> loaded;
  {
    TLockOrderPrivateBuild building;
    loaded = MakeRef<TDBTransitionTemplate>(fInstance);
    InUpdate(*loaded, [&] { loaded->TSerializableObject::DoLoad(iSource); });
  }
  TSerializableObject::DoAssign(*loaded, false);
}

}  // namespace tarvok
