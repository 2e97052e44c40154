// Persistent lists: item creation through the factory, XML and value-tree forms, ownership, metadata
// reports, hashes and the clipboard form.
#include "classes/persistent_list.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/mutex.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/strformat.h"

namespace tarvok {
namespace {

std::mutex gClipboardLock;
TListClipboardWriter gClipboardWriter;

}  // namespace

void SetListClipboardWriter(TListClipboardWriter iWriter) {
  std::lock_guard lock(gClipboardLock);
  gClipboardWriter = std::move(iWriter);
}

// ---- items and metadata --------------------------------------------------------------------------

std::string TPersistentListItem::GetHash() {
  std::string hash = MD5Hex(GetXMLDoc()->GetXMLUTF8(false));
  std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return std::toupper(c); });
  return hash;
}

TPersistentListItemMetadata::TPersistentListItemMetadata(const TRef<IInstanceData>& iInstance, TPersistentList* iOwner)
    : TPersistentListItem(iInstance, iOwner ? iOwner->ListMutex() : TRef<IMutex>()), fOwnerList(iOwner) {
  fChangeMessage = "METADATA_CHANGE";
}

void TPersistentListItemMetadata::ReleaseOwner() {
  BeginUpdate();
  fOwnerList = nullptr;
  EndUpdate();
}

void TPersistentListItemMetadata::NotifyChange() {
  const uint32_t details = fChanged;
  TPersistentListItem::NotifyChange();
  if (fOwnerList && fStored && details != 0) fOwnerList->MetadataChange(this, details);
}

// ---- the list ------------------------------------------------------------------------------------

TPersistentList::TPersistentList(const TRef<IInstanceData>& iInstance, bool iOwnsObjects)
    : TObservableList(iInstance), fOwnsObjects(iOwnsObjects) {}

void TPersistentList::BeforeDestruction() {
  // No deletion hook runs while the list goes, but nothing may keep a pointer to it. The entries are
  // read under the list's lock and released without it, so that items sharing another lock are
  // never locked while this one is held.
  MarkDeleting();
  // The list stops hearing its items first: an owned item learns below that it has no owner, and
  // each would post that change to a list that is going.
  StopObservingEntries();
  // What is let go below: references alone, not whole entries.
  std::vector<TRef<IInterface>> items, metadataLeft;
  BeginRead();
  if (fOwnsObjects) items.reserve(static_cast<size_t>(Count()));
  // The list's own metadata shares its lock, held here: their back references go at once, without
  // an update of each.
  const IMutex* lock = fMutex.Get();
  for (int i = 0; i < Count(); ++i) {
    const TListEntry& e = Entry(i);
    auto* metadata = InterfaceCast<TPersistentListItemMetadata>(e.Metadata.Get());
    const bool released = metadata && metadata->fOwnerList == this && metadata->CurrentLock().Get() == lock;
    if (released) {
      metadata->fOwnerList = nullptr;
      metadata->fStored = false;
    } else if (e.Metadata) {
      metadataLeft.push_back(e.Metadata);
    }
    if (fOwnsObjects && e.Item) items.push_back(e.Item);
  }
  EndRead();
  for (const TRef<IInterface>& m : metadataLeft)
    if (auto metadata = Supports<IPersistentListItemMetadata>(m)) metadata->ReleaseOwner();
  for (const TRef<IInterface>& i : items)
    if (auto* item = InterfaceCast<IUpdateObject>(i.Get()))
      if (item->GetOwner().Get() == static_cast<IInterface*>(this)) item->SetOwner(nullptr);
  items.clear();
  metadataLeft.clear();
  TObservableList::BeforeDestruction();
}

TGUID TPersistentList::GetGUID() {
  const PersistentListGUIDsAttribute* guids = ListGUIDsAttribute();
  if (!guids) throw EMessage(Format("Cannot determine PersistentList GUIDs for %s", ClassName().c_str()));
  return guids->Value1;
}

TGUID TPersistentList::GetItemGUID() {
  const PersistentListGUIDsAttribute* guids = ListGUIDsAttribute();
  if (!guids) throw EMessage(Format("Cannot determine PersistentList GUIDs for %s", ClassName().c_str()));
  return guids->Value2;
}

std::string TPersistentList::GetClipboardFormatName() { return "Tarvok " + GetXMLNodeName(); }

void TPersistentList::CopyToClipboard() {
  const std::string text = GetXML(true);
  std::lock_guard lock(gClipboardLock);
  if (!gClipboardWriter) throw EMessage("No clipboard available");
  gClipboardWriter(GetClipboardFormatName(), text);
}

