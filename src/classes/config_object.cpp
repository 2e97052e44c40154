// Configuration objects and their lists: settings as value lists, activation, restarts and rebuilding
// from value sets.
#include "classes/config_object.h"

#include <algorithm>
#include <cmath>

#include "classes/factory.h"
#include "classes/field_kinds.h"
#include "classes/instance_data.h"
#include "classes/log_hooks.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {
namespace {

// Runs configurable objects and lists of them, passing their settings as name=value lines. XML,
// persistent storage and assignment between objects go through DoGetConfig and DoSetConfig, so
// lines a subclass adds in those two reach each of these paths. ChangeFlag and IncUpdateState call
// DoActivate and DoDeactivate, and turn an exception from them into a log entry and a corrected
// flag. A list creates its objects through the instance's factory, gives them their settings and
// then adds them, and AfterInsert hands them the list's active state. Sets that fail wait in
// fUnloaded until GetConfig puts them back.
std::string ErrorText(const std::exception_ptr& iError) {
  try {
    std::rethrow_exception(iError);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// ---- TConfigObject -------------------------------------------------------------------------------

TConfigObject::TConfigObject(const TRef<IInstanceData>& iInstance) : TPersistentListItem(iInstance) {}

void TConfigObject::BeforeDestruction() {
  // Nobody is told of a change of an object that goes; it is only stopped.
  MarkDeleting();
  // The stop cannot wait for the destructor of this class: by then the subclass part is gone and
  // its DoDeactivate would no longer be reached.
  SetActive(false);
  TPersistentListItem::BeforeDestruction();
}

bool TConfigObject::GetEnabled() { return GetValue(fEnabled); }
bool TConfigObject::GetActive() { return GetValue(fActive); }
void TConfigObject::SetEnabled(bool iValue) { ChangeFlag(&TConfigObject::fEnabled, iValue); }
void TConfigObject::SetActive(bool iValue) { ChangeFlag(&TConfigObject::fActive, iValue); }

// Serves both flags; a hook runs only when the two together change the running state. With
// fEnabled true and fActive false, SetActive(true) takes Running() from false to true and calls
// DoActivate. With fEnabled false the same call only stores the flag and adds the change bit.
void TConfigObject::ChangeFlag(bool TConfigObject::*iFlag, bool iValue) {
  InUpdate(*this, [&] {
    if (this->*iFlag == iValue) return;
    const bool wasRunning = Running();
    this->*iFlag = iValue;
    const bool running = Running();
    try {
      if (running && !wasRunning) DoActivate();
      if (!running && wasRunning) DoDeactivate();
    } catch (...) {
      // After a failed start the object counts as stopped again, after a failed stop as still
      // running. The exception ends here and cdCOStatus is not added, so a caller learns of the
      // failure only from the flag or the log.
      this->*iFlag = !iValue;
      ReportActivationError(ErrorText(std::current_exception()));
      return;
    }
    fChanged |= cdCOStatus;
  });
}

void TConfigObject::ReportActivationError(const std::string& iMessage) {
  std::string caption;
  try {
    // A subclass may raise while building its caption; the class ID then stands in, so that the
    // activation error still reaches the log.
    caption = DoGetCaption();
  } catch (...) {
    caption = GetObjectClassID();
  }
  SystemLog(lcError, Format(Tr("Error (de-)activating object \"%s\": %s"), caption.c_str(), iMessage.c_str()));
}

void TConfigObject::IncUpdateState() {
  TPersistentListItem::IncUpdateState();
  // A stopped object is not started by a changed setting; it picks the setting up when it is next
  // activated.
  if ((fChanged & cdCORestartCritical) == 0 || !Running()) return;
  try {
    DoDeactivate();
    DoActivate();
  } catch (...) {
    // Whatever failed, the object no longer runs: the flag says so.
    fActive = false;
    fChanged |= cdCOStatus;
    ReportActivationError(ErrorText(std::current_exception()));
  }
}

TRef<IConfigValues> TConfigObject::GetConfig() {
  TReadLock lock(*this);
  return DoGetConfig();
}

void TConfigObject::SetConfig(const TRef<IConfigValues>& iConfig) {
  InUpdate(*this, [&] { DoSetConfig(iConfig); });
}

std::string TConfigObject::GetCaption() {
  TReadLock lock(*this);
  return DoGetCaption();
}

std::string TConfigObject::DoGetCaption() { return GetObjectClassDescription(); }

TRef<IConfigValues> TConfigObject::DoGetConfig() {
  TRef<IConfigValues> values = NewConfigValues();
  for (const TFieldInfo& f : GetFieldTable().Fields) FieldKindRow(f.Kind).ToConfig(*this, f, *values);
  return values;
}

void TConfigObject::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  if (!iConfig) return;
  for (const TFieldInfo& f : GetFieldTable().Fields) FieldKindRow(f.Kind).FromConfig(*this, f, *iConfig);
}

void TConfigObject::DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) {
  iElement->SetAttribute("Class", GetObjectClassID());
  TRef<IConfigValues> values = DoGetConfig();
  for (int i = 0; i < values->GetCount(); ++i) iElement->AddChild(values->GetName(i), values->GetValueFromIndex(i));
}

void TConfigObject::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  TRef<IConfigValues> values = NewConfigValues();
  TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  for (int i = 0; i < children->GetCount(); ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    const std::string name = child->GetNodeName();
    // Text between elements and comments are no values.
    if (name.empty() || name[0] == '#') continue;
    values->Add(name + "=" + child->GetNodeText());
  }
  DoSetConfig(values);
}

