// Persistent lists: observable lists that store themselves as XML and as value trees, their items
// recreated through the class factory from the class identifier each item carries, and the base
// classes of list items and of per-entry metadata.
//
// How a list kind is declared (items of any class registered under IRundownItem::IID):
//
//   class TRundownEntry : public TPersistentListItemMetadata {     // per-entry state
//     TARVOK_CLASS_ATTRIBUTES(TRundownEntry, ClassIDAttribute("RundownEntry"))
//     TARVOK_SERIALIZABLE(TRundownEntry, TPersistentListItemMetadata)
//    public:
//     using TPersistentListItemMetadata::TPersistentListItemMetadata;
//     static constexpr uint32_t cdStart = 0x01;
//     void SetStart(double iValue) { SetFloatValueDetails(fStart, iValue, cdStart); }
//    private:
//     static void DeclareFields(TFieldDeclarations<TRundownEntry>& f) {
//       f.DateTime("StartTime", &TRundownEntry::fStart).XMLAttribute();   // on the item's element
//     }
//     double fStart = 0;
//   };
//
//   class TRundown : public TPersistentList {
//     TARVOK_CLASS_ATTRIBUTES(TRundown, ClassIDAttribute("Rundown"))
//     TARVOK_SERIALIZABLE(TRundown, TPersistentList)
//     TARVOK_PERSISTENT_LIST_GUIDS(IRundown::IID, IRundownItem::IID)
//    public:
//     explicit TRundown(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, true) {}  // owns
//    protected:
//     TRef<IInterface> CreateMetadata(const TRef<IInterface>&) override {
//       return TRef<IInterface>(MakeRef<TRundownEntry>(fInstance, this).Get());
//     }
//    private:
//     static void DeclareFields(TFieldDeclarations<TRundown>& f) {
//       f.NodeName("Rundown");                              // element name; clipboard "Tarvok Rundown"
//       f.String("Name", &TRundown::fName).XMLAttribute();  // a list's own fields are attributes
//     }
//     std::string fName;
//   };
//
// Items derive from TPersistentListItem, name their element with f.NodeName("RundownItem") and are
// registered with the factory under the item GUID. Then:
//
//   list->SaveToFile(path);   // <Rundown Name=".."><RundownItem Class="Jingle" .. StartTime=".."/>..</Rundown>
//   list->LoadFromFile(path); // every entry or nothing: an unknown class raises "Unknown class: %s"
//   list->Save(0);            // {"Name":"..","Items":[{..item fields..,"Class":"Jingle","StartTime":".."}]}
//
// A list that owns its items becomes their owner and gives them its lock; the metadata always shares
// the list's lock and reports its changes straight to the list ("LIST_METADATACHANGE").
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "classes/factory_class.h"
#include "classes/observable_list.h"

namespace tarvok {

class TPersistentList;

// The two GUIDs of a list class: that of the list's interface and that of its items' interface.
struct PersistentListGUIDsAttribute {
  TGUID Value1;
  TGUID Value2;
};

class IPersistentListItem : public virtual ISerializable {
 public:
  static constexpr TGUID IID = TGUID::Parse("{1F3E9A52-7C84-4B0D-A6E2-58D1C3B07F49}");
  // 32 upper-case hexadecimal digits of the MD5 of the item's compact XML document (with
  // declaration): equal items of one class give equal hashes.
  virtual std::string GetHash() = 0;
};

class IPersistentListItemMetadata : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6A0C4E87-2B19-4D53-8E7F-C94B1A3D5E20}");
  // A number for the list's own use, not stored.
  virtual int32_t GetTag() = 0;
  virtual void SetTag(int32_t iValue) = 0;
  // Stops the reports to the list; the list calls it before the entry goes.
  virtual void ReleaseOwner() = 0;
};

