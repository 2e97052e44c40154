// The native binding registry: declarations in the script language, each bound to a C++ function
// or member, that scripts compiled over the registry can call.
//
// A host declares in order, each declaration seeing the earlier ones:
//
//   auto reg = std::make_shared<TBindingRegistry>();
//   reg->AddType("TPlayerState", "(psEmpty, psLoading, psLoaded)");
//   reg->AddInterface<IAnimal>("IAnimal", "IUnknown", IAnimal::IID)
//       .Method("Function GetName : string", &IAnimal::GetName)
//       .Method("Procedure Feed( var ioAmount : integer)", &IAnimal::Feed);
//   reg->AddFunction("function Random(iRange: integer): integer;", [](int32_t r) { return ...; });
//   reg->AddExceptionClass<EMessage>("EMessage", "TOBJECT");
//   reg->Freeze();
//   TCompileOptions options;
//   options.registry = reg;
//
// A declaration that does not parse or names a type nobody declared (pointer, HSTREAM) is a
// nameless placeholder: no message, later declarations unaffected, and a script that calls it does
// not compile; Placeholders() lists them with the reason. A binding whose C++ signature does not
// match its declaration (count, var/out against references, kinds) is refused at once with
// std::logic_error. A frozen registry is read-only and may serve compiles on any thread; a registry
// built over it (the base) adds per-compile declarations.
#pragma once

#include <bitset>
#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "classes/interfaces.h"
#include "classes/variant.h"
#include "scriptlang/exec.h"

namespace tarvok::scriptlang {

using TSetBits = std::bitset<256>;

// A record value as natives see it: its fields in declaration order.
struct TScriptRecord : std::vector<Variant> {
  using std::vector<Variant>::vector;
};

// A procedural value that a script handed to a native; callable while its instance lives (on the
// instance's own thread), afterwards it raises.
class TScriptCallback {
 public:
  TScriptCallback() = default;
  explicit operator bool() const { return fCallable != nullptr; }
  // Calls with the host's values; var and out parameters are written back into ioArgs.
  Variant Call(std::vector<Variant>& ioArgs) const;
  Variant Call(std::vector<Variant>&& iArgs) const {
    std::vector<Variant> args = std::move(iArgs);
    return Call(args);
  }

 private:
  friend struct TBindingAccess;
  std::weak_ptr<TExec*> fExec;
  const TCallable* fCallable = nullptr;
};

// What a binding's C++ side may take and return, and which script types fit each.
enum class TKindClass : uint8_t { Bool, Ordinal, Float, String, Variant, Interface, Set, Record, Array, Proc, Guid, Object, None };

struct TBindingAccess;

// An object of a bound class as a script holds it: the C++ object, and whether Free ended it.
struct TNativeObject : TClassObject {
  TNativeObject() { destroy = &DestroyAs<TNativeObject>; }
  std::shared_ptr<void> payload;
  bool freed = false;
  bool hostKept = false;  // Free leaves it alone: the host owns it
};

// How values cross: one specialisation per C++ type.
template <class T, class = void>
struct TConv {
  static constexpr TKindClass kKind = TKindClass::None;
};

// Internal helpers the conversions use (bindings.cpp).
struct TBindingAccess {
  static std::string GetString(TExec& ex, const TSlot& s);
  static void* MakeString(TExec& ex, const std::string& v, const TType* t);
  static void* MakeString16(TExec& ex, const std::u16string& v, const TType* t);
  static const Variant& GetVariant(const TSlot& s);
  static void* MakeVariant(const Variant& v);
  static IInterface* GetInterface(const TSlot& s);
  static void* MakeInterface(IInterface* p);
  static TGUID GetGuid(TExec& ex, const TSlot& s);
  static TScriptRecord GetRecord(TExec& ex, const TSlot* s, const TType* t);
  static void PutRecord(TExec& ex, TSlot* s, const TType* t, const TScriptRecord& v);
  static TScriptCallback GetCallback(TExec& ex, const TSlot& s);
  static uint32_t ArrayLength(const TSlot& s);
  static TSlot* ArrayData(const TSlot& s);
  static void* NewArray(TExec& ex, uint32_t n, const TType* arrayType);
  static void Release(TExec& ex, void* p);
  [[noreturn]] static void CastError(TExec& ex);
  static void* ObjectPayload(TExec& ex, const TSlot& s);  // raises for nil and freed objects
  static void* MakeObject(const TType* t, std::shared_ptr<void> p);
  // Counts the bytes an object's native data holds against the instance's memory limit; raises
  // EOutOfMemory beyond it.
  static void Charge(TExec& ex, void* iObject, size_t iBytes);
};

// A class whose objects can grow without bound (lists, streams) declares
// "size_t ScriptFootprint(const T&)" beside it, about the bytes an object holds, in constant time;
// every call on such an object counts it against the instance's memory limit.
template <class T>
concept THasFootprint = requires(const T& t) {
  { ScriptFootprint(t) } -> std::convertible_to<size_t>;
};

template <>
struct TConv<bool> {
  static constexpr TKindClass kKind = TKindClass::Bool;
  static bool Get(TExec&, const TSlot* s, const TType*) { return s->i != 0; }
  static void Put(TExec&, TSlot* s, const TType*, bool v) { s->i = v; }
};

template <class T>
struct TConv<T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>>> {
  static constexpr TKindClass kKind = TKindClass::Ordinal;
  static T Get(TExec&, const TSlot* s, const TType*) { return static_cast<T>(s->i); }
  static void Put(TExec&, TSlot* s, const TType* t, T v);
};

template <class T>
struct TConv<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static constexpr TKindClass kKind = TKindClass::Float;
  static T Get(TExec&, const TSlot* s, const TType*) { return static_cast<T>(s->d); }
  static void Put(TExec&, TSlot* s, const TType* t, T v);
};

