// Serializable objects: field tables, XML and value-tree persistence, assignment, comparison and
// access by key, each a walk over the field table that leaves a field to the row of its kind
// (field_kinds.h).
#include "classes/serializable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "classes/field_kinds.h"
#include "classes/mutex.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {
namespace {

// Saves, loads, copies, compares and edits objects by walking their class's field table, so that a
// class only declares its fields. BuildFieldTable joins a class's own fields with its parent's,
// and each operation then hands every field to the row of its kind. Saving runs under a read lock;
// loading, assigning and setting run inside InUpdate and record in fChanged what changed. Clone
// and Equals are built on the same walks, through AssignCopy and Save.
TSerializableObject& Implementor(const TRef<ISerializable>& iSource) {
  TSerializableObject* object = iSource ? iSource->GetImplementor() : nullptr;
  if (object == nullptr) throw EIntfCastError("Invalid class typecast: the source is not a serializable object");
  return *object;
}

}  // namespace

// ---- the field table ---------------------------------------------------------------------------

std::string SetDefaultText(TFieldKind iKind, const TTypeInfo& iSetType, uint32_t iMask) {
  return FieldKindRow(iKind).SetDefaultText(iSetType, iMask);
}

// Own fields come first, then the parent's complete list, so Fields holds the whole ancestry and
// the walks need not follow Parent. An empty node name is taken over from the parent.
TFieldTable BuildFieldTable(const TFieldTable* iParent, std::string iNodeName, std::vector<TFieldInfo> iOwn) {
  TFieldTable table;
  table.Parent = iParent;
  table.NodeName = !iNodeName.empty() ? std::move(iNodeName) : (iParent ? iParent->NodeName : std::string());
  for (TFieldInfo& f : iOwn) {
    const TFieldKindRow& row = FieldKindRow(f.Kind);
    if (f.Key.empty()) FieldDeclarationError(f.Key, "empty key");
    if (f.XMLAttribute && !row.Scalar) FieldDeclarationError(f.Key, "only scalar kinds can be XML attributes");
    if (row.Declare) row.Declare(f);
    table.Fields.push_back(std::move(f));
  }
  if (iParent) table.Fields.insert(table.Fields.end(), iParent->Fields.begin(), iParent->Fields.end());
  // ByKey points into Fields, so it is filled only after the last insertion: a growing vector
  // would move its elements and leave the pointers dangling. Since inherited fields are already in
  // the list, a key that repeats an ancestor's is caught as well.
  for (const TFieldInfo& f : table.Fields)
    if (!table.ByKey.emplace(f.Key, &f).second) FieldDeclarationError(f.Key, "key declared twice");
  return table;
}

// ---- TSerializableObject -------------------------------------------------------------------------

TSerializableObject::TSerializableObject(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {}

TSerializableObject::TSerializableObject(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iSharedLock)
    : TUpdateObject(iInstance, iSharedLock) {}

const TFieldTable& TSerializableObject::ClassFieldTable() {
  static const TFieldTable kTable;
  return kTable;
}

void TSerializableObject::AfterConstruction() {
  // Defaults go in before the inherited step, which therefore already finds the fields set.
  SetFieldDefaults();
  TUpdateObject::AfterConstruction();
}

void TSerializableObject::SetFieldDefaults() {
  for (const TFieldInfo& f : GetFieldTable().Fields) FieldKindRow(f.Kind).SetDefault(*this, f);
}

std::string TSerializableObject::GetXMLNodeName() const {
  // The name is empty only if neither the class nor an ancestor gave one; the class name then
  // serves.
  const std::string& name = GetFieldTable().NodeName;
  return name.empty() ? ClassName() : name;
}

// ---- XML -------------------------------------------------------------------------------------------

void TSerializableObject::SaveXMLData(const TRef<ISXMLNode>& iParent, uint32_t iFilter) {
  TReadLock lock(*this);
  DoSaveXMLData(iParent, iFilter);
}

TRef<ISXMLNode> TSerializableObject::SaveAsXML(const TRef<ISXMLDocument>& iDocument, uint32_t iFilter) {
  return SaveAsXMLRenamed(iDocument, GetXMLNodeName(), iFilter);
}

TRef<ISXMLNode> TSerializableObject::SaveAsXMLRenamed(const TRef<ISXMLDocument>& iDocument,
                                                      const std::string& iTagName, uint32_t iFilter) {
  // The lock covers the whole walk, so the element shows one state of the object and not a mix of
  // two.
  TReadLock lock(*this);
  TRef<ISXMLNode> element = iDocument->CreateElement(iTagName);
  if (PersistencyUseClassName()) element->SetAttribute("Class", GetObjectClassID());
  DoSaveXMLData(element, iFilter);
  return element;
}

void TSerializableObject::DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) {
  TXMLTarget target(iElement, iFilter);
  bool secret = false;
  for (const TFieldInfo& f : GetFieldTable().Fields) {
    // iFilter names what to leave out: one shared bit is enough to skip a field. A field with
    // filter 6 is skipped for iFilter 2 and saved for iFilter 1; iFilter 0 skips nothing.
    if ((f.Filter & iFilter) != 0) continue;
    FieldKindRow(f.Kind).SaveXML(*this, f, target);
    // Reached only for fields that were saved, so a password that is filtered out or empty does
    // not mark the element.
    secret = secret || (f.Kind == TFieldKind::fkPassword && !FieldKindRow(f.Kind).GetField(*this, f).AsString().empty());
  }
  // A stored password is only encoded: its file is for the program's account alone.
  if (secret) MarkHoldsSecret(iElement);
}

