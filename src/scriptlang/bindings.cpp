// The native binding registry: parsing and checking declarations, and the value conversions.
#include "scriptlang/bindings.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "platform/text_encoding.h"
#include "scriptlang/binding_entry.h"
#include "scriptlang/lexer.h"
#include "scriptlang/parser.h"

namespace tarvok::scriptlang {

namespace {

// Script types every compile knows, with the kind of C++ value each takes.
const std::unordered_map<std::string, TKindClass>& BuiltinKinds() {
  // Keys are lower case because callers pass names through LowerAscii first. Both lookups below
  // consult this table before any registry, so an entry that reuses one of these names does not
  // change its kind.
  static const std::unordered_map<std::string, TKindClass> kinds = {
      {"integer", TKindClass::Ordinal}, {"longint", TKindClass::Ordinal}, {"cardinal", TKindClass::Ordinal},
      {"longword", TKindClass::Ordinal}, {"int64", TKindClass::Ordinal}, {"nativeint", TKindClass::Ordinal},
      {"byte", TKindClass::Ordinal}, {"word", TKindClass::Ordinal}, {"shortint", TKindClass::Ordinal},
      {"smallint", TKindClass::Ordinal}, {"char", TKindClass::Ordinal}, {"widechar", TKindClass::Ordinal},
      {"ansichar", TKindClass::Ordinal}, {"boolean", TKindClass::Bool}, {"double", TKindClass::Float},
      {"single", TKindClass::Float}, {"extended", TKindClass::Float}, {"real", TKindClass::Float},
      {"tdatetime", TKindClass::Float}, {"string", TKindClass::String}, {"unicodestring", TKindClass::String},
      {"widestring", TKindClass::String}, {"ansistring", TKindClass::String}, {"rawbytestring", TKindClass::String},
      {"utf8string", TKindClass::String}, {"variant", TKindClass::Variant}, {"olevariant", TKindClass::Variant},
      {"tguid", TKindClass::Guid}, {"iunknown", TKindClass::Interface}, {"iinterface", TKindClass::Interface},
      {"tobject", TKindClass::Object}, {"exception", TKindClass::Object},
  };
  return kinds;
}

// Walks the tree in pre-order and keeps duplicates. Names in Ident nodes are not collected, so
// "(psEmpty, psLoaded)" yields nothing, while "array of single" yields "single".
void CollectTypeNames(const TNode& n, std::vector<std::string>& out) {
  if (n.kind == TNodeKind::TypeName) out.push_back(n.name);
  for (const auto& k : n.kids)
    if (k) CollectTypeNames(*k, out);
}

// A GUID and a string fit each other because TConv<TGUID> reads and writes the slot as text.
// Otherwise the kinds must be equal, so Boolean does not fit an ordinal. None equals None, which
// is how a procedure passes the result check in AddRoutine.
bool KindsFit(TKindClass declared, TKindClass native) {
  if (declared == native) return true;
  if (declared == TKindClass::Guid && native == TKindClass::String) return true;
  if (declared == TKindClass::String && native == TKindClass::Guid) return true;
  return false;
}

const char* KindName(TKindClass k) {
  switch (k) {
    case TKindClass::Bool: return "Boolean";
    case TKindClass::Ordinal: return "ordinal";
    case TKindClass::Float: return "real";
    case TKindClass::String: return "string";
    case TKindClass::Variant: return "Variant";
    case TKindClass::Interface: return "interface";
    case TKindClass::Set: return "set";
    case TKindClass::Record: return "record";
    case TKindClass::Array: return "array";
    case TKindClass::Proc: return "procedural";
    case TKindClass::Guid: return "TGUID";
    default: return "nothing";
  }
}

}  // namespace

// The standard layer once it is built (standard.cpp); null while it builds itself.
const TBindingRegistry* StandardLayerForLookup();

// Demanding a frozen base means its entries can no longer change while this registry refers to
// them, and the shared pointer keeps them alive.
TBindingRegistry::TBindingRegistry(std::shared_ptr<const TBindingRegistry> iBase) : fBase(std::move(iBase)) {
  if (fBase && !fBase->Frozen()) throw std::logic_error("A registry can only be built over a frozen one");
}

// Defined here because bindings.h only forward-declares TBindingEntry, and destroying the
// unique_ptrs in fEntries needs the complete type.
TBindingRegistry::~TBindingRegistry() = default;

// The declaring functions below call this before they touch fEntries or fNames, so a refused call
// leaves the registry as it was.
void TBindingRegistry::CheckNotFrozen() const {
  if (fFrozen) throw std::logic_error("The binding registry is frozen");
}

// Appends rather than replaces, so one name can lead to several entries in declaration order. The
// raw pointers survive growth of fEntries, because that moves the unique_ptrs and not the entries
// they own.
void TBindingRegistry::Index(const std::string& iName, const TBindingEntry* iEntry) {
  fNames[LowerAscii(iName)].push_back(iEntry);
}

// The caller lower-cases the name. The search covers this registry alone; callers that want the
// base as well walk fBase themselves.
const std::vector<const TBindingEntry*>* TBindingRegistry::Find(const std::string& iLowerName) const {
  auto it = fNames.find(iLowerName);
  return it == fNames.end() ? nullptr : &it->second;
}

// Constants and routines do not count, so a name that stands just for one of those is still an
// unknown type.
bool TBindingRegistry::Knows(const std::string& iTypeName) const {
  std::string key = LowerAscii(iTypeName);
  if (BuiltinKinds().count(key)) return true;
  // every binding stands on the standard layer
  std::vector<const TBindingRegistry*> chain;
  for (const TBindingRegistry* r = this; r; r = r->fBase.get()) chain.push_back(r);
  // The standard layer goes last, and only if the base chain does not already hold it. While that
  // layer is building itself the pointer is null and the chain alone is searched.
  if (const TBindingRegistry* st = StandardLayerForLookup(); st && std::find(chain.begin(), chain.end(), st) == chain.end())
    chain.push_back(st);
  for (const TBindingRegistry* r : chain) {
    if (auto* list = r->Find(key))
      for (const TBindingEntry* e : *list)
        if (e->kind == TEntryKind::Type || e->kind == TEntryKind::Interface || e->kind == TEntryKind::ExceptionClass ||
            e->kind == TEntryKind::Class)
          return true;
  }
  return false;
}

// Built-in names come first, then this registry, its bases and the standard layer, so a nearer
// declaration hides a farther one. The result is None when nothing matches.
TKindClass TBindingRegistry::KindOfTypeName(const std::string& iName) const {
  std::string key = LowerAscii(iName);
  auto b = BuiltinKinds().find(key);
  if (b != BuiltinKinds().end()) return b->second;
  std::vector<const TBindingRegistry*> chain;
  for (const TBindingRegistry* r = this; r; r = r->fBase.get()) chain.push_back(r);
  if (const TBindingRegistry* st = StandardLayerForLookup(); st && std::find(chain.begin(), chain.end(), st) == chain.end())
    chain.push_back(st);
  for (const TBindingRegistry* r : chain) {
    if (auto* list = r->Find(key))
      for (auto it = list->rbegin(); it != list->rend(); ++it) {
        // The list runs backwards, so the latest declaration of a name wins. Constants and
        // routines fall through all three tests and the search goes on to the entry before them.
        const TBindingEntry* e = *it;
        if (e->kind == TEntryKind::Interface) return TKindClass::Interface;
        if (e->kind == TEntryKind::ExceptionClass || e->kind == TEntryKind::Class) return TKindClass::Object;
        if (e->kind == TEntryKind::Type) return e->typeKind;
      }
  }
  return TKindClass::None;
}

// Unlike AddRoutine, which records such problems as a reason, this throws on text that does not
// parse or names an unknown type. Both checks come before anything is stored. The new name is not
// indexed yet at that point, so a type cannot mention itself unless the name was declared earlier.
void TBindingRegistry::AddType(const std::string& iName, const std::string& iText) {
  CheckNotFrozen();
  TMessageList m;
  TNodePtr node = ParseTypeText(iText, m);
  if (!node) throw std::logic_error("Type '" + iName + "' does not parse: " + m.Text());
  std::vector<std::string> names;
  CollectTypeNames(*node, names);
  for (const auto& n : names)
    if (!Knows(n)) throw std::logic_error("Type '" + iName + "' names the unknown type '" + n + "'");
  auto e = std::make_unique<TBindingEntry>();
  e->kind = TEntryKind::Type;
  e->name = iName;
  // The size before the push_back is the index the entry will get. Interface and class binders use
  // this number to find their entry in fEntries again.
  e->order = fEntries.size();
  // The kind is settled now, so later lookups need not follow aliases: for "double" the TypeName
  // case stores Float, and an alias of that alias copies Float in turn.
  switch (node->kind) {
    case TNodeKind::EnumType: e->typeKind = TKindClass::Ordinal; break;
    case TNodeKind::SubrangeType: e->typeKind = TKindClass::Ordinal; break;
    case TNodeKind::SetType: e->typeKind = TKindClass::Set; break;
    case TNodeKind::RecordType: e->typeKind = TKindClass::Record; break;
    case TNodeKind::ArrayType: e->typeKind = TKindClass::Array; break;
    case TNodeKind::ProcType: e->typeKind = TKindClass::Proc; break;
    case TNodeKind::TypeName: e->typeKind = KindOfTypeName(node->name); break;
    default: e->typeKind = TKindClass::None; break;
  }
  // The custom deleter hands the tree to FreeTree, which avoids the deep recursion of the default
  // node destructor. After release() node is null, so the code below reads the tree through
  // raw->typeNode.
  e->typeNode = std::shared_ptr<TNode>(node.release(), [](TNode* p) {
    TNodePtr owned(p);
    FreeTree(owned);
  });
  const TBindingEntry* raw = e.get();
  fEntries.push_back(std::move(e));
  Index(iName, raw);
  // Enumeration members lead to the entry of their type: for "(psEmpty, psLoading, psLoaded)" a
  // search for "psloaded" finds the whole enumeration.
  if (raw->typeNode->kind == TNodeKind::EnumType)
    for (const auto& m2 : raw->typeNode->kids) Index(m2->name, raw);
}

// The type is kept as a name and is not looked up here, unlike the names inside an AddType text.
void TBindingRegistry::AddConstant(const std::string& iName, int64_t iValue, const std::string& iType) {
  CheckNotFrozen();
  auto e = std::make_unique<TBindingEntry>();
  e->kind = TEntryKind::Constant;
  e->name = iName;
  e->order = fEntries.size();
  e->ival = iValue;
  e->constType = iType;
  const TBindingEntry* raw = e.get();
  fEntries.push_back(std::move(e));
  Index(iName, raw);
}

// isString tells readers of the entry that the value is in sval; ival stays 0.
void TBindingRegistry::AddConstant(const std::string& iName, const std::string& iValue) {
  CheckNotFrozen();
  auto e = std::make_unique<TBindingEntry>();
  e->kind = TEntryKind::Constant;
  e->name = iName;
  e->order = fEntries.size();
  e->sval = iValue;
  e->isString = true;
  e->constType = "String";
  const TBindingEntry* raw = e.get();
  fEntries.push_back(std::move(e));
  Index(iName, raw);
}

// Either completes a forward declaration or appends a new entry. In both cases the binder receives
// the entry's index, and its Method calls add to that entry's method list.
TInterfaceBinder TBindingRegistry::AddInterfaceImpl(const std::string& iName, const std::string& iParent, const TGUID& iGuid,
                                                    TSupportsFn iSupports) {
  CheckNotFrozen();
  std::string parentKey = LowerAscii(iParent);
  if (parentKey != "iunknown" && parentKey != "iinterface" && KindOfTypeName(iParent) != TKindClass::Interface)
    throw std::logic_error("Interface '" + iName + "' names the unknown parent '" + iParent + "'");
  // filling in a forward declaration of this registry
  if (auto* list = Find(LowerAscii(iName)))
    for (const TBindingEntry* c : *list)
      if (c->kind == TEntryKind::Interface && c->forward) {
        // The index stores const pointers, but Find searches just this registry, whose entries are
        // its own and not const, so changing one is allowed. A forward declaration in a base is
        // not found here and gets a separate new entry. The filled entry keeps its original order
        // and name spelling, and its GUID must match because the forward entry could already be
        // found by it.
        auto* e = const_cast<TBindingEntry*>(c);
        if (!(e->guid == iGuid)) throw std::logic_error("Interface '" + iName + "' differs from its forward declaration");
        e->forward = false;
        e->parent = iParent;
        e->supports = iSupports;
        return TInterfaceBinder(*this, static_cast<size_t>(e->order));
      }
  auto e = std::make_unique<TBindingEntry>();
  e->kind = TEntryKind::Interface;
  e->name = iName;
  e->order = fEntries.size();
  e->guid = iGuid;
  e->parent = iParent;
  e->supports = iSupports;
  const TBindingEntry* raw = e.get();
  fEntries.push_back(std::move(e));
  Index(iName, raw);
  return TInterfaceBinder(*this, raw->order);
}

// The name counts as an interface type from here on, so two interfaces can mention each other in
// their methods. The parent is provisional until AddInterfaceImpl fills the entry in, and supports
// stays null until then.
void TBindingRegistry::AddForwardInterface(const std::string& iName, const TGUID& iGuid) {
  CheckNotFrozen();
  auto e = std::make_unique<TBindingEntry>();
  e->kind = TEntryKind::Interface;
  e->name = iName;
  e->order = fEntries.size();
  e->guid = iGuid;
  e->parent = "IUnknown";
  e->forward = true;
  const TBindingEntry* raw = e.get();
  fEntries.push_back(std::move(e));
  Index(iName, raw);
}

// The parent name is stored without a lookup, except that TObject in any letter case becomes
// Exception. The entry also joins fExceptionClasses, which keeps declaration order across this
// registry's exception classes.
void TBindingRegistry::AddExceptionClassImpl(const std::string& iName, const std::string& iParent,
                                             std::function<bool(const std::exception_ptr&)> iMatches) {
  CheckNotFrozen();
  auto e = std::make_unique<TBindingEntry>();
  e->kind = TEntryKind::ExceptionClass;
  e->name = iName;
  e->order = fEntries.size();
  e->parent = LowerAscii(iParent) == "tobject" ? "Exception" : iParent;
  e->matches = std::move(iMatches);
  const TBindingEntry* raw = e.get();
  fEntries.push_back(std::move(e));
  Index(iName, raw);
  fExceptionClasses.push_back(raw);
}

// With a null adapter AddRoutine skips the signature comparison, so the empty parameter list and
// None are not held against the declaration. The slot is still used up, which keeps the methods
// that follow at their proper positions.
TInterfaceBinder& TInterfaceBinder::Method(const std::string& iDecl, std::nullptr_t) {
  fRegistry.AddRoutine(iDecl, nullptr, {}, TKindClass::None, fEntry, true);
  return *this;
}

// The parent must have kind Object: TObject, Exception, or a class or exception class already
// declared. The returned index identifies the entry for the class binder.
size_t TBindingRegistry::AddClassImpl(const std::string& iName, const std::string& iParent) {
  CheckNotFrozen();
  if (KindOfTypeName(iParent) != TKindClass::Object) throw std::logic_error("Class '" + iName + "' names the unknown parent '" + iParent + "'");
  auto e = std::make_unique<TBindingEntry>();
  e->kind = TEntryKind::Class;
  e->name = iName;
  e->order = fEntries.size();
  e->parent = iParent;
  const TBindingEntry* raw = e.get();
  fEntries.push_back(std::move(e));
  Index(iName, raw);
  return raw->order;
}

// Handles plain routines and members alike. Text that does not parse or names an unknown type is
// stored with a reason, while a native signature that disagrees with a good declaration throws
// before anything is stored. iInterfaceEntry is an index into fEntries and is read only when
// iIsMethod is set.
void TBindingRegistry::AddRoutine(const std::string& iDecl, TAdapter iAdapter,
                                  const std::vector<std::pair<TKindClass, bool>>& iParams, TKindClass iResult,
                                  size_t iInterfaceEntry, bool iIsMethod, TMemberKind iKind, const std::string& iProperty,
                                  bool iDefault) {
  CheckNotFrozen();
  TMethodEntry m;
  m.kind = iKind;
  m.property = iProperty;
  m.isDefault = iDefault;
  m.declaration = iDecl;
  m.adapter = std::move(iAdapter);
  TMessageList messages;
  TNodePtr node = ParseRoutineDeclaration(iDecl, messages);
  if (!node) {
    m.reason = "the declaration does not parse";
  } else {
    m.name = node->name;
    std::vector<std::string> names;
    CollectTypeNames(*node, names);
    for (const auto& n : names)
      if (!Knows(n)) {
        // The first unknown name is enough to make the routine uncallable, so the reason mentions
        // that one alone.
        m.reason = "unknown type '" + n + "'";
        break;
      }
  }
  // An empty reason guarantees that node is not null and its type names are known. Without an
  // adapter there is no native signature to compare.
  if (m.reason.empty() && m.adapter) {
    // the C++ side must take what the declaration gives
    std::vector<std::pair<TKindClass, bool>> declared;
    // kids[0] is the Params node, and one Param can declare several names. "a, b: Integer; var c:
    // String" expands to three items: two ordinals by value and one string by reference.
    for (const auto& p : node->kids[0]->kids) {
      TKindClass k = p->kids[1]->kind == TNodeKind::Empty ? TKindClass::None
                     : p->kids[1]->kind == TNodeKind::TypeName ? KindOfTypeName(p->kids[1]->name)
                     : p->kids[1]->kind == TNodeKind::ArrayType ? TKindClass::Array
                                                                : TKindClass::None;
      // A const parameter counts as a value here; var and out both need a reference on the native
      // side.
      bool byRef = p->op == static_cast<uint8_t>(TParamMode::Var) || p->op == static_cast<uint8_t>(TParamMode::Out);
      for (size_t i = 0; i < p->kids[0]->kids.size(); ++i) declared.push_back({k, byRef});
    }
    std::string where = (iIsMethod ? fEntries[iInterfaceEntry]->name + "." : std::string()) + m.name;
    // The counts are compared first because the loop below uses one index for both lists.
    if (declared.size() != iParams.size())
      throw std::logic_error("Binding of " + where + ": the declaration has " + std::to_string(declared.size()) +
                             " parameters, the native " + std::to_string(iParams.size()));
    for (size_t i = 0; i < declared.size(); ++i) {
      if (declared[i].second != iParams[i].second)
        throw std::logic_error("Binding of " + where + ": parameter " + std::to_string(i + 1) +
                               (declared[i].second ? " is var/out but the native takes a value"
                                                   : " is a value but the native takes a reference"));
      if (!KindsFit(declared[i].first, iParams[i].first))
        throw std::logic_error("Binding of " + where + ": parameter " + std::to_string(i + 1) + " is " +
                               KindName(declared[i].first) + " but the native takes " + KindName(iParams[i].first));
    }
    // op is 1 for a function, whose result type is kids[1]. A result type that is not a plain name
    // is taken as an array. A procedure gives None, which the native side must match.
    TKindClass declaredResult = node->op ? (node->kids[1]->kind == TNodeKind::TypeName ? KindOfTypeName(node->kids[1]->name)
                                                                                     : TKindClass::Array)
                                         : TKindClass::None;
    if (!KindsFit(declaredResult, iResult))
      throw std::logic_error("Binding of " + where + ": the result is " + KindName(declaredResult) + " but the native gives " +
                             KindName(iResult));
  }
  // This also runs for a declaration with an unknown type, since it did parse, so its tree is kept
  // beside the reason.
  if (node) {
    size_t params = 0;
    for (const auto& p : node->kids[0]->kids) params += p->kids[0]->kids.size();
    // One parameter of a setter is the value itself, so it takes two to make an index: "(i:
    // Integer; v: String)" is indexed, "(v: String)" is not. A getter needs just one. The count
    // must be taken before node is released below.
    m.indexed = (iKind == TMemberKind::Getter && params > 0) || (iKind == TMemberKind::Setter && params > 1);
    m.decl = std::shared_ptr<TNode>(node.release(), [](TNode* p) {
      TNodePtr owned(p);
      FreeTree(owned);
    });
  }
  if (iIsMethod) {
    auto& e = *fEntries[iInterfaceEntry];
    // The slot is the number of methods already listed, so the third one gets slot 2. Entries with
    // a reason are appended too; leaving them out would shift every later slot.
    m.slot = static_cast<int>(e.methods.size());
    e.methods.push_back(std::move(m));
    return;
  }
  auto e = std::make_unique<TBindingEntry>();
  e->kind = TEntryKind::Routine;
  e->order = fEntries.size();
  e->name = m.name;
  e->routine = std::move(m);
  const TBindingEntry* raw = e.get();
  fEntries.push_back(std::move(e));
  // A routine that did not parse has no name. It stays in fEntries so that Placeholders can report
  // it, but no lookup by name reaches it.
  if (!raw->name.empty()) Index(raw->name, raw);
}

// Entries of the base come first, then this registry's own in declaration order. A slot reserved
// with a null member is not listed if its declaration was good, because its reason is empty.
std::vector<TPlaceholder> TBindingRegistry::Placeholders() const {
  std::vector<TPlaceholder> r;
  if (fBase) r = fBase->Placeholders();
  for (const auto& e : fEntries) {
    if (e->kind == TEntryKind::Interface)
      for (const auto& m : e->methods)
        if (!m.reason.empty()) r.push_back({e->name, m.slot, m.declaration, m.reason});
    if (e->kind == TEntryKind::Routine && !e->routine.reason.empty())
      r.push_back({"", 0, e->routine.declaration, e->routine.reason});
  }
  return r;
}

std::vector<std::pair<std::string, TGUID>> TBindingRegistry::Interfaces() const {
  std::vector<std::pair<std::string, TGUID>> r;
  if (fBase) r = fBase->Interfaces();
  // A forward interface filled in later keeps the place of its forward declaration, as both are
  // one entry.
  for (const auto& e : fEntries)
    if (e->kind == TEntryKind::Interface) r.push_back({e->name, e->guid});
  return r;
}

// The latest declaration in this registry wins, and the base is asked only when nothing here
// matches.
const TBindingEntry* TBindingRegistry::FindInterfaceByGuid(const TGUID& iGuid) const {
  for (auto it = fEntries.rbegin(); it != fEntries.rend(); ++it)
    if ((*it)->kind == TEntryKind::Interface && (*it)->guid == iGuid) return it->get();
  return fBase ? fBase->FindInterfaceByGuid(iGuid) : nullptr;
}

// ---- conversions ----------------------------------------------------------------------------

std::string TBindingAccess::GetString(TExec& ex, const TSlot& s) { return ex.ToUtf8(s.p); }

// A null type means UTF-16. For an 8-bit string type the bytes must suit its encoding, and that
// encoding is passed on with them.
void* TBindingAccess::MakeString(TExec& ex, const std::string& v, const TType* t) {
  if (t && t->kind == TTypeKind::AStr) {
    std::string bytes;
    // Valid UTF-8 is taken unchanged; other input goes through UTF-16 and back.
    if (t->enc == TStr8Kind::Utf8) bytes = IsValidUtf8(v) ? v : Utf16ToUtf8(Utf8ToUtf16(v));
    else Utf8ToWindows1252(v, bytes);
    return ex.MakeStr8(bytes, t->enc);
  }
  return ex.MakeStr(Utf8ToUtf16(v));
}

// An 8-bit target goes through UTF-8 so that MakeString alone decides on encodings. Otherwise the
// UTF-16 units are passed on without conversion.
void* TBindingAccess::MakeString16(TExec& ex, const std::u16string& v, const TType* t) {
  if (t && t->kind == TTypeKind::AStr) return MakeString(ex, Utf16ToUtf8(v), t);
  return ex.MakeStr(v);
}

// A null slot reads as a null Variant. The static object gives that case something to refer to
// after the return; in the other case the reference points into the box and lasts as long as the
// box does.
const Variant& TBindingAccess::GetVariant(const TSlot& s) {
  static const Variant null;
  return s.p ? static_cast<const TVarBox*>(s.p)->v : null;
}

void* TBindingAccess::MakeVariant(const Variant& v) { return new TVarBox{{1, THeapKind::Variant}, v}; }

IInterface* TBindingAccess::GetInterface(const TSlot& s) {
  return s.p ? static_cast<TInterfaceBox*>(s.p)->ref.Get() : nullptr;
}

void* TBindingAccess::MakeInterface(IInterface* p) {
  // A nil interface is a null slot and not a box around nothing, so nil can be tested on the slot
  // itself. For a real pointer the box holds a TRef.
  if (!p) return nullptr;
  auto* b = new TInterfaceBox();
  b->ref = TRef<IInterface>(p);
  return b;
}

TGUID TBindingAccess::GetGuid(TExec& ex, const TSlot& s) {
  std::string text = ex.ToUtf8(s.p);
  try {
    // Braced GUID text has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all. The throw
    // lands in the handler below, so a wrong length and a failed parse end in the same script
    // exception.
    if (text.size() != 38) throw "length";
    return TGUID::Parse(text.c_str());
  } catch (...) {
    ex.RaiseError("EConvertError", std::string_view("'" + text + "' is not a valid GUID value"));
  }
}

void TBindingAccess::CastError(TExec& ex) {
  ex.RaiseError("EIntfCastError", std::string_view("Interface not supported"));
}

// A null pointer is the empty array in these three helpers: it has length 0 and no data, and
// NewArray returns it for n = 0. For other sizes t must be the array type, since the element
// layout comes from its base.
uint32_t TBindingAccess::ArrayLength(const TSlot& s) { return s.p ? static_cast<TArrRec*>(s.p)->len : 0; }
TSlot* TBindingAccess::ArrayData(const TSlot& s) { return s.p ? static_cast<TArrRec*>(s.p)->Data() : nullptr; }
void* TBindingAccess::NewArray(TExec& ex, uint32_t n, const TType* t) { return n ? ex.NewArray(n, &t->base->layout) : nullptr; }
void TBindingAccess::Release(TExec& ex, void* p) { scriptlang::Release(ex.heap, p); }

namespace {

Variant SlotToVariant(TExec& ex, const TSlot* s, const TType* t) {
  switch (t->kind) {
    case TTypeKind::Bool: return Variant(s->i != 0);
    case TTypeKind::Int:
      // Width and sign are kept where they matter: a Cardinal of 4000000000 pushed through int32_t
      // would come out as -294967296. The remaining integer types are passed as int32_t.
      if (t->ik == TIntKind::S64) return Variant(s->i);
      if (t->ik == TIntKind::U32) return Variant(static_cast<uint32_t>(s->i));
      return Variant(static_cast<int32_t>(s->i));
    case TTypeKind::Char: case TTypeKind::Enum: return Variant(static_cast<int32_t>(s->i));
    // Dates share the Float kind with other reals, so the type's name is what tells them apart.
    case TTypeKind::Float: return t->name == "TDateTime" ? Variant::DateTime(s->d) : Variant(s->d);
    case TTypeKind::UStr: case TTypeKind::AStr: return Variant(ex.ToUtf8(s->p));
    case TTypeKind::Variant: return TBindingAccess::GetVariant(*s);
    case TTypeKind::Interface: return Variant(TRef<IInterface>(TBindingAccess::GetInterface(*s)));
    // Sets, records, arrays, procedural values and objects have no Variant form here and become an
    // empty Variant.
    default: return Variant();
  }
}

}  // namespace

// Puts a host value into fresh slots of type t; false when it does not convert.
bool VariantToSlot(TExec& ex, const Variant& v, TSlot* s, const TType* t) {
  // The slots are overwritten without releasing what they held, so they must not own anything on
  // entry. A standard exception from a Variant conversion is turned into false.
  try {
    switch (t->kind) {
      case TTypeKind::Bool: s->i = v.AsBoolean(); return true;
      case TTypeKind::Int: case TTypeKind::Char: case TTypeKind::Enum: {
        // Text is not parsed into a number: the string "12" is refused for an integer, a character
        // or an enumeration, and so is null.
        if (v.Type() == TVarType::String || v.Type() == TVarType::Interface || v.IsNull()) return false;
        int64_t x = v.AsInt64();
        // Characters and enumerations are checked against their bounds; with low 0 and high 2, the
        // value 3 is refused. Integer types skip this test and go straight to TConv.
        if (t->kind != TTypeKind::Int && (x < t->low || x > t->high)) return false;
        TConv<int64_t>::Put(ex, s, t, x);
        return true;
      }
      case TTypeKind::Float:
        if (v.Type() == TVarType::String || v.Type() == TVarType::Interface) return false;
        s->d = v.Type() == TVarType::DateTime ? v.AsDateTime() : v.AsDouble();
        return true;
      case TTypeKind::UStr: case TTypeKind::AStr:
        if (v.Type() == TVarType::Interface) return false;
        s->p = TBindingAccess::MakeString(ex, v.AsString(), t);
        return true;
      case TTypeKind::Variant: s->p = TBindingAccess::MakeVariant(v); return true;
      case TTypeKind::Interface: {
        // Null is accepted and becomes nil; other values that are not interfaces are refused.
        if (!v.IsNull() && v.Type() != TVarType::Interface) return false;
        TRef<IInterface> p = v.AsInterface();
        // An object that lacks the declared interface is refused here. Where the type has no
        // supports function, the object is accepted unchecked.
        if (p && t->intf && t->intf->supports && !t->intf->supports(p.Get())) return false;
        s->p = TBindingAccess::MakeInterface(p.Get());
        return true;
      }
      default: return false;
    }
  } catch (const std::exception&) {
    return false;
  }
}

Variant SlotValue(TExec& ex, const TSlot* s, const TType* t) { return SlotToVariant(ex, s, t); }

void* TBindingAccess::ObjectPayload(TExec& ex, const TSlot& s) {
  auto* o = static_cast<TNativeObject*>(s.p);
  // A script object can outlive its C++ payload, so nil and freed are separate cases with separate
  // messages. Past both checks the payload pointer is not null.
  if (!o) ex.RaiseError("EAccessViolation", std::string_view("Access to a nil object"));
  if (o->freed || !o->payload) ex.RaiseError("EAccessViolation", std::string_view("Access to a freed object"));
  return o->payload.get();
}

void TBindingAccess::Charge(TExec& ex, void* iObject, size_t iBytes) {
  auto* o = static_cast<TObjectBase*>(iObject);
  if (!o) return;
  // The object's recorded size is replaced first, and the heap is told both figures. Only growth
  // can raise: going from 1000 to 400 bytes passes even if the heap reports the limit as exceeded.
  size_t old = std::exchange(o->charged, iBytes);
  if (!ex.heap.Charge(old, iBytes) && iBytes > old) ex.RaiseError("EOutOfMemory", std::string_view("Out of memory"));
}

// The script object shares ownership of the payload. Without a type it has no class.
void* TBindingAccess::MakeObject(const TType* t, std::shared_ptr<void> p) {
  auto* o = new TNativeObject();
  o->cls = t ? t->cls : nullptr;
  o->payload = std::move(p);
  return o;
}

TScriptRecord TBindingAccess::GetRecord(TExec& ex, const TSlot* s, const TType* t) {
  TScriptRecord r;
  // Fields are read at their slot offsets in declaration order. A field whose kind has no Variant
  // form, such as a nested record, arrives as an empty Variant.
  for (const auto& f : t->fields) r.push_back(SlotToVariant(ex, s + f.offset, f.type));
  return r;
}

void TBindingAccess::PutRecord(TExec& ex, TSlot* s, const TType* t, const TScriptRecord& v) {
  for (size_t i = 0; i < t->fields.size(); ++i) {
    const TField& f = t->fields[i];
    // Clearing comes first because VariantToSlot can fail without writing. A field with no value,
    // or one that does not convert, is left zeroed: with three fields and two values, the third
    // stays zero. Old contents are not released here.
    for (uint32_t k = 0; k < f.type->Slots(); ++k) s[f.offset + k].i = 0;
    if (i < v.size()) VariantToSlot(ex, v[i], s + f.offset, f.type);
  }
}

TScriptCallback TBindingAccess::GetCallback(TExec& ex, const TSlot& s) {
  TScriptCallback cb;
  // The token is held weakly, so a callback does not keep its script instance alive. The callable
  // is a bare pointer, which is why Call tests the token before using it.
  cb.fExec = ex.AliveToken();
  cb.fCallable = static_cast<const TCallable*>(s.p);
  return cb;
}

Variant TScriptCallback::Call(std::vector<Variant>& ioArgs) const {
  auto alive = fExec.lock();
  // Either the token itself is gone or it remains with a null instance; both mean the script has
  // ended. A default-constructed callback stops here too, before its null callable is read.
  if (!alive || !*alive) throw EMessage("The script that gave this procedure has ended");
  // This must precede the cast below, which treats the callable as a script routine.
  if (fCallable->native) throw EMessage("A native routine cannot be called back here");
  return (*alive)->CallProc(*static_cast<const TRoutine*>(fCallable), ioArgs);
}

namespace detail {

void ReleaseValue(TExec& ex, TSlot* s, const TType* t) { ReleaseSlots(ex.heap, s, t->layout); }

void NilInterfaceCall(TExec& ex, const TSignature& sig) {
  // The message names the call that failed, for example "Nil interface: IAnimal.GetName".
  ex.RaiseError("EAccessViolation", std::string_view("Nil interface: " + sig.owner + "." + sig.name));
}

}  // namespace detail

}  // namespace tarvok::scriptlang