TRef<IPersistentListItem> TPersistentList::DoGetPersistentListItem(int iIndex) {
  CheckIndex(iIndex, Count());
  return Supports<IPersistentListItem>(Entry(iIndex).Item);
}

TRef<IPersistentListItemMetadata> TPersistentList::DoGetPersistentListItemMetadata(int iIndex) {
  CheckIndex(iIndex, Count());
  return Supports<IPersistentListItemMetadata>(Entry(iIndex).Metadata);
}

TRef<IPersistentListItem> TPersistentList::GetPersistentListItem(int iIndex) {
  TListReadLock lock(this);
  return DoGetPersistentListItem(iIndex);
}

TRef<IPersistentListItemMetadata> TPersistentList::GetPersistentListItemMetadata(int iIndex) {
  TListReadLock lock(this);
  return DoGetPersistentListItemMetadata(iIndex);
}

void TPersistentList::MetadataChange(TPersistentListItemMetadata* iSender, uint32_t iDetails) {
  // Metadata is filled before its entry goes in (a copy, a load): that is no change of the list.
  InUpdate([&] {
    const TObjectID id = iSender->GetObjectID();
    if (HoldsMetadata(id)) MetadataChanged(iDetails, id);
  });
}

// ---- ownership -------------------------------------------------------------------------------------

void TPersistentList::AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) {
  // The item learns its owner before the list observes it: the list hears nothing of a change it
  // made itself (every entry of a long list reported it once, each in an update of its own). It
  // takes the list's lock first, so that learning its owner takes no lock of its own under the
  // list's (the switch only tries the item's own lock).
  if (fOwnsObjects)
    if (auto* item = InterfaceCast<IUpdateObject>(iItem.Get())) {
      item->SetSharedLock(fMutex);
      item->SetOwner(static_cast<IInterface*>(this));
    }
  TObservableList::AfterInsert(iItem, iMetadata, iIndex);
}

void TPersistentList::BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                                   int iIndex) {
  TObservableList::BeforeDelete(iItem, iMetadata, iClearing, iIndex);
  if (fOwnsObjects)
    if (auto item = Supports<IUpdateObject>(iItem)) {
      item->SetOwner(nullptr);
      // An item that leaves takes a lock of its own: kept on the list's, it would tie whoever holds
      // it next (the recycle bin, another playlist) to this list's lock, and two playlists flushing
      // into one bin would wait for each other.
      item->SetSharedLock(nullptr);
    }
  if (auto metadata = Supports<IPersistentListItemMetadata>(iMetadata)) metadata->ReleaseOwner();
}

void TPersistentList::EntryStored(const TListEntry& iEntry) {
  TObservableList::EntryStored(iEntry);
  if (auto* metadata = InterfaceCast<TPersistentListItemMetadata>(iEntry.Metadata.Get()))
    if (metadata->fOwnerList == this) metadata->fStored = true;
}

void TPersistentList::EntryRemoved(const TListEntry& iEntry) {
  if (auto* metadata = InterfaceCast<TPersistentListItemMetadata>(iEntry.Metadata.Get()))
    if (metadata->fOwnerList == this) metadata->fStored = false;
  TObservableList::EntryRemoved(iEntry);
}

void TPersistentList::DoSetSharedLock(const TRef<IMutex>& iValue) {
  TObservableList::DoSetSharedLock(iValue);
  // Items that the list does not own keep the lock of whoever owns them.
  for (int i = 0; i < Count(); ++i) {
    const TListEntry& e = Entry(i);
    if (fOwnsObjects)
      if (auto item = Supports<IUpdateObject>(e.Item)) item->SetSharedLock(iValue);
    if (auto metadata = Supports<IUpdateObject>(e.Metadata)) metadata->SetSharedLock(iValue);
  }
}

// ---- copying -----------------------------------------------------------------------------------------

void TPersistentList::AssignItems(TSerializableObject& iSource, bool iCopy) {
  auto* source = InterfaceCast<IPersistentList>(&iSource);
  if (source == nullptr) throw EIntfCastError("Interface not supported: the source is not a persistent list");
  TListReadLock lock(source);
  const int count = source->GetCount();
  ReserveEntries(count);
  // Inside the assignment's update: each entry goes in as AddWithMetadata puts it, without an update
  // of its own.
  for (int i = 0; i < count; ++i) {
    TRef<IInterface> item = source->GetListItem(i);
    if (iCopy)
      if (auto serializable = Supports<ISerializable>(item)) item = TRef<IInterface>(serializable->Clone().Get());
    const TRef<IInterface> metadata = CreateMetadata(item);
    AssignMetadata(source->GetListItemMetadata(i), metadata);
    InsertEntry(Count(), item, metadata);
  }
}