class IPersistentList : public virtual IObservableList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3D8B5F16-A4E2-4C79-9051-7E6A2C8D4B3F}");
  virtual TRef<IPersistentListItem> GetPersistentListItem(int iIndex) = 0;
  // Null when the entry has no metadata.
  virtual TRef<IPersistentListItemMetadata> GetPersistentListItemMetadata(int iIndex) = 0;
  // In one update: Clear, then iValue's fields and clones of its items with copies of its metadata.
  virtual void Copy(const TRef<IPersistentList>& iValue) = 0;
  // A list of the same class (CreateEmpty), then Copy from this one. Clone() of ISerializable gives
  // the same list.
  virtual TRef<IPersistentList> CloneList() = 0;
  // Loads the root element of the file, whatever its name.
  virtual void LoadFromFile(const std::string& iFilename) = 0;
  // The indented XML document, replacing the file atomically: a failed save leaves the old file.
  virtual void SaveToFile(const std::string& iFilename) = 0;
  // EMessage "Cannot determine PersistentList GUIDs for %s" for a class without them.
  virtual TGUID GetGUID() = 0;
  virtual TGUID GetItemGUID() = 0;
  // "Tarvok " followed by the list's element name, for example "Tarvok Playlist".
  virtual std::string GetClipboardFormatName() = 0;
  // Puts the indented XML text on the clipboard under GetClipboardFormatName, through the writer the
  // GUI library installs (SetListClipboardWriter); EMessage "No clipboard available" without one.
  virtual void CopyToClipboard() = 0;
};

// What the GUI library installs to put a list on the system clipboard: the format name and the text
// (UTF-8 here; the clipboard holds it as UTF-16 text).
using TListClipboardWriter = std::function<void(const std::string& iFormatName, const std::string& iText)>;
void SetListClipboardWriter(TListClipboardWriter iWriter);

class TPersistentListItem : public TSerializableObject, public virtual IPersistentListItem {
  TARVOK_CLASS_ATTRIBUTES(TPersistentListItem, ClassIDAttribute("PersistentListItem"))
  TARVOK_SERIALIZABLE(TPersistentListItem, TSerializableObject)
 public:
  using TSerializableObject::TSerializableObject;
  // Lists and their items are the model's tree: one lock class, ordered by their place in the tree.
  const TLockClass* OrderClass() const override {
    static const TLockClass* const kClass = LockClassNamed("playlist");
    return kClass;
  }
  std::string GetHash() override;
};

class TPersistentListItemMetadata : public TPersistentListItem, public virtual IPersistentListItemMetadata {
  TARVOK_CLASS_ATTRIBUTES(TPersistentListItemMetadata, ClassIDAttribute("PersistentListItemMetadata"))
  TARVOK_SERIALIZABLE(TPersistentListItemMetadata, TPersistentListItem)
 public:
  explicit TPersistentListItemMetadata(const TRef<IInstanceData>& iInstance)
      : TPersistentListItemMetadata(iInstance, nullptr) {}
  // Shares the owner's lock; changes are reported to the owner until ReleaseOwner.
  TPersistentListItemMetadata(const TRef<IInstanceData>& iInstance, TPersistentList* iOwner);

  int32_t GetTag() override { return GetValue(fTag); }
  void SetTag(int32_t iValue) override { SetValue(fTag, iValue); }
  void ReleaseOwner() override;

 protected:
  bool PersistencyUseClassName() override { return false; }
  // Posts "METADATA_CHANGE", then reports the bits to the owner list.
  void NotifyChange() override;

  TPersistentList* fOwnerList = nullptr;  // not counted; null once released
  int32_t fTag = 0;

 private:
  friend class TPersistentList;
  // An entry of the owner holds it: filled before it goes in (a copy, a load), it reports nothing.
  // Guarded by the owner's lock, which it shares.
  bool fStored = false;

 private:
  static void DeclareFields(TFieldDeclarations<TPersistentListItemMetadata>& f) { f.NodeName("Metadata"); }
};