template <>
struct TConv<std::string> {
  static constexpr TKindClass kKind = TKindClass::String;
  static std::string Get(TExec& ex, const TSlot* s, const TType*) { return TBindingAccess::GetString(ex, *s); }
  static void Put(TExec& ex, TSlot* s, const TType* t, const std::string& v) { s->p = TBindingAccess::MakeString(ex, v, t); }
};

// UTF-16 text as the script holds it, for routines that count in its units.
template <>
struct TConv<std::u16string> {
  static constexpr TKindClass kKind = TKindClass::String;
  static std::u16string Get(TExec& ex, const TSlot* s, const TType*) { return ex.ToUtf16(s->p); }
  static void Put(TExec& ex, TSlot* s, const TType* t, const std::u16string& v) { s->p = TBindingAccess::MakeString16(ex, v, t); }
};

// A view of a string argument in place, without a copy (valid during the call); a routine that
// looks into a long text many times over stays linear.
template <>
struct TConv<std::u16string_view> {
  static constexpr TKindClass kKind = TKindClass::String;
  static std::u16string_view Get(TExec&, const TSlot* s, const TType* t) {
    if (t && t->kind != TTypeKind::UStr) throw std::logic_error("a string view binds only UTF-16 strings");
    return TExec::View16(s->p);
  }
  static void Put(TExec& ex, TSlot* s, const TType* t, std::u16string_view v) {
    s->p = TBindingAccess::MakeString16(ex, std::u16string(v), t);
  }
};

template <>
struct TConv<Variant> {
  static constexpr TKindClass kKind = TKindClass::Variant;
  static Variant Get(TExec&, const TSlot* s, const TType*) { return TBindingAccess::GetVariant(*s); }
  static void Put(TExec&, TSlot* s, const TType*, const Variant& v) { s->p = TBindingAccess::MakeVariant(v); }
};

template <>
struct TConv<TGUID> {
  static constexpr TKindClass kKind = TKindClass::Guid;
  static TGUID Get(TExec& ex, const TSlot* s, const TType*) { return TBindingAccess::GetGuid(ex, *s); }
  static void Put(TExec& ex, TSlot* s, const TType* t, const TGUID& v) { s->p = TBindingAccess::MakeString(ex, v.ToString(), t); }
};

template <>
struct TConv<TSetBits> {
  static constexpr TKindClass kKind = TKindClass::Set;
  static TSetBits Get(TExec&, const TSlot* s, const TType*) {
    TSetBits b;
    for (int i = 0; i < 256; ++i)
      if ((static_cast<uint64_t>(s[i >> 6].i) >> (i & 63)) & 1) b.set(static_cast<size_t>(i));
    return b;
  }
  static void Put(TExec&, TSlot* s, const TType*, const TSetBits& v) {
    for (int k = 0; k < 4; ++k) s[k].i = 0;
    for (int i = 0; i < 256; ++i)
      if (v.test(static_cast<size_t>(i))) s[i >> 6].i = static_cast<int64_t>(static_cast<uint64_t>(s[i >> 6].i) | (uint64_t(1) << (i & 63)));
  }
};

template <>
struct TConv<TScriptRecord> {
  static constexpr TKindClass kKind = TKindClass::Record;
  static TScriptRecord Get(TExec& ex, const TSlot* s, const TType* t) { return TBindingAccess::GetRecord(ex, s, t); }
  static void Put(TExec& ex, TSlot* s, const TType* t, const TScriptRecord& v) { TBindingAccess::PutRecord(ex, s, t, v); }
};