void TSerializableObject::LoadFromXML(const TRef<ISXMLNode>& iXML) {
  InUpdate(*this, [&] {
    // Loaded runs once all fields are read, so it can rely on their combined state. Setting every
    // bit of fChanged reports the whole object as changed, as the walk does not track single
    // fields.
    DoLoadFromXML(iXML);
    Loaded();
    fChanged = 0xFFFFFFFF;
  });
}

void TSerializableObject::DoLoadFromXML(const TRef<ISXMLNode>& iXML) {
  const TXMLChildren children(iXML);
  // The table leads the walk, not the XML: every field's row is called, and nodes that match no
  // field are not reported here.
  for (const TFieldInfo& f : GetFieldTable().Fields) FieldKindRow(f.Kind).LoadXML(*this, f, iXML, children);
}

TRef<ISXMLDocument> TSerializableObject::GetXMLDoc() {
  TRef<ISXMLDocument> document = CreateXMLDoc();
  document->SetDocumentElement(SaveAsXML(document, 0));
  return document;
}

std::string TSerializableObject::GetXML(bool iIndent) { return GetXMLDoc()->GetXML(iIndent); }

// ---- value tree ------------------------------------------------------------------------------------

void TSerializableObject::Load(const TRef<IPersistentStorage>& iSource) {
  // A null source leaves the object as it is, without Loaded and without a change mark.
  if (!iSource) return;
  TRef<IPersistentObject> object = iSource->AsObject();
  InUpdate(*this, [&] {
    DoLoad(object);
    Loaded();
    fChanged = 0xFFFFFFFF;
  });
}

TRef<IPersistentStorage> TSerializableObject::Save(uint32_t iFilter) {
  TReadLock lock(*this);
  TRef<IPersistentObject> object = DoSave(iFilter);
  if (PersistencyUseClassName()) object->SetString("Class", GetObjectClassID());
  return object;
}

TRef<IPersistentObject> TSerializableObject::DoSave(uint32_t iFilter) {
  TRef<IPersistentObject> object = MakeRef<TPersistentObject>();
  for (const TFieldInfo& f : GetFieldTable().Fields)
    if ((f.Filter & iFilter) == 0) FieldKindRow(f.Kind).SaveValue(*this, f, *object);
  return object;
}

void TSerializableObject::DoLoad(const TRef<IPersistentObject>& iSource) {
  // Values are looked up by field key, so the order of entries in the source does not matter.
  for (const TFieldInfo& f : GetFieldTable().Fields) FieldKindRow(f.Kind).LoadValue(*this, f, iSource->FindValue(f.Key));
}

// ---- copying and comparing -------------------------------------------------------------------------

void TSerializableObject::Assign(const TRef<ISerializable>& iSource) { AssignFrom(Implementor(iSource), false); }

void TSerializableObject::AssignCopy(const TRef<ISerializable>& iSource) { AssignFrom(Implementor(iSource), true); }

