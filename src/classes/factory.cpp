// The class factory's registry and its creators of value objects and XML documents.
#include "classes/factory.h"

#include <algorithm>

#include "classes/configuration.h"
#include "classes/instance_data.h"
#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "classes/sxml.h"
#include "platform/strformat.h"

namespace tarvok {

namespace {

// Keeps, per interface GUID, an ordered list of classes and makes objects from them. RegisterClass
// fills the lists; the create methods look a class up through FindClasses, hold a reference to it,
// release the lock and only then let Create construct the object. One mutex guards the lists, the
// model creators and the description folder. The free functions at the end work from an instance
// or a ready class list and choose by the classes' own identifier or priority, not by registration
// priority.
[[noreturn]] void RaiseNoClasses() { throw EMessage("Don't have any classes of this kind"); }

}  // namespace

TFactory::TFactory(IInstanceData* iInstance, const TRef<IConfiguration>& iConfig)
    : fMutex(MakeRef<TMutex>("class factory")), fInstance(iInstance) {
  // Read once, here; without a configuration the folder stays empty until SetMMDFolder is called.
  if (iConfig) fMMDFolder = iConfig->ReadString(ccMain, "Options", "MMDFolder", "");
}

TFactory::~TFactory() = default;

TRef<IStrings> TFactory::CreateStrings() { return NewStrings(); }

TRef<IPersistentNull> TFactory::CreatePersistentNull() { return MakeRef<TPersistentNull>(); }
TRef<IPersistentNumber> TFactory::CreatePersistentNumber(double iValue) { return MakeRef<TPersistentNumber>(iValue); }
TRef<IPersistentString> TFactory::CreatePersistentString(const std::string& iValue) {
  return MakeRef<TPersistentString>(iValue);
}
TRef<IPersistentBoolean> TFactory::CreatePersistentBoolean(bool iValue) { return MakeRef<TPersistentBoolean>(iValue); }
TRef<IPersistentObject> TFactory::CreatePersistentObject() { return MakeRef<TPersistentObject>(); }
TRef<IPersistentArray> TFactory::CreatePersistentArray() { return MakeRef<TPersistentArray>(); }

TRef<ISXMLDocument> TFactory::CreateXMLDocument() { return CreateXMLDoc(); }
TRef<ISXMLDocument> TFactory::CreateXMLDocumentFromString(const std::string& iString) {
  return CreateXMLDocFromXML(iString);
}

// Hands out a reference taken under the lock, so the caller can run the creators after the lock is
// released, even if SetModelCreators replaces them meanwhile.
TRef<IModelCreators> TFactory::GetModelCreators() {
  TMutexLock lock(fMutex.Get());
  if (!fModelCreators) throw EMessage("No playlist model in this instance");
  return fModelCreators;
}

void TFactory::SetModelCreators(const TRef<IModelCreators>& iCreators) {
  TMutexLock lock(fMutex.Get());
  fModelCreators = iCreators;
}

// Uses find, not operator[], so that asking for an unknown GUID adds no empty list; callers rely
// on null to mean unregistered. The pointer leads into the map, and a later RegisterClass may move
// the list's elements, so it must not be used once the lock is released.
const TFactory::TClassList* TFactory::FindClasses(const TGUID& iGUID) const {
  auto it = fClasses.find(iGUID);
  return it == fClasses.end() ? nullptr : &it->second;
}

// Returns a counted reference, not a pointer into the list, so the class stays usable after the
// caller leaves the lock.
TRef<IFactoryClass> TFactory::ClassAt(const TClassList& iList, int iIndex) {
  if (iIndex < 0 || iIndex >= static_cast<int>(iList.size()))
    throw ERangeError(Format("List index out of bounds (%d)", iIndex));
  return iList[static_cast<size_t>(iIndex)].TheClass;
}

// The class is picked under the factory's lock and makes its object outside it: a constructor takes
// the locks of the model (a list, its items), whose holders may ask the factory in turn.
TRef<IInterface> TFactory::Create(const TRef<IFactoryClass>& iClass) {
  return iClass ? iClass->CreateInstance(TRef<IInstanceData>(fInstance)) : nullptr;
}

void TFactory::RegisterClass(const TGUID& iGUID, const TRef<IFactoryClass>& iClass, int32_t iPriority) {
  if (!iClass) throw EAssertionFailed("RegisterClass: no class given");
  // Runs before the lock is taken and before the list is touched: an error here leaves the
  // registry as it was.
  iClass->InitializeClass(TRef<IInstanceData>(fInstance));
  TMutexLock lock(fMutex.Get());
  TClassList& list = fClasses[iGUID];
  auto position = list.end();
  if (iPriority != 0) {
    // Stops at the first class of strictly lower priority, so equals keep their order of
    // registration. With 10 and 0 registered, a class of priority 5 goes between them, and a
    // second 5 goes after the first.
    position = std::find_if(list.begin(), list.end(), [&](const TClassInfo& c) { return c.Priority < iPriority; });
  }
  list.insert(position, TClassInfo{iClass, iPriority});
}

// Returns a copy, so callers can walk the classes without the lock and unaffected by later
// registrations.
std::vector<TRef<IFactoryClass>> TFactory::GetClasses(const TGUID& iGUID) {
  TMutexLock lock(fMutex.Get());
  std::vector<TRef<IFactoryClass>> result;
  if (const TClassList* list = FindClasses(iGUID))
    for (const TClassInfo& c : *list) result.push_back(c.TheClass);
  return result;
}

TRef<IInterface> TFactory::CreateObject(const TGUID& iGUID, int iIndex) {
  TRef<IFactoryClass> theClass;
  {
    TMutexLock lock(fMutex.Get());
    const TClassList* list = FindClasses(iGUID);
    if (list == nullptr) RaiseNoClasses();
    theClass = ClassAt(*list, iIndex);
  }
  return Create(theClass);
}

// Only a missing GUID gives null; a bad index still raises ERangeError through ClassAt.
TRef<IInterface> TFactory::TryCreateObject(const TGUID& iGUID, int iIndex) {
  TRef<IFactoryClass> theClass;
  {
    TMutexLock lock(fMutex.Get());
    const TClassList* list = FindClasses(iGUID);
    if (list == nullptr) return nullptr;
    theClass = ClassAt(*list, iIndex);
  }
  return Create(theClass);
}

TRef<IInterface> TFactory::CreateObjectByClassID(const TGUID& iGUID, const std::string& iClassID) {
  TRef<IFactoryClass> theClass;
  {
    TMutexLock lock(fMutex.Get());
    const TClassList* list = FindClasses(iGUID);
    if (list == nullptr) RaiseNoClasses();
    // The loop ends as soon as theClass is set, so among equal identifiers the one earliest in
    // preference order wins.
    for (size_t i = 0; i < list->size() && !theClass; ++i)
      if ((*list)[i].TheClass->GetClassID() == iClassID) theClass = (*list)[i].TheClass;
  }
  if (!theClass) throw EMessage(Format("Invalid class ID: %s", iClassID.c_str()));
  return Create(theClass);
}

std::string TFactory::GetMMDFolder() {
  TMutexLock lock(fMutex.Get());
  return fMMDFolder;
}

void TFactory::SetMMDFolder(const std::string& iValue) {
  TMutexLock lock(fMutex.Get());
  fMMDFolder = iValue;
}

// ---- lookups ---------------------------------------------------------------------------------------

IFactory& FactoryOf(const TRef<IInstanceData>& iInstance) {
  // A null instance and an instance without a factory end in the same error.
  IFactory* factory = iInstance ? iInstance->GetFactory() : nullptr;
  if (!factory) throw EMessage("The instance has no class factory");
  return *factory;
}

TRef<IFactoryClass> GetPreferredFactoryClass(const TRef<IInstanceData>& iInstance, const TGUID& iGUID) {
  TRef<IFactoryClass> result;
  for (const TRef<IFactoryClass>& c : FactoryOf(iInstance).GetClasses(iGUID))
    if (!result || c->GetClassPriority() > result->GetClassPriority()) result = c;
  return result;
}

TRef<IInterface> CreateByClassID(const TRef<IInstanceData>& iInstance, const std::vector<TRef<IFactoryClass>>& iClasses,
                                 const std::string& iClassID) {
  // Null entries are skipped, and the list's order decides between equal identifiers.
  for (const TRef<IFactoryClass>& c : iClasses)
    if (c && c->GetClassID() == iClassID) return c->CreateInstance(iInstance);
  throw EMessage(Format("Unknown class: %s", iClassID.c_str()));
}

}  // namespace tarvok