TRef<IPersistentObject> TConfigObject::DoSave(uint32_t iFilter) {
  TRef<IPersistentObject> object = MakeRef<TPersistentObject>();
  object->SetString("Type", GetObjectClassID());
  TRef<IConfigValues> values = DoGetConfig();
  for (int i = 0; i < values->GetCount(); ++i) object->SetString(values->GetName(i), values->GetValueFromIndex(i));
  return object;
}

void TConfigObject::DoLoad(const TRef<IPersistentObject>& iSource) {
  TRef<IConfigValues> values = NewConfigValues();
  TRef<IStrings> names = iSource->GetNames();
  for (int i = 0; i < names->GetCount(); ++i) {
    const std::string name = names->GetItem(i);
    TRef<IPersistentStorage> value = iSource->GetValue(name);
    // Entries that are not strings are passed over. The "Type" entry from DoSave goes along as an
    // ordinary line.
    if (value && value->GetType() == TPersistentType::ptString) values->Add(name + "=" + value->AsString()->GetValue());
  }
  DoSetConfig(values);
}

void TConfigObject::DoAssign(TSerializableObject& iSource, bool iCopy) {
  auto* source = dynamic_cast<TConfigObject*>(&iSource);
  if (source == nullptr) {
    TPersistentListItem::DoAssign(iSource, iCopy);
    return;
  }
  // fActive is not a declared field, so the target keeps its own active state while the stored
  // settings are taken over as text. Assigning an object to itself does nothing.
  if (source != this) DoSetConfig(source->GetConfig());
}

// ---- TConfigObjectList ---------------------------------------------------------------------------

TConfigObjectList::TConfigObjectList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, true) {}

TConfigObjectList::TConfigObjectList(const TRef<IInstanceData>& iInstance, bool iOwnsObjects)
    : TPersistentList(iInstance, iOwnsObjects) {}

TConfigObjectList::TConfigObjectList(const TRef<IInstanceData>& iInstance, TPassive)
    : TConfigObjectList(iInstance) {
  fPassive = true;
}

TRef<IBaseList> TConfigObjectList::CreateEmpty() {
  TRef<IBaseList> list = TPersistentList::CreateEmpty();
  // Made by this class's constructor and not yet shared, so the flag is set before any item comes.
  if (auto* configList = dynamic_cast<TConfigObjectList*>(list.Get())) configList->fPassive = true;
  return list;
}

TRef<IConfigObject> TConfigObjectList::InternalGetItem(int iIndex) {
  CheckIndex(iIndex, Count());
  return Supports<IConfigObject>(Entry(iIndex).Item);
}

TRef<IConfigObject> TConfigObjectList::GetItem(int iIndex) {
  TListReadLock lock(this);
  return InternalGetItem(iIndex);
}

bool TConfigObjectList::GetActive() { return GetValue(fActive); }

void TConfigObjectList::SetActive(bool iValue) {
  TListReadLock lock(this);
  // Setting the state the list already has leaves the objects alone, including those switched one
  // by one since.
  if (fActive == iValue) return;
  fActive = iValue;
  for (int i = 0; i < Count(); ++i)
    if (TRef<IConfigObject> item = InternalGetItem(i)) item->SetActive(iValue);
}

void TConfigObjectList::AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) {
  TPersistentList::AfterInsert(iItem, iMetadata, iIndex);
  if (fPassive) return;
  // In an active list the object starts here if it is enabled; in an inactive one it is switched
  // off, even if it was running before.
  if (auto item = Supports<IConfigObject>(iItem)) item->SetActive(fActive);
}

void TConfigObjectList::BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata,
                                     bool iClearing, int iIndex) {
  TPersistentList::BeforeDelete(iItem, iMetadata, iClearing, iIndex);
  if (fPassive) return;
  // Stopped before it leaves, because a reference held elsewhere could keep the object alive and
  // working outside the list.
  if (auto item = Supports<IConfigObject>(iItem)) item->SetActive(false);
}

void TConfigObjectList::DoAssign(TSerializableObject& iSource, bool iCopy) {
  TPersistentList::DoAssign(iSource, iCopy);
  // What could not be loaded travels with the copy, so that a list edited and written back keeps it.
  if (auto* source = dynamic_cast<TConfigObjectList*>(&iSource); source && source != this) {
    fUnloaded.clear();
    for (const auto& [index, values] : source->GetUnloadedConfig()) {
      TRef<IConfigValues> copy = NewConfigValues();
      copy->Assign(values);
      fUnloaded.emplace_back(index, copy);
    }
  }
}

// The vector is a copy, but its entries still refer to the list's own value sets, so copy a set
// before changing it, as DoAssign does.
std::vector<std::pair<int, TRef<IConfigValues>>> TConfigObjectList::GetUnloadedConfig() {
  TListReadLock lock(this);
  return fUnloaded;
}

TRef<IConfigValuesList> TConfigObjectList::GetConfig() {
  TListReadLock lock(this);
  TRef<IConfigValuesList> result = NewConfigValuesList();
  for (int i = 0; i < Count(); ++i) {
    TRef<IConfigObject> item = InternalGetItem(i);
    if (!item) continue;
    TRef<IConfigValues> values = item->GetConfig();
    values->Insert(0, Format("Type=%s", item->GetObjectClassID().c_str()));
    result->Add(TRef<IInterface>(values.Get()));
  }
  // In ascending order of their places, each at the place it had when the list was read.
  for (const auto& [index, values] : fUnloaded) {
    TRef<IConfigValues> copy = NewConfigValues();
    copy->Assign(values);
    // If sets A, X, B, Y were read and X and Y failed, the result starts as A, B; X goes in at 1
    // and Y at 3, which restores A, X, B, Y. With B deleted since, Y's place 3 is cut to the count
    // 2 and it goes to the end.
    result->Insert(std::min(index, result->GetCount()), TRef<IInterface>(copy.Get()));
  }
  return result;
}

TRef<IConfigObject> TConfigObjectList::CreateFromConfig(const std::vector<TRef<IFactoryClass>>& iClasses,
                                                        const TRef<IConfigValues>& iValues, const std::string& iType) {
  TRef<IPersistentListItem> created;
  if (!iType.empty()) {
    created = CreateItem(iClasses, iType);
  } else if (iClasses.size() == 1) {
    // A set without a type is accepted only when a single class is registered; with none or
    // several there is no clear choice.
    created = Supports<IPersistentListItem>(iClasses[0]->CreateInstance(fInstance));
  } else {
    throw EMessage(Tr("Type is not specified."));
  }
  TRef<IConfigObject> object = Supports<IConfigObject>(created);
  if (!object) throw EIntfCastError("Interface not supported");
  // The settings must be in before the caller adds the object, since adding it to an active list
  // may start it at once.
  object->SetConfig(iValues);
  return object;
}

void TConfigObjectList::SetConfig(const TRef<IConfigValuesList>& iConfig) {
  InUpdate([&] {
    // The old objects go before new ones are made, so that in a list that is not passive they are
    // stopped before their successors start.
    Clear();
    fUnloaded.clear();
    IFactory* factory = fInstance->GetFactory();
    if (factory == nullptr) throw EAssertionFailed("The instance has no class factory");
    const std::vector<TRef<IFactoryClass>> classes = factory->GetClasses(GetItemGUID());
    const int count = iConfig ? iConfig->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
      TRef<IConfigValues> values = iConfig->GetItem(i);
      if (!values) continue;
      const std::string type = values->ReadString("Type", "");
      // Caught per set, so one bad set does not keep the others from loading. A failed start does
      // not end up here: ChangeFlag logs it itself, and the object stays in the list with its
      // active flag off.
      try {
        TRef<IConfigObject> object = CreateFromConfig(classes, values, type);
        Add(TRef<IInterface>(object.Get()));
      } catch (const std::exception& e) {
        SystemLog(lcError, Format(Tr("Error creating object %s: %s"), type.c_str(), e.what()));
        TRef<IConfigValues> kept = NewConfigValues();
        kept->Assign(values);
        // The place counts the sets as read, not the objects in the list. GetConfig relies on that
        // and on the ascending order this loop gives.
        fUnloaded.emplace_back(i, kept);
      }
    }
  });
}

}  // namespace tarvok