class TPersistentList : public TObservableList, public virtual IPersistentList {
  TARVOK_CLASS_ATTRIBUTES(TPersistentList, ClassIDAttribute("PersistentList"))
  TARVOK_SERIALIZABLE(TPersistentList, TObservableList)
 public:
  explicit TPersistentList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, false) {}
  TPersistentList(const TRef<IInstanceData>& iInstance, bool iOwnsObjects);
  const TLockClass* OrderClass() const override {
    static const TLockClass* const kClass = LockClassNamed("playlist");
    return kClass;
  }
  // Releases the metadata's and the owned items' back references; runs no deletion hook.
  void BeforeDestruction() override;

  // IPersistentList
  TRef<IPersistentListItem> GetPersistentListItem(int iIndex) override;
  TRef<IPersistentListItemMetadata> GetPersistentListItemMetadata(int iIndex) override;
  void Copy(const TRef<IPersistentList>& iValue) override;
  TRef<IPersistentList> CloneList() override;
  TRef<ISerializable> Clone() override;
  void LoadFromFile(const std::string& iFilename) override;
  void SaveToFile(const std::string& iFilename) override;
  TGUID GetGUID() override;
  TGUID GetItemGUID() override;
  std::string GetClipboardFormatName() override;
  void CopyToClipboard() override;

  // Called by the metadata of an entry after its outermost update with its change bits.
  void MetadataChange(TPersistentListItemMetadata* iSender, uint32_t iDetails);
  bool OwnsObjects() const { return fOwnsObjects; }
  // The lock the metadata shares.
  TRef<IMutex> ListMutex() { return CurrentLock(); }

 protected:
  // Declared by TARVOK_PERSISTENT_LIST_GUIDS; a class without the line has its nearest ancestor's.
  virtual const PersistentListGUIDsAttribute* ListGUIDsAttribute() const { return nullptr; }
  // The class identifier of the item an element holds: its "Class" attribute.
  virtual std::string DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode);
  // The first of iClasses whose identifier is exactly iClassID creates the item; EMessage "Unknown
  // class: %s" when none does. A subclass may answer null to skip the entry.
  virtual TRef<IPersistentListItem> CreateItem(const std::vector<TRef<IFactoryClass>>& iClasses,
                                               const std::string& iClassID);
  // After an entry was loaded with its metadata.
  virtual void ItemLoaded(const TRef<IPersistentListItem>& iItem, const TRef<IPersistentListItemMetadata>& iMetadata) {
  }
  // The entries of a list element, each item made and loaded with its element, the list untouched.
  using TLoadedXMLItems = std::vector<std::pair<TRef<IPersistentListItem>, TRef<ISXMLNode>>>;
  TLoadedXMLItems ReadItemsFromXML(const TRef<ISXMLNode>& iXML);
  // LoadFromXML of the element whose entries ReadItemsFromXML read, so that a caller can make every
  // item before it changes the list.
  void LoadFromXMLWithItems(const TRef<ISXMLNode>& iXML, TLoadedXMLItems& ioItems);
  TRef<IPersistentListItem> DoGetPersistentListItem(int iIndex);
  TRef<IPersistentListItemMetadata> DoGetPersistentListItemMetadata(int iIndex);
  // Whether the metadata was made by this list and still reports to it: it shares the list's lock,
  // so whoever holds that lock may read its fields directly. Called with the lock held.
  bool IsOwnMetadata(const TPersistentListItemMetadata& iMetadata) const { return iMetadata.fOwnerList == this; }

  void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) override;
  void BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                    int iIndex) override;
  void EntryStored(const TListEntry& iEntry) override;
  void EntryRemoved(const TListEntry& iEntry) override;
  void AssignItems(TSerializableObject& iSource, bool iCopy) override;
  void AssignMetadata(const TRef<IInterface>& iGiven, const TRef<IInterface>& iNew) override;
  bool PersistencyUseClassName() override { return false; }
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;
  void DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) override;
  void DoLoad(const TRef<IPersistentObject>& iSource) override;
  TRef<IPersistentObject> DoSave(uint32_t iFilter) override;
  void DoSetSharedLock(const TRef<IMutex>& iValue) override;

  bool fOwnsObjects = false;

 private:
  // The factory's classes for the item GUID.
  std::vector<TRef<IFactoryClass>> ItemClasses();
  // The list's fields and entries from the element and its read entries.
  void ReplaceFromXML(const TRef<ISXMLNode>& iXML, TLoadedXMLItems& ioItems);
  // Replaces the entries by the loaded items, each with its source for the metadata.
  template <class TSource, class FLoadMetadata>
  void ReplaceEntries(std::vector<std::pair<TRef<IPersistentListItem>, TSource>>& ioLoaded, FLoadMetadata iLoad);
};

}  // namespace tarvok

// Names the list GUID and the item GUID of a persistent list class (see the top of persistent_list.h).
#define TARVOK_PERSISTENT_LIST_GUIDS(ListGUID, ItemGUID)                                               \
 protected:                                                                                           \
  const ::tarvok::PersistentListGUIDsAttribute* ListGUIDsAttribute() const override {                 \
    static constexpr ::tarvok::PersistentListGUIDsAttribute kGUIDs{ListGUID, ItemGUID};               \
    return &kGUIDs;                                                                                   \
  }                                                                                                   \
                                                                                                      \
 public:
