// The class factory: the registry through which the subsystems find each other's classes by the GUID
// of the interface they implement, and the creators of the core value objects.
//
// How a module registers a class (usually from its Initialize):
//
//   factory->RegisterClass(IPlaylistFilter::IID, CreateAdapter<TM3UPlaylistFilter>(), 0);
//
// Classes under one GUID stand in creation-preference order: priority 0 appends, any other priority
// goes after every class of equal or higher priority. The class's InitializeClass runs first; when it
// raises, the error reaches the caller and the class is not registered. Anyone then creates the
// preferred class, the class at a position or the class with an identifier:
//
//   TRef<IPlaylistFilter> f = CreateFactoryObject<IPlaylistFilter>(factory);          // index 0
//   TRef<IInterface> o = factory->CreateObjectByClassID(IPlaylistFilter::IID, "M3U");
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "classes/enums.h"
#include "platform/exceptions.h"
#include "classes/factory_class.h"
#include "classes/interfaces.h"
#include "classes/mutex.h"

namespace tarvok {

class IInstanceData;
class IConfiguration;
class IStrings;
class ISXMLDocument;
class IPersistentNull;
class IPersistentNumber;
class IPersistentString;
class IPersistentBoolean;
class IPersistentObject;
class IPersistentArray;
class IPlaylist;
class IPlaylistItem;
class IFilePlaylistItem;
class IDummyPlaylistItem;
class IContainerPlaylistItem;
class IBreakPlaylistItem;
class ICommandPlaylistItem;
class ISilencePlaylistItem;
class IStreamPlaylistItem;
class IRegionContainerPlaylistItem;
enum TFileImportTask : int;

// The factory's typed creators of the playlist model's objects. The model lives in a higher layer,
// so it installs them (IFactory::SetModelCreators, done by the core module); each one makes a new
// object for the instance given.
class IModelCreators : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6C1E0B7A-52D4-4C3B-9F7E-2A81D5C4E930}");
  virtual TRef<IPlaylist> CreatePlaylist(const TRef<IInstanceData>& iInstance) = 0;
  virtual TRef<IDummyPlaylistItem> CreateDummyPlaylistItem(const TRef<IInstanceData>& iInstance) = 0;
  virtual TRef<IContainerPlaylistItem> CreateContainerPlaylistItem(const TRef<IInstanceData>& iInstance) = 0;
  virtual TRef<IFilePlaylistItem> CreateFilePlaylistItem(const TRef<IInstanceData>& iInstance,
                                                         const std::string& iFilename,
                                                         const TSet<TFileImportTask>& iTasks) = 0;
  virtual TRef<IPlaylistItem> CreatePlaylistItemFromFile(const TRef<IInstanceData>& iInstance,
                                                         const std::string& iFilename,
                                                         const TSet<TFileImportTask>& iTasks) = 0;
  // Items of these kinds with their default fields (the stream item is the finite one).
  virtual TRef<IBreakPlaylistItem> CreateBreakPlaylistItem(const TRef<IInstanceData>& iInstance) = 0;
  virtual TRef<ICommandPlaylistItem> CreateCommandPlaylistItem(const TRef<IInstanceData>& iInstance) = 0;
  virtual TRef<ISilencePlaylistItem> CreateSilencePlaylistItem(const TRef<IInstanceData>& iInstance) = 0;
  virtual TRef<IStreamPlaylistItem> CreateStreamPlaylistItem(const TRef<IInstanceData>& iInstance) = 0;
  virtual TRef<IRegionContainerPlaylistItem> CreateRegionContainerPlaylistItem(
      const TRef<IInstanceData>& iInstance) = 0;
};

class IFactory : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A541E681-9795-469C-8303-E40C637A923E}");

  // A new empty string list.
  virtual TRef<IStrings> CreateStrings() = 0;
  virtual TRef<IPersistentNull> CreatePersistentNull() = 0;
  virtual TRef<IPersistentNumber> CreatePersistentNumber(double iValue) = 0;
  virtual TRef<IPersistentString> CreatePersistentString(const std::string& iValue) = 0;
  virtual TRef<IPersistentBoolean> CreatePersistentBoolean(bool iValue) = 0;
  virtual TRef<IPersistentObject> CreatePersistentObject() = 0;
  virtual TRef<IPersistentArray> CreatePersistentArray() = 0;

  // The typed creators of the playlist model's objects (playlists, dummy and container items, items
  // of files): factory->GetModelCreators()->CreatePlaylist(instance). Raises EMessage "No playlist
  // model in this instance" while none are installed. The creators run on the caller's thread
  // outside the factory lock.
  virtual TRef<IModelCreators> GetModelCreators() = 0;
  // Installs (or, with null, removes) them.
  virtual void SetModelCreators(const TRef<IModelCreators>& iCreators) = 0;

  // The registered classes of iGUID in preference order; empty when none.
  virtual std::vector<TRef<IFactoryClass>> GetClasses(const TGUID& iGUID) = 0;
  // An object of the class at iIndex (0: the preferred class). Raises EMessage "Don't have any
  // classes of this kind" for an unregistered GUID and ERangeError for an index outside the list.
  virtual TRef<IInterface> CreateObject(const TGUID& iGUID, int iIndex) = 0;
  // An object of the first class whose identifier equals iClassID (case counts). Raises EMessage
  // "Don't have any classes of this kind" or "Invalid class ID: %s".
  virtual TRef<IInterface> CreateObjectByClassID(const TGUID& iGUID, const std::string& iClassID) = 0;
  // As CreateObject, but null for an unregistered GUID.
  virtual TRef<IInterface> TryCreateObject(const TGUID& iGUID, int iIndex) = 0;

  virtual TRef<ISXMLDocument> CreateXMLDocument() = 0;
  virtual TRef<ISXMLDocument> CreateXMLDocumentFromString(const std::string& iString) = 0;

  virtual void RegisterClass(const TGUID& iGUID, const TRef<IFactoryClass>& iClass, int32_t iPriority) = 0;

  // The folder of item description files; setting it does not write the configuration.
  virtual std::string GetMMDFolder() = 0;
  virtual void SetMMDFolder(const std::string& iValue) = 0;
};

// One per instance, owned by it. Every registry operation takes the factory's recursive lock, and
// objects are constructed inside it, so a constructor may use the factory again.
class TFactory : public TSemiInterfacedObject, public IFactory {
 public:
  // iInstance is the owner and outlives the factory; the factory does not count it. The item
  // description folder comes from key "MMDFolder" of section "Options" of the main category when a
  // configuration is given.
  explicit TFactory(IInstanceData* iInstance, const TRef<IConfiguration>& iConfig = nullptr);
  ~TFactory() override;
  TFactory(const TFactory&) = delete;
  TFactory& operator=(const TFactory&) = delete;
  // The owning instance.
  IInstanceData* Instance() const { return fInstance; }

  TRef<IStrings> CreateStrings() override;
  TRef<IPersistentNull> CreatePersistentNull() override;
  TRef<IPersistentNumber> CreatePersistentNumber(double iValue) override;
  TRef<IPersistentString> CreatePersistentString(const std::string& iValue) override;
  TRef<IPersistentBoolean> CreatePersistentBoolean(bool iValue) override;
  TRef<IPersistentObject> CreatePersistentObject() override;
  TRef<IPersistentArray> CreatePersistentArray() override;

  TRef<IModelCreators> GetModelCreators() override;
  void SetModelCreators(const TRef<IModelCreators>& iCreators) override;

  std::vector<TRef<IFactoryClass>> GetClasses(const TGUID& iGUID) override;
  TRef<IInterface> CreateObject(const TGUID& iGUID, int iIndex) override;
  TRef<IInterface> CreateObjectByClassID(const TGUID& iGUID, const std::string& iClassID) override;
  TRef<IInterface> TryCreateObject(const TGUID& iGUID, int iIndex) override;

  TRef<ISXMLDocument> CreateXMLDocument() override;
  TRef<ISXMLDocument> CreateXMLDocumentFromString(const std::string& iString) override;

  void RegisterClass(const TGUID& iGUID, const TRef<IFactoryClass>& iClass, int32_t iPriority) override;

  std::string GetMMDFolder() override;
  void SetMMDFolder(const std::string& iValue) override;

 private:
  struct TClassInfo {
    TRef<IFactoryClass> TheClass;
    int32_t Priority;
  };
  using TClassList = std::vector<TClassInfo>;

  // The list of iGUID, or null; call with the lock held.
  const TClassList* FindClasses(const TGUID& iGUID) const;
  // The class at iIndex of iList (raises ERangeError beyond it); lock held.
  static TRef<IFactoryClass> ClassAt(const TClassList& iList, int iIndex);
  // Makes an object of iClass; without the lock.
  TRef<IInterface> Create(const TRef<IFactoryClass>& iClass);

  TRef<IMutex> fMutex;
  std::map<TGUID, TClassList> fClasses;
  IInstanceData* fInstance;
  std::string fMMDFolder;
  TRef<IModelCreators> fModelCreators;
};

// The object the factory creates for I::IID at iIndex, as I. Raises as CreateObject, and
// EIntfCastError when the class does not implement I.
template <class I>
TRef<I> CreateFactoryObject(IFactory* iFactory, int iIndex = 0) {
  TRef<IInterface> object = iFactory->CreateObject(I::IID, iIndex);
  TRef<I> result = Supports<I>(object);
  if (!result) throw EIntfCastError("Interface not supported");
  return result;
}

// Of the factory's classes for iGUID, the one with the highest class priority (the first in the
// factory's order among equals); null when none is registered. EMessage "The instance has no class
// factory" for an instance without one.
TRef<IFactoryClass> GetPreferredFactoryClass(const TRef<IInstanceData>& iInstance, const TGUID& iGUID);

// An object of the first class of iClasses whose identifier is exactly iClassID (case counts);
// EMessage "Unknown class: %s" when none is.
TRef<IInterface> CreateByClassID(const TRef<IInstanceData>& iInstance, const std::vector<TRef<IFactoryClass>>& iClasses,
                                 const std::string& iClassID);

// The instance's factory; EMessage "The instance has no class factory" for an instance without one.
IFactory& FactoryOf(const TRef<IInstanceData>& iInstance);

}  // namespace tarvok