void TPersistentList::AssignMetadata(const TRef<IInterface>& iGiven, const TRef<IInterface>& iNew) {
  auto given = Supports<IPersistentListItemMetadata>(iGiven);
  auto created = Supports<IPersistentListItemMetadata>(iNew);
  if (given && created) created->Assign(TRef<ISerializable>(given.Get()));
}

void TPersistentList::Copy(const TRef<IPersistentList>& iValue) {
  InUpdate([&] {
    Clear();
    AssignCopy(TRef<ISerializable>(iValue.Get()));
  });
}

TRef<ISerializable> TPersistentList::Clone() {
  // New until it is returned, as TSerializableObject::Clone.
  TLockOrderPrivateBuild building;
  TRef<IPersistentList> list = Supports<IPersistentList>(CreateEmpty());
  if (!list) throw EAssertionFailed(Format("Class %s cannot be cloned", ClassName().c_str()));
  list->Copy(TRef<IPersistentList>(this));
  return TRef<ISerializable>(list.Get());
}

TRef<IPersistentList> TPersistentList::CloneList() { return Supports<IPersistentList>(Clone()); }

// ---- persistence -------------------------------------------------------------------------------------

std::vector<TRef<IFactoryClass>> TPersistentList::ItemClasses() {
  const TGUID guid = GetItemGUID();
  IFactory* factory = fInstance->GetFactory();
  if (factory == nullptr) throw EAssertionFailed("The instance has no class factory");
  return factory->GetClasses(guid);
}

std::string TPersistentList::DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) { return iNode->GetAttribute("Class"); }

TRef<IPersistentListItem> TPersistentList::CreateItem(const std::vector<TRef<IFactoryClass>>& iClasses,
                                                      const std::string& iClassID) {
  for (const TRef<IFactoryClass>& c : iClasses) {
    if (c->GetClassID() != iClassID) continue;
    TRef<IPersistentListItem> item = Supports<IPersistentListItem>(c->CreateInstance(fInstance));
    if (!item) throw EIntfCastError(Format("Class %s makes no list items", iClassID.c_str()));
    return item;
  }
  throw EMessage(Format("Unknown class: %s", iClassID.c_str()));
}

// Every item is made and loaded before the list changes, so a load that fails leaves the list as it
// was (a partial list saved back would silently lose the rest of its file). Each entry's metadata is
// loaded before it goes in, as an assignment copies it: the hooks see the entry as stored, and an
// identifier the file holds is not replaced by a fresh one first.
template <class TSource, class FLoadMetadata>
void TPersistentList::ReplaceEntries(std::vector<std::pair<TRef<IPersistentListItem>, TSource>>& ioLoaded,
                                     FLoadMetadata iLoad) {
  Clear();
  ReserveEntries(static_cast<int>(ioLoaded.size()));
  for (auto& [item, source] : ioLoaded) {
    const TRef<IInterface> entryItem(item.Get());
    const TRef<IInterface> entryMetadata = CreateMetadata(entryItem);
    auto* metadata = InterfaceCast<IPersistentListItemMetadata>(entryMetadata.Get());
    if (metadata) iLoad(TRef<IPersistentListItemMetadata>(metadata), source);
    InsertEntry(Count(), entryItem, entryMetadata);
    if (metadata) ItemLoaded(item, TRef<IPersistentListItemMetadata>(metadata));
  }
}

TPersistentList::TLoadedXMLItems TPersistentList::ReadItemsFromXML(const TRef<ISXMLNode>& iXML) {
  const std::vector<TRef<IFactoryClass>> classes = ItemClasses();
  TLoadedXMLItems loaded;
  // Text between elements and comments are no entries.
  const TXMLChildren children(iXML);
  const int count = children.Count();
  loaded.reserve(count);
  // The items are new and reach no other thread before the list takes them: what their loading
  // takes of them and their parts is no order after the lock the caller holds (the list's, or the
  // item's whose part the list is).
  TLockOrderPrivateBuild building;
  for (int i = 0; i < count; ++i) {
    TRef<ISXMLNode> child = children.Node(i);
    TRef<IPersistentListItem> item = CreateItem(classes, DoGetClassNameFromXML(child));
    if (!item) continue;
    item->LoadFromXML(child);
    loaded.emplace_back(std::move(item), std::move(child));
  }
  return loaded;
}

