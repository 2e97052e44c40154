// Transition rules and templates: their field tables, the list that makes every stored entry a rule,
// skipping what is no object, and the copying that gives a copied template rules of its own.
#include "scheduler/db_transition_template.h"

#include "classes/mutex.h"
#include "classes/persistent_storage.h"
#include "classes/strings.h"

namespace tarvok {

// ---- the rule --------------------------------------------------------------------------------------

void TDBTransitionRule::DeclareFields(TFieldDeclarations<TDBTransitionRule>& f) {
  f.NodeName("TransitionRule");
  // The default of 1 matches the member's starting value, so a rule stored without this attribute
  // loads with the same count as a new rule has.
  f.Integer("MusicItemCount", &TDBTransitionRule::fMusicItemCount, 1).XMLAttribute();
  f.String("Item1AttributeName", &TDBTransitionRule::fItem1AttributeName).XMLAttribute();
  f.String("Item1AttributeValue", &TDBTransitionRule::fItem1AttributeValue).XMLAttribute();
  f.String("Item2AttributeName", &TDBTransitionRule::fItem2AttributeName).XMLAttribute();
  f.String("Item2AttributeValue", &TDBTransitionRule::fItem2AttributeValue).XMLAttribute();
  // No default is given here, so an element that lacks the attribute loads with an empty folder,
  // even though AfterConstruction had put a name there before the load.
  f.String("Folder", &TDBTransitionRule::fFolder).XMLAttribute();
  f.Boolean("Recursive", &TDBTransitionRule::fRecursive).XMLAttribute();
}

void TDBTransitionRule::AfterConstruction() {
  TPersistentListItem::AfterConstruction();
  fFolder = "Unsorted";
}

// ---- the list ----------------------------------------------------------------------------------------

TRef<IPersistentObject> WithObjectItemsOnly(const TRef<IPersistentObject>& iSource) {
  TRef<IPersistentArray> items;
  // Without an "Items" array there is nothing to filter, and the source goes on as it came.
  if (!iSource->FindArray("Items", items)) return iSource;
  // An element that is null counts as no object, just like a number or a text.
  const auto isObject = [&](int i) {
    TRef<IPersistentStorage> item = items->GetItem(i);
    return item && item->GetType() == TPersistentType::ptObject;
  };
  // The first pass only looks and stops at the first misfit. A source with nothing to drop is
  // returned itself, with no copy made.
  bool all = true;
  for (int i = 0; i < items->GetCount() && all; ++i) all = isObject(i);
  if (all) return iSource;
  // The filtering happens in a new object, so the caller's tree keeps its own "Items" unchanged.
  TRef<IPersistentObject> copy = MakeRef<TPersistentObject>();
  TRef<IStrings> names = iSource->GetNames();
  // The other names are carried over, so the load still finds the list's own values. "Items" is
  // left out because it is built anew below.
  for (int n = 0; n < names->GetCount(); ++n)
    if (names->GetItem(n) != "Items") copy->SetValue(names->GetItem(n), iSource->GetValue(names->GetItem(n)));
  // The order of the kept elements stays: object, number, object becomes object, object.
  TRef<IPersistentArray> kept = copy->CreateArray("Items");
  for (int i = 0; i < items->GetCount(); ++i)
    if (isObject(i)) kept->Add(items->GetItem(i));
  return copy;
}

TRef<IDBTransitionRule> TDBTransitionRuleList::GetItem(int iIndex) {
  // Held over both the lookup and the cast, so the index is applied to one state of the list.
  TListReadLock lock(this);
  return Supports<IDBTransitionRule>(DoGetPersistentListItem(iIndex));
}

void TDBTransitionRuleList::DoLoad(const TRef<IPersistentObject>& iSource) {
  // The filter has to run before the inherited load, which then meets object entries only.
  TPersistentList::DoLoad(WithObjectItemsOnly(iSource));
}

// Made on the list's lock, as a block makes its entries.
TRef<IPersistentListItem> TDBTransitionRuleList::CreateItem(const std::vector<TRef<IFactoryClass>>&,
                                                            const std::string&) {
  // Both parameters are ignored, so the class names found in the stored data have no say in what
  // is made.
  TRef<TDBTransitionRule> rule = MakeRef<TDBTransitionRule>(fInstance, CurrentLock());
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
  // The caller's flag is dropped and true is passed on, so a plain assignment copies the rules as
  // well.
  TSerializableObject::DoAssign(iSource, true);
}

}  // namespace tarvok