template <>
struct TConv<TScriptCallback> {
  static constexpr TKindClass kKind = TKindClass::Proc;
  static TScriptCallback Get(TExec& ex, const TSlot* s, const TType*) { return TBindingAccess::GetCallback(ex, *s); }
  static void Put(TExec&, TSlot* s, const TType*, const TScriptCallback&) { s->p = nullptr; }
};

template <class I>
struct TConv<TRef<I>> {
  static constexpr TKindClass kKind = TKindClass::Interface;
  static TRef<I> Get(TExec& ex, const TSlot* s, const TType*) {
    IInterface* p = TBindingAccess::GetInterface(*s);
    if (!p) return nullptr;
    I* q = dynamic_cast<I*>(p);
    if (!q) TBindingAccess::CastError(ex);
    return TRef<I>(q);
  }
  static void Put(TExec&, TSlot* s, const TType*, const TRef<I>& v) { s->p = TBindingAccess::MakeInterface(v.Get()); }
};

// Class values: a result becomes the script's own object, copied from what the host returns, so
// that the host's live object never reaches the script's thread.
template <class T>
struct TConv<std::shared_ptr<T>> {
  static constexpr TKindClass kKind = TKindClass::Object;
  static std::shared_ptr<T> Get(TExec& ex, const TSlot* s, const TType*) {
    if (!s->p) return nullptr;
    auto* o = static_cast<TNativeObject*>(s->p);
    TBindingAccess::ObjectPayload(ex, *s);
    return std::static_pointer_cast<T>(o->payload);
  }
  static void Put(TExec& ex, TSlot* s, const TType* t, const std::shared_ptr<T>& v) {
    s->p = v ? TBindingAccess::MakeObject(t, std::make_shared<T>(*v)) : nullptr;
    if constexpr (THasFootprint<T>)
      if (v) TBindingAccess::Charge(ex, s->p, ScriptFootprint(*v));
  }
};

template <class E>
struct TConv<std::vector<E>> {
  static constexpr TKindClass kKind = TKindClass::Array;
  static std::vector<E> Get(TExec& ex, const TSlot* s, const TType* t);
  static void Put(TExec& ex, TSlot* s, const TType* t, const std::vector<E>& v);
};

// ---- the registry --------------------------------------------------------------------------

// A native's adapter: reads its arguments from the call's slots, calls, writes results back.
using TAdapter = std::function<void(TExec& ex, TSlot* args, const TSignature& sig, uint32_t selfOffset)>;

struct TBindingEntry;

struct TPlaceholder {
  std::string owner;  // interface name, or empty for a plain routine
  int slot = 0;       // position in the interface's list
  std::string declaration;
  std::string reason;
};

class TBindingRegistry;

class TInterfaceBinder {
 public:
  // Declares the next method in slot order and binds it to a member of the interface's C++ class
  // (or to a callable taking the interface first); a null member only reserves the slot.
  template <class F>
  TInterfaceBinder& Method(const std::string& iDecl, F iMember);
  TInterfaceBinder& Method(const std::string& iDecl, std::nullptr_t);

 private:
  friend class TBindingRegistry;
  TInterfaceBinder(TBindingRegistry& r, size_t e) : fRegistry(r), fEntry(e) {}
  TBindingRegistry& fRegistry;
  size_t fEntry;
};

template <class T>
class TClassBinder {
 public:
  // "constructor Create(...)": a callable with the parameters that returns std::shared_ptr<T>.
  template <class F>
  TClassBinder& Constructor(const std::string& iDecl, F iMake);
  // A method: a callable taking T& first, then the declaration's parameters.
  template <class F>
  TClassBinder& Method(const std::string& iDecl, F iCall);
  // A property of a type: getter (T&) -> V and, unless read-only, setter (T&, V).
  template <class G, class S = std::nullptr_t>
  TClassBinder& Property(const std::string& iName, const std::string& iType, G iGet, S iSet = nullptr);
  // An indexed property; the default one is what obj[i] reads and writes.
  template <class G, class S = std::nullptr_t>
  TClassBinder& IndexedProperty(const std::string& iName, const std::string& iIndexType, const std::string& iType, G iGet,
                                S iSet = nullptr, bool iDefault = false);

 private:
  friend class TBindingRegistry;
  TClassBinder(TBindingRegistry& r, size_t e) : fRegistry(r), fEntry(e) {}
  TBindingRegistry& fRegistry;
  size_t fEntry;
};

enum class TMemberKind : uint8_t { Method, Constructor, Getter, Setter };