void TPersistentList::ReplaceFromXML(const TRef<ISXMLNode>& iXML, TLoadedXMLItems& ioItems) {
  TObservableList::DoLoadFromXML(iXML);
  ReplaceEntries(ioItems, [](const TRef<IPersistentListItemMetadata>& iMetadata, const TRef<ISXMLNode>& iNode) {
    iMetadata->LoadFromXML(iNode);
  });
}

void TPersistentList::LoadFromXMLWithItems(const TRef<ISXMLNode>& iXML, TLoadedXMLItems& ioItems) {
  InUpdate([&] {
    ReplaceFromXML(iXML, ioItems);
    Loaded();
    fChanged = 0xFFFFFFFF;
  });
}

void TPersistentList::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  TLoadedXMLItems loaded = ReadItemsFromXML(iXML);
  ReplaceFromXML(iXML, loaded);
}

void TPersistentList::DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) {
  TObservableList::DoSaveXMLData(iElement, iFilter);
  TRef<ISXMLDocument> document = iElement->GetOwnerDocument();
  // The entries keep their items while the list is read: no reference of the loop's own is taken.
  for (int i = 0; i < Count(); ++i) {
    const TListEntry& e = Entry(i);
    auto* item = InterfaceCast<ISerializable>(e.Item.Get());
    if (!item) throw EIntfCastError("Interface not supported: a list item is not serializable");
    TRef<ISXMLNode> node = item->SaveAsXML(document, iFilter);
    if (auto* metadata = InterfaceCast<ISerializable>(e.Metadata.Get())) metadata->SaveXMLData(node, iFilter);
    iElement->AppendChild(node);
  }
}

void TPersistentList::DoLoad(const TRef<IPersistentObject>& iSource) {
  const std::vector<TRef<IFactoryClass>> classes = ItemClasses();
  std::vector<std::pair<TRef<IPersistentListItem>, TRef<IPersistentStorage>>> loaded;
  TRef<IPersistentArray> items;
  if (iSource->FindArray("Items", items)) {
    const int count = items->GetCount();
    loaded.reserve(count);
    // New until the list takes them, as in ReplaceFromXML.
    TLockOrderPrivateBuild building;
    for (int i = 0; i < count; ++i) {
      TRef<IPersistentStorage> element = items->GetItem(i);
      TRef<IPersistentObject> object = element->AsObject();
      TRef<IPersistentListItem> item = CreateItem(classes, object->FindString("Class", ""));
      if (!item) continue;
      item->Load(element);
      loaded.emplace_back(std::move(item), std::move(element));
    }
  }
  TObservableList::DoLoad(iSource);
  ReplaceEntries(loaded, [](const TRef<IPersistentListItemMetadata>& iMetadata, const TRef<IPersistentStorage>& iValue) {
    iMetadata->Load(iValue);
  });
}

TRef<IPersistentObject> TPersistentList::DoSave(uint32_t iFilter) {
  TRef<IPersistentObject> object = TObservableList::DoSave(iFilter);
  TRef<IPersistentArray> items = object->CreateArray("Items");
  for (int i = 0; i < Count(); ++i) {
    const TListEntry& e = Entry(i);
    auto* item = InterfaceCast<ISerializable>(e.Item.Get());
    if (!item) throw EIntfCastError("Interface not supported: a list item is not serializable");
    TRef<IPersistentObject> saved = item->Save(0)->AsObject();
    if (auto* metadata = InterfaceCast<ISerializable>(e.Metadata.Get())) saved->Merge(metadata->Save(0)->AsObject());
    items->Add(TRef<IPersistentStorage>(saved.Get()));
  }
  return object;
}

void TPersistentList::LoadFromFile(const std::string& iFilename) {
  TRef<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
  TRef<ISXMLNode> root = document->GetDocumentElement();
  if (!root) throw EXMLError(Format("%s holds no XML element", iFilename.c_str()));
  LoadFromXML(root);
}

void TPersistentList::SaveToFile(const std::string& iFilename) {
  IFactory* factory = fInstance->GetFactory();
  TRef<ISXMLDocument> document = factory ? factory->CreateXMLDocument() : CreateXMLDoc();
  // Built under the list's read lock (SaveAsXML takes it); the text and the file come after it, so
  // editors wait only for the reading.
  document->SetDocumentElement(SaveAsXML(document, 0));
  document->SaveToFile(iFilename, true);
}

}  // namespace tarvok