void TSerializableObject::AssignFrom(TSerializableObject& iSource, bool iCopy) {
  // The source is read under its own lock, so that no SetField changes it half-way through. Both
  // locks are held together without a lock-order deadlock (two threads assigning each other's
  // objects): one taken, the other tried; when that fails both let go and the other order is tried.
  struct THeld {
    IMutex* mutex = nullptr;
    void Release() {
      if (mutex) mutex->Unlock();
      mutex = nullptr;
    }
    ~THeld() { Release(); }
  } mine, theirs;
  // Assigning an object to itself needs no pair of locks and copies no field, yet still goes
  // through the update below.
  if (&iSource != this) {
    for (;;) {
      LockCurrent(-1);
      if (iSource.LockCurrent(0)) break;
      fMutex->Unlock();
      iSource.LockCurrent(-1);
      if (LockCurrent(0)) break;
      iSource.fMutex->Unlock();
      std::this_thread::yield();
    }
    // Handing both locks to THeld releases them even if the update throws. This object's own lock
    // stays held until the method returns, so no other thread can step in between the locking and
    // the update.
    mine.mutex = fMutex.Get();
    theirs.mutex = iSource.fMutex.Get();
  }
  InUpdate(*this, [&] {
    if (&iSource != this) DoAssign(iSource, iCopy);
    theirs.Release();  // observers are told with the source let go
    // Only Assign calls Loaded; a copy made through AssignCopy, as in Clone, goes without it.
    if (!iCopy) Loaded();
    fChanged = 0xFFFFFFFF;
  });
}

void TSerializableObject::DoAssign(TSerializableObject& iSource, bool iCopy) {
  // Finds the nearest class both objects share by climbing from this object's table. If B and C
  // both derive from A, assigning a C to a B copies just A's fields, which include those A
  // inherited. Without a shared table nothing is copied.
  const TFieldTable& sourceTable = iSource.GetFieldTable();
  const TFieldTable* common = &GetFieldTable();
  while (common && !sourceTable.DerivesFrom(common)) common = common->Parent;
  if (common == nullptr) return;
  for (const TFieldInfo& f : common->Fields) FieldKindRow(f.Kind).Assign(*this, f, iSource, iCopy);
}

TRef<ISerializable> TSerializableObject::NewOfSameClass() const { return NewSerializableOfClass<TSerializableObject>(fInstance); }

TRef<ISerializable> TSerializableObject::Clone() {
  // A class without its own line would use an ancestor's table, and the fields it adds would be
  // missing from the copy without notice.
  if (FieldTableClass() != typeid(*this))
    throw EAssertionFailed(Format("Class %s has no TARVOK_SERIALIZABLE line of its own", ClassName().c_str()));
  // The copy is new and reaches no other thread before it is returned: it takes its place in the
  // lock order then, so that filling it under whatever lock the caller holds is no order.
  TLockOrderPrivateBuild building;
  TRef<ISerializable> clone = NewOfSameClass();
  if (!clone) throw EAssertionFailed(Format("Class %s cannot be made from an instance alone", ClassName().c_str()));
  clone->AssignCopy(TRef<ISerializable>(this));
  return clone;
}

bool TSerializableObject::Equals(const TRef<ISerializable>& iOther) {
  if (!iOther) return false;
  // Compares the JSON text of two unfiltered saves, so each field that is saved counts. Each Save
  // takes and releases its own object's lock, so the two are not held together and need no order.
  return Save(0)->AsJSon(false, true) == iOther->Save(0)->AsJSon(false, true);
}

void TSerializableObject::Clear() {
  InUpdate(*this, [&] { DoClear(); });
}

// ---- field access by key -------------------------------------------------------------------------

Variant TSerializableObject::GetField(const std::string& iName) {
  const TFieldInfo* f = GetFieldTable().Find(iName);
  if (f == nullptr) throw EMessage(Format("Unknown field: %s", iName.c_str()));
  // The key is looked up first, so an unknown name throws before any lock is taken.
  TReadLock lock(*this);
  return FieldKindRow(f->Kind).GetField(*this, *f);
}

void TSerializableObject::SetField(const std::string& iName, const Variant& iValue) {
  const TFieldInfo* found = GetFieldTable().Find(iName);
  if (found == nullptr) throw EMessage(Format("Unknown field: %s", iName.c_str()));
  const TFieldInfo& f = *found;
  InUpdate(*this, [&] {
    // Adds just this field's change bits, and only when its row reports a change; setting the
    // value it already has need not mark anything.
    if (FieldKindRow(f.Kind).SetField(*this, f, iValue)) fChanged |= f.Change;
  });
}

}  // namespace tarvok