class TBindingRegistry {
 public:
  // Every registry stands on the standard layer (StandardRegistry), whose types it may name.
  explicit TBindingRegistry(std::shared_ptr<const TBindingRegistry> iBase = nullptr);
  ~TBindingRegistry();

  // "TName = text": an alias ("double"), enumeration ("( a, b )"), set ("set of TX"), array
  // ("array of single"), record ("record ... end") or procedural type ("Procedure ( i : T)").
  void AddType(const std::string& iName, const std::string& iText);
  void AddConstant(const std::string& iName, int64_t iValue, const std::string& iType = "LongInt");
  void AddConstant(const std::string& iName, const std::string& iValue);
  // An interface with its parent (by name; "IUnknown" for the root) and GUID. Declaring a name that
  // was declared forward fills that declaration in.
  template <class I>
  TInterfaceBinder AddInterface(const std::string& iName, const std::string& iParent, const TGUID& iGuid) {
    return AddInterfaceImpl(iName, iParent, iGuid, [](IInterface* p) { return dynamic_cast<I*>(p) != nullptr; });
  }
  void AddForwardInterface(const std::string& iName, const TGUID& iGuid);
  // A class whose objects are C++ objects of type T, under a parent class ("TObject" or a class
  // declared before); classes of one family share one C++ type.
  template <class T>
  TClassBinder<T> AddClass(const std::string& iName, const std::string& iParent) {
    return TClassBinder<T>(*this, AddClassImpl(iName, iParent));
  }
  // An exception class: a native exception of C++ type E becomes this script class. A parent of
  // "TOBJECT" puts it under Exception, so that "on E: Exception" catches it.
  template <class E>
  void AddExceptionClass(const std::string& iName, const std::string& iParent) {
    AddExceptionClassImpl(iName, iParent, [](const std::exception_ptr& e) {
      try {
        std::rethrow_exception(e);
      } catch (const E&) {
        return true;
      } catch (...) {
        return false;
      }
    });
  }
  // A plain routine bound to a callable (a function or lambda with the declaration's parameters).
  template <class F>
  void AddFunction(const std::string& iDecl, F iFunction);
  // A routine bound to a member function of an object the registry keeps alive.
  template <class O, class R, class... A>
  void AddMethod(std::shared_ptr<O> iObject, const std::string& iDecl, R (O::*iMember)(A...)) {
    AddFunction(iDecl, [obj = std::move(iObject), iMember](A... args) -> R { return ((*obj).*iMember)(std::forward<A>(args)...); });
  }

  // After this nothing more is declared; compiles may use the registry from any thread.
  void Freeze() { fFrozen = true; }
  bool Frozen() const { return fFrozen; }

  std::vector<TPlaceholder> Placeholders() const;
  // The interfaces in declaration order (bases first), for the host's "IID_" constants.
  std::vector<std::pair<std::string, TGUID>> Interfaces() const;

  // Used by the compiler.
  const std::vector<const TBindingEntry*>* Find(const std::string& iLowerName) const;
  const TBindingEntry* FindInterfaceByGuid(const TGUID& iGuid) const;
  const std::vector<const TBindingEntry*>& ExceptionClasses() const { return fExceptionClasses; }
  const std::shared_ptr<const TBindingRegistry>& Base() const { return fBase; }

 private:
  friend class TInterfaceBinder;
  TInterfaceBinder AddInterfaceImpl(const std::string& iName, const std::string& iParent, const TGUID& iGuid, TSupportsFn iSupports);
  void AddExceptionClassImpl(const std::string& iName, const std::string& iParent,
                             std::function<bool(const std::exception_ptr&)> iMatches);
  void AddRoutine(const std::string& iDecl, TAdapter iAdapter, const std::vector<std::pair<TKindClass, bool>>& iParams,
                  TKindClass iResult, size_t iInterfaceEntry, bool iIsMethod, TMemberKind iKind = TMemberKind::Method,
                  const std::string& iProperty = "", bool iDefault = false);
  size_t AddClassImpl(const std::string& iName, const std::string& iParent);
  template <class T>
  friend class TClassBinder;
  void CheckNotFrozen() const;
  void Index(const std::string& iName, const TBindingEntry* iEntry);
  TKindClass KindOfTypeName(const std::string& iName) const;
  bool Knows(const std::string& iTypeName) const;

  std::shared_ptr<const TBindingRegistry> fBase;
  std::vector<std::unique_ptr<TBindingEntry>> fEntries;
  std::unordered_map<std::string, std::vector<const TBindingEntry*>> fNames;
  std::vector<const TBindingEntry*> fExceptionClasses;
  bool fFrozen = false;
};

}  // namespace tarvok::scriptlang

#include "scriptlang/bindings_impl.h"
