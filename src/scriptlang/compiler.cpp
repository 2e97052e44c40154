// The checker and code generator of the script language.
#include "scriptlang/compiler.h"

#include "scriptlang/binding_entry.h"
#include "scriptlang/standard.h"
#include "scriptlang/text_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "platform/text_encoding.h"
#include "scriptlang/lexer.h"
#include "scriptlang/opcodes.h"

namespace tarvok::scriptlang {

namespace {

// Registers of a call's argument block are numbered from here until the routine's frame size is
// known; a last pass moves them behind the routine's own slots.
constexpr int32_t kArgZone = 1 << 28;

struct TCompileError {};

struct TConstVal {
  int64_t i = 0;
  double d = 0;
  std::u16string s;
  std::array<uint64_t, 4> set{};
};

enum class TSymKind : uint8_t { Type, Const, Var, Routine, Intrinsic };

enum class TIntrinsic : uint8_t {
  Length, SetLength, Copy, Pos, Insert, Delete, Inc, Dec, Ord, Chr, High, Low, Succ, Pred, Assigned,
  Trunc, Round, Include, Exclude, Exit, Break, Continue, Write, WriteLn, Sleep, Supports, Abs, Sqr, Min, Max, Odd,
  Val, Str,
};

enum class TStorage : uint8_t { Global, Local, RefParam };

struct TSymbol {
  TSymKind kind;
  std::string name;
  const TType* type = nullptr;
  TConstVal value;               // Const
  TStorage storage = TStorage::Local;
  int slot = 0;                  // Var
  bool readOnly = false;
  bool isConstParam = false;
  int routine = -1;              // Routine: script routine index
  int native = -1;               // Routine: native index
  bool defined = false;          // Routine: body seen
  TIntrinsic intrinsic{};
  TPos pos;
  std::vector<TSymbol*> alternatives;  // registry enumeration members of the same name
  std::string unusable;                // a binding scripts cannot call, and why
};

struct TScope {
  TScope* parent = nullptr;
  std::unordered_map<std::string, TSymbol*> map;
};

struct TLValue {
  enum Kind : uint8_t { None, Local, Global, Ptr, DynElem } kind = None;
  int slot = 0;
  int offset = 0;
  bool readOnly = false;
  bool loopVar = false;
  int pin = -1;  // a register holding a reference that keeps the pointed-to block alive
  bool slotTemp = false;  // Ptr: the pointer register is a temporary; DynElem: the array register
  int index = -1;         // DynElem: register of the index
  bool indexTemp = false;
  int owned = -1;         // a temporary the value lives in (a field of a function result)
  TPos pos;               // DynElem: where the index was written, for its range error
  const TType* ownedType = nullptr;
};

struct TVal {
  enum Kind : uint8_t { None, Const, Reg, LVal, RoutineRef, TypeRef, SetCons, ArrayCons, PropRef } kind = None;
  const TType* type = nullptr;
  TConstVal cv;
  int reg = -1;
  bool temp = false;
  TLValue lv;
  const TSymbol* sym = nullptr;
  const TNode* node = nullptr;
  // PropRef: an indexed property of the object in reg, waiting for its index
  const TMethodEntry* getter = nullptr;
  const TMethodEntry* setter = nullptr;
  const TType* objType = nullptr;
};

struct TCtrl {
  enum Kind : uint8_t { Loop, TryExcept, TryFinally, Handler } kind;
  std::vector<uint32_t>* breaks = nullptr;
  std::vector<uint32_t>* continues = nullptr;
  int slot = 0;            // exception slot (handler) or continuation slots (finally)
  uint32_t finallyPc = 0;  // entry of the finally part (filled before use)
  std::vector<uint32_t>* finallyJumps = nullptr;
};

struct TFunc {
  TRoutine* routine = nullptr;
  int nextSlot = 0;
  std::vector<int> freePlain, freeManaged;
  int argTop = 0, maxArgTop = 0;
  std::vector<TCtrl> ctrl;
  std::vector<uint32_t> exits;
  bool isMain = false;
  const TSymbol* resultSym = nullptr;
};

std::string Lower(std::string_view s) { return LowerAscii(s); }

class TCompiler {
 public:
  TCompiler(const std::vector<std::string>& iFiles, const TCompileOptions& iOptions, TMessageList& ioMessages)
      : fFiles(iFiles), fOptions(iOptions), fMessages(ioMessages), fProg(std::make_shared<TProgram>()) {
    fProg->files = iFiles;
  }

  std::shared_ptr<TProgram> Compile(const TNode& iTree);

 private:
  // ---- messages
  [[noreturn]] void Error(const TNode& n, const std::string& iText) { Error(n.pos, iText); }
  [[noreturn]] void Error(TPos p, const std::string& iText) {
    fMessages.Add(TMessageKind::Error, p.file < fFiles.size() && p.file > 0 ? fFiles[p.file] : "", p.row, p.col, iText);
    throw TCompileError{};
  }
  void Hint(TPos p, const std::string& iText) {
    fMessages.Add(TMessageKind::Hint, p.file < fFiles.size() && p.file > 0 ? fFiles[p.file] : "", p.row, p.col, iText);
  }

  // ---- types
  TType* NewType(TTypeKind k, std::string name) {
    fProg->types.emplace_back();
    TType* t = &fProg->types.back();
    t->kind = k;
    t->name = std::move(name);
    return t;
  }
  TType* IntType(const char* name, TIntKind ik, int64_t lo, int64_t hi) {
    TType* t = NewType(TTypeKind::Int, name);
    t->ik = ik;
    t->low = lo;
    t->high = hi;
    return t;
  }
  void FinishLayout(TType* t);
  int LayoutIndex(const TLayout* l) {
    auto it = fLayoutIdx.find(l);
    if (it != fLayoutIdx.end()) return it->second;
    int i = static_cast<int>(fProg->layoutTable.size());
    fProg->layoutTable.push_back(l);
    fLayoutIdx[l] = i;
    return i;
  }
  std::string TypeName(const TType* t) const;
  const TType* ResolveType(const TNode& n, const std::string& iNameForNew = "");
  const TType* Derived(TTypeKind iKind, const TType* iElem, std::unordered_map<const TType*, const TType*>& ioCache);
  const TType* SetOf(const TType* elem) { return Derived(TTypeKind::Set, elem, fSetOf); }
  const TType* DynArrayOf(const TType* elem) { return Derived(TTypeKind::DynArray, elem, fDynOf); }
  const TType* OpenArrayOf(const TType* elem) { return Derived(TTypeKind::OpenArray, elem, fOpenOf); }
  TClassInfo* AddClass(const char* name, const char* parent);
  const TType* ClassType(const TClassInfo* c);
  void SetupBuiltins();

  // ---- scopes
  TSymbol* NewSymbol(TSymKind k, const std::string& name, TPos pos) {
    fSymbols.emplace_back();
    TSymbol* s = &fSymbols.back();
    s->kind = k;
    s->name = name;
    s->pos = pos;
    return s;
  }
  void Declare(TSymbol* s, bool iAllowShadowOfOuter = true) {
    std::string key = Lower(s->name);
    auto it = fScope->map.find(key);
    if (it != fScope->map.end() && fScope == fRegistryScope) {
      // bindings may declare a name twice (two consoles' option members): the latest wins, the
      // others stay as alternatives a typed context picks from
      TSymbol* old = it->second;
      if (old != s) {
        s->alternatives = old->alternatives;
        s->alternatives.push_back(old);
        old->alternatives.clear();
      }
    } else if (it != fScope->map.end() && fScope != fBuiltins) {
      Error(s->pos, "Identifier redeclared: '" + s->name + "'");
    }
    (void)iAllowShadowOfOuter;
    fScope->map[key] = s;
  }
  TSymbol* Lookup(const std::string& name) {
    std::string key = Lower(name);
    for (TScope* sc = fScope; sc; sc = sc->parent) {
      auto it = sc->map.find(key);
      if (it != sc->map.end()) return it->second;
      if (sc == fRegistryScope)
        if (TSymbol* r = ResolveRegistryName(key)) return r;
    }
    return nullptr;
  }
  TSymbol* ResolveRegistryName(const std::string& iKey);
  TSymbol* ResolveEntry(const TBindingEntry* iEntry);
  TSignature ResolveSignature(const TNode& iDecl, const std::string& iOwner);
  int NativeForBinding(const TMethodEntry& iMethod, const TSignature& iSig, bool iHasSelf);
  TVal InterfaceCall(const TNode& n, TVal obj, const std::string& name, const std::vector<const TNode*>* args);
  TVal InterfaceCast(const TNode& n, TVal v, const TType* to);
  const TMethodEntry* FindMember(const TClassInfo* iClass, const std::string& iKey, TMemberKind iKind, bool iDefault = false);
  TVal CallMember(const TNode& n, const TMethodEntry& m, const TClassInfo* iOwner, TVal* self,
                  const std::vector<const TNode*>& args);
  TVal CallMemberWith(const TNode& n, const TMethodEntry& m, const TClassInfo* iOwner, TVal* self, std::vector<TVal> args);

  // ---- constants
  TConstVal ConstExpr(const TNode& n, const TType*& oType, const TType* iExpected = nullptr);
  int64_t ConstOrdinal(const TNode& n, const TType*& oType);
  void ConstInitSlots(const TNode& n, const TType* t, TSlot* oSlots);

  // ---- declarations
  void Declarations(const std::vector<TNodePtr>& iKids, size_t iFrom, size_t iTo, bool iGlobal);
  void DeclareRoutine(const TNode& n);
  void CompileRoutineBody(const TNode& n, TSymbol* iSym);
  int AllocGlobal(const TType* t);

  // ---- code emission
  uint32_t Here() const { return static_cast<uint32_t>(fProg->code.size()); }
  uint32_t Emit(uint16_t op, int32_t a = 0, int32_t b = 0, int32_t c = 0) {
    fProg->code.push_back({op, a, b, c});
    fProg->positions.push_back(fPos);
    return Here() - 1;
  }
  void Patch(uint32_t at, uint32_t target) {
    TInstr& I = fProg->code[at];
    switch (I.op) {
      case OP_JMP: case OP_LOOP: case OP_TRY: I.a = static_cast<int32_t>(target); break;
      case OP_JT: case OP_JF: I.b = static_cast<int32_t>(target); break;
      default: I.c = static_cast<int32_t>(target); break;
    }
  }
  void PatchAll(std::vector<uint32_t>& v, uint32_t target) {
    for (uint32_t at : v) Patch(at, target);
    v.clear();
  }
  int Konst(TSlot v) {
    fProg->constants.push_back(v);
    return static_cast<int>(fProg->constants.size() - 1);
  }
  int NativeIndex(const std::string& key, TNativeFn fn, std::vector<uint32_t> consumed = {}) {
    auto it = fNativeIdx.find(key);
    if (it != fNativeIdx.end()) return it->second;
    auto n = std::make_unique<TNative>();
    n->native = true;
    n->name = key;
    n->index = static_cast<uint32_t>(fProg->natives.size());
    n->fn = std::move(fn);
    n->consumed = std::move(consumed);
    fProg->natives.push_back(std::move(n));
    int i = static_cast<int>(fProg->natives.size() - 1);
    fNativeIdx[key] = i;
    return i;
  }

  // ---- registers
  int NewSlots(int n) {
    int s = fFunc->nextSlot;
    fFunc->nextSlot += n;
    return s;
  }
  int Temp(const TType* t);
  void FreeTemp(int reg, const TType* t);
  void FreeVal(TVal& v) {
    if (v.kind == TVal::Reg && v.temp) FreeTemp(v.reg, v.type);
    if (v.kind == TVal::PropRef && v.temp) FreeTemp(v.reg, v.objType);
    v.temp = false;
    if (v.kind == TVal::LVal) FreeLValue(v.lv);
  }
  void FreeLValue(TLValue& lv);
  int ArgBlock(int n) {
    int base = kArgZone + fFunc->argTop;
    fFunc->argTop += n;
    fFunc->maxArgTop = std::max(fFunc->maxArgTop, fFunc->argTop);
    return base;
  }
  void FreeArgBlock(int n) { fFunc->argTop -= n; }

  // ---- expressions
  TVal Expr(const TNode& n, const TType* iExpected = nullptr);
  TVal ExprName(const TNode& n, const TType* iExpected);
  TVal ExprMember(const TNode& n, const TType* iExpected);
  TVal ExprIndex(const TNode& n);
  TVal ExprBinary(const TNode& n, const TType* iExpected);
  TVal ExprUnary(const TNode& n);
  TVal ExprCall(const TNode& n, const TType* iExpected, bool iStatement);
  TVal CallRoutine(const TNode& n, const TSymbol& sym, const std::vector<const TNode*>& args, int procReg,
                   const TSignature& sig, const TVal* self = nullptr);
  TVal CallIntrinsic(const TNode& n, TIntrinsic what, const std::vector<const TNode*>& args, bool iStatement);
  TVal TypeCast(const TNode& n, const TType* to, const TNode& arg);
  TVal ClassMember(const TNode& n, TVal obj, const std::string& name, const std::vector<const TNode*>* args,
                   bool iStatement, bool iIsClassRef);
  TVal Rvalue(TVal v, const TNode& n);
  int Load(TVal& v, const TNode& n);
  int LoadInto(TVal& v, const TNode& n, const TType* t);
  TVal Convert(TVal v, const TType* to, const TNode& n, bool iExplicit = false);
  bool Assignable(const TType* to, const TType* from) const;
  void Store(const TLValue& lv, const TType* t, TVal v, const TNode& n);
  TVal AddressOf(TVal v, const TNode& n);  // a Ptr lvalue for any lvalue
  TVal BuildSet(const TNode& n, const TType* iSetType);
  TVal BuildArray(const TNode& n, const TType* elem);
  TVal Compare(const TNode& n, TOp op, TVal l, TVal r);
  void CondJump(const TNode& n, bool iJumpIf, std::vector<uint32_t>& oJumps);
  const TType* IntResult(const TType* a, const TType* b) const;
  void EmitWrap(int reg, const TType* t);

  // ---- statements
  void Stmt(const TNode& n);
  void StmtAssign(const TNode& n);
  bool StmtAppend(const TNode& n);
  const TType* VariablePathType(const TNode& n);
  bool MayRunScript(const TNode& n);
  void StmtFor(const TNode& n);
  void StmtCase(const TNode& n);
  void StmtTryExcept(const TNode& n);
  void StmtTryFinally(const TNode& n);
  void JumpOut(size_t iTargetDepth, std::vector<uint32_t>& oFinalJumps);
  void CompileBody(const TNode& n);

  const std::vector<std::string>& fFiles;
  const TCompileOptions& fOptions;
  TMessageList& fMessages;
  std::shared_ptr<TProgram> fProg;
  std::deque<TSymbol> fSymbols;
  std::deque<TScope> fScopes;
  TScope* fBuiltins = nullptr;
  TScope* fRegistryScope = nullptr;
  TScope* fScope = nullptr;
  std::unordered_map<const TBindingEntry*, TSymbol*> fResolved;
  std::unordered_map<const void*, int> fBindingNatives;
  std::unordered_set<std::string> fRegistryMisses;
  std::vector<const TBindingRegistry*> fRegistries;
  std::shared_ptr<const TBindingRegistry> fStandard;
  const TType* fTUnknown = nullptr;
  const TType* fTGuid = nullptr;
  TFunc* fFunc = nullptr;
  TPos fPos;
  int fDestHint = -1;  // a register an arithmetic result may be written to directly
  std::unordered_map<const TLayout*, int> fLayoutIdx;
  std::unordered_map<std::string, int> fNativeIdx;
  std::unordered_map<const TType*, const TType*> fSetOf, fDynOf, fOpenOf;
  std::unordered_map<const TClassInfo*, const TType*> fClassTypes;
  std::unordered_set<int> fTempPlain;
  std::unordered_set<int> fLoopVars, fLoopGlobals;
  TLayout fGlobals;
  std::vector<TSlot> fGlobalsImage;
  std::vector<std::pair<uint32_t, const TNode*>> fForwardCheck;

 public:
  const TType *fTInteger, *fTCardinal, *fTInt64, *fTByte, *fTWord, *fTShortInt, *fTSmallInt, *fTBoolean, *fTChar,
      *fTAnsiChar, *fTDouble, *fTSingle, *fTDateTime, *fTString, *fTAnsiString, *fTRawByteString, *fTUtf8String,
      *fTVariant, *fTNil, *fTVoid, *fTConstArray, *fTPointerPin, *fTEmptySet;
  const TLayout* fSingleManagedPtr = nullptr;
};

// ---- types ----------------------------------------------------------------------------------

void TCompiler::FinishLayout(TType* t) {
  TLayout& L = t->layout;
  L.managed.clear();
  switch (t->kind) {
    case TTypeKind::UStr: case TTypeKind::AStr: case TTypeKind::DynArray: case TTypeKind::OpenArray:
    case TTypeKind::Variant: case TTypeKind::Class: case TTypeKind::Interface: case TTypeKind::ConstArray:
      L.slots = 1;
      L.managed.push_back(0);
      break;
    case TTypeKind::Set: L.slots = 4; break;
    case TTypeKind::Record: {
      uint32_t off = 0;
      for (auto& f : t->fields) {
        f.offset = off;
        for (uint32_t m : f.type->layout.managed) L.managed.push_back(off + m);
        off += f.type->Slots();
      }
      L.slots = std::max<uint32_t>(off, 1);
      break;
    }
    case TTypeKind::StaticArray: {
      uint64_t count = static_cast<uint64_t>(t->index->high - t->index->low + 1);
      uint32_t es = t->base->Slots();
      if (count * es > (1u << 24)) throw std::length_error("array");
      for (uint64_t i = 0; i < count; ++i)
        for (uint32_t m : t->base->layout.managed) L.managed.push_back(static_cast<uint32_t>(i * es + m));
      L.slots = static_cast<uint32_t>(std::max<uint64_t>(count * es, 1));
      break;
    }
    default: L.slots = 1; break;
  }
}

std::string TCompiler::TypeName(const TType* t) const {
  if (!t) return "untyped";
  if (!t->name.empty()) return t->name;
  switch (t->kind) {
    case TTypeKind::Set: return "set of " + TypeName(t->base);
    case TTypeKind::DynArray: return "array of " + TypeName(t->base);
    case TTypeKind::OpenArray: return "array of " + TypeName(t->base);
    case TTypeKind::StaticArray: return "array[" + TypeName(t->index) + "] of " + TypeName(t->base);
    case TTypeKind::Enum: return t->base ? TypeName(t->base) : "enumeration";
    case TTypeKind::Int: return "Integer";
    case TTypeKind::Proc: return t->sig.result ? "function" : "procedure";
    case TTypeKind::Nil: return "Pointer";
    default: return "?";
  }
}

// One unnamed set or array type per element type, so that equal declarations meet.
const TType* TCompiler::Derived(TTypeKind iKind, const TType* iElem, std::unordered_map<const TType*, const TType*>& ioCache) {
  auto& slot = ioCache[iElem];
  if (!slot) {
    TType* t = NewType(iKind, "");
    t->base = iElem;
    FinishLayout(t);
    slot = t;
  }
  return slot;
}

TClassInfo* TCompiler::AddClass(const char* name, const char* parent) {
  fProg->classes.emplace_back();
  TClassInfo* c = &fProg->classes.back();
  c->name = name;
  c->id = static_cast<uint32_t>(fProg->classes.size() - 1);
  c->parent = parent ? fProg->FindClass(parent) : nullptr;
  TSymbol* s = NewSymbol(TSymKind::Type, name, {});
  s->type = ClassType(c);
  Declare(s);
  return c;
}

const TType* TCompiler::ClassType(const TClassInfo* c) {
  auto& slot = fClassTypes[c];
  if (!slot) {
    TType* t = NewType(TTypeKind::Class, c->name);
    t->cls = c;
    FinishLayout(t);
    slot = t;
  }
  return slot;
}

void TCompiler::SetupBuiltins() {
  fScopes.emplace_back();
  fBuiltins = &fScopes.back();
  fScope = fBuiltins;
  fProg->layouts.emplace_back();
  fProg->layouts.back().slots = 1;
  fProg->layouts.back().managed = {0};
  fSingleManagedPtr = &fProg->layouts.back();
  auto type = [&](const char* name, const TType* t) {
    TSymbol* s = NewSymbol(TSymKind::Type, name, {});
    s->type = t;
    Declare(s);
  };
  auto finish = [&](TType* t) {
    FinishLayout(t);
    return t;
  };
  fTInteger = finish(IntType("Integer", TIntKind::S32, INT32_MIN, INT32_MAX));
  fTCardinal = finish(IntType("Cardinal", TIntKind::U32, 0, UINT32_MAX));
  fTInt64 = finish(IntType("Int64", TIntKind::S64, INT64_MIN, INT64_MAX));
  fTByte = finish(IntType("Byte", TIntKind::U8, 0, 255));
  fTWord = finish(IntType("Word", TIntKind::U16, 0, 65535));
  fTShortInt = finish(IntType("ShortInt", TIntKind::S8, -128, 127));
  fTSmallInt = finish(IntType("SmallInt", TIntKind::S16, -32768, 32767));
  TType* b = NewType(TTypeKind::Bool, "Boolean");
  b->ik = TIntKind::U8;
  b->low = 0;
  b->high = 1;
  fTBoolean = finish(b);
  TType* c = NewType(TTypeKind::Char, "Char");
  c->ik = TIntKind::U16;
  c->high = 65535;
  fTChar = finish(c);
  TType* ac = NewType(TTypeKind::Char, "AnsiChar");
  ac->ik = TIntKind::U8;
  ac->high = 255;
  fTAnsiChar = finish(ac);
  fTDouble = finish(NewType(TTypeKind::Float, "Double"));
  TType* sg = NewType(TTypeKind::Float, "Single");
  sg->floatSize = 4;
  fTSingle = finish(sg);
  fTDateTime = finish(NewType(TTypeKind::Float, "TDateTime"));
  fTString = finish(NewType(TTypeKind::UStr, "string"));
  TType* as = NewType(TTypeKind::AStr, "AnsiString");
  fTAnsiString = finish(as);
  TType* rb = NewType(TTypeKind::AStr, "RawByteString");
  rb->enc = TStr8Kind::Raw;
  fTRawByteString = finish(rb);
  TType* u8 = NewType(TTypeKind::AStr, "UTF8String");
  u8->enc = TStr8Kind::Utf8;
  fTUtf8String = finish(u8);
  fTVariant = finish(NewType(TTypeKind::Variant, "Variant"));
  fTNil = finish(NewType(TTypeKind::Nil, "nil"));
  fTVoid = finish(NewType(TTypeKind::Void, ""));
  TType* ca = NewType(TTypeKind::ConstArray, "array of const");
  ca->base = fTVariant;
  fTConstArray = finish(ca);
  TType* pin = NewType(TTypeKind::DynArray, "");
  pin->base = fTInteger;
  fTPointerPin = finish(pin);
  fTEmptySet = SetOf(fTVoid);

  for (auto [n, t] : std::initializer_list<std::pair<const char*, const TType*>>{
           {"Integer", fTInteger}, {"LongInt", fTInteger}, {"Cardinal", fTCardinal}, {"LongWord", fTCardinal},
           {"Int64", fTInt64}, {"NativeInt", fTInt64}, {"Byte", fTByte}, {"Word", fTWord}, {"ShortInt", fTShortInt},
           {"SmallInt", fTSmallInt}, {"Boolean", fTBoolean}, {"Char", fTChar}, {"WideChar", fTChar},
           {"AnsiChar", fTAnsiChar}, {"Double", fTDouble}, {"Extended", fTDouble}, {"Real", fTDouble},
           {"Single", fTSingle}, {"TDateTime", fTDateTime}, {"string", fTString}, {"UnicodeString", fTString},
           {"WideString", fTString}, {"AnsiString", fTAnsiString}, {"RawByteString", fTRawByteString},
           {"UTF8String", fTUtf8String}, {"Variant", fTVariant}, {"OleVariant", fTVariant}})
    type(n, t);

  fProg->interfaces.emplace_back();
  TInterfaceInfo* root = &fProg->interfaces.back();
  root->name = "IUnknown";
  root->guid = IInterface::IID;
  TType* unk = NewType(TTypeKind::Interface, "IUnknown");
  unk->intf = root;
  fTUnknown = finish(unk);
  type("IUnknown", fTUnknown);
  type("IInterface", fTUnknown);
  fTGuid = finish(NewType(TTypeKind::UStr, "TGUID"));
  type("TGUID", fTGuid);

  auto constant = [&](const char* name, const TType* t, int64_t v) {
    TSymbol* s = NewSymbol(TSymKind::Const, name, {});
    s->type = t;
    s->value.i = v;
    Declare(s);
  };
  constant("True", fTBoolean, 1);
  constant("False", fTBoolean, 0);
  constant("MaxInt", fTInteger, INT32_MAX);

  auto intrinsic = [&](const char* name, TIntrinsic what) {
    TSymbol* s = NewSymbol(TSymKind::Intrinsic, name, {});
    s->intrinsic = what;
    Declare(s);
  };
  intrinsic("Length", TIntrinsic::Length);
  intrinsic("SetLength", TIntrinsic::SetLength);
  intrinsic("Copy", TIntrinsic::Copy);
  intrinsic("Pos", TIntrinsic::Pos);
  intrinsic("Insert", TIntrinsic::Insert);
  intrinsic("Delete", TIntrinsic::Delete);
  intrinsic("Inc", TIntrinsic::Inc);
  intrinsic("Dec", TIntrinsic::Dec);
  intrinsic("Ord", TIntrinsic::Ord);
  intrinsic("Chr", TIntrinsic::Chr);
  intrinsic("High", TIntrinsic::High);
  intrinsic("Low", TIntrinsic::Low);
  intrinsic("Succ", TIntrinsic::Succ);
  intrinsic("Pred", TIntrinsic::Pred);
  intrinsic("Assigned", TIntrinsic::Assigned);
  intrinsic("Trunc", TIntrinsic::Trunc);
  intrinsic("Round", TIntrinsic::Round);
  intrinsic("Include", TIntrinsic::Include);
  intrinsic("Exclude", TIntrinsic::Exclude);
  intrinsic("Exit", TIntrinsic::Exit);
  intrinsic("Break", TIntrinsic::Break);
  intrinsic("Continue", TIntrinsic::Continue);
  intrinsic("Sleep", TIntrinsic::Sleep);
  intrinsic("Supports", TIntrinsic::Supports);
  intrinsic("Abs", TIntrinsic::Abs);
  intrinsic("Sqr", TIntrinsic::Sqr);
  intrinsic("Min", TIntrinsic::Min);
  intrinsic("Max", TIntrinsic::Max);
  intrinsic("Odd", TIntrinsic::Odd);
  intrinsic("Val", TIntrinsic::Val);
  intrinsic("Str", TIntrinsic::Str);
  if (fOptions.testOutput) {
    intrinsic("Write", TIntrinsic::Write);
    intrinsic("WriteLn", TIntrinsic::WriteLn);
  }

  // the exception classes the machine raises itself
  AddClass("TObject", nullptr);
  fProg->exceptionClass = AddClass("Exception", "TObject");
  for (auto [n, p] : std::initializer_list<std::pair<const char*, const char*>>{
           {"EAbort", "Exception"}, {"EIntError", "Exception"}, {"EDivByZero", "EIntError"},
           {"ERangeError", "EIntError"}, {"EIntOverflow", "EIntError"}, {"EMathError", "Exception"},
           {"EZeroDivide", "EMathError"}, {"EInvalidOp", "EMathError"}, {"EOverflow", "EMathError"},
           {"EStackOverflow", "Exception"}, {"EOutOfMemory", "Exception"}, {"EInvalidCast", "Exception"},
           {"EConvertError", "Exception"}, {"EAccessViolation", "Exception"}, {"EIntfCastError", "Exception"},
           {"EMessage", "Exception"}})
    AddClass(n, p);
}

const TType* TCompiler::ResolveType(const TNode& n, const std::string& iNameForNew) {
  switch (n.kind) {
    case TNodeKind::TypeName: {
      std::string name = n.name;
      TSymbol* s = nullptr;
      size_t dot = name.rfind('.');
      s = Lookup(dot == std::string::npos ? name : name.substr(dot + 1));
      if (!s) Error(n, "Undeclared identifier: '" + name + "'");
      if (s->kind != TSymKind::Type) Error(n, "'" + name + "' is not a type");
      return s->type;
    }
    case TNodeKind::EnumType: {
      TType* t = NewType(TTypeKind::Enum, iNameForNew);
      t->ik = n.kids.size() <= 256 ? TIntKind::U8 : TIntKind::U16;
      t->high = static_cast<int64_t>(n.kids.size()) - 1;
      for (const auto& k : n.kids) t->members.push_back(k->name);
      FinishLayout(t);
      for (size_t i = 0; i < n.kids.size(); ++i) {
        TSymbol* s = NewSymbol(TSymKind::Const, n.kids[i]->name, n.kids[i]->pos);
        s->type = t;
        s->value.i = static_cast<int64_t>(i);
        Declare(s);
      }
      return t;
    }
    case TNodeKind::SubrangeType: {
      const TType *lt = nullptr, *ht = nullptr;
      int64_t lo = ConstOrdinal(*n.kids[0], lt);
      int64_t hi = ConstOrdinal(*n.kids[1], ht);
      if (lo > hi) Error(n, "Low bound exceeds high bound");
      TType* t = NewType(lt->kind, iNameForNew);
      t->ik = lt->ik;
      t->low = lo;
      t->high = hi;
      t->base = lt->kind == TTypeKind::Enum ? lt->EnumRoot() : nullptr;
      FinishLayout(t);
      return t;
    }
    case TNodeKind::SetType: {
      const TType* e = ResolveType(*n.kids[0]);
      if (!e->IsOrdinal() || e->low < 0 || e->high > 255) Error(n, "Sets may have at most 256 elements");
      if (!iNameForNew.empty()) {
        TType* t = NewType(TTypeKind::Set, iNameForNew);
        t->base = e;
        FinishLayout(t);
        return t;
      }
      return SetOf(e);
    }
    case TNodeKind::RecordType: {
      TType* t = NewType(TTypeKind::Record, iNameForNew);
      for (const auto& f : n.kids) {
        const TType* ft = ResolveType(*f->kids[1]);
        for (const auto& id : f->kids[0]->kids) {
          for (const auto& existing : t->fields)
            if (Lower(existing.name) == Lower(id->name)) Error(*id, "Identifier redeclared: '" + id->name + "'");
          t->fields.push_back({id->name, ft, 0});
        }
      }
      FinishLayout(t);
      return t;
    }
    case TNodeKind::ArrayType: {
      if (n.kids.back()->kind == TNodeKind::ConstArrayOf) return fTConstArray;
      const TType* elem = ResolveType(*n.kids.back());
      if (n.kids.size() == 1) {
        if (!iNameForNew.empty()) {
          TType* t = NewType(TTypeKind::DynArray, iNameForNew);
          t->base = elem;
          FinishLayout(t);
          return t;
        }
        return DynArrayOf(elem);
      }
      for (size_t i = n.kids.size() - 1; i-- > 0;) {
        const TType* ix = ResolveType(*n.kids[i]);
        if (!ix->IsOrdinal()) Error(*n.kids[i], "Ordinal type required");
        if (ix->high - ix->low >= (1 << 24)) Error(*n.kids[i], "Array too large");
        TType* t = NewType(TTypeKind::StaticArray, i == 0 ? iNameForNew : "");
        t->index = ix;
        t->base = elem;
        try {
          FinishLayout(t);
        } catch (const std::length_error&) {
          Error(n, "Array too large");
        }
        elem = t;
      }
      return elem;
    }
    case TNodeKind::ProcType: {
      if (n.flag) Error(n, "Method pointers ('of object') are not supported in scripts");
      TType* t = NewType(TTypeKind::Proc, iNameForNew);
      for (const auto& p : n.kids[0]->kids) {
        const TType* pt = p->kids[1]->kind == TNodeKind::Empty ? nullptr : ResolveType(*p->kids[1]);
        for (const auto& id : p->kids[0]->kids)
          t->sig.params.push_back({id->name, static_cast<TParamMode>(p->op), pt, false, {}});
      }
      if (n.op) t->sig.result = ResolveType(*n.kids[1]);
      FinishLayout(t);
      return t;
    }
    default: Error(n, "Type expected");
  }
}

// ---- constants --------------------------------------------------------------------------------

TConstVal TCompiler::ConstExpr(const TNode& n, const TType*& oType, const TType* iExpected) {
  if (!fFunc) {
    // constant expressions outside routines still need a place for temporaries
    static thread_local int dummy = 0;
    (void)dummy;
  }
  TVal v = Expr(n, iExpected);
  if (v.kind == TVal::SetCons) v = BuildSet(*v.node, iExpected && iExpected->kind == TTypeKind::Set ? iExpected : nullptr);
  if (v.kind != TVal::Const) Error(n, "Constant expression expected");
  oType = v.type;
  return v.cv;
}

int64_t TCompiler::ConstOrdinal(const TNode& n, const TType*& oType) {
  TConstVal v = ConstExpr(n, oType);
  if (oType->kind == TTypeKind::UStr && v.s.size() == 1) {
    oType = fTChar;
    return v.s[0];
  }
  if (!oType->IsOrdinal()) Error(n, "Ordinal type required");
  return v.i;
}

void TCompiler::ConstInitSlots(const TNode& n, const TType* t, TSlot* oSlots) {
  if (t->kind == TTypeKind::StaticArray) {
    if (n.kind != TNodeKind::ConstList) Error(n, "'(' expected for an array constant");
    int64_t count = t->index->high - t->index->low + 1;
    if (static_cast<int64_t>(n.kids.size()) != count)
      Error(n, "Number of elements (" + std::to_string(n.kids.size()) + ") differs from declaration (" +
                   std::to_string(count) + ")");
    for (int64_t i = 0; i < count; ++i) ConstInitSlots(*n.kids[i], t->base, oSlots + i * t->base->Slots());
    return;
  }
  if (t->kind == TTypeKind::Record) {
    if (n.kind != TNodeKind::ConstRecord) Error(n, "'(' expected for a record constant");
    for (const auto& f : n.kids) {
      const TField* field = nullptr;
      for (const auto& tf : t->fields)
        if (Lower(tf.name) == Lower(f->name)) field = &tf;
      if (!field) Error(*f, "Unknown record field: '" + f->name + "'");
      ConstInitSlots(*f->kids[0], field->type, oSlots + field->offset);
    }
    return;
  }
  if (n.kind == TNodeKind::ConstList || n.kind == TNodeKind::ConstRecord) Error(n, "Constant expression expected");
  const TType* vt = nullptr;
  TConstVal v = ConstExpr(n, vt, t);
  TVal cv;
  cv.kind = TVal::Const;
  cv.type = vt;
  cv.cv = v;
  cv = Convert(cv, t, n);
  switch (t->kind) {
    case TTypeKind::UStr: oSlots[0].p = fProg->MakeConstString(cv.cv.s); break;
    case TTypeKind::AStr: {
      std::string utf8 = Utf16ToUtf8(cv.cv.s), bytes;
      if (t->enc == TStr8Kind::Utf8) bytes = utf8;
      else Utf8ToWindows1252(utf8, bytes);
      oSlots[0].p = fProg->MakeConstString8(bytes, t->enc);
      break;
    }
    case TTypeKind::Float: oSlots[0].d = cv.cv.d; break;
    case TTypeKind::Set: std::memcpy(oSlots, cv.cv.set.data(), 32); break;
    case TTypeKind::DynArray: case TTypeKind::Class: case TTypeKind::Proc: oSlots[0].p = nullptr; break;
    default:
      if (t->IsOrdinal()) oSlots[0].i = cv.cv.i;
      else Error(n, "Constants of type " + TypeName(t) + " are not supported");
  }
}

int TCompiler::AllocGlobal(const TType* t) {
  int slot = static_cast<int>(fGlobals.slots);
  fGlobals.slots += t->Slots();
  for (uint32_t m : t->layout.managed) fGlobals.managed.push_back(slot + m);
  fGlobalsImage.resize(fGlobals.slots, TSlot{});
  return slot;
}

// ---- declarations ---------------------------------------------------------------------------

void TCompiler::Declarations(const std::vector<TNodePtr>& iKids, size_t iFrom, size_t iTo, bool iGlobal) {
  for (size_t k = iFrom; k < iTo; ++k) {
    const TNode& d = *iKids[k];
    fPos = d.pos;
    try {
      switch (d.kind) {
        case TNodeKind::ConstDecl: {
          if (d.kids[0]->kind == TNodeKind::Empty) {
            TSymbol* s = NewSymbol(TSymKind::Const, d.name, d.pos);
            s->value = ConstExpr(*d.kids[1], s->type);
            if (s->type->kind == TTypeKind::Set && s->type->base == fTVoid) s->type = fTEmptySet;
            Declare(s);
          } else {
            const TType* t = ResolveType(*d.kids[0]);
            TSymbol* s = NewSymbol(TSymKind::Var, d.name, d.pos);
            s->type = t;
            s->readOnly = true;
            if (iGlobal) {
              s->storage = TStorage::Global;
              s->slot = AllocGlobal(t);
              ConstInitSlots(*d.kids[1], t, fGlobalsImage.data() + s->slot);
            } else {
              // a typed constant in a routine keeps one value: it lives with the globals
              s->storage = TStorage::Global;
              s->slot = AllocGlobal(t);
              ConstInitSlots(*d.kids[1], t, fGlobalsImage.data() + s->slot);
            }
            Declare(s);
          }
          break;
        }
        case TNodeKind::TypeDecl: {
          // a type can name itself only through a later declaration; plain aliases keep the type
          const TType* t = ResolveType(*d.kids[0], d.name);
          if (t->name.empty()) const_cast<TType*>(t)->name = d.name;
          TSymbol* s = NewSymbol(TSymKind::Type, d.name, d.pos);
          s->type = t;
          Declare(s);
          break;
        }
        case TNodeKind::VarDecl: {
          const TType* t = ResolveType(*d.kids[1]);
          if (t->kind == TTypeKind::OpenArray || t->kind == TTypeKind::ConstArray)
            Error(*d.kids[1], "Open arrays are allowed only as parameters");
          for (const auto& id : d.kids[0]->kids) {
            TSymbol* s = NewSymbol(TSymKind::Var, id->name, id->pos);
            s->type = t;
            if (iGlobal) {
              s->storage = TStorage::Global;
              s->slot = AllocGlobal(t);
              if (d.kids[2]->kind != TNodeKind::Empty) ConstInitSlots(*d.kids[2], t, fGlobalsImage.data() + s->slot);
            } else {
              if (d.kids[2]->kind != TNodeKind::Empty) Error(*d.kids[2], "Local variables cannot be initialized");
              s->storage = TStorage::Local;
              s->slot = NewSlots(static_cast<int>(t->Slots()));
              for (uint32_t m : t->layout.managed) fFunc->routine->managed.push_back(s->slot + m);
            }
            Declare(s);
          }
          break;
        }
        case TNodeKind::Routine: DeclareRoutine(d); break;
        default: break;
      }
    } catch (const TCompileError&) {
      if (fMessages.Full()) throw;
    }
  }
}

void TCompiler::DeclareRoutine(const TNode& n) {
  TSignature sig;
  for (const auto& p : n.kids[0]->kids) {
    const TType* pt = nullptr;
    if (p->kids[1]->kind != TNodeKind::Empty) {
      const TNode& tn = *p->kids[1];
      if (tn.kind == TNodeKind::ArrayType && tn.kids.size() == 1 && tn.kids[0]->kind != TNodeKind::ConstArrayOf)
        pt = OpenArrayOf(ResolveType(*tn.kids[0]));
      else
        pt = ResolveType(tn);
    } else if (p->op == static_cast<uint8_t>(TParamMode::Value)) {
      Error(*p, "Parameter type required");
    } else {
      Error(*p, "Untyped parameters are not supported in scripts");
    }
    for (const auto& id : p->kids[0]->kids) {
      TParamInfo info{id->name, static_cast<TParamMode>(p->op), pt, false, {}};
      if (p->kids[2]->kind != TNodeKind::Empty) {
        info.hasDefault = true;
        ConstInitSlots(*p->kids[2], pt, &info.defaultValue);
      }
      sig.params.push_back(info);
    }
  }
  if (n.op) sig.result = ResolveType(*n.kids[1]);
  TSymbol* existing = fScope->map.count(Lower(n.name)) ? fScope->map[Lower(n.name)] : nullptr;
  TSymbol* sym = nullptr;
  if (existing && existing->kind == TSymKind::Routine && existing->routine >= 0 && !existing->defined) {
    // the body of a forward declaration: the headers must agree
    const TSignature& fs = fProg->routines[existing->routine]->sig;
    bool same = fs.params.size() == sig.params.size() && fs.result == sig.result;
    for (size_t i = 0; same && i < sig.params.size(); ++i)
      same = fs.params[i].type == sig.params[i].type && fs.params[i].mode == sig.params[i].mode;
    if (!same) Error(n, "Declaration of '" + n.name + "' differs from previous declaration");
    sym = existing;
  } else {
    sym = NewSymbol(TSymKind::Routine, n.name, n.pos);
    auto r = std::make_unique<TRoutine>();
    r->name = n.name;
    r->sig = sig;
    r->index = static_cast<uint32_t>(fProg->routines.size());
    r->pos = n.pos;
    sym->routine = static_cast<int>(r->index);
    sym->type = sig.result;
    fProg->routines.push_back(std::move(r));
    Declare(sym);
  }
  if (n.flag) {
    fForwardCheck.push_back({static_cast<uint32_t>(sym->routine), &n});
    return;
  }
  sym->defined = true;
  CompileRoutineBody(n, sym);
}

void TCompiler::CompileRoutineBody(const TNode& n, TSymbol* iSym) {
  TRoutine& r = *fProg->routines[iSym->routine];
  TFunc func;
  func.routine = &r;
  TFunc* outerFunc = fFunc;
  fFunc = &func;
  fScopes.emplace_back();
  TScope* scope = &fScopes.back();
  scope->parent = fScope;
  TScope* outerScope = fScope;
  fScope = scope;
  try {
    const TType* rt = r.sig.result;
    r.resultSlots = rt ? rt->Slots() : 0;
    func.nextSlot = static_cast<int>(r.resultSlots);
    if (rt) {
      TSymbol* res = NewSymbol(TSymKind::Var, "Result", n.pos);
      res->type = rt;
      res->slot = 0;
      fScope->map["result"] = res;
      func.resultSym = res;
    }
    std::vector<std::pair<TSymbol*, const TParamInfo*>> outs;
    for (const auto& p : r.sig.params) {
      TSymbol* s = NewSymbol(TSymKind::Var, p.name, n.pos);
      s->type = p.type;
      bool byRef = p.mode == TParamMode::Var || p.mode == TParamMode::Out ||
                   (p.mode == TParamMode::Const && p.type && p.type->Slots() > 1);
      if (byRef) {
        s->storage = TStorage::RefParam;
        s->slot = NewSlots(1);
        if (p.mode == TParamMode::Out && p.type->IsManaged()) outs.push_back({s, &p});
      } else {
        s->slot = NewSlots(static_cast<int>(p.type->Slots()));
        for (uint32_t m : p.type->layout.managed) r.managed.push_back(s->slot + m);
      }
      s->readOnly = p.mode == TParamMode::Const;
      s->isConstParam = p.mode == TParamMode::Const;
      Declare(s);
    }
    r.paramEnd = static_cast<uint32_t>(func.nextSlot);
    r.entry = Here();
    fPos = n.pos;
    for (auto& [s, p] : outs) {
      // an out parameter starts empty
      int z = Temp(p->type);
      if (p->type->Slots() == 1) Emit(OP_STPM, s->slot, 0, z);
      else Emit(OP_CPTO, s->slot, z, LayoutIndex(&p->type->layout));
      FreeTemp(z, p->type);
    }
    Declarations(n.kids, 2, n.kids.size() - 1, false);
    CompileBody(*n.kids.back());
  } catch (const TCompileError&) {
    if (fMessages.Full()) throw;
  }
  fScope = outerScope;
  fFunc = outerFunc;
}

void TCompiler::CompileBody(const TNode& body) {
  TFunc& func = *fFunc;
  TRoutine& r = *func.routine;
  Stmt(body);
  uint32_t end = Here();
  PatchAll(func.exits, end);
  fPos = body.pos;
  Emit(func.isMain ? OP_RET : OP_RET);
  // move the argument blocks behind the routine's own slots
  int regular = func.nextSlot;
  for (uint32_t pc = r.entry; pc < Here(); ++pc) {
    TInstr& I = fProg->code[pc];
    for (int32_t* op : {&I.a, &I.b, &I.c})
      if (*op >= kArgZone && I.op != OP_DATA) *op = *op - kArgZone + regular;
  }
  r.frameSlots = static_cast<uint32_t>(regular + func.maxArgTop + 1);
  r.localEnd = static_cast<uint32_t>(regular);
}


// ---- registers ------------------------------------------------------------------------------

// Managed temporaries may still hold a value when an exception cut their statement short, so
// everything written into one releases what was there (TAKE, MOVM, ...); only argument blocks,
// which nothing else owns, are filled without (PUT, COPYI).
int TCompiler::Temp(const TType* t) {
  TFunc& f = *fFunc;
  if (t->Slots() == 1) {
    if (t->IsManaged()) {
      if (!f.freeManaged.empty()) {
        int r = f.freeManaged.back();
        f.freeManaged.pop_back();
        return r;
      }
      int r = NewSlots(1);
      f.routine->managed.push_back(r);
      return r;
    }
    if (!f.freePlain.empty()) {
      int r = f.freePlain.back();
      f.freePlain.pop_back();
      return r;
    }
    int r = NewSlots(1);
    fTempPlain.insert(r);
    return r;
  }
  int r = NewSlots(static_cast<int>(t->Slots()));
  for (uint32_t m : t->layout.managed) f.routine->managed.push_back(r + m);
  return r;
}

void TCompiler::FreeTemp(int reg, const TType* t) {
  if (reg < 0) return;
  TFunc& f = *fFunc;
  if (t->Slots() == 1) {
    if (t->IsManaged()) {
      Emit(OP_CLR, reg);
      f.freeManaged.push_back(reg);
    } else {
      f.freePlain.push_back(reg);
    }
    return;
  }
  if (t->IsManaged()) Emit(OP_CLRL, reg, LayoutIndex(&t->layout));
}

void TCompiler::FreeLValue(TLValue& lv) {
  if (lv.kind == TLValue::Ptr && lv.slotTemp) fFunc->freePlain.push_back(lv.slot);
  if (lv.kind == TLValue::DynElem) {
    if (lv.slotTemp) FreeTemp(lv.slot, fTPointerPin);
    if (lv.indexTemp) fFunc->freePlain.push_back(lv.index);
  }
  if (lv.pin >= 0) FreeTemp(lv.pin, fTPointerPin);
  if (lv.owned >= 0) FreeTemp(lv.owned, lv.ownedType);
  lv.slotTemp = lv.indexTemp = false;
  lv.pin = lv.owned = -1;
}

// ---- conversions ----------------------------------------------------------------------------

bool IsString(const TType* t) { return t->kind == TTypeKind::UStr || t->kind == TTypeKind::AStr; }
bool IsIntLike(const TType* t) { return t->kind == TTypeKind::Int; }
bool SameRoot(const TType* a, const TType* b) {
  if (a->kind != b->kind) return false;
  if (a->kind == TTypeKind::Enum) return a->EnumRoot() == b->EnumRoot();
  return true;
}

int64_t WrapTo(int64_t v, TIntKind k) {
  switch (k) {
    case TIntKind::S8: return int8_t(uint8_t(v));
    case TIntKind::U8: return uint8_t(v);
    case TIntKind::S16: return int16_t(uint16_t(v));
    case TIntKind::U16: return uint16_t(v);
    case TIntKind::S32: return int32_t(uint32_t(v));
    case TIntKind::U32: return uint32_t(v);
    default: return v;
  }
}

int64_t KindMin(TIntKind k) {
  switch (k) {
    case TIntKind::S8: return -128;
    case TIntKind::U8: case TIntKind::U16: case TIntKind::U32: return 0;
    case TIntKind::S16: return -32768;
    case TIntKind::S32: return INT32_MIN;
    default: return INT64_MIN;
  }
}
int64_t KindMax(TIntKind k) {
  switch (k) {
    case TIntKind::S8: return 127;
    case TIntKind::U8: return 255;
    case TIntKind::S16: return 32767;
    case TIntKind::U16: return 65535;
    case TIntKind::S32: return INT32_MAX;
    case TIntKind::U32: return UINT32_MAX;
    default: return INT64_MAX;
  }
}

uint16_t TruncOp(TIntKind k) {
  switch (k) {
    case TIntKind::S8: return OP_TRUNC8S;
    case TIntKind::U8: return OP_TRUNC8U;
    case TIntKind::S16: return OP_TRUNC16S;
    case TIntKind::U16: return OP_TRUNC16U;
    case TIntKind::S32: return OP_TRUNC32S;
    case TIntKind::U32: return OP_TRUNC32U;
    default: return OP_NOP;
  }
}

bool SameSignature(const TSignature& a, const TSignature& b) {
  if (a.params.size() != b.params.size() || a.result != b.result) return false;
  for (size_t i = 0; i < a.params.size(); ++i)
    if (a.params[i].type != b.params[i].type || a.params[i].mode != b.params[i].mode) return false;
  return true;
}

bool TCompiler::Assignable(const TType* to, const TType* from) const {
  if (to == from) return true;
  switch (to->kind) {
    case TTypeKind::Int: return from->kind == TTypeKind::Int || from->kind == TTypeKind::Variant;
    case TTypeKind::Float: return from->kind == TTypeKind::Int || from->kind == TTypeKind::Float || from->kind == TTypeKind::Variant;
    case TTypeKind::Bool: return from->kind == TTypeKind::Bool || from->kind == TTypeKind::Variant;
    case TTypeKind::Char: return from->kind == TTypeKind::Char;
    case TTypeKind::Enum: return from->kind == TTypeKind::Enum && from->EnumRoot() == to->EnumRoot();
    case TTypeKind::UStr: case TTypeKind::AStr:
      return IsString(from) || from->kind == TTypeKind::Char || from->kind == TTypeKind::Variant;
    case TTypeKind::Set:
      return from->kind == TTypeKind::Set &&
             (from->base == fTVoid || to->base == fTVoid || SameRoot(from->base, to->base) ||
              (from->base->IsOrdinal() && to->base->IsOrdinal() && from->base->kind == to->base->kind));
    case TTypeKind::DynArray: return from->kind == TTypeKind::Nil ||
                                     (from->kind == TTypeKind::DynArray && from->base == to->base && to->name.empty() && from->name.empty());
    case TTypeKind::Proc: return from->kind == TTypeKind::Nil || (from->kind == TTypeKind::Proc && SameSignature(from->sig, to->sig));
    case TTypeKind::Variant:
      return from->IsOrdinal() || from->kind == TTypeKind::Float || IsString(from) || from->kind == TTypeKind::Variant;
    case TTypeKind::Class: return from->kind == TTypeKind::Nil || (from->kind == TTypeKind::Class && from->cls->InheritsFrom(to->cls));
    case TTypeKind::Interface: {
      if (from->kind == TTypeKind::Nil) return true;
      if (from->kind != TTypeKind::Interface) return false;
      if (to->intf == fTUnknown->intf) return true;
      for (const TInterfaceInfo* i = from->intf; i; i = i->parent)
        if (i == to->intf) return true;
      return false;
    }
    default: return false;
  }
}

TVal TCompiler::Convert(TVal v, const TType* to, const TNode& n, bool iExplicit) {
  if (v.kind == TVal::SetCons) {
    if (to->kind != TTypeKind::Set) Error(n, "Incompatible types: '" + TypeName(to) + "' and 'set'");
    return BuildSet(*v.node, to);
  }
  if (v.kind == TVal::RoutineRef) {
    if (to->kind != TTypeKind::Proc) Error(n, "Incompatible types: '" + TypeName(to) + "' and 'procedure'");
    const TSignature& sig = v.sym->native >= 0 ? fProg->natives[v.sym->native]->sig : fProg->routines[v.sym->routine]->sig;
    if (!SameSignature(sig, to->sig)) Error(n, "Incompatible types: '" + TypeName(to) + "' and '" + v.sym->name + "'");
    TSlot k;
    k.p = v.sym->native >= 0 ? static_cast<TCallable*>(fProg->natives[v.sym->native].get())
                             : static_cast<TCallable*>(fProg->routines[v.sym->routine].get());
    TVal r;
    r.kind = TVal::Reg;
    r.type = to;
    r.reg = Temp(to);
    r.temp = true;
    Emit(OP_MOVK, r.reg, Konst(k));
    return r;
  }
  if (v.kind == TVal::TypeRef) Error(n, "Expression expected, but type '" + TypeName(v.type) + "' found");
  const TType* from = v.type;
  if (from == to) return v;
  // constant strings of one character are characters
  if (v.kind == TVal::Const && from->kind == TTypeKind::UStr && to->kind == TTypeKind::Char && v.cv.s.size() == 1) {
    v.cv.i = v.cv.s[0];
    v.type = to;
    return v;
  }
  bool ok = Assignable(to, from);
  if (!ok && iExplicit) {
    ok = (to->IsOrdinal() && from->IsOrdinal()) || (to->kind == TTypeKind::Class && from->kind == TTypeKind::Class) ||
         (IsString(to) && (IsString(from) || from->kind == TTypeKind::Char)) ||
         (to->kind == from->kind && to->Slots() == from->Slots() && to->kind != TTypeKind::Record);
  }
  if (!ok) Error(n, "Incompatible types: '" + TypeName(to) + "' and '" + TypeName(from) + "'");

  if (v.kind == TVal::Const) {
    TVal r = v;
    r.type = to;
    if (to->IsOrdinal() && from->IsOrdinal()) {
      if (to->kind == TTypeKind::Enum && iExplicit && (v.cv.i < to->low || v.cv.i > to->high))
        Error(n, "Constant expression violates subrange bounds");
      r.cv.i = WrapTo(v.cv.i, to->ik);
      return r;
    }
    if (to->kind == TTypeKind::Float) {
      if (from->kind == TTypeKind::Int) r.cv.d = static_cast<double>(v.cv.i);
      if (to->floatSize == 4) r.cv.d = static_cast<float>(r.cv.d);
      return r;
    }
    if (IsString(to)) {
      if (from->kind == TTypeKind::Char) r.cv.s = std::u16string(1, static_cast<char16_t>(v.cv.i));
      return r;
    }
    if (to->kind == TTypeKind::Set || from->kind == TTypeKind::Nil) return r;
    if (to->kind == TTypeKind::Variant) {
      // constants become variants at run time
    } else {
      return r;
    }
  }
  int src = Load(v, n);
  TVal r;
  r.kind = TVal::Reg;
  r.type = to;
  auto result = [&](int reg) {
    r.reg = reg;
    r.temp = true;
    return r;
  };
  auto nativeConv = [&](const char* key, TNativeFn fn, bool srcManaged) {
    int block = ArgBlock(2);
    if (srcManaged) Emit(OP_COPYI, block + 1, src, LayoutIndex(fSingleManagedPtr));
    else Emit(OP_MOV, block + 1, src);
    FreeVal(v);
    Emit(OP_CALLN, NativeIndex(key, std::move(fn), srcManaged ? std::vector<uint32_t>{1} : std::vector<uint32_t>{}), block);
    int t = Temp(to);
    Emit(to->IsManaged() ? OP_TAKE : OP_MOV, t, block);
    FreeArgBlock(2);
    return result(t);
  };
  switch (to->kind) {
    case TTypeKind::Int: case TTypeKind::Char: case TTypeKind::Enum: case TTypeKind::Bool: {
      if (from->kind == TTypeKind::Variant) {
        if (to->kind == TTypeKind::Bool) return nativeConv("VarToBool", TIntrinsicNatives::VarToBool, true);
        TVal iv = nativeConv("VarToInt", TIntrinsicNatives::VarToInt, true);
        if (to->ik != TIntKind::S64) Emit(TruncOp(to->ik), iv.reg, iv.reg);
        return iv;
      }
      bool needsTrunc = KindMin(to->ik) > from->low || KindMax(to->ik) < from->high;
      bool needsCheck = iExplicit && to->kind == TTypeKind::Enum && (from->low < to->low || from->high > to->high);
      if (!needsTrunc && !needsCheck) {
        v.type = to;
        return v;
      }
      int t = Temp(to);
      if (needsCheck) Emit(OP_CHKRNG, src, static_cast<int32_t>(to->low), static_cast<int32_t>(to->high));
      if (needsTrunc) Emit(TruncOp(to->ik), t, src);
      else Emit(OP_MOV, t, src);
      FreeVal(v);
      return result(t);
    }
    case TTypeKind::Float: {
      if (from->kind == TTypeKind::Variant) return nativeConv("VarToFloat", TIntrinsicNatives::VarToFloat, true);
      int t = Temp(to);
      if (from->kind == TTypeKind::Int) {
        Emit(OP_I2F, t, src);
        if (to->floatSize == 4) Emit(OP_F2S, t, t);
      } else {
        Emit(to->floatSize == 4 && from->floatSize != 4 ? OP_F2S : OP_MOV, t, src);
      }
      FreeVal(v);
      return result(t);
    }
    case TTypeKind::UStr: {
      if (from->kind == TTypeKind::Variant) return nativeConv("VarToStr", TIntrinsicNatives::VarToStr, true);
      int t = Temp(to);
      Emit(from->kind == TTypeKind::Char ? OP_C2S : OP_A2U, t, src);
      FreeVal(v);
      return result(t);
    }
    case TTypeKind::AStr: {
      if (from->kind == TTypeKind::Variant) {
        TVal sv = nativeConv("VarToStr", TIntrinsicNatives::VarToStr, true);
        Emit(OP_U2A, sv.reg, sv.reg, static_cast<int32_t>(to->enc));
        sv.type = to;
        return sv;
      }
      int t = Temp(to);
      if (from->kind == TTypeKind::Char) {
        Emit(OP_C2S, t, src);
        Emit(OP_U2A, t, t, static_cast<int32_t>(to->enc));
      } else if (from->kind == TTypeKind::AStr) {
        Emit(OP_A2U, t, src);
        Emit(OP_U2A, t, t, static_cast<int32_t>(to->enc));
      } else {
        Emit(OP_U2A, t, src, static_cast<int32_t>(to->enc));
      }
      FreeVal(v);
      return result(t);
    }
    case TTypeKind::Variant: {
      if (from->kind == TTypeKind::Float) return nativeConv("FloatToVar", TIntrinsicNatives::FloatToVar, false);
      if (from->kind == TTypeKind::Bool) return nativeConv("BoolToVar", TIntrinsicNatives::BoolToVar, false);
      if (from->IsOrdinal()) return nativeConv("IntToVar", TIntrinsicNatives::IntToVar, false);
      if (from->kind == TTypeKind::AStr) {
        int t = Temp(fTString);
        Emit(OP_A2U, t, src);
        FreeVal(v);
        v.kind = TVal::Reg;
        v.reg = t;
        v.temp = true;
        v.type = fTString;
        src = t;
      }
      return nativeConv("StrToVar", TIntrinsicNatives::StrToVar, true);
    }
    case TTypeKind::Class: {
      if (iExplicit && from->kind == TTypeKind::Class && !from->cls->InheritsFrom(to->cls)) {
        int t = Temp(to);
        Emit(OP_CLASSAS, t, src, static_cast<int32_t>(to->cls->id));
        FreeVal(v);
        return result(t);
      }
      v.type = to;
      return v;
    }
    default:
      v.type = to;
      return v;
  }
}

// Makes any value readable in a register (for aggregates: the first of its slots).
int TCompiler::Load(TVal& v, const TNode& n) {
  switch (v.kind) {
    case TVal::Reg: return v.reg;
    case TVal::SetCons: v = BuildSet(*v.node, nullptr); return v.reg;
    case TVal::RoutineRef: Error(n, "Routine '" + v.sym->name + "' cannot be used as a value here");
    case TVal::TypeRef: Error(n, "Expression expected, but type '" + TypeName(v.type) + "' found");
    case TVal::None: Error(n, "Expression has no value");
    case TVal::PropRef: Error(n, "An indexed property needs its index");
    case TVal::ArrayCons: Error(n, "An array constructor is allowed only as an argument");
    case TVal::Const: {
      const TType* t = v.type;
      int r = Temp(t);
      TSlot k{};
      switch (t->kind) {
        case TTypeKind::UStr:
          k.p = fProg->MakeConstString(v.cv.s);
          Emit(OP_MOVKM, r, Konst(k));
          break;
        case TTypeKind::AStr: {
          std::string utf8 = Utf16ToUtf8(v.cv.s), bytes;
          if (t->enc == TStr8Kind::Utf8) bytes = utf8;
          else Utf8ToWindows1252(utf8, bytes);
          k.p = fProg->MakeConstString8(bytes, t->enc);
          Emit(OP_MOVKM, r, Konst(k));
          break;
        }
        case TTypeKind::Float:
          k.d = v.cv.d;
          Emit(OP_MOVK, r, Konst(k));
          break;
        case TTypeKind::Set:
          for (int i = 0; i < 4; ++i) {
            k.i = static_cast<int64_t>(v.cv.set[i]);
            Emit(OP_MOVK, r + i, Konst(k));
          }
          break;
        default:
          if (t->IsManaged()) {
            Emit(OP_CLR, r);
          } else if (v.cv.i >= -(1 << 26) && v.cv.i < (1 << 26)) {
            Emit(OP_LDI, r, static_cast<int32_t>(v.cv.i));
          } else {
            k.i = v.cv.i;
            Emit(OP_MOVK, r, Konst(k));
          }
      }
      v.kind = TVal::Reg;
      v.reg = r;
      v.temp = true;
      return r;
    }
    case TVal::LVal: {
      TLValue& lv = v.lv;
      const TType* t = v.type;
      if (lv.kind == TLValue::Local) {
        if (lv.owned < 0) return lv.slot;
        // a field of a temporary: copy it out so the temporary can go
        int r = Temp(t);
        if (t->Slots() == 1) Emit(t->IsManaged() ? OP_MOVM : OP_MOV, r, lv.slot);
        else Emit(OP_COPYL, r, lv.slot, LayoutIndex(&t->layout));
        FreeLValue(lv);
        v.kind = TVal::Reg;
        v.reg = r;
        v.temp = true;
        return r;
      }
      int r = Temp(t);
      if (lv.kind == TLValue::Global) {
        if (t->Slots() == 1) {
          Emit(t->IsManaged() ? OP_GLDM : OP_GLD, r, lv.slot);
        } else {
          int p = Temp(fTInteger);
          Emit(OP_GADDR, p, lv.slot);
          Emit(OP_CPFROM, r, p, LayoutIndex(&t->layout));
          FreeTemp(p, fTInteger);
        }
      } else if (lv.kind == TLValue::Ptr) {
        if (t->Slots() == 1) {
          Emit(t->IsManaged() ? OP_LDPM : OP_LDP, r, lv.slot, lv.offset);
        } else {
          int p = lv.slot;
          if (lv.offset) {
            p = Temp(fTInteger);
            Emit(OP_PADD, p, lv.slot, lv.offset);
          }
          Emit(OP_CPFROM, r, p, LayoutIndex(&t->layout));
          if (p != lv.slot) FreeTemp(p, fTInteger);
        }
      } else {  // DynElem
        fPos = lv.pos;
        if (t->Slots() == 1) {
          Emit(t->IsManaged() ? OP_DYNLDM : OP_DYNLD, r, lv.slot, lv.index);
        } else {
          int p = Temp(fTInteger);
          Emit(OP_DYNP, p, lv.slot, lv.index);
          Emit(OP_DATA, 0, 0, static_cast<int32_t>(t->Slots()));
          Emit(OP_CPFROM, r, p, LayoutIndex(&t->layout));
          FreeTemp(p, fTInteger);
        }
      }
      FreeLValue(lv);
      v.kind = TVal::Reg;
      v.reg = r;
      v.temp = true;
      return r;
    }
  }
  return -1;
}

TVal TCompiler::Rvalue(TVal v, const TNode& n) {
  Load(v, n);
  return v;
}

// A pointer lvalue for a value that has an address.
TVal TCompiler::AddressOf(TVal v, const TNode& n) {
  if (v.kind != TVal::LVal) {
    // a temporary aggregate: its frame slots are its address
    int r = Load(v, n);
    TVal p = v;
    p.kind = TVal::LVal;
    p.lv = {};
    p.lv.kind = TLValue::Ptr;
    p.lv.slot = Temp(fTInteger);
    p.lv.slotTemp = true;
    Emit(OP_LADDR, p.lv.slot, r);
    if (v.temp) {
      p.lv.owned = r;
      p.lv.ownedType = v.type;
    }
    p.temp = false;
    return p;
  }
  TLValue& lv = v.lv;
  switch (lv.kind) {
    case TLValue::Local: {
      TLValue n2 = lv;
      n2.kind = TLValue::Ptr;
      n2.slot = Temp(fTInteger);
      n2.slotTemp = true;
      n2.offset = 0;
      Emit(OP_LADDR, n2.slot, lv.slot);
      v.lv = n2;
      return v;
    }
    case TLValue::Global: {
      TLValue n2 = lv;
      n2.kind = TLValue::Ptr;
      n2.slot = Temp(fTInteger);
      n2.slotTemp = true;
      n2.offset = 0;
      Emit(OP_GADDR, n2.slot, lv.slot);
      v.lv = n2;
      return v;
    }
    case TLValue::Ptr: return v;
    case TLValue::DynElem: {
      TLValue n2;
      n2.kind = TLValue::Ptr;
      n2.readOnly = lv.readOnly;
      n2.slot = Temp(fTInteger);
      n2.slotTemp = true;
      n2.pin = Temp(fTPointerPin);
      Emit(OP_MOVM, n2.pin, lv.slot);
      fPos = lv.pos;
      Emit(OP_DYNP, n2.slot, lv.slot, lv.index);
      Emit(OP_DATA, 0, 0, static_cast<int32_t>(v.type->Slots()));
      n2.owned = lv.owned;
      n2.ownedType = lv.ownedType;
      lv.owned = -1;
      FreeLValue(lv);
      v.lv = n2;
      return v;
    }
    default: Error(n, "Variable required");
  }
}

void TCompiler::Store(const TLValue& lv, const TType* t, TVal v, const TNode& n) {
  v = Convert(std::move(v), t, n);
  int src = Load(v, n);
  bool managed = t->IsManaged();
  bool single = t->Slots() == 1;
  bool temp = v.temp;
  switch (lv.kind) {
    case TLValue::Local:
      if (single) {
        if (src != lv.slot) Emit(managed ? (temp ? OP_TAKE : OP_MOVM) : OP_MOV, lv.slot, src);
      } else {
        Emit(temp ? OP_MOVEL : OP_COPYL, lv.slot, src, LayoutIndex(&t->layout));
      }
      break;
    case TLValue::Global:
      if (single) {
        Emit(managed ? OP_GSTM : OP_GST, lv.slot, src);
      } else {
        int p = Temp(fTInteger);
        Emit(OP_GADDR, p, lv.slot);
        Emit(OP_CPTO, p, src, LayoutIndex(&t->layout));
        FreeTemp(p, fTInteger);
      }
      break;
    case TLValue::Ptr:
      if (single) {
        Emit(managed ? OP_STPM : OP_STP, lv.slot, lv.offset, src);
      } else {
        int p = lv.slot;
        if (lv.offset) {
          p = Temp(fTInteger);
          Emit(OP_PADD, p, lv.slot, lv.offset);
        }
        Emit(OP_CPTO, p, src, LayoutIndex(&t->layout));
        if (p != lv.slot) FreeTemp(p, fTInteger);
      }
      break;
    case TLValue::DynElem:
      fPos = lv.pos;
      if (single) {
        Emit(managed ? OP_DYNSTM : OP_DYNST, lv.slot, lv.index, src);
      } else {
        int p = Temp(fTInteger);
        Emit(OP_DYNP, p, lv.slot, lv.index);
        Emit(OP_DATA, 0, 0, static_cast<int32_t>(t->Slots()));
        Emit(OP_CPTO, p, src, LayoutIndex(&t->layout));
        FreeTemp(p, fTInteger);
      }
      break;
    default: Error(n, "Left side cannot be assigned to");
  }
  FreeVal(v);
}

// ---- expressions ----------------------------------------------------------------------------

TVal MakeConst(const TType* t) {
  TVal v;
  v.kind = TVal::Const;
  v.type = t;
  return v;
}

TVal TCompiler::Expr(const TNode& n, const TType* iExpected) {
  TPos savedPos = fPos;
  fPos = n.pos;
  TVal r;
  switch (n.kind) {
    case TNodeKind::IntLit:
      if (n.flag) Error(n, "Integer constant out of range");
      r = MakeConst(static_cast<int64_t>(n.ival) >= INT32_MIN && static_cast<int64_t>(n.ival) <= INT32_MAX ? fTInteger : fTInt64);
      r.cv.i = static_cast<int64_t>(n.ival);
      break;
    case TNodeKind::FloatLit:
      r = MakeConst(fTDouble);
      r.cv.d = n.fval;
      break;
    case TNodeKind::StrLit:
      r = MakeConst(fTString);
      r.cv.s = n.sval;
      if (n.sval.size() == 1 && iExpected && iExpected->kind == TTypeKind::Char) {
        r.type = iExpected;
        r.cv.i = n.sval[0];
      }
      break;
    case TNodeKind::NilLit: r = MakeConst(fTNil); break;
    case TNodeKind::Name: r = ExprName(n, iExpected); break;
    case TNodeKind::Member: r = ExprMember(n, iExpected); break;
    case TNodeKind::Index: r = ExprIndex(n); break;
    case TNodeKind::Call: r = ExprCall(n, iExpected, false); break;
    case TNodeKind::Unary: r = ExprUnary(n); break;
    case TNodeKind::Binary: r = ExprBinary(n, iExpected); break;
    case TNodeKind::SetCons:
      if (iExpected && iExpected->kind == TTypeKind::Set) {
        r = BuildSet(n, iExpected);
      } else if (iExpected && (iExpected->kind == TTypeKind::OpenArray || iExpected->kind == TTypeKind::ConstArray ||
                               iExpected->kind == TTypeKind::DynArray)) {
        r = BuildArray(n, iExpected->base);
        r.type = iExpected->kind == TTypeKind::DynArray ? iExpected : r.type;
      } else {
        r.kind = TVal::SetCons;
        r.node = &n;
        r.type = fTEmptySet;
      }
      break;
    case TNodeKind::AddrOf: {
      const TNode& k = *n.kids[0];
      if (k.kind == TNodeKind::Name) {
        TSymbol* s = Lookup(k.name);
        if (s && s->kind == TSymKind::Routine) {
          r.kind = TVal::RoutineRef;
          r.sym = s;
          r.type = fTNil;
          break;
        }
      }
      Error(n, "Pointers are not supported in scripts");
    }
    case TNodeKind::WidthArg: Error(n, "Illegal use of ':'");
    default: Error(n, "Expression expected");
  }
  fPos = savedPos;
  return r;
}

TVal TCompiler::ExprName(const TNode& n, const TType* iExpected) {
  TSymbol* s = Lookup(n.name);
  if (!s) Error(n, "Undeclared identifier: '" + n.name + "'");
  TVal r;
  switch (s->kind) {
    case TSymKind::Const:
      if (!s->alternatives.empty() && iExpected) {
        // a member two bindings declare: the one whose type the context expects
        const TType* want = iExpected->kind == TTypeKind::Set ? iExpected->base : iExpected;
        if (want && want->kind == TTypeKind::Enum)
          for (TSymbol* alt : s->alternatives)
            if (alt->type && alt->type->EnumRoot() == want->EnumRoot()) s = alt;
      }
      r = MakeConst(s->type);
      r.cv = s->value;
      return r;
    case TSymKind::Type:
      r.kind = TVal::TypeRef;
      r.type = s->type;
      return r;
    case TSymKind::Var:
      r.kind = TVal::LVal;
      r.type = s->type;
      r.sym = s;
      r.lv.readOnly = s->readOnly;
      switch (s->storage) {
        case TStorage::Global: r.lv.kind = TLValue::Global; break;
        case TStorage::Local: r.lv.kind = TLValue::Local; break;
        case TStorage::RefParam: r.lv.kind = TLValue::Ptr; break;
      }
      r.lv.slot = s->slot;
      return r;
    case TSymKind::Routine:
      if (iExpected && iExpected->kind == TTypeKind::Proc) {
        r.kind = TVal::RoutineRef;
        r.sym = s;
        r.type = fTNil;
        return r;
      }
      return ExprCall(n, iExpected, false);
    case TSymKind::Intrinsic: return CallIntrinsic(n, s->intrinsic, {}, false);
  }
  return r;
}

TVal TCompiler::ExprMember(const TNode& n, const TType* iExpected) {
  const TNode& objNode = *n.kids[0];
  TVal obj = Expr(objNode);
  if (obj.kind == TVal::TypeRef) {
    const TType* t = obj.type;
    if (t->kind == TTypeKind::Enum) {
      const TType* root = t->EnumRoot();
      for (size_t i = 0; i < root->members.size(); ++i)
        if (Lower(root->members[i]) == Lower(n.name)) {
          TVal r = MakeConst(root);
          r.cv.i = static_cast<int64_t>(i);
          return r;
        }
      Error(n, "'" + n.name + "' is not a member of " + TypeName(t));
    }
    if (t->kind == TTypeKind::Class) return ClassMember(n, obj, n.name, nullptr, false, true);
    Error(n, "Undeclared identifier: '" + n.name + "'");
  }
  const TType* t = obj.type;
  if (t && t->kind == TTypeKind::Record) {
    const TField* field = nullptr;
    for (const auto& f : t->fields)
      if (Lower(f.name) == Lower(n.name)) field = &f;
    if (!field) Error(n, "Undeclared identifier: '" + n.name + "'");
    if (obj.kind == TVal::Const) Error(n, "Constant records are not supported");
    if (obj.kind == TVal::Reg) {
      TVal r;
      r.kind = TVal::LVal;
      r.type = field->type;
      r.lv.kind = TLValue::Local;
      r.lv.slot = obj.reg + static_cast<int>(field->offset);
      r.lv.readOnly = true;
      if (obj.temp) {
        r.lv.owned = obj.reg;
        r.lv.ownedType = t;
      }
      return r;
    }
    if (obj.lv.kind == TLValue::DynElem) obj = AddressOf(obj, n);
    obj.type = field->type;
    if (obj.lv.kind == TLValue::Ptr) obj.lv.offset += static_cast<int>(field->offset);
    else obj.lv.slot += static_cast<int>(field->offset);
    return obj;
  }
  if (t && t->kind == TTypeKind::Class) return ClassMember(n, obj, n.name, nullptr, false, false);
  if (t && t->kind == TTypeKind::Interface) return InterfaceCall(n, obj, n.name, nullptr);
  (void)iExpected;
  Error(n, "Record, object or class type required");
}

TVal TCompiler::ExprIndex(const TNode& n) {
  TVal base = Expr(*n.kids[0]);
  for (size_t k = 1; k < n.kids.size(); ++k) {
    const TNode& ixNode = *n.kids[k];
    const TType* t = base.type;
    if (base.kind == TVal::PropRef || (base.kind != TVal::TypeRef && t && t->kind == TTypeKind::Class && t->cls->entry)) {
      // an indexed property, or the class's default one
      const TMethodEntry* g = base.kind == TVal::PropRef ? base.getter : FindMember(t->cls, "", TMemberKind::Getter, true);
      if (!g) Error(n, "Class '" + t->cls->name + "' has no default property");
      TVal obj = base;
      if (base.kind == TVal::PropRef) {
        obj.kind = TVal::Reg;
        obj.type = base.objType;
      }
      std::vector<TVal> ix;
      ix.push_back(Expr(ixNode));
      base = CallMemberWith(ixNode, *g, obj.type->cls, &obj, std::move(ix));
      continue;
    }
    if (base.kind == TVal::TypeRef || !t) Error(n, "Array type required");
    if (IsString(t)) {
      int s = Load(base, n);
      TVal ix = Convert(Expr(ixNode, fTInteger), fTInt64, ixNode);
      int i = Load(ix, ixNode);
      TVal r;
      r.kind = TVal::Reg;
      r.type = fTChar;
      r.reg = Temp(fTChar);
      r.temp = true;
      fPos = ixNode.pos;
      Emit(OP_SCHAR, r.reg, s, i);
      FreeVal(ix);
      FreeVal(base);
      base = r;
      continue;
    }
    if (t->kind == TTypeKind::DynArray || t->kind == TTypeKind::OpenArray) {
      TVal ix = Convert(Expr(ixNode, fTInteger), fTInt64, ixNode);
      if (!IsIntLike(ix.type)) Error(ixNode, "Incompatible types: 'Integer' and '" + TypeName(ix.type) + "'");
      int i = Load(ix, ixNode);
      TVal r;
      r.kind = TVal::LVal;
      r.type = t->base;
      r.lv.kind = TLValue::DynElem;
      if (base.kind == TVal::LVal && base.lv.kind == TLValue::Local && base.lv.owned < 0) {
        r.lv.slot = base.lv.slot;
        r.lv.readOnly = base.lv.readOnly && false;
      } else {
        int a = Load(base, n);
        if (base.temp) {
          r.lv.slot = a;
          r.lv.slotTemp = true;
        } else {
          r.lv.slot = a;
        }
      }
      r.lv.index = i;
      r.lv.indexTemp = ix.temp;
      r.lv.pos = n.pos;
      base = r;
      continue;
    }
    if (t->kind == TTypeKind::StaticArray) {
      const TType* ixType = t->index;
      TVal ix = Expr(ixNode, ixType);
      if (!(ix.type->IsOrdinal() && (SameRoot(ix.type, ixType) || (IsIntLike(ix.type) && IsIntLike(ixType)) ||
                                     ix.type->kind == ixType->kind)))
        Error(ixNode, "Incompatible types: '" + TypeName(ixType) + "' and '" + TypeName(ix.type) + "'");
      uint32_t es = t->base->Slots();
      if (ix.kind == TVal::Const) {
        if (ix.cv.i < ixType->low || ix.cv.i > ixType->high) Error(ixNode, "Constant expression violates subrange bounds");
        int off = static_cast<int>((ix.cv.i - ixType->low) * es);
        if (base.kind != TVal::LVal) base = AddressOf(base, n);
        if (base.lv.kind == TLValue::DynElem) base = AddressOf(base, n);
        base.type = t->base;
        if (base.lv.kind == TLValue::Ptr) base.lv.offset += off;
        else base.lv.slot += off;
        continue;
      }
      int i = Load(ix, ixNode);
      base = AddressOf(base, n);
      int p = base.lv.slot;
      if (base.lv.offset) {
        p = Temp(fTInteger);
        Emit(OP_PADD, p, base.lv.slot, base.lv.offset);
        if (base.lv.slotTemp) fFunc->freePlain.push_back(base.lv.slot);
        base.lv.slot = p;
        base.lv.slotTemp = true;
        base.lv.offset = 0;
      }
      int q = Temp(fTInteger);
      fPos = n.pos;
      Emit(OP_PIDX, q, p, i);
      Emit(OP_DATA, static_cast<int32_t>(ixType->low), static_cast<int32_t>(ixType->high), static_cast<int32_t>(es));
      FreeVal(ix);
      if (base.lv.slotTemp) fFunc->freePlain.push_back(base.lv.slot);
      base.lv.slot = q;
      base.lv.slotTemp = true;
      base.type = t->base;
      continue;
    }
    Error(n, "Array type required");
  }
  return base;
}

const TType* TCompiler::IntResult(const TType* a, const TType* b) const {
  auto kindOf = [](const TType* t) { return t->kind == TTypeKind::Int ? t->ik : TIntKind::S32; };
  TIntKind x = kindOf(a), y = kindOf(b);
  if (x == TIntKind::S64 || y == TIntKind::S64) return fTInt64;
  bool xu = x == TIntKind::U8 || x == TIntKind::U16 || x == TIntKind::U32;
  bool yu = y == TIntKind::U8 || y == TIntKind::U16 || y == TIntKind::U32;
  if (x == TIntKind::U32 || y == TIntKind::U32) return (xu && yu) ? fTCardinal : fTInt64;
  return fTInteger;
}

TVal TCompiler::ExprUnary(const TNode& n) {
  TVal v = Expr(*n.kids[0]);
  if (v.kind == TVal::TypeRef || v.kind == TVal::RoutineRef) v = Rvalue(v, n);
  const TType* t = v.type;
  TOp op = n.Op();
  if (op == TOp::Pos) {
    if (t->kind != TTypeKind::Int && t->kind != TTypeKind::Float) Error(n, "Operator not applicable to this operand type");
    return v;
  }
  if (op == TOp::Neg) {
    if (t->kind == TTypeKind::Float) {
      if (v.kind == TVal::Const) {
        v.cv.d = -v.cv.d;
        return v;
      }
      int s = Load(v, n);
      TVal r;
      r.kind = TVal::Reg;
      r.type = t;
      r.reg = Temp(t);
      r.temp = true;
      Emit(OP_NEGF, r.reg, s);
      FreeVal(v);
      return r;
    }
    if (t->kind != TTypeKind::Int) Error(n, "Operator not applicable to this operand type");
    const TType* rt = t->ik == TIntKind::S64 ? fTInt64 : t->ik == TIntKind::U32 ? fTInt64 : fTInteger;
    if (v.kind == TVal::Const) {
      TVal r = MakeConst(rt == fTInteger && (v.cv.i == INT64_MIN || -v.cv.i < INT32_MIN || -v.cv.i > INT32_MAX) ? fTInt64 : rt);
      r.cv.i = int64_t(0 - uint64_t(v.cv.i));
      return r;
    }
    int s = Load(v, n);
    TVal r;
    r.kind = TVal::Reg;
    r.type = rt;
    r.reg = Temp(rt);
    r.temp = true;
    Emit(rt == fTInt64 ? OP_NEG64 : OP_NEG32, r.reg, s);
    FreeVal(v);
    return r;
  }
  // not
  if (t->kind == TTypeKind::Bool) {
    if (v.kind == TVal::Const) {
      v.cv.i = !v.cv.i;
      return v;
    }
    int s = Load(v, n);
    TVal r;
    r.kind = TVal::Reg;
    r.type = t;
    r.reg = Temp(t);
    r.temp = true;
    Emit(OP_NOTB, r.reg, s);
    FreeVal(v);
    return r;
  }
  if (t->kind == TTypeKind::Int) {
    if (v.kind == TVal::Const) {
      v.cv.i = WrapTo(~v.cv.i, t->ik);
      return v;
    }
    int s = Load(v, n);
    TVal r;
    r.kind = TVal::Reg;
    r.type = t;
    r.reg = Temp(t);
    r.temp = true;
    Emit(OP_NOT64, r.reg, s);
    if (t->ik != TIntKind::S64) Emit(TruncOp(t->ik), r.reg, r.reg);
    FreeVal(v);
    return r;
  }
  Error(n, "Operator not applicable to this operand type");
}

TVal TCompiler::BuildSet(const TNode& n, const TType* iSetType) {
  const TType* elemType = iSetType ? iSetType->base : nullptr;
  bool allConst = true;
  std::array<uint64_t, 4> bits{};
  struct TPart {
    TVal lo, hi;
    bool range;
  };
  std::vector<TPart> parts;
  for (const auto& k : n.kids) {
    TPart p;
    p.range = k->kind == TNodeKind::Range;
    p.lo = Expr(p.range ? *k->kids[0] : *k, elemType && elemType != fTVoid ? elemType : nullptr);
    if (p.lo.kind == TVal::Const && p.lo.type->kind == TTypeKind::UStr && p.lo.cv.s.size() == 1) {
      p.lo.type = fTChar;
      p.lo.cv.i = p.lo.cv.s[0];
    }
    if (p.range) {
      p.hi = Expr(*k->kids[1], p.lo.type);
      if (p.hi.kind == TVal::Const && p.hi.type->kind == TTypeKind::UStr && p.hi.cv.s.size() == 1) {
        p.hi.type = fTChar;
        p.hi.cv.i = p.hi.cv.s[0];
      }
    }
    if (!p.lo.type->IsOrdinal()) Error(*k, "Ordinal type required");
    if (!elemType || elemType == fTVoid) elemType = p.lo.type;
    else if (!(SameRoot(p.lo.type, elemType) || (IsIntLike(p.lo.type) && IsIntLike(elemType))))
      Error(*k, "Incompatible types: '" + TypeName(elemType) + "' and '" + TypeName(p.lo.type) + "'");
    if (p.lo.kind != TVal::Const || (p.range && p.hi.kind != TVal::Const)) allConst = false;
    parts.push_back(std::move(p));
  }
  const TType* st = iSetType ? iSetType : elemType ? SetOf(elemType->kind == TTypeKind::Int ? fTByte : elemType) : fTEmptySet;
  if (allConst) {
    for (auto& p : parts) {
      int64_t lo = p.lo.cv.i, hi = p.range ? p.hi.cv.i : lo;
      if (lo <= hi && (lo < 0 || hi > 255)) Error(n, "Set element out of range (0..255)");
      for (int64_t e = lo; e <= hi; ++e) bits[e >> 6] |= uint64_t(1) << (e & 63);
    }
    TVal r = MakeConst(st);
    r.cv.set = bits;
    return r;
  }
  TVal r;
  r.kind = TVal::Reg;
  r.type = st;
  r.reg = Temp(st);
  r.temp = true;
  Emit(OP_SETZ, r.reg);
  for (auto& p : parts) {
    int lo = Load(p.lo, n);
    if (p.range) {
      int hi = Load(p.hi, n);
      Emit(OP_SETRNG, r.reg, lo, hi);
      FreeVal(p.hi);
    } else {
      Emit(OP_SETADD, r.reg, lo);
    }
    FreeVal(p.lo);
  }
  return r;
}

TVal TCompiler::BuildArray(const TNode& n, const TType* elem) {
  const TType* at = elem == fTVariant ? fTConstArray : DynArrayOf(elem);
  const TLayout* el = &elem->layout;
  TVal r;
  r.kind = TVal::Reg;
  r.type = at;
  r.reg = Temp(at);
  r.temp = true;
  int block = ArgBlock(4);
  Emit(OP_LDI, block + 1, static_cast<int32_t>(n.kids.size()));
  TSlot k;
  k.p = const_cast<TLayout*>(el);
  Emit(OP_MOVK, block + 2, Konst(k));
  Emit(OP_CALLN, NativeIndex("NewArray", TIntrinsicNatives::NewArray), block);
  Emit(OP_TAKE, r.reg, block);
  FreeArgBlock(4);
  int idx = Temp(fTInt64);
  for (size_t i = 0; i < n.kids.size(); ++i) {
    if (n.kids[i]->kind == TNodeKind::Range) Error(*n.kids[i], "Ranges are not allowed in an array constructor");
    TVal e = Convert(Expr(*n.kids[i], elem), elem, *n.kids[i]);
    int s = Load(e, *n.kids[i]);
    Emit(OP_LDI, idx, static_cast<int32_t>(i));
    TLValue lv;
    lv.kind = TLValue::DynElem;
    lv.slot = r.reg;
    lv.index = idx;
    TVal ev;
    ev.kind = TVal::Reg;
    ev.type = elem;
    ev.reg = s;
    ev.temp = e.temp;
    Store(lv, elem, ev, *n.kids[i]);
  }
  FreeTemp(idx, fTInt64);
  return r;
}

TVal TCompiler::Compare(const TNode& n, TOp op, TVal l, TVal r) {
  if (l.kind == TVal::SetCons && r.type->kind == TTypeKind::Set) l = BuildSet(*l.node, r.type);
  if (r.kind == TVal::SetCons && l.type->kind == TTypeKind::Set) r = BuildSet(*r.node, l.type);
  if (l.kind == TVal::SetCons) l = BuildSet(*l.node, nullptr);
  if (r.kind == TVal::SetCons) r = BuildSet(*r.node, nullptr);
  const TType *lt = l.type, *rt = r.type;
  auto boolResult = [&](int64_t v) {
    TVal c = MakeConst(fTBoolean);
    c.cv.i = v;
    return c;
  };
  auto cmp = [&](auto a, auto b) -> bool {
    switch (op) {
      case TOp::Eq: return a == b;
      case TOp::Ne: return a != b;
      case TOp::Lt: return a < b;
      case TOp::Le: return a <= b;
      case TOp::Gt: return a > b;
      default: return a >= b;
    }
  };
  // character constants compare with characters
  if (l.kind == TVal::Const && lt->kind == TTypeKind::UStr && rt->kind == TTypeKind::Char && l.cv.s.size() == 1) l = Convert(l, rt, n);
  if (r.kind == TVal::Const && rt->kind == TTypeKind::UStr && lt->kind == TTypeKind::Char && r.cv.s.size() == 1) r = Convert(r, lt, n);
  lt = l.type;
  rt = r.type;
  TVal res;
  res.kind = TVal::Reg;
  res.type = fTBoolean;
  if (lt->IsOrdinal() && rt->IsOrdinal() &&
      (SameRoot(lt, rt) || (IsIntLike(lt) && IsIntLike(rt)) || lt->kind == rt->kind)) {
    if (l.kind == TVal::Const && r.kind == TVal::Const) return boolResult(cmp(l.cv.i, r.cv.i));
    int a = Load(l, n), b = Load(r, n);
    res.reg = Temp(fTBoolean);
    res.temp = true;
    static const uint16_t ops[] = {OP_EQ, OP_NE, OP_LT, OP_GT, OP_LE, OP_GE};
    Emit(ops[static_cast<int>(op) - static_cast<int>(TOp::Eq)], res.reg, a, b);
    FreeVal(l);
    FreeVal(r);
    return res;
  }
  if ((lt->kind == TTypeKind::Float || lt->kind == TTypeKind::Int) && (rt->kind == TTypeKind::Float || rt->kind == TTypeKind::Int)) {
    l = Convert(l, fTDouble, n);
    r = Convert(r, fTDouble, n);
    if (l.kind == TVal::Const && r.kind == TVal::Const) return boolResult(cmp(l.cv.d, r.cv.d));
    int a = Load(l, n), b = Load(r, n);
    res.reg = Temp(fTBoolean);
    res.temp = true;
    static const uint16_t ops[] = {OP_EQF, OP_NEF, OP_LTF, OP_GTF, OP_LEF, OP_GEF};
    Emit(ops[static_cast<int>(op) - static_cast<int>(TOp::Eq)], res.reg, a, b);
    FreeVal(l);
    FreeVal(r);
    return res;
  }
  bool ls = IsString(lt) || lt->kind == TTypeKind::Char, rs = IsString(rt) || rt->kind == TTypeKind::Char;
  if (ls && rs) {
    l = Convert(l, fTString, n);
    r = Convert(r, fTString, n);
    if (l.kind == TVal::Const && r.kind == TVal::Const) return boolResult(cmp(l.cv.s.compare(r.cv.s), 0));
    int a = Load(l, n), b = Load(r, n);
    int c = Temp(fTInteger);
    Emit(OP_SCMP, c, a, b);
    FreeVal(l);
    FreeVal(r);
    int z = Temp(fTInteger);
    Emit(OP_LDI, z, 0);
    res.reg = Temp(fTBoolean);
    res.temp = true;
    static const uint16_t ops[] = {OP_EQ, OP_NE, OP_LT, OP_GT, OP_LE, OP_GE};
    Emit(ops[static_cast<int>(op) - static_cast<int>(TOp::Eq)], res.reg, c, z);
    FreeTemp(c, fTInteger);
    FreeTemp(z, fTInteger);
    return res;
  }
  if (lt->kind == TTypeKind::Set && rt->kind == TTypeKind::Set) {
    if (!Assignable(lt, rt)) Error(n, "Incompatible types: '" + TypeName(lt) + "' and '" + TypeName(rt) + "'");
    if (op == TOp::Lt || op == TOp::Gt) Error(n, "Operator not applicable to this operand type");
    int a = Load(l, n), b = Load(r, n);
    res.reg = Temp(fTBoolean);
    res.temp = true;
    if (op == TOp::Eq || op == TOp::Ne) {
      Emit(OP_SETEQ, res.reg, a, b);
      if (op == TOp::Ne) Emit(OP_NOTB, res.reg, res.reg);
    } else if (op == TOp::Le) {
      Emit(OP_SETLE, res.reg, a, b);
    } else {
      Emit(OP_SETLE, res.reg, b, a);
    }
    FreeVal(l);
    FreeVal(r);
    return res;
  }
  auto pointerLike = [](const TType* t) {
    return t->kind == TTypeKind::Nil || t->kind == TTypeKind::Class || t->kind == TTypeKind::Interface ||
           t->kind == TTypeKind::Proc || t->kind == TTypeKind::DynArray;
  };
  if (pointerLike(lt) && pointerLike(rt) && (op == TOp::Eq || op == TOp::Ne) &&
      (lt->kind == TTypeKind::Nil || rt->kind == TTypeKind::Nil || Assignable(lt, rt) || Assignable(rt, lt))) {
    if (l.kind == TVal::Const && r.kind == TVal::Const) return boolResult(op == TOp::Eq);
    if (lt->kind == TTypeKind::Interface && rt->kind == TTypeKind::Interface) {
      // two references to one object may sit in different boxes: compare the objects
      int a = Load(l, n), b = Load(r, n);
      int block = ArgBlock(3);
      Emit(OP_MOV, block + 1, a);
      Emit(OP_MOV, block + 2, b);
      Emit(OP_CALLN, NativeIndex("SameInterface", [](TExec&, TSlot* x) {
             auto* p = static_cast<TInterfaceBox*>(x[1].p);
             auto* q = static_cast<TInterfaceBox*>(x[2].p);
             x[0].i = (p ? p->ref.Get() : nullptr) == (q ? q->ref.Get() : nullptr);
           }),
           block);
      res.reg = Temp(fTBoolean);
      res.temp = true;
      Emit(OP_MOV, res.reg, block);
      if (op == TOp::Ne) Emit(OP_NOTB, res.reg, res.reg);
      FreeArgBlock(3);
      FreeVal(l);
      FreeVal(r);
      return res;
    }
    int a = l.kind == TVal::Const ? -1 : Load(l, n);
    int b = r.kind == TVal::Const ? -1 : Load(r, n);
    int z = -1;
    if (a < 0 || b < 0) {
      z = Temp(fTInteger);
      Emit(OP_LDI, z, 0);
      if (a < 0) a = z;
      else b = z;
    }
    res.reg = Temp(fTBoolean);
    res.temp = true;
    Emit(op == TOp::Eq ? OP_EQ : OP_NE, res.reg, a, b);
    if (z >= 0) FreeTemp(z, fTInteger);
    FreeVal(l);
    FreeVal(r);
    return res;
  }
  Error(n, "Incompatible types: '" + TypeName(lt) + "' and '" + TypeName(rt) + "'");
}

TVal TCompiler::ExprBinary(const TNode& n, const TType* iExpected) {
  TOp op = n.Op();
  // only this node may write its result straight into the assignment's target
  const int destHint = fDestHint;
  fDestHint = -1;
  const TNode& ln = *n.kids[0];
  const TNode& rn = *n.kids[1];
  if (op == TOp::In) {
    const TType* want = nullptr;
    if (rn.kind == TNodeKind::Name)
      if (TSymbol* rs = Lookup(rn.name))
        if ((rs->kind == TSymKind::Var || rs->kind == TSymKind::Const) && rs->type && rs->type->kind == TTypeKind::Set) want = rs->type;
    if (rn.kind == TNodeKind::SetCons && !rn.kids.empty() && rn.kids[0]->kind == TNodeKind::Name)
      if (TSymbol* rs = Lookup(rn.kids[0]->name))
        if (rs->kind == TSymKind::Const && rs->type && rs->type->kind == TTypeKind::Enum) want = rs->type;
    TVal l = Expr(ln, want);
    if (!l.type || !l.type->IsOrdinal()) {
      if (l.kind == TVal::Const && l.type && l.type->kind == TTypeKind::UStr && l.cv.s.size() == 1) {
        l.type = fTChar;
        l.cv.i = l.cv.s[0];
      } else {
        Error(ln, "Ordinal type required");
      }
    }
    if (rn.kind == TNodeKind::SetCons) {
      // tested range by range, so any ordinal fits
      int x = Load(l, ln);
      TVal res;
      res.kind = TVal::Reg;
      res.type = fTBoolean;
      res.reg = Temp(fTBoolean);
      res.temp = true;
      std::vector<uint32_t> yes;
      for (const auto& k : rn.kids) {
        bool range = k->kind == TNodeKind::Range;
        TVal lo = Convert(Expr(range ? *k->kids[0] : *k, l.type), l.type, *k, false);
        int a = Load(lo, *k);
        if (range) {
          TVal hi = Convert(Expr(*k->kids[1], l.type), l.type, *k, false);
          int b = Load(hi, *k);
          uint32_t skip = Emit(OP_JLT, x, a, 0);
          yes.push_back(Emit(OP_JLE, x, b, 0));
          Patch(skip, Here());
          FreeVal(hi);
        } else {
          yes.push_back(Emit(OP_JEQ, x, a, 0));
        }
        FreeVal(lo);
      }
      Emit(OP_LDI, res.reg, 0);
      uint32_t end = Emit(OP_JMP, 0);
      PatchAll(yes, Here());
      Emit(OP_LDI, res.reg, 1);
      Patch(end, Here());
      FreeVal(l);
      return res;
    }
    TVal r = Expr(rn);
    if (r.type->kind != TTypeKind::Set) Error(rn, "Set type required");
    int x = Load(l, ln), s = Load(r, rn);
    TVal res;
    res.kind = TVal::Reg;
    res.type = fTBoolean;
    res.reg = Temp(fTBoolean);
    res.temp = true;
    Emit(OP_SETIN, res.reg, x, s);
    FreeVal(l);
    FreeVal(r);
    return res;
  }
  if (op == TOp::Is || op == TOp::As) {
    TVal l = Expr(ln);
    TVal r = Expr(rn);
    if (op == TOp::As && r.kind == TVal::TypeRef && r.type->kind == TTypeKind::Interface) return InterfaceCast(n, std::move(l), r.type);
    if (r.kind != TVal::TypeRef || r.type->kind != TTypeKind::Class) Error(rn, "Class type required");
    if (!l.type || l.type->kind != TTypeKind::Class) Error(ln, "Class type required");
    int x = Load(l, ln);
    TVal res;
    res.kind = TVal::Reg;
    res.type = op == TOp::Is ? fTBoolean : r.type;
    res.reg = Temp(res.type);
    res.temp = true;
    Emit(op == TOp::Is ? OP_CLASSIS : OP_CLASSAS, res.reg, x, static_cast<int32_t>(r.type->cls->id));
    FreeVal(l);
    return res;
  }
  if (op >= TOp::Eq && op <= TOp::Ge) {
    TVal l = Expr(ln);
    TVal r = Expr(rn, l.type);
    if (l.kind == TVal::RoutineRef || l.kind == TVal::TypeRef) l = Rvalue(l, ln);
    if (r.kind == TVal::RoutineRef || r.kind == TVal::TypeRef) r = Rvalue(r, rn);
    return Compare(n, op, std::move(l), std::move(r));
  }
  TVal l = Expr(ln, iExpected);
  if (l.kind == TVal::TypeRef) Error(ln, "Expression expected");
  if ((op == TOp::And || op == TOp::Or) && l.type && l.type->kind == TTypeKind::Bool) {
    // short-circuit: the right side runs only when it decides
    bool isAnd = op == TOp::And;
    if (l.kind == TVal::Const) {
      if (isAnd ? !l.cv.i : l.cv.i) {
        TVal c = MakeConst(fTBoolean);
        c.cv.i = l.cv.i;
        return c;
      }
      TVal r = Expr(rn, fTBoolean);
      if (r.kind != TVal::Const && r.type->kind != TTypeKind::Bool) Error(rn, "Incompatible types: 'Boolean' and '" + TypeName(r.type) + "'");
      return Convert(r, fTBoolean, rn);
    }
    TVal res;
    res.kind = TVal::Reg;
    res.type = fTBoolean;
    int a = Load(l, ln);
    res.reg = Temp(fTBoolean);
    res.temp = true;
    Emit(OP_MOV, res.reg, a);
    FreeVal(l);
    uint32_t skip = Emit(isAnd ? OP_JF : OP_JT, res.reg, 0);
    TVal r = Convert(Expr(rn, fTBoolean), fTBoolean, rn);
    int b = Load(r, rn);
    Emit(OP_MOV, res.reg, b);
    FreeVal(r);
    Patch(skip, Here());
    return res;
  }
  TVal r = Expr(rn, l.kind == TVal::SetCons ? nullptr : l.type);
  if (r.kind == TVal::TypeRef) Error(rn, "Expression expected");
  // sets
  if (l.kind == TVal::SetCons || r.kind == TVal::SetCons || (l.type && l.type->kind == TTypeKind::Set)) {
    if (l.kind == TVal::SetCons) l = BuildSet(*l.node, r.kind == TVal::SetCons ? iExpected : r.type);
    if (r.kind == TVal::SetCons) r = BuildSet(*r.node, l.type);
    if (l.type->kind != TTypeKind::Set || r.type->kind != TTypeKind::Set || !Assignable(l.type, r.type))
      Error(n, "Incompatible types: '" + TypeName(l.type) + "' and '" + TypeName(r.type) + "'");
    const TType* st = l.type->base == fTVoid ? r.type : l.type;
    if (op != TOp::Add && op != TOp::Sub && op != TOp::Mul) Error(n, "Operator not applicable to this operand type");
    if (l.kind == TVal::Const && r.kind == TVal::Const) {
      TVal c = MakeConst(st);
      for (int i = 0; i < 4; ++i)
        c.cv.set[i] = op == TOp::Add ? (l.cv.set[i] | r.cv.set[i]) : op == TOp::Sub ? (l.cv.set[i] & ~r.cv.set[i]) : (l.cv.set[i] & r.cv.set[i]);
      return c;
    }
    int a = Load(l, ln), b = Load(r, rn);
    TVal res;
    res.kind = TVal::Reg;
    res.type = st;
    res.reg = Temp(st);
    res.temp = true;
    Emit(op == TOp::Add ? OP_SETOR : op == TOp::Sub ? OP_SETSUB : OP_SETAND, res.reg, a, b);
    FreeVal(l);
    FreeVal(r);
    return res;
  }
  if (l.kind == TVal::RoutineRef) l = Rvalue(l, ln);
  if (r.kind == TVal::RoutineRef) r = Rvalue(r, rn);
  const TType *lt = l.type, *rt = r.type;
  // strings
  if (op == TOp::Add && (IsString(lt) || IsString(rt) || (lt->kind == TTypeKind::Char && rt->kind == TTypeKind::Char))) {
    if (!(IsString(lt) || lt->kind == TTypeKind::Char) || !(IsString(rt) || rt->kind == TTypeKind::Char))
      Error(n, "Incompatible types: '" + TypeName(lt) + "' and '" + TypeName(rt) + "'");
    l = Convert(l, fTString, ln);
    r = Convert(r, fTString, rn);
    if (l.kind == TVal::Const && r.kind == TVal::Const) {
      TVal c = MakeConst(fTString);
      c.cv.s = l.cv.s + r.cv.s;
      return c;
    }
    int a = Load(l, ln), b = Load(r, rn);
    TVal res;
    res.kind = TVal::Reg;
    res.type = fTString;
    // a temporary on the left (a + b in a + b + c) takes the right in place
    bool grow = l.kind == TVal::Reg && l.temp;
    res.reg = grow ? a : Temp(fTString);
    res.temp = true;
    if (grow) l.temp = false;
    fPos = n.pos;
    Emit(OP_SCAT, res.reg, a, b);
    FreeVal(l);
    FreeVal(r);
    return res;
  }
  // booleans
  if (lt->kind == TTypeKind::Bool && rt->kind == TTypeKind::Bool && (op == TOp::And || op == TOp::Or || op == TOp::Xor)) {
    if (l.kind == TVal::Const && r.kind == TVal::Const) {
      TVal c = MakeConst(fTBoolean);
      c.cv.i = op == TOp::And ? (l.cv.i && r.cv.i) : op == TOp::Or ? (l.cv.i || r.cv.i) : (l.cv.i != r.cv.i);
      return c;
    }
    if (op == TOp::Xor) {
      int a = Load(l, ln), b = Load(r, rn);
      TVal res;
      res.kind = TVal::Reg;
      res.type = fTBoolean;
      res.reg = Temp(fTBoolean);
      res.temp = true;
      Emit(OP_NE, res.reg, a, b);
      FreeVal(l);
      FreeVal(r);
      return res;
    }
    Error(n, "Operator not applicable to this operand type");
  }
  bool lf = lt->kind == TTypeKind::Float, rf = rt->kind == TTypeKind::Float;
  bool li = lt->kind == TTypeKind::Int, ri = rt->kind == TTypeKind::Int;
  if (op == TOp::FDiv || ((lf || rf) && (li || lf) && (ri || rf))) {
    if (!((li || lf) && (ri || rf))) Error(n, "Operator not applicable to this operand type");
    if (op != TOp::Add && op != TOp::Sub && op != TOp::Mul && op != TOp::FDiv)
      Error(n, "Operator not applicable to this operand type");
    const TType* ft = (lf && lt->floatSize == 4 && (!rf || rt->floatSize == 4)) ? fTDouble : fTDouble;
    l = Convert(l, ft, ln);
    r = Convert(r, ft, rn);
    if (l.kind == TVal::Const && r.kind == TVal::Const && !(op == TOp::FDiv && r.cv.d == 0)) {
      TVal c = MakeConst(ft);
      c.cv.d = op == TOp::Add ? l.cv.d + r.cv.d : op == TOp::Sub ? l.cv.d - r.cv.d : op == TOp::Mul ? l.cv.d * r.cv.d : l.cv.d / r.cv.d;
      return c;
    }
    int a = Load(l, ln), b = Load(r, rn);
    TVal res;
    res.kind = TVal::Reg;
    res.type = ft;
    res.reg = destHint >= 0 && iExpected == ft ? destHint : Temp(ft);
    res.temp = res.reg != destHint;
    fPos = n.pos;
    Emit(op == TOp::Add ? OP_ADDF : op == TOp::Sub ? OP_SUBF : op == TOp::Mul ? OP_MULF : OP_DIVF, res.reg, a, b);
    FreeVal(l);
    FreeVal(r);
    return res;
  }
  if (!li || !ri) Error(n, "Operator not applicable to this operand type");
  const TType* it = (op == TOp::Shl || op == TOp::Shr) ? (lt->ik == TIntKind::S64 ? fTInt64 : lt->ik == TIntKind::U32 ? fTCardinal : fTInteger)
                                                       : IntResult(lt, rt);
  TIntKind k = it->ik;
  if (l.kind == TVal::Const && r.kind == TVal::Const) {
    int64_t x = l.cv.i, y = r.cv.i, v = 0;
    uint64_t ux = uint64_t(x), uy = uint64_t(y);
    switch (op) {
      case TOp::Add: v = int64_t(ux + uy); break;
      case TOp::Sub: v = int64_t(ux - uy); break;
      case TOp::Mul: v = int64_t(ux * uy); break;
      case TOp::IDiv:
      case TOp::Mod:
        if (y == 0) Error(n, "Division by zero");
        if (k == TIntKind::U32) v = op == TOp::IDiv ? int64_t(uint32_t(x) / uint32_t(y)) : int64_t(uint32_t(x) % uint32_t(y));
        else if (y == -1) v = op == TOp::IDiv ? int64_t(0 - ux) : 0;
        else v = op == TOp::IDiv ? x / y : x % y;
        break;
      case TOp::And: v = x & y; break;
      case TOp::Or: v = x | y; break;
      case TOp::Xor: v = x ^ y; break;
      case TOp::Shl: v = k == TIntKind::S64 ? int64_t(ux << (y & 63)) : int64_t(ux << (y & 31)); break;
      case TOp::Shr: v = k == TIntKind::S64 ? int64_t(ux >> (y & 63)) : int64_t(uint32_t(x) >> (y & 31)); break;
      default: Error(n, "Operator not applicable to this operand type");
    }
    TVal c = MakeConst(it);
    c.cv.i = WrapTo(v, k);
    // a constant too large for Integer becomes Int64, as literals do
    if (it == fTInteger && (op == TOp::Add || op == TOp::Sub || op == TOp::Mul)) {
      __int128 exact = op == TOp::Add ? __int128(x) + y : op == TOp::Sub ? __int128(x) - y : __int128(x) * y;
      if ((exact < INT32_MIN || exact > INT32_MAX) && exact >= INT64_MIN && exact <= INT64_MAX) {
        c.type = fTInt64;
        c.cv.i = static_cast<int64_t>(exact);
      }
    }
    return c;
  }
  uint16_t opc = 0;
  bool is64 = k == TIntKind::S64, isU = k == TIntKind::U32;
  switch (op) {
    case TOp::Add: opc = is64 ? OP_ADD64 : isU ? OP_ADDU32 : OP_ADD32; break;
    case TOp::Sub: opc = is64 ? OP_SUB64 : isU ? OP_SUBU32 : OP_SUB32; break;
    case TOp::Mul: opc = is64 ? OP_MUL64 : isU ? OP_MULU32 : OP_MUL32; break;
    case TOp::IDiv: opc = is64 ? OP_DIV64 : isU ? OP_DIVU32 : OP_DIV32; break;
    case TOp::Mod: opc = is64 ? OP_MOD64 : isU ? OP_MODU32 : OP_MOD32; break;
    case TOp::And: opc = OP_AND; break;
    case TOp::Or: opc = OP_OR; break;
    case TOp::Xor: opc = OP_XOR; break;
    case TOp::Shl: opc = is64 ? OP_SHL64 : OP_SHL32; break;
    case TOp::Shr: opc = is64 ? OP_SHR64 : OP_SHR32; break;
    default: Error(n, "Operator not applicable to this operand type");
  }
  TVal res;
  res.kind = TVal::Reg;
  res.type = it;
  bool useHint = destHint >= 0 && iExpected == it;
  if ((op == TOp::Add || op == TOp::Sub) && r.kind == TVal::Const && !isU && r.cv.i > -(1 << 26) && r.cv.i < (1 << 26)) {
    int a = Load(l, ln);
    res.reg = useHint ? destHint : Temp(it);
    res.temp = !useHint;
    Emit(is64 ? OP_ADDI64 : OP_ADDI32, res.reg, a, static_cast<int32_t>(op == TOp::Add ? r.cv.i : -r.cv.i));
    FreeVal(l);
    return res;
  }
  int a = Load(l, ln), b = Load(r, rn);
  res.reg = useHint ? destHint : Temp(it);
  res.temp = !useHint;
  fPos = n.pos;
  Emit(opc, res.reg, a, b);
  // bitwise results of narrower unsigned operands stay in range; shifts of Cardinal wrap in 32 bits
  if (isU && op == TOp::Shl) Emit(OP_TRUNC32U, res.reg, res.reg);
  FreeVal(l);
  FreeVal(r);
  return res;
}

// ---- calls ----------------------------------------------------------------------------------

TVal TCompiler::ExprCall(const TNode& n, const TType* iExpected, bool iStatement) {
  // n is a Call node, or a bare Name/Member used as a call without arguments
  const TNode* calleeNode = n.kind == TNodeKind::Call ? n.kids[0].get() : &n;
  std::vector<const TNode*> args;
  if (n.kind == TNodeKind::Call)
    for (size_t i = 1; i < n.kids.size(); ++i) args.push_back(n.kids[i].get());
  if (calleeNode->kind == TNodeKind::Name) {
    TSymbol* s = Lookup(calleeNode->name);
    if (!s) Error(*calleeNode, "Undeclared identifier: '" + calleeNode->name + "'");
    switch (s->kind) {
      case TSymKind::Intrinsic: return CallIntrinsic(n, s->intrinsic, args, iStatement);
      case TSymKind::Routine: {
        if (!s->unusable.empty()) Error(*calleeNode, "'" + s->name + "' cannot be called from scripts: " + s->unusable);
        const TSignature& sig = s->native >= 0 ? fProg->natives[s->native]->sig : fProg->routines[s->routine]->sig;
        return CallRoutine(n, *s, args, -1, sig);
      }
      case TSymKind::Type:
        if (args.size() != 1) Error(n, "A typecast takes one value");
        return TypeCast(n, s->type, *args[0]);
      default: break;
    }
  }
  if (calleeNode->kind == TNodeKind::Member) {
    TVal obj = Expr(*calleeNode->kids[0]);
    if ((obj.kind == TVal::TypeRef && obj.type->kind == TTypeKind::Class) ||
        (obj.kind != TVal::TypeRef && obj.type && obj.type->kind == TTypeKind::Class))
      return ClassMember(*calleeNode, obj, calleeNode->name, &args, iStatement, obj.kind == TVal::TypeRef);
    if (obj.kind != TVal::TypeRef && obj.type && obj.type->kind == TTypeKind::Interface)
      return InterfaceCall(*calleeNode, obj, calleeNode->name, &args);
    FreeVal(obj);
  }
  if (n.kind != TNodeKind::Call) {
    // a bare name that is not a routine: a procedural variable called without parentheses
    TVal v = Expr(n, iExpected);
    if (v.type && v.type->kind == TTypeKind::Proc && iStatement) {
      int reg = Load(v, n);
      TSymbol dummy;
      dummy.name = "procedural value";
      TVal r = CallRoutine(n, dummy, {}, reg, v.type->sig);
      FreeVal(v);
      return r;
    }
    if (iStatement) Error(n, "Statement expected, but expression found");
    return v;
  }
  TVal f = Expr(*calleeNode);
  if (!f.type || f.type->kind != TTypeKind::Proc) Error(*calleeNode, "Routine or procedural value expected");
  int reg = Load(f, *calleeNode);
  TSymbol dummy;
  dummy.name = "procedural value";
  TVal r = CallRoutine(n, dummy, args, reg, f.type->sig);
  FreeVal(f);
  return r;
}

TVal TCompiler::CallRoutine(const TNode& n, const TSymbol& sym, const std::vector<const TNode*>& args, int procReg,
                            const TSignature& sig, const TVal* self) {
  fPos = n.pos;
  if (args.size() > sig.params.size()) Error(n, "Too many actual parameters");
  for (size_t i = args.size(); i < sig.params.size(); ++i)
    if (!sig.params[i].hasDefault) Error(n, "Not enough actual parameters");
  uint32_t resultSlots = sig.result ? sig.result->Slots() : 0;
  std::vector<uint32_t> offsets;
  uint32_t total = resultSlots + (self ? 1 : 0);
  for (const auto& p : sig.params) {
    offsets.push_back(total);
    bool byRef = p.mode == TParamMode::Var || p.mode == TParamMode::Out || (p.mode == TParamMode::Const && p.type && p.type->Slots() > 1);
    total += byRef ? 1 : p.type->Slots();
  }
  int block = ArgBlock(static_cast<int>(total));
  struct TPending {
    uint16_t op;
    int dst, src, layout;
  };
  std::vector<TPending> pending;
  std::vector<TVal> keep;  // values that must live until the call returns
  if (self) {
    TVal sv = *self;
    int r = Load(sv, n);
    pending.push_back({OP_COPYI, block + static_cast<int>(resultSlots), r, LayoutIndex(fSingleManagedPtr)});
    keep.push_back(sv);
  }
  for (size_t i = 0; i < sig.params.size(); ++i) {
    const TParamInfo& p = sig.params[i];
    int dst = block + static_cast<int>(offsets[i]);
    if (i >= args.size()) {
      if (p.type->IsManaged()) {
        TSlot k = p.defaultValue;
        Emit(OP_MOVK, dst, Konst(k));  // immortal constant: no count to take
      } else {
        for (uint32_t s = 0; s < p.type->Slots(); ++s) Emit(OP_MOVK, dst + static_cast<int>(s), Konst((&p.defaultValue)[s]));
      }
      continue;
    }
    const TNode& an = *args[i];
    bool byRef = p.mode == TParamMode::Var || p.mode == TParamMode::Out;
    if (byRef) {
      TVal v = Expr(an, p.type);
      if (v.kind != TVal::LVal) Error(an, "Variable required");
      if (v.lv.readOnly) Error(an, "Constant object cannot be passed as var parameter");
      if (v.lv.loopVar) Error(an, "Illegal assignment to for-loop variable '" + (v.sym ? v.sym->name : std::string()) + "'");
      bool same = v.type == p.type || (p.type->kind == TTypeKind::OpenArray && v.type->kind == TTypeKind::DynArray && v.type->base == p.type->base) ||
                  (v.type->kind == p.type->kind && v.type->IsOrdinal() && v.type->ik == p.type->ik && SameRoot(v.type, p.type) &&
                   v.type->low == p.type->low && v.type->high == p.type->high);
      if (!same) Error(an, "Types of actual and formal var parameters must be identical");
      v = AddressOf(v, an);
      int ptr = v.lv.slot;
      if (v.lv.offset) {
        ptr = Temp(fTInteger);
        Emit(OP_PADD, ptr, v.lv.slot, v.lv.offset);
        TVal extra;
        extra.kind = TVal::Reg;
        extra.type = fTInteger;
        extra.reg = ptr;
        extra.temp = true;
        keep.push_back(extra);
      }
      pending.push_back({OP_MOV, dst, ptr, 0});
      keep.push_back(v);
      continue;
    }
    if (p.type->kind == TTypeKind::OpenArray || p.type->kind == TTypeKind::ConstArray) {
      TVal v = Expr(an, p.type);
      if (v.type->kind == TTypeKind::StaticArray) {
        if (v.type->base != p.type->base) Error(an, "Incompatible types: '" + TypeName(p.type) + "' and '" + TypeName(v.type) + "'");
        v = AddressOf(v, an);
        int ptr = v.lv.slot;
        int b2 = ArgBlock(4);
        if (v.lv.offset) Emit(OP_PADD, b2 + 1, v.lv.slot, v.lv.offset);
        else Emit(OP_MOV, b2 + 1, ptr);
        Emit(OP_LDI, b2 + 2, static_cast<int32_t>(v.type->index->high - v.type->index->low + 1));
        TSlot k;
        k.p = const_cast<TLayout*>(&v.type->base->layout);
        Emit(OP_MOVK, b2 + 3, Konst(k));
        Emit(OP_CALLN, NativeIndex("StaticToOpen", TIntrinsicNatives::StaticToOpen), b2);
        TVal t;
        t.kind = TVal::Reg;
        t.type = p.type;
        t.reg = Temp(p.type);
        t.temp = true;
        Emit(OP_TAKE, t.reg, b2);
        FreeArgBlock(4);
        FreeVal(v);
        pending.push_back({OP_PUT, dst, t.reg, 0});
        keep.push_back(t);
        continue;
      }
      if (v.type->kind == TTypeKind::DynArray && v.type->base != p.type->base)
        Error(an, "Incompatible types: '" + TypeName(p.type) + "' and '" + TypeName(v.type) + "'");
      if (v.type->kind != TTypeKind::DynArray && v.type->kind != TTypeKind::OpenArray && v.type->kind != TTypeKind::ConstArray)
        Error(an, "Incompatible types: '" + TypeName(p.type) + "' and '" + TypeName(v.type) + "'");
      int r = Load(v, an);
      if (v.temp) pending.push_back({OP_PUT, dst, r, 0});
      else pending.push_back({OP_COPYI, dst, r, LayoutIndex(fSingleManagedPtr)});
      keep.push_back(v);
      continue;
    }
    // a plain argument computed by one operator lands in its slot directly
    if (p.type->Slots() == 1 && !p.type->IsManaged() && an.kind == TNodeKind::Binary) fDestHint = dst;
    TVal v = Convert(Expr(an, p.type), p.type, an);
    fDestHint = -1;
    int r = Load(v, an);
    if (p.mode == TParamMode::Const && p.type->Slots() > 1) {
      // passed by reference: the value's own slots, or a copy's
      TVal a = AddressOf(v, an);
      pending.push_back({OP_MOV, dst, a.lv.slot, 0});
      keep.push_back(a);
      continue;
    }
    if (p.type->Slots() > 1) {
      pending.push_back({OP_COPYI, dst, r, LayoutIndex(&p.type->layout)});
    } else if (p.type->IsManaged()) {
      if (v.temp) pending.push_back({OP_PUT, dst, r, 0});
      else if (v.kind == TVal::LVal && v.lv.kind == TLValue::Local) pending.push_back({OP_COPYI, dst, r, LayoutIndex(fSingleManagedPtr)});
      else pending.push_back({OP_COPYI, dst, r, LayoutIndex(fSingleManagedPtr)});
    } else if (r != dst) {
      pending.push_back({OP_MOV, dst, r, 0});
    }
    keep.push_back(v);
  }
  for (const auto& pm : pending) Emit(pm.op, pm.dst, pm.src, pm.layout);
  fPos = n.pos;
  if (procReg >= 0) Emit(OP_CALLP, procReg, block);
  else if (sym.native >= 0) Emit(OP_CALLN, sym.native, block);
  else Emit(OP_CALL, sym.routine, block);
  for (auto& k : keep) FreeVal(k);
  TVal r;
  if (sig.result) {
    r.kind = TVal::Reg;
    r.type = sig.result;
    r.reg = Temp(sig.result);
    r.temp = true;
    if (sig.result->Slots() == 1) Emit(sig.result->IsManaged() ? OP_TAKE : OP_MOV, r.reg, block);
    else Emit(OP_MOVEL, r.reg, block, LayoutIndex(&sig.result->layout));
  } else {
    r.kind = TVal::None;
    r.type = fTVoid;
  }
  FreeArgBlock(static_cast<int>(total));
  return r;
}

TVal TCompiler::TypeCast(const TNode& n, const TType* to, const TNode& arg) {
  TVal v = Expr(arg, to);
  if (to->kind == TTypeKind::Interface) return InterfaceCast(n, std::move(v), to);
  if (v.kind == TVal::Const && v.type->kind == TTypeKind::UStr && v.cv.s.size() == 1 && to->IsOrdinal()) {
    v.type = fTChar;
    v.cv.i = v.cv.s[0];
  }
  if (to->kind == TTypeKind::Class && v.type->kind == TTypeKind::Class && v.type->cls->InheritsFrom(to->cls)) {
    v.type = to;
    return v;
  }
  if (to->kind == TTypeKind::Float && v.type->kind == TTypeKind::Int) return Convert(v, to, n);
  return Convert(v, to, n, true);
}

TVal TCompiler::ClassMember(const TNode& n, TVal obj, const std::string& name, const std::vector<const TNode*>* args,
                            bool iStatement, bool iIsClassRef) {
  const TClassInfo* cls = obj.type->cls;
  std::string key = Lower(name);
  size_t argc = args ? args->size() : 0;
  auto makeSym = [&](int native) {
    TSymbol s;
    s.name = name;
    s.native = native;
    return s;
  };
  if (iIsClassRef) {
    if (key == "create" && cls->InheritsFrom(fProg->exceptionClass)) {
      if (argc != 1) Error(n, argc < 1 ? "Not enough actual parameters" : "Too many actual parameters");
      int idx = NativeIndex("Create:" + cls->name,
                            [cls](TExec& ex, TSlot* a) {
                              TExceptionObject* e = ex.NewException(cls, std::u16string(TExec::View16(a[1].p)));
                              a[0].p = e;
                            },
                            {1});
      TSignature sig;
      sig.params.push_back({"Msg", TParamMode::Const, fTString, false, {}});
      sig.result = ClassType(cls);
      fProg->natives[idx]->sig = sig;
      return CallRoutine(n, makeSym(idx), *args, -1, sig);
    }
    if (key == "createfmt" && cls->InheritsFrom(fProg->exceptionClass)) {
      if (argc != 2) Error(n, argc < 2 ? "Not enough actual parameters" : "Too many actual parameters");
      int idx = NativeIndex("CreateFmt:" + cls->name,
                            [cls](TExec& ex, TSlot* a) {
                              std::vector<Variant> values;
                              auto* arr = static_cast<TArrRec*>(a[2].p);
                              for (uint32_t i = 0; arr && i < arr->len; ++i)
                                values.push_back(arr->Data()[i].p ? static_cast<TVarBox*>(arr->Data()[i].p)->v : Variant());
                              std::string text = FormatText(ex.ToUtf8(a[1].p), values);
                              a[0].p = ex.NewException(cls, Utf8ToUtf16(text));
                            },
                            {1, 2});
      TSignature sig;
      sig.params.push_back({"Msg", TParamMode::Const, fTString, false, {}});
      sig.params.push_back({"Args", TParamMode::Const, fTConstArray, false, {}});
      sig.result = ClassType(cls);
      fProg->natives[idx]->sig = sig;
      return CallRoutine(n, makeSym(idx), *args, -1, sig);
    }
    if (key == "create" && !FindMember(cls, key, TMemberKind::Constructor)) {
      if (argc != 0) Error(n, "Too many actual parameters");
      int idx = NativeIndex("CreateObject:" + cls->name, [cls](TExec& ex, TSlot* a) {
        TExceptionObject* e = ex.NewException(cls, u"");
        a[0].p = e;
      });
      TSignature sig;
      sig.result = ClassType(cls);
      fProg->natives[idx]->sig = sig;
      return CallRoutine(n, makeSym(idx), {}, -1, sig);
    }
    if (key == "classname") {
      TVal c = MakeConst(fTString);
      c.cv.s = Utf8ToUtf16(cls->name);
      return c;
    }
    if (const TMethodEntry* m = FindMember(cls, key, TMemberKind::Constructor)) {
      static const std::vector<const TNode*> noArgs;
      return CallMember(n, *m, cls, nullptr, args ? *args : noArgs);
    }
    Error(n, "Undeclared identifier: '" + name + "'");
  }
  if (key == "message" && cls->InheritsFrom(fProg->exceptionClass) && argc == 0) {
    TSignature sig;
    sig.result = fTString;
    int idx = NativeIndex("Exception.GetMessage", TIntrinsicNatives::ExcGetMessage, {1});
    fProg->natives[idx]->sig = sig;
    return CallRoutine(n, makeSym(idx), {}, -1, sig, &obj);
  }
  if (key == "classname" && argc == 0) {
    TSignature sig;
    sig.result = fTString;
    int idx = NativeIndex("TObject.ClassName", TIntrinsicNatives::ObjClassName, {1});
    return CallRoutine(n, makeSym(idx), {}, -1, sig, &obj);
  }
  if (key == "free" && argc == 0 && iStatement) {
    // Free ends a native object at once (later use raises); what the host keeps is left alone
    int idx = NativeIndex("TObject.Free", [](TExec& ex, TSlot* a) {
      auto* o = static_cast<TClassObject*>(a[0].p);
      if (!o || o->destroy != &DestroyAs<TNativeObject>) return;
      auto* no = static_cast<TNativeObject*>(o);
      if (no->hostKept) return;
      no->freed = true;
      std::shared_ptr<void> dying = std::move(no->payload);
      ex.heap.Charge(std::exchange(no->charged, 0), 0);
    }, {0});
    int src = Load(obj, n);
    int block = ArgBlock(1);
    Emit(OP_COPYI, block, src, LayoutIndex(fSingleManagedPtr));
    FreeVal(obj);
    Emit(OP_CALLN, idx, block);
    FreeArgBlock(1);
    TVal r;
    r.kind = TVal::None;
    r.type = fTVoid;
    return r;
  }
  static const std::vector<const TNode*> noArgs;
  if (const TMethodEntry* m = FindMember(cls, key, TMemberKind::Method)) return CallMember(n, *m, cls, &obj, args ? *args : noArgs);
  if (const TMethodEntry* g = FindMember(cls, key, TMemberKind::Getter)) {
    if (g->indexed) {
      TVal p;
      p.kind = TVal::PropRef;
      int r = Load(obj, n);
      p.reg = r;
      p.temp = obj.temp;
      p.objType = obj.type;
      p.type = obj.type;
      p.getter = g;
      p.setter = FindMember(cls, key, TMemberKind::Setter);
      return p;
    }
    if (argc) Error(n, "Too many actual parameters");
    return CallMember(n, *g, cls, &obj, noArgs);
  }
  Error(n, "Undeclared identifier: '" + name + "'");
}

TVal TCompiler::CallIntrinsic(const TNode& n, TIntrinsic what, const std::vector<const TNode*>& args, bool iStatement) {
  fPos = n.pos;
  auto argCount = [&](size_t lo, size_t hi) {
    if (args.size() < lo) Error(n, "Not enough actual parameters");
    if (args.size() > hi) Error(n, "Too many actual parameters");
  };
  auto none = [&]() {
    TVal r;
    r.kind = TVal::None;
    r.type = fTVoid;
    return r;
  };
  auto intConst = [&](int64_t v, const TType* t) {
    TVal c = MakeConst(t);
    c.cv.i = v;
    return c;
  };
  auto regResult = [&](const TType* t) {
    TVal r;
    r.kind = TVal::Reg;
    r.type = t;
    r.reg = Temp(t);
    r.temp = true;
    return r;
  };
  auto varArg = [&](const TNode& a) {
    TVal v = Expr(a);
    if (v.kind != TVal::LVal) Error(a, "Variable required");
    if (v.lv.readOnly) Error(a, "Left side cannot be assigned to");
    if (v.lv.loopVar) Error(a, "Illegal assignment to for-loop variable '" + (v.sym ? v.sym->name : std::string()) + "'");
    return v;
  };
  switch (what) {
    case TIntrinsic::Exit: {
      argCount(0, 1);
      if (!args.empty()) {
        if (!fFunc->resultSym) Error(n, "Exit with a value is allowed only in functions");
        TLValue lv;
        lv.kind = TLValue::Local;
        lv.slot = 0;
        Store(lv, fFunc->resultSym->type, Expr(*args[0], fFunc->resultSym->type), *args[0]);
      }
      std::vector<uint32_t> jumps;
      JumpOut(0, jumps);
      for (uint32_t j : jumps) fFunc->exits.push_back(j);
      return none();
    }
    case TIntrinsic::Break:
    case TIntrinsic::Continue: {
      argCount(0, 0);
      size_t depth = fFunc->ctrl.size();
      while (depth > 0 && fFunc->ctrl[depth - 1].kind != TCtrl::Loop) --depth;
      if (depth == 0) Error(n, std::string(what == TIntrinsic::Break ? "Break" : "Continue") + " outside of a loop");
      std::vector<uint32_t> jumps;
      JumpOut(depth, jumps);
      auto* list = what == TIntrinsic::Break ? fFunc->ctrl[depth - 1].breaks : fFunc->ctrl[depth - 1].continues;
      for (uint32_t j : jumps) list->push_back(j);
      return none();
    }
    case TIntrinsic::Length: {
      argCount(1, 1);
      TVal v = Expr(*args[0]);
      if (v.kind == TVal::Const && IsString(v.type)) return intConst(static_cast<int64_t>(v.cv.s.size()), fTInteger);
      if (v.kind == TVal::Const && v.type->kind == TTypeKind::Char) return intConst(1, fTInteger);
      if (v.kind == TVal::TypeRef && v.type->kind == TTypeKind::StaticArray)
        return intConst(v.type->index->high - v.type->index->low + 1, fTInteger);
      if (!v.type) Error(*args[0], "Incompatible types");
      if (v.type->kind == TTypeKind::StaticArray) {
        FreeVal(v);
        return intConst(v.type->index->high - v.type->index->low + 1, fTInteger);
      }
      bool str = IsString(v.type);
      if (!str && v.type->kind != TTypeKind::DynArray && v.type->kind != TTypeKind::OpenArray && v.type->kind != TTypeKind::ConstArray)
        Error(*args[0], "Incompatible types: 'string or array' and '" + TypeName(v.type) + "'");
      int s = Load(v, *args[0]);
      TVal r = regResult(fTInteger);
      Emit(str ? OP_SLEN : OP_DYNLEN, r.reg, s);
      FreeVal(v);
      return r;
    }
    case TIntrinsic::SetLength: {
      if (args.size() < 2) Error(n, "Not enough actual parameters");
      TVal v = varArg(*args[0]);
      const TType* t = v.type;
      if (IsString(t)) {
        argCount(2, 2);
        TVal len = Convert(Expr(*args[1], fTInteger), fTInt64, *args[1]);
        int l = Load(len, *args[1]);
        v = AddressOf(v, *args[0]);
        int block = ArgBlock(3);
        if (v.lv.offset) Emit(OP_PADD, block, v.lv.slot, v.lv.offset);
        else Emit(OP_MOV, block, v.lv.slot);
        Emit(OP_MOV, block + 1, l);
        Emit(OP_LDI, block + 2, t->kind == TTypeKind::UStr ? 0 : 1 + static_cast<int32_t>(t->enc));
        fPos = n.pos;
        Emit(OP_CALLN, NativeIndex("SetLengthStr", TIntrinsicNatives::SetLengthStr), block);
        FreeArgBlock(3);
        FreeVal(len);
        FreeVal(v);
        return none();
      }
      if (t->kind != TTypeKind::DynArray) Error(*args[0], "Incompatible types: 'string or dynamic array' and '" + TypeName(t) + "'");
      if (args.size() > 4) Error(n, "Too many actual parameters");
      std::vector<TVal> dims;
      for (size_t i = 1; i < args.size(); ++i) dims.push_back(Convert(Expr(*args[i], fTInteger), fTInt64, *args[i]));
      std::vector<int> regs;
      for (size_t i = 0; i < dims.size(); ++i) regs.push_back(Load(dims[i], *args[i + 1]));
      v = AddressOf(v, *args[0]);
      int block = ArgBlock(6);
      if (v.lv.offset) Emit(OP_PADD, block, v.lv.slot, v.lv.offset);
      else Emit(OP_MOV, block, v.lv.slot);
      TSlot k;
      k.p = const_cast<TType*>(t);
      Emit(OP_MOVK, block + 1, Konst(k));
      Emit(OP_LDI, block + 2, static_cast<int32_t>(regs.size()));
      for (size_t i = 0; i < regs.size(); ++i) Emit(OP_MOV, block + 3 + static_cast<int>(i), regs[i]);
      fPos = n.pos;
      Emit(OP_CALLN, NativeIndex("SetLengthArr", TIntrinsicNatives::SetLengthArr), block);
      FreeArgBlock(6);
      for (auto& d : dims) FreeVal(d);
      FreeVal(v);
      return none();
    }
    case TIntrinsic::Copy: {
      argCount(2, 3);
      TVal src = Expr(*args[0]);
      bool str = IsString(src.type) || src.type->kind == TTypeKind::Char;
      if (str) src = Convert(src, fTString, *args[0]);
      else if (src.type->kind != TTypeKind::DynArray) Error(*args[0], "Incompatible types: 'string or dynamic array' and '" + TypeName(src.type) + "'");
      TVal from = Convert(Expr(*args[1], fTInteger), fTInt64, *args[1]);
      TVal count;
      if (args.size() > 2) count = Convert(Expr(*args[2], fTInteger), fTInt64, *args[2]);
      else count = intConst(INT32_MAX, fTInt64);
      int s = Load(src, *args[0]), f = Load(from, *args[1]), c = Load(count, n);
      int block = ArgBlock(4);
      Emit(OP_COPYI, block + 1, s, LayoutIndex(fSingleManagedPtr));
      Emit(OP_MOV, block + 2, f);
      Emit(OP_MOV, block + 3, c);
      Emit(OP_CALLN, str ? NativeIndex("CopyStr", TIntrinsicNatives::CopyStr, {1}) : NativeIndex("CopyArr", TIntrinsicNatives::CopyArr, {1}), block);
      TVal r = regResult(str ? fTString : src.type);
      Emit(OP_TAKE, r.reg, block);
      FreeArgBlock(4);
      FreeVal(src);
      FreeVal(from);
      FreeVal(count);
      return r;
    }
    case TIntrinsic::Pos: {
      argCount(2, 3);
      TVal sub = Convert(Expr(*args[0], fTString), fTString, *args[0]);
      TVal s = Convert(Expr(*args[1], fTString), fTString, *args[1]);
      TVal off = args.size() > 2 ? Convert(Expr(*args[2], fTInteger), fTInt64, *args[2]) : intConst(1, fTInt64);
      int a = Load(sub, *args[0]), b = Load(s, *args[1]), c = Load(off, n);
      int block = ArgBlock(4);
      Emit(OP_COPYI, block + 1, a, LayoutIndex(fSingleManagedPtr));
      Emit(OP_COPYI, block + 2, b, LayoutIndex(fSingleManagedPtr));
      Emit(OP_MOV, block + 3, c);
      Emit(OP_CALLN, NativeIndex("PosStr", TIntrinsicNatives::PosStr, {1, 2}), block);
      TVal r = regResult(fTInteger);
      Emit(OP_MOV, r.reg, block);
      FreeArgBlock(4);
      FreeVal(sub);
      FreeVal(s);
      FreeVal(off);
      return r;
    }
    case TIntrinsic::Insert: {
      argCount(3, 3);
      TVal sub = Convert(Expr(*args[0], fTString), fTString, *args[0]);
      TVal ix = Convert(Expr(*args[2], fTInteger), fTInt64, *args[2]);
      int a = Load(sub, *args[0]), c = Load(ix, *args[2]);
      TVal v = varArg(*args[1]);
      if (v.type->kind != TTypeKind::UStr) Error(*args[1], "Incompatible types: 'string' and '" + TypeName(v.type) + "'");
      v = AddressOf(v, *args[1]);
      int block = ArgBlock(3);
      Emit(OP_COPYI, block, a, LayoutIndex(fSingleManagedPtr));
      if (v.lv.offset) Emit(OP_PADD, block + 1, v.lv.slot, v.lv.offset);
      else Emit(OP_MOV, block + 1, v.lv.slot);
      Emit(OP_MOV, block + 2, c);
      Emit(OP_CALLN, NativeIndex("InsertStr", TIntrinsicNatives::InsertStr, {0}), block);
      FreeArgBlock(3);
      FreeVal(sub);
      FreeVal(ix);
      FreeVal(v);
      return none();
    }
    case TIntrinsic::Delete: {
      argCount(3, 3);
      TVal ix = Convert(Expr(*args[1], fTInteger), fTInt64, *args[1]);
      TVal cnt = Convert(Expr(*args[2], fTInteger), fTInt64, *args[2]);
      int b = Load(ix, *args[1]), c = Load(cnt, *args[2]);
      TVal v = varArg(*args[0]);
      if (v.type->kind != TTypeKind::UStr) Error(*args[0], "Incompatible types: 'string' and '" + TypeName(v.type) + "'");
      v = AddressOf(v, *args[0]);
      int block = ArgBlock(3);
      if (v.lv.offset) Emit(OP_PADD, block, v.lv.slot, v.lv.offset);
      else Emit(OP_MOV, block, v.lv.slot);
      Emit(OP_MOV, block + 1, b);
      Emit(OP_MOV, block + 2, c);
      Emit(OP_CALLN, NativeIndex("DeleteStr", TIntrinsicNatives::DeleteStr), block);
      FreeArgBlock(3);
      FreeVal(ix);
      FreeVal(cnt);
      FreeVal(v);
      return none();
    }
    case TIntrinsic::Val:
    case TIntrinsic::Str: {
      // Val(S, V, Code): S read into the whole or real number V, Code 0 or the position of the
      // first character that does not fit. Str(X, S): the text Write gives X.
      argCount(what == TIntrinsic::Val ? 3 : 2, what == TIntrinsic::Val ? 3 : 2);
      bool isVal = what == TIntrinsic::Val;
      const TNode& textNode = *args[isVal ? 0 : 1];
      const TNode* width = nullptr;
      const TNode* decimals = nullptr;
      const TNode* numArg = args[isVal ? 1 : 0];
      if (!isVal && numArg->kind == TNodeKind::WidthArg) {
        width = numArg->kids[1].get();
        decimals = numArg->kids.size() > 2 ? numArg->kids[2].get() : nullptr;
        numArg = numArg->kids[0].get();
      }
      const TNode& numNode = *numArg;
      TVal text, num, code;
      int textReg = -1, numReg = -1;
      if (isVal) {
        text = Expr(textNode, fTString);
        if (!text.type || !(IsString(text.type) || text.type->kind == TTypeKind::Char))
          Error(textNode, "Incompatible types: 'string' and '" + TypeName(text.type) + "'");
        text = Convert(text, fTString, textNode);
        textReg = Load(text, textNode);
        num = varArg(numNode);
        code = varArg(*args[2]);
        if (code.type->kind != TTypeKind::Int)
          Error(*args[2], "Incompatible types: 'Integer' and '" + TypeName(code.type) + "'");
      } else {
        num = Expr(numNode);
        if (num.kind == TVal::RoutineRef) num = Rvalue(num, numNode);
        numReg = Load(num, numNode);
        text = varArg(textNode);
        if (!IsString(text.type)) Error(textNode, "Incompatible types: 'string' and '" + TypeName(text.type) + "'");
      }
      if (!num.type || (num.type->kind != TTypeKind::Int && num.type->kind != TTypeKind::Float))
        Error(numNode, "Incompatible types: 'Integer or real' and '" + TypeName(num.type) + "'");
      if (decimals && num.type->kind != TTypeKind::Float) Error(*args[0], "Illegal use of ':'");
      TVal widthVal = intConst(-1, fTInteger), decimalsVal = intConst(-1, fTInteger);
      if (width) widthVal = Convert(Expr(*width, fTInteger), fTInt64, *width);
      if (decimals) decimalsVal = Convert(Expr(*decimals, fTInteger), fTInt64, *decimals);
      int widthReg = isVal ? -1 : Load(widthVal, width ? *width : n);
      int decimalsReg = isVal ? -1 : Load(decimalsVal, decimals ? *decimals : n);
      TSlot k{};
      int block = ArgBlock(6);
      if (isVal) {
        num = AddressOf(num, numNode);
        code = AddressOf(code, *args[2]);
        Emit(OP_COPYI, block, textReg, LayoutIndex(fSingleManagedPtr));
        for (auto [slot, v] : {std::pair{block + 1, &num}, std::pair{block + 2, &code}}) {
          if (v->lv.offset) Emit(OP_PADD, slot, v->lv.slot, v->lv.offset);
          else Emit(OP_MOV, slot, v->lv.slot);
        }
        k.p = const_cast<TType*>(num.type);
        Emit(OP_MOVK, block + 3, Konst(k));
        k.p = const_cast<TType*>(code.type);
        Emit(OP_MOVK, block + 4, Konst(k));
      } else {
        text = AddressOf(text, textNode);
        Emit(OP_MOV, block, numReg);
        k.p = const_cast<TType*>(num.type);
        Emit(OP_MOVK, block + 1, Konst(k));
        if (text.lv.offset) Emit(OP_PADD, block + 2, text.lv.slot, text.lv.offset);
        else Emit(OP_MOV, block + 2, text.lv.slot);
        k.p = const_cast<TType*>(text.type);
        Emit(OP_MOVK, block + 3, Konst(k));
        Emit(OP_MOV, block + 4, widthReg);
        Emit(OP_MOV, block + 5, decimalsReg);
      }
      fPos = n.pos;
      Emit(OP_CALLN, isVal ? NativeIndex("Val", TIntrinsicNatives::Val, {0}) : NativeIndex("Str", TIntrinsicNatives::Str), block);
      FreeArgBlock(6);
      FreeVal(text);
      FreeVal(num);
      FreeVal(code);
      FreeVal(widthVal);
      FreeVal(decimalsVal);
      return none();
    }
    case TIntrinsic::Inc:
    case TIntrinsic::Dec: {
      argCount(1, 2);
      TVal v = varArg(*args[0]);
      const TType* t = v.type;
      if (!t->IsOrdinal()) Error(*args[0], "Ordinal type required");
      TVal by = args.size() > 1 ? Convert(Expr(*args[1], fTInt64), fTInt64, *args[1]) : intConst(1, fTInt64);
      if (what == TIntrinsic::Dec) {
        if (by.kind == TVal::Const) {
          by.cv.i = -by.cv.i;
        } else {
          int b = Load(by, *args[1]);
          TVal nb = regResult(fTInt64);
          Emit(OP_NEG64, nb.reg, b);
          FreeVal(by);
          by = nb;
        }
      }
      bool local = v.lv.kind == TLValue::Local && v.lv.owned < 0;
      int x = -1;
      if (local) {
        x = v.lv.slot;
      } else {
        v = AddressOf(v, *args[0]);
        x = Temp(fTInt64);
        Emit(OP_LDP, x, v.lv.slot, v.lv.offset);
      }
      if (by.kind == TVal::Const && by.cv.i > -(1 << 26) && by.cv.i < (1 << 26)) {
        Emit(t->ik == TIntKind::S32 ? OP_ADDI32 : OP_ADDI64, x, x, static_cast<int32_t>(by.cv.i));
      } else {
        int b = Load(by, n);
        Emit(OP_ADD64, x, x, b);
      }
      if (t->ik != TIntKind::S64 && !(t->ik == TIntKind::S32 && by.kind == TVal::Const)) Emit(TruncOp(t->ik), x, x);
      if (!local) {
        Emit(OP_STP, v.lv.slot, v.lv.offset, x);
        FreeTemp(x, fTInt64);
        FreeVal(v);
      }
      FreeVal(by);
      return none();
    }
    case TIntrinsic::Ord: {
      argCount(1, 1);
      TVal v = Expr(*args[0]);
      if (v.kind == TVal::Const && v.type->kind == TTypeKind::UStr && v.cv.s.size() == 1) return intConst(v.cv.s[0], fTInteger);
      if (!v.type || !v.type->IsOrdinal()) Error(*args[0], "Ordinal type required");
      const TType* rt = v.type->ik == TIntKind::S64 ? fTInt64 : v.type->ik == TIntKind::U32 ? fTCardinal : fTInteger;
      if (v.kind == TVal::Const) return intConst(v.cv.i, rt);
      Load(v, *args[0]);
      v.type = rt;
      return v;
    }
    case TIntrinsic::Chr: {
      argCount(1, 1);
      TVal v = Expr(*args[0], fTInteger);
      if (!IsIntLike(v.type)) Error(*args[0], "Incompatible types: 'Integer' and '" + TypeName(v.type) + "'");
      if (v.kind == TVal::Const) {
        if (v.cv.i < 0 || v.cv.i > 65535) Error(*args[0], "Constant expression violates subrange bounds");
        return intConst(v.cv.i, fTChar);
      }
      int s = Load(v, *args[0]);
      fPos = n.pos;
      Emit(OP_CHKRNG, s, 0, 65535);
      v.type = fTChar;
      return v;
    }
    case TIntrinsic::High:
    case TIntrinsic::Low: {
      argCount(1, 1);
      TVal v = Expr(*args[0]);
      const TType* t = v.type;
      bool high = what == TIntrinsic::High;
      if (t->IsOrdinal()) {
        FreeVal(v);
        return intConst(high ? t->high : t->low, t->kind == TTypeKind::Int ? (t->ik == TIntKind::S64 ? fTInt64 : t->ik == TIntKind::U32 ? fTCardinal : fTInteger) : t);
      }
      if (t->kind == TTypeKind::StaticArray) {
        FreeVal(v);
        const TType* ix = t->index;
        return intConst(high ? ix->high : ix->low, ix->kind == TTypeKind::Int ? fTInteger : ix);
      }
      if (t->kind == TTypeKind::DynArray || t->kind == TTypeKind::OpenArray || t->kind == TTypeKind::ConstArray || IsString(t)) {
        if (!high) {
          FreeVal(v);
          return intConst(IsString(t) ? 1 : 0, fTInteger);
        }
        if (v.kind == TVal::TypeRef) Error(*args[0], "Variable required");
        int s = Load(v, *args[0]);
        TVal r = regResult(fTInteger);
        Emit(IsString(t) ? OP_SLEN : OP_DYNLEN, r.reg, s);
        if (!IsString(t)) Emit(OP_ADDI32, r.reg, r.reg, -1);
        FreeVal(v);
        return r;
      }
      Error(*args[0], "Ordinal type required");
    }
    case TIntrinsic::Succ:
    case TIntrinsic::Pred: {
      argCount(1, 1);
      TVal v = Expr(*args[0]);
      if (v.kind == TVal::Const && v.type->kind == TTypeKind::UStr && v.cv.s.size() == 1) {
        v.type = fTChar;  // a character literal
        v.cv.i = v.cv.s[0];
      }
      if (!v.type->IsOrdinal()) Error(*args[0], "Ordinal type required");
      int64_t d = what == TIntrinsic::Succ ? 1 : -1;
      if (v.kind == TVal::Const) {
        v.cv.i = WrapTo(v.cv.i + d, v.type->ik);
        return v;
      }
      int s = Load(v, *args[0]);
      TVal r = regResult(v.type);
      Emit(OP_ADDI64, r.reg, s, static_cast<int32_t>(d));
      if (v.type->ik != TIntKind::S64) Emit(TruncOp(v.type->ik), r.reg, r.reg);
      FreeVal(v);
      return r;
    }
    case TIntrinsic::Assigned: {
      argCount(1, 1);
      TVal v = Expr(*args[0]);
      TVal nil = MakeConst(fTNil);
      return Compare(n, TOp::Ne, std::move(v), nil);
    }
    case TIntrinsic::Trunc:
    case TIntrinsic::Round: {
      argCount(1, 1);
      TVal v = Convert(Expr(*args[0], fTDouble), fTDouble, *args[0]);
      if (v.kind == TVal::Const) {
        double d = what == TIntrinsic::Trunc ? std::trunc(v.cv.d) : std::nearbyint(v.cv.d);
        if (!(d >= -9.2e18 && d <= 9.2e18)) Error(n, "Constant expression violates subrange bounds");
        return intConst(static_cast<int64_t>(d), fTInt64);
      }
      int s = Load(v, *args[0]);
      TVal r = regResult(fTInt64);
      Emit(what == TIntrinsic::Trunc ? OP_TRUNCF : OP_ROUNDF, r.reg, s);
      FreeVal(v);
      return r;
    }
    case TIntrinsic::Include:
    case TIntrinsic::Exclude: {
      argCount(2, 2);
      TVal v = varArg(*args[0]);
      if (v.type->kind != TTypeKind::Set) Error(*args[0], "Set type required");
      TVal e = Expr(*args[1], v.type->base);
      if (!e.type->IsOrdinal()) Error(*args[1], "Ordinal type required");
      int x = Load(e, *args[1]);
      TVal cur = v;
      int s = Load(cur, *args[0]);
      int w = s;
      if (!cur.temp) {
        TVal copy = regResult(v.type);
        Emit(OP_COPYL, copy.reg, s, LayoutIndex(&v.type->layout));
        w = copy.reg;
        cur = copy;
      }
      if (what == TIntrinsic::Include) {
        Emit(OP_SETADD, w, x);
      } else {
        TVal one = regResult(v.type);
        Emit(OP_SETZ, one.reg);
        Emit(OP_SETADD, one.reg, x);
        Emit(OP_SETSUB, w, w, one.reg);
        FreeVal(one);
      }
      Store(v.lv, v.type, cur, n);
      FreeVal(e);
      FreeVal(v);
      return none();
    }
    case TIntrinsic::Supports: {
      argCount(2, 2);
      TVal v = Expr(*args[0]);
      if (!v.type || v.type->kind != TTypeKind::Interface) Error(*args[0], "Interface type required");
      TVal id = Expr(*args[1]);
      const TInterfaceInfo* info = nullptr;
      if (id.kind == TVal::TypeRef && id.type->kind == TTypeKind::Interface) info = id.type->intf;
      int src = Load(v, *args[0]);
      int block = ArgBlock(3);
      Emit(OP_COPYI, block + 1, src, LayoutIndex(fSingleManagedPtr));
      FreeVal(v);
      if (info) {
        TSlot k;
        k.p = const_cast<TInterfaceInfo*>(info);
        Emit(OP_MOVK, block + 2, Konst(k));
      } else {
        TVal g = Convert(id, fTString, *args[1]);
        int gr = Load(g, *args[1]);
        Emit(OP_COPYI, block + 2, gr, LayoutIndex(fSingleManagedPtr));
        FreeVal(g);
      }
      std::shared_ptr<const TBindingRegistry> reg = fOptions.registry;
      const TProgram* prog = fProg.get();
      int idx = NativeIndex(info ? "SupportsType" : "SupportsGuid",
                            [byType = info != nullptr, reg, prog](TExec& ex, TSlot* a) {
                              auto* box = static_cast<TInterfaceBox*>(a[1].p);
                              TSupportsFn fn = nullptr;
                              bool known = false;
                              if (byType) {
                                auto* i = static_cast<const TInterfaceInfo*>(a[2].p);
                                fn = i->supports;
                                known = true;
                              } else {
                                TGUID g = TBindingAccess::GetGuid(ex, a[2]);
                                if (g == IInterface::IID) known = true;
                                for (const TBindingRegistry* r = reg.get(); r && !known; r = r->Base().get())
                                  if (const TBindingEntry* e = r->FindInterfaceByGuid(g)) {
                                    fn = e->supports;
                                    known = true;
                                  }
                              }
                              (void)prog;
                              a[0].i = box && known && (!fn || fn(box->ref.Get()));
                            },
                            info ? std::vector<uint32_t>{1} : std::vector<uint32_t>{1, 2});
      Emit(OP_CALLN, idx, block);
      TVal r = regResult(fTBoolean);
      Emit(OP_MOV, r.reg, block);
      FreeArgBlock(3);
      return r;
    }
    case TIntrinsic::Abs:
    case TIntrinsic::Sqr: {
      argCount(1, 1);
      TVal v = Expr(*args[0]);
      if (v.kind == TVal::TypeRef || !v.type || (v.type->kind != TTypeKind::Int && v.type->kind != TTypeKind::Float))
        Error(*args[0], "Incompatible types: 'number' and '" + TypeName(v.type) + "'");
      bool isFloat = v.type->kind == TTypeKind::Float;
      const TType* rt = isFloat ? fTDouble : (v.type->ik == TIntKind::S64 || v.type->ik == TIntKind::U32 ? fTInt64 : fTInteger);
      v = Convert(v, rt, *args[0]);
      if (v.kind == TVal::Const) {
        if (isFloat) v.cv.d = what == TIntrinsic::Abs ? std::fabs(v.cv.d) : v.cv.d * v.cv.d;
        else v.cv.i = WrapTo(what == TIntrinsic::Abs ? (v.cv.i < 0 ? int64_t(0 - uint64_t(v.cv.i)) : v.cv.i)
                                                      : int64_t(uint64_t(v.cv.i) * uint64_t(v.cv.i)),
                             rt->ik);
        return v;
      }
      int x = Load(v, *args[0]);
      TVal r = regResult(rt);
      if (what == TIntrinsic::Sqr) {
        Emit(isFloat ? OP_MULF : rt == fTInt64 ? OP_MUL64 : OP_MUL32, r.reg, x, x);
      } else if (isFloat) {
        int z = Temp(fTDouble);
        TSlot k;
        k.d = 0;
        Emit(OP_MOVK, z, Konst(k));
        Emit(OP_MOV, r.reg, x);
        int cmp = Temp(fTBoolean);
        Emit(OP_LTF, cmp, x, z);
        uint32_t skip = Emit(OP_JF, cmp, 0);
        Emit(OP_NEGF, r.reg, x);
        Patch(skip, Here());
        FreeTemp(cmp, fTBoolean);
        FreeTemp(z, fTDouble);
      } else {
        int z = Temp(fTInteger);
        Emit(OP_LDI, z, 0);
        Emit(OP_MOV, r.reg, x);
        uint32_t skip = Emit(OP_JGE, x, z, 0);
        Emit(rt == fTInt64 ? OP_NEG64 : OP_NEG32, r.reg, x);
        Patch(skip, Here());
        FreeTemp(z, fTInteger);
      }
      FreeVal(v);
      return r;
    }
    case TIntrinsic::Min:
    case TIntrinsic::Max: {
      argCount(2, 2);
      TVal a = Expr(*args[0]);
      TVal b = Expr(*args[1]);
      for (TVal* v : {&a, &b})
        if (v->kind == TVal::TypeRef || !v->type || (v->type->kind != TTypeKind::Int && v->type->kind != TTypeKind::Float))
          Error(n, "Incompatible types: 'number' and '" + TypeName(v->type) + "'");
      bool isFloat = a.type->kind == TTypeKind::Float || b.type->kind == TTypeKind::Float;
      const TType* rt = isFloat ? fTDouble : IntResult(a.type, b.type);
      a = Convert(a, rt, *args[0]);
      b = Convert(b, rt, *args[1]);
      bool isMin = what == TIntrinsic::Min;
      if (a.kind == TVal::Const && b.kind == TVal::Const) {
        if (isFloat) return (isMin ? a.cv.d <= b.cv.d : a.cv.d >= b.cv.d) ? a : b;
        return (isMin ? a.cv.i <= b.cv.i : a.cv.i >= b.cv.i) ? a : b;
      }
      int x = Load(a, *args[0]), y = Load(b, *args[1]);
      TVal r = regResult(rt);
      Emit(OP_MOV, r.reg, x);
      uint32_t keep;
      if (isFloat) {
        int cmp = Temp(fTBoolean);
        Emit(isMin ? OP_LEF : OP_GEF, cmp, x, y);
        keep = Emit(OP_JT, cmp, 0);
        FreeTemp(cmp, fTBoolean);
      } else {
        keep = Emit(isMin ? OP_JLE : OP_JGE, x, y, 0);
      }
      Emit(OP_MOV, r.reg, y);
      Patch(keep, Here());
      FreeVal(a);
      FreeVal(b);
      return r;
    }
    case TIntrinsic::Odd: {
      argCount(1, 1);
      TVal v = Expr(*args[0]);
      if (!v.type || v.type->kind != TTypeKind::Int) Error(*args[0], "Ordinal type required");
      if (v.kind == TVal::Const) return intConst(v.cv.i & 1, fTBoolean);
      int x = Load(v, *args[0]);
      TVal r = regResult(fTBoolean);
      int one = Temp(fTInteger);
      Emit(OP_LDI, one, 1);
      Emit(OP_AND, r.reg, x, one);
      FreeTemp(one, fTInteger);
      FreeVal(v);
      return r;
    }
    case TIntrinsic::Sleep: {
      argCount(1, 1);
      TVal ms = Convert(Expr(*args[0], fTInt64), fTInt64, *args[0]);
      int s = Load(ms, *args[0]);
      int block = ArgBlock(2);
      Emit(OP_MOV, block, s);
      Emit(OP_CALLN, NativeIndex("Sleep", TIntrinsicNatives::Sleep), block);
      FreeArgBlock(2);
      FreeVal(ms);
      return none();
    }
    case TIntrinsic::Write:
    case TIntrinsic::WriteLn: {
      for (const TNode* a : args) {
        TVal v = Expr(*a);
        if (v.kind == TVal::SetCons || v.kind == TVal::TypeRef) Error(*a, "Cannot write this value");
        const TType* t = v.type;
        TNativeFn fn;
        std::string key;
        bool managed = false;
        if (IsString(t)) {
          v = Convert(v, fTString, *a);
          fn = TIntrinsicNatives::WriteStr;
          key = "WriteStr";
          managed = true;
        } else if (t->kind == TTypeKind::Char) {
          fn = TIntrinsicNatives::WriteChar;
          key = "WriteChar";
        } else if (t->kind == TTypeKind::Bool) {
          fn = TIntrinsicNatives::WriteBool;
          key = "WriteBool";
        } else if (t->kind == TTypeKind::Int) {
          fn = TIntrinsicNatives::WriteInt;
          key = "WriteInt";
        } else if (t->kind == TTypeKind::Float) {
          fn = t->floatSize == 4 ? TIntrinsicNatives::WriteSingle : TIntrinsicNatives::WriteDouble;
          key = t->floatSize == 4 ? "WriteSingle" : "WriteDouble";
        } else if (t->kind == TTypeKind::Enum) {
          const TType* root = t->EnumRoot();
          key = "WriteEnum:" + std::to_string(reinterpret_cast<uintptr_t>(root));
          std::vector<std::string> names = root->members;
          fn = [names](TExec& ex, TSlot* s) {
            int64_t i = s[0].i;
            ex.Write(i >= 0 && static_cast<size_t>(i) < names.size() ? names[i] : std::to_string(i));
          };
        } else {
          Error(*a, "Cannot write a value of type " + TypeName(t));
        }
        int r = Load(v, *a);
        int block = ArgBlock(1);
        Emit(managed ? OP_COPYI : OP_MOV, block, r, managed ? LayoutIndex(fSingleManagedPtr) : 0);
        Emit(OP_CALLN, NativeIndex(key, fn, managed ? std::vector<uint32_t>{0} : std::vector<uint32_t>{}), block);
        FreeArgBlock(1);
        FreeVal(v);
      }
      if (what == TIntrinsic::WriteLn) {
        int block = ArgBlock(1);
        Emit(OP_CALLN, NativeIndex("WriteLine", TIntrinsicNatives::WriteLine), block);
        FreeArgBlock(1);
      }
      return none();
    }
  }
  (void)iStatement;
  return none();
}

// ---- statements -----------------------------------------------------------------------------

void TCompiler::CondJump(const TNode& n, bool iJumpIf, std::vector<uint32_t>& oJumps) {
  fPos = n.pos;
  if (n.kind == TNodeKind::Unary && n.Op() == TOp::Not) {
    TVal probe;
    // only booleans flip; "not" of an integer is a value
    const TNode& k = *n.kids[0];
    if (k.kind == TNodeKind::Binary && (k.Op() >= TOp::Eq && k.Op() <= TOp::Ge)) {
      CondJump(k, !iJumpIf, oJumps);
      return;
    }
  }
  if (n.kind == TNodeKind::Binary && (n.Op() == TOp::And || n.Op() == TOp::Or)) {
    // decide by the left side's type whether this is a logical operator
    bool logical = true;
    {
      const TNode* l = n.kids[0].get();
      while (l->kind == TNodeKind::Binary && (l->Op() == TOp::And || l->Op() == TOp::Or)) l = l->kids[0].get();
      if (l->kind == TNodeKind::IntLit) logical = false;
      if (l->kind == TNodeKind::Name) {
        TSymbol* s = Lookup(l->name);
        if (s && (s->kind == TSymKind::Var || s->kind == TSymKind::Const) && s->type && s->type->kind == TTypeKind::Int) logical = false;
      }
    }
    if (logical) {
      bool isAnd = n.Op() == TOp::And;
      if (isAnd != iJumpIf) {
        CondJump(*n.kids[0], iJumpIf, oJumps);
        CondJump(*n.kids[1], iJumpIf, oJumps);
      } else {
        std::vector<uint32_t> skip;
        CondJump(*n.kids[0], !iJumpIf, skip);
        CondJump(*n.kids[1], iJumpIf, oJumps);
        PatchAll(skip, Here());
      }
      return;
    }
  }
  if (n.kind == TNodeKind::Binary && n.Op() >= TOp::Eq && n.Op() <= TOp::Ge) {
    TVal l = Expr(*n.kids[0]);
    TVal r = Expr(*n.kids[1], l.type);
    if (l.kind != TVal::Const && r.kind != TVal::SetCons && l.kind != TVal::SetCons && l.type && r.type && l.type->IsOrdinal() &&
        r.type->IsOrdinal() && (SameRoot(l.type, r.type) || (IsIntLike(l.type) && IsIntLike(r.type)))) {
      int a = Load(l, *n.kids[0]);
      int b = Load(r, *n.kids[1]);
      TOp op = n.Op();
      if (!iJumpIf) {
        static const TOp inverse[] = {TOp::Ne, TOp::Eq, TOp::Ge, TOp::Le, TOp::Gt, TOp::Lt};
        op = inverse[static_cast<int>(op) - static_cast<int>(TOp::Eq)];
      }
      static const uint16_t ops[] = {OP_JEQ, OP_JNE, OP_JLT, OP_JGT, OP_JLE, OP_JGE};
      oJumps.push_back(Emit(ops[static_cast<int>(op) - static_cast<int>(TOp::Eq)], a, b, 0));
      FreeVal(l);
      FreeVal(r);
      return;
    }
    TVal c = Compare(n, n.Op(), std::move(l), std::move(r));
    if (c.kind == TVal::Const) {
      if (static_cast<bool>(c.cv.i) == iJumpIf) oJumps.push_back(Emit(OP_JMP, 0));
      return;
    }
    int reg = Load(c, n);
    oJumps.push_back(Emit(iJumpIf ? OP_JT : OP_JF, reg, 0));
    FreeVal(c);
    return;
  }
  TVal v = Expr(n, fTBoolean);
  if (v.kind == TVal::None || !v.type || v.type->kind != TTypeKind::Bool) {
    if (v.kind == TVal::Const && v.type && v.type->kind == TTypeKind::Bool) {
    } else {
      Error(n, "Incompatible types: 'Boolean' and '" + TypeName(v.type) + "'");
    }
  }
  if (v.kind == TVal::Const) {
    if (static_cast<bool>(v.cv.i) == iJumpIf) oJumps.push_back(Emit(OP_JMP, 0));
    return;
  }
  int reg = Load(v, n);
  oJumps.push_back(Emit(iJumpIf ? OP_JT : OP_JF, reg, 0));
  FreeVal(v);
}

// Leaves every control context above iTargetDepth: handlers are dropped, finally parts run on
// the way; the final jumps are returned for the caller to aim.
void TCompiler::JumpOut(size_t iTargetDepth, std::vector<uint32_t>& oFinalJumps) {
  auto& ctrl = fFunc->ctrl;
  for (size_t i = ctrl.size(); i-- > iTargetDepth;) {
    TCtrl& c = ctrl[i];
    switch (c.kind) {
      case TCtrl::TryExcept: Emit(OP_POPTRY); break;
      case TCtrl::Handler: Emit(OP_CLR, c.slot); break;
      case TCtrl::TryFinally: {
        // run the finally part, which then continues at the next step of this jump
        uint32_t set = Emit(OP_SETCONT, c.slot, 0, 2);
        Emit(OP_POPTRY);
        c.finallyJumps->push_back(Emit(OP_JMP, 0));
        fProg->code[set].b = static_cast<int32_t>(Here());
        break;
      }
      case TCtrl::Loop: break;
    }
  }
  oFinalJumps.push_back(Emit(OP_JMP, 0));
}

void TCompiler::Stmt(const TNode& n) {
  fPos = n.pos;
  try {
    switch (n.kind) {
      case TNodeKind::Empty: break;
      case TNodeKind::Compound:
      case TNodeKind::ExceptBody:
        for (const auto& k : n.kids) Stmt(*k);
        break;
      case TNodeKind::Assign: StmtAssign(n); break;
      case TNodeKind::ExprStmt: {
        const TNode& e = *n.kids[0];
        TVal v;
        if (e.kind == TNodeKind::Call || e.kind == TNodeKind::Name || e.kind == TNodeKind::Member) v = ExprCall(e, nullptr, true);
        else Error(e, "Statement expected, but expression found");
        FreeVal(v);
        break;
      }
      case TNodeKind::If: {
        std::vector<uint32_t> elseJumps;
        CondJump(*n.kids[0], false, elseJumps);
        Stmt(*n.kids[1]);
        if (n.kids[2]->kind != TNodeKind::Empty) {
          uint32_t end = Emit(OP_JMP, 0);
          PatchAll(elseJumps, Here());
          Stmt(*n.kids[2]);
          Patch(end, Here());
        } else {
          PatchAll(elseJumps, Here());
        }
        break;
      }
      case TNodeKind::While: {
        std::vector<uint32_t> breaks, continues, exitJumps;
        uint32_t top = Here();
        CondJump(*n.kids[0], false, exitJumps);
        fFunc->ctrl.push_back({TCtrl::Loop, &breaks, &continues});
        Stmt(*n.kids[1]);
        fFunc->ctrl.pop_back();
        PatchAll(continues, Here());
        Emit(OP_LOOP, static_cast<int32_t>(top));
        PatchAll(exitJumps, Here());
        PatchAll(breaks, Here());
        break;
      }
      case TNodeKind::Repeat: {
        std::vector<uint32_t> breaks, continues, exitJumps;
        uint32_t top = Here();
        fFunc->ctrl.push_back({TCtrl::Loop, &breaks, &continues});
        Stmt(*n.kids[1]);
        fFunc->ctrl.pop_back();
        PatchAll(continues, Here());
        CondJump(*n.kids[0], true, exitJumps);
        Emit(OP_LOOP, static_cast<int32_t>(top));
        PatchAll(exitJumps, Here());
        PatchAll(breaks, Here());
        break;
      }
      case TNodeKind::For: StmtFor(n); break;
      case TNodeKind::Case: StmtCase(n); break;
      case TNodeKind::TryExcept: StmtTryExcept(n); break;
      case TNodeKind::TryFinally: StmtTryFinally(n); break;
      case TNodeKind::Raise: {
        if (n.kids.empty()) {
          int slot = -1;
          for (size_t i = fFunc->ctrl.size(); i-- > 0;)
            if (fFunc->ctrl[i].kind == TCtrl::Handler) {
              slot = fFunc->ctrl[i].slot;
              break;
            }
          if (slot < 0) Error(n, "'raise' without an object is allowed only in an exception handler");
          Emit(OP_RERAISE, slot);
          break;
        }
        TVal v = Expr(*n.kids[0]);
        if (!v.type || v.type->kind != TTypeKind::Class) Error(*n.kids[0], "Class type required");
        int r = Load(v, *n.kids[0]);
        fPos = n.pos;
        Emit(OP_RAISE, r);
        FreeVal(v);
        break;
      }
      default: Error(n, "Statement expected");
    }
  } catch (const TCompileError&) {
    if (fMessages.Full()) throw;
  }
}

void TCompiler::StmtAssign(const TNode& n) {
  const TNode& target = *n.kids[0];
  const TNode& value = *n.kids[1];
  // a character of a string
  if (target.kind == TNodeKind::Index && target.kids.size() == 2) {
    TVal probe = Expr(*target.kids[0]);
    if (probe.type && IsString(probe.type) && probe.kind == TVal::LVal) {
      if (probe.lv.readOnly) Error(target, "Left side cannot be assigned to");
      TVal v = Convert(Expr(value, fTChar), fTChar, value);
      int c = Load(v, value);
      TVal ix = Convert(Expr(*target.kids[1], fTInteger), fTInt64, *target.kids[1]);
      int i = Load(ix, *target.kids[1]);
      TVal p = AddressOf(probe, target);
      int ptr = p.lv.slot;
      if (p.lv.offset) {
        ptr = Temp(fTInteger);
        Emit(OP_PADD, ptr, p.lv.slot, p.lv.offset);
      }
      fPos = target.pos;
      Emit(OP_SSETCH, ptr, i, c);
      if (ptr != p.lv.slot) FreeTemp(ptr, fTInteger);
      FreeVal(p);
      FreeVal(ix);
      FreeVal(v);
      return;
    }
    if (probe.kind == TVal::PropRef ||
        (probe.kind != TVal::TypeRef && probe.type && probe.type->kind == TTypeKind::Class && probe.type->cls->entry)) {
      const TType* ot = probe.kind == TVal::PropRef ? probe.objType : probe.type;
      const TMethodEntry* setter = probe.kind == TVal::PropRef ? probe.setter : FindMember(ot->cls, "", TMemberKind::Setter, true);
      if (!setter) Error(target, "Left side cannot be assigned to");
      TVal obj = probe;
      obj.kind = probe.kind == TVal::PropRef ? TVal::Reg : probe.kind;
      obj.type = ot;
      std::vector<TVal> values;
      values.push_back(Expr(*target.kids[1]));
      values.push_back(Expr(value));
      CallMemberWith(target, *setter, ot->cls, &obj, std::move(values));
      return;
    }
    FreeVal(probe);
  }
  // a writable property of an exception
  if (target.kind == TNodeKind::Member) {
    TVal obj = Expr(*target.kids[0]);
    if (obj.kind != TVal::TypeRef && obj.type && obj.type->kind == TTypeKind::Class) {
      if (const TMethodEntry* setter = FindMember(obj.type->cls, Lower(target.name), TMemberKind::Setter)) {
        if (setter->indexed) Error(target, "Left side cannot be assigned to");
        std::vector<TVal> values;
        values.push_back(Expr(value));
        CallMemberWith(target, *setter, obj.type->cls, &obj, std::move(values));
        return;
      }
      if (Lower(target.name) != "message" || !obj.type->cls->InheritsFrom(fProg->exceptionClass))
        Error(target, "Left side cannot be assigned to");
      TVal v = Convert(Expr(value, fTString), fTString, value);
      int s = Load(v, value);
      int o = Load(obj, target);
      int block = ArgBlock(2);
      Emit(OP_COPYI, block, o, LayoutIndex(fSingleManagedPtr));
      Emit(OP_COPYI, block + 1, s, LayoutIndex(fSingleManagedPtr));
      Emit(OP_CALLN, NativeIndex("Exception.SetMessage", TIntrinsicNatives::ExcSetMessage, {0, 1}), block);
      FreeArgBlock(2);
      FreeVal(v);
      FreeVal(obj);
      return;
    }
    FreeVal(obj);
  }
  if (StmtAppend(n)) return;
  // the value first: calls in it must not see a half-computed target address
  TVal lhsProbe;
  const TType* targetType = nullptr;
  bool directLocal = false;
  int directSlot = -1;
  if (target.kind == TNodeKind::Name) {
    TSymbol* s = Lookup(target.name);
    if (s && s->kind == TSymKind::Var) {
      targetType = s->type;
      if (s->storage == TStorage::Local && s->type->Slots() == 1 && !s->type->IsManaged() && !s->readOnly) {
        directLocal = true;
        directSlot = s->slot;
      }
    } else if (s && s->kind == TSymKind::Routine && fFunc->resultSym && Lower(s->name) == Lower(fFunc->routine->name)) {
      Error(target, "Assign to Result to set a function's value");
    }
  }
  if (directLocal && fLoopVars.count(directSlot)) {
    TSymbol* s = Lookup(target.name);
    Error(target, "Illegal assignment to for-loop variable '" + s->name + "'");
  }
  if (directLocal && value.kind == TNodeKind::Binary) fDestHint = directSlot;
  TVal v = Expr(value, targetType);
  fDestHint = -1;
  TVal lhs = Expr(target);
  if (lhs.kind != TVal::LVal) Error(target, "Left side cannot be assigned to");
  if (lhs.lv.readOnly) Error(target, "Left side cannot be assigned to");
  if (lhs.sym && lhs.lv.kind == TLValue::Local && fLoopVars.count(lhs.lv.slot))
    Error(target, "Illegal assignment to for-loop variable '" + lhs.sym->name + "'");
  if (lhs.sym && lhs.lv.kind == TLValue::Global && fLoopGlobals.count(lhs.lv.slot))
    Error(target, "Illegal assignment to for-loop variable '" + lhs.sym->name + "'");
  fPos = n.pos;
  Store(lhs.lv, lhs.type, std::move(v), value);
  FreeVal(lhs);
}

// The type of a string or record variable, or of a field of a record variable, that an
// assignment may write; null for anything else. Emits nothing.
const TType* TCompiler::VariablePathType(const TNode& n) {
  if (n.kind == TNodeKind::Name) {
    TSymbol* s = Lookup(n.name);
    return s && s->kind == TSymKind::Var && !s->readOnly ? s->type : nullptr;
  }
  if (n.kind == TNodeKind::Member) {
    const TType* base = VariablePathType(*n.kids[0]);
    if (!base || base->kind != TTypeKind::Record) return nullptr;
    std::string key = Lower(n.name);
    for (const auto& f : base->fields)
      if (Lower(f.name) == key) return f.type;
  }
  return nullptr;
}

// Whether an expression may run script code (which could change the variable being appended to):
// calls of script routines and procedural values, and natives that take var parameters or
// procedural values.
bool TCompiler::MayRunScript(const TNode& n) {
  const TNode* callee = n.kind == TNodeKind::Call ? n.kids[0].get() : n.kind == TNodeKind::Name ? &n : nullptr;
  if (callee && callee->kind == TNodeKind::Name) {
    if (TSymbol* s = Lookup(callee->name)) {
      if (s->kind == TSymKind::Routine && s->routine >= 0) return true;
      if (s->kind == TSymKind::Var && s->type && s->type->kind == TTypeKind::Proc) return true;
      if (s->kind == TSymKind::Routine && s->native >= 0)
        for (const auto& p : fProg->natives[static_cast<size_t>(s->native)]->sig.params)
          if (p.mode == TParamMode::Var || p.mode == TParamMode::Out || (p.type && p.type->kind == TTypeKind::Proc)) return true;
    }
  } else if (callee && callee->kind == TNodeKind::Member) {
    const TType* t = VariablePathType(*callee);
    if (t && t->kind == TTypeKind::Proc) return true;
  }
  for (const auto& k : n.kids)
    if (MayRunScript(*k)) return true;
  return false;
}

// "s := s + a + b": the parts are appended to s where it lies, which grows in place while s holds
// the only reference to its text, so that building a string in a loop takes linear time. The
// parts are computed first and then appended to s as it is then, as "s := s + F" does elsewhere
// when F changes s. Where a later part could change s, the plain concatenation runs instead, so
// that every part sees s as the first one did.
bool TCompiler::StmtAppend(const TNode& n) {
  const TNode& target = *n.kids[0];
  const TNode& value = *n.kids[1];
  if (target.kind != TNodeKind::Name && target.kind != TNodeKind::Member) return false;
  std::vector<const TNode*> sums;  // the '+' nodes, innermost first
  const TNode* left = &value;
  while (left->kind == TNodeKind::Binary && left->Op() == TOp::Add) {
    sums.push_back(left);
    left = left->kids[0].get();
  }
  if (sums.empty()) return false;
  auto same = [](const TNode* a, const TNode* b) {
    for (;;) {
      if (a->kind != b->kind || Lower(a->name) != Lower(b->name)) return false;
      if (a->kind == TNodeKind::Name) return true;
      if (a->kind != TNodeKind::Member) return false;
      a = a->kids[0].get();
      b = b->kids[0].get();
    }
  };
  if (!same(left, &target)) return false;
  const TType* t = VariablePathType(target);
  if (!t || !IsString(t)) return false;
  std::reverse(sums.begin(), sums.end());
  if (sums.size() > 1)
    for (const TNode* sum : sums)
      if (MayRunScript(*sum->kids[1])) return false;
  std::vector<TVal> parts;
  std::vector<int> regs;
  for (size_t i = 0; i < sums.size(); ++i) {
    const TNode& sum = *sums[i];
    const TNode& rn = *sum.kids[1];
    TVal v = Expr(rn, i == 0 ? t : fTString);
    if (v.kind == TVal::TypeRef) Error(rn, "Expression expected");
    if (v.kind == TVal::RoutineRef) v = Rvalue(v, rn);
    if (v.kind == TVal::SetCons || !v.type || !(IsString(v.type) || v.type->kind == TTypeKind::Char))
      Error(sum, "Incompatible types: '" + TypeName(i == 0 ? t : fTString) + "' and '" +
                     TypeName(v.kind == TVal::SetCons ? fTEmptySet : v.type) + "'");
    if (v.type != t) {
      if (!IsString(v.type)) v = Convert(v, fTString, rn);
      if (v.type != t) v = Convert(v, t, rn);
    }
    regs.push_back(Load(v, rn));
    parts.push_back(std::move(v));
  }
  TVal lhs = Expr(target);
  if (lhs.kind != TVal::LVal || lhs.lv.readOnly) Error(target, "Left side cannot be assigned to");
  TVal p = AddressOf(lhs, target);
  int ptr = p.lv.slot;
  if (p.lv.offset) {
    ptr = Temp(fTInteger);
    Emit(OP_PADD, ptr, p.lv.slot, p.lv.offset);
  }
  int count = static_cast<int>(parts.size());
  int block = ArgBlock(count);
  for (int i = 0; i < count; ++i) {
    int reg = regs[static_cast<size_t>(i)];
    if (parts[static_cast<size_t>(i)].temp) Emit(OP_PUT, block + i, reg);
    else Emit(OP_COPYI, block + i, reg, LayoutIndex(fSingleManagedPtr));
  }
  fPos = n.pos;
  Emit(OP_SAPP, ptr, block, count);
  Emit(OP_DATA, t->kind == TTypeKind::UStr ? 0 : 1 + static_cast<int32_t>(t->enc));
  FreeArgBlock(count);
  if (ptr != p.lv.slot) FreeTemp(ptr, fTInteger);
  FreeVal(p);
  for (auto& v : parts) FreeVal(v);
  return true;
}

void TCompiler::StmtFor(const TNode& n) {
  const TNode& varNode = *n.kids[0];
  TSymbol* s = Lookup(varNode.name);
  if (!s) Error(varNode, "Undeclared identifier: '" + varNode.name + "'");
  if (s->kind != TSymKind::Var || s->storage == TStorage::RefParam || s->readOnly)
    Error(varNode, "For loop control variable must be a simple local variable");
  if (s->storage == TStorage::Global && !fFunc->isMain)
    Error(varNode, "For loop control variable must be a simple local variable");
  const TType* t = s->type;
  if (!t->IsOrdinal()) Error(varNode, "Ordinal type required");
  bool down = n.op == 1;
  TVal from = Convert(Expr(*n.kids[1], t), t, *n.kids[1]);
  TVal to = Convert(Expr(*n.kids[2], t), t, *n.kids[2]);
  bool global = s->storage == TStorage::Global;
  int counter = global ? Temp(fTInt64) : s->slot;
  int f = Load(from, *n.kids[1]);
  if (f != counter) Emit(OP_MOV, counter, f);
  FreeVal(from);
  int limit = Temp(fTInt64);
  int l = Load(to, *n.kids[2]);
  Emit(OP_MOV, limit, l);
  FreeVal(to);
  uint32_t skip = Emit(down ? OP_JLT : OP_JGT, counter, limit, 0);
  uint32_t body = Here();
  if (global) Emit(OP_GST, s->slot, counter);
  std::vector<uint32_t> breaks, continues;
  fFunc->ctrl.push_back({TCtrl::Loop, &breaks, &continues});
  if (global) fLoopGlobals.insert(s->slot);
  else fLoopVars.insert(s->slot);
  Stmt(*n.kids[3]);
  if (global) fLoopGlobals.erase(s->slot);
  else fLoopVars.erase(s->slot);
  fFunc->ctrl.pop_back();
  PatchAll(continues, Here());
  Emit(down ? OP_FORDN : OP_FORUP, counter, limit, static_cast<int32_t>(body));
  Patch(skip, Here());
  PatchAll(breaks, Here());
  FreeTemp(limit, fTInt64);
  if (global) FreeTemp(counter, fTInt64);
}

void TCompiler::StmtCase(const TNode& n) {
  TVal sel = Expr(*n.kids[0]);
  if (!sel.type || !sel.type->IsOrdinal()) Error(*n.kids[0], "Ordinal type required");
  const TType* st = sel.type;
  int x = Load(sel, *n.kids[0]);
  std::vector<uint32_t> ends;
  std::vector<std::pair<int64_t, int64_t>> seen;
  int k = Temp(fTInt64);
  auto constOf = [&](const TNode& e) {
    const TType* t = nullptr;
    TConstVal v = ConstExpr(e, t, st);
    if (t->kind == TTypeKind::UStr && v.s.size() == 1) {
      t = fTChar;
      v.i = v.s[0];
    }
    if (!t->IsOrdinal() || !(SameRoot(t, st) || (IsIntLike(t) && IsIntLike(st))))
      Error(e, "Incompatible types: '" + TypeName(st) + "' and '" + TypeName(t) + "'");
    return v.i;
  };
  auto load = [&](int64_t v) {
    if (v >= -(1 << 26) && v < (1 << 26)) {
      Emit(OP_LDI, k, static_cast<int32_t>(v));
    } else {
      TSlot s;
      s.i = v;
      Emit(OP_MOVK, k, Konst(s));
    }
  };
  for (size_t i = 1; i + 1 < n.kids.size(); ++i) {
    const TNode& arm = *n.kids[i];
    std::vector<uint32_t> hits;
    for (const auto& lab : arm.kids[0]->kids) {
      int64_t lo, hi;
      if (lab->kind == TNodeKind::Range) {
        lo = constOf(*lab->kids[0]);
        hi = constOf(*lab->kids[1]);
      } else {
        lo = hi = constOf(*lab);
      }
      for (auto& [a, b] : seen)
        if (lo <= b && a <= hi) Error(*lab, "Duplicate case label");
      seen.push_back({lo, hi});
      if (lo == hi) {
        load(lo);
        hits.push_back(Emit(OP_JEQ, x, k, 0));
      } else {
        load(lo);
        uint32_t below = Emit(OP_JLT, x, k, 0);
        load(hi);
        hits.push_back(Emit(OP_JLE, x, k, 0));
        Patch(below, Here());
      }
    }
    uint32_t next = Emit(OP_JMP, 0);
    PatchAll(hits, Here());
    Stmt(*arm.kids[1]);
    ends.push_back(Emit(OP_JMP, 0));
    Patch(next, Here());
  }
  if (n.kids.back()->kind != TNodeKind::Empty) Stmt(*n.kids.back());
  PatchAll(ends, Here());
  FreeTemp(k, fTInt64);
  FreeVal(sel);
}

void TCompiler::StmtTryExcept(const TNode& n) {
  const TType* excType = ClassType(fProg->exceptionClass);
  int slot = Temp(excType);
  uint32_t tryAt = Emit(OP_TRY, 0, 0, slot);
  fFunc->ctrl.push_back({TCtrl::TryExcept});
  Stmt(*n.kids[0]);
  fFunc->ctrl.pop_back();
  Emit(OP_POPTRY);
  std::vector<uint32_t> ends;
  ends.push_back(Emit(OP_JMP, 0));
  Patch(tryAt, Here());
  TCtrl handler{TCtrl::Handler};
  handler.slot = slot;
  bool caughtAll = false;
  for (size_t i = 1; i + 1 < n.kids.size(); ++i) {
    const TNode& h = *n.kids[i];
    if (h.kind == TNodeKind::ExceptBody) {
      fFunc->ctrl.push_back(handler);
      Stmt(h);
      fFunc->ctrl.pop_back();
      Emit(OP_CLR, slot);
      ends.push_back(Emit(OP_JMP, 0));
      caughtAll = true;
      continue;
    }
    const TType* ct = ResolveType(*h.kids[0]);
    if (ct->kind != TTypeKind::Class) Error(*h.kids[0], "Class type required");
    int test = Temp(fTBoolean);
    Emit(OP_CLASSIS, test, slot, static_cast<int32_t>(ct->cls->id));
    uint32_t next = Emit(OP_JF, test, 0);
    FreeTemp(test, fTBoolean);
    fScopes.emplace_back();
    TScope* sc = &fScopes.back();
    sc->parent = fScope;
    TScope* outer = fScope;
    int eslot = -1;
    if (!h.name.empty()) {
      fScope = sc;
      TSymbol* e = NewSymbol(TSymKind::Var, h.name, h.pos);
      e->type = ct;
      eslot = Temp(ct);
      e->slot = eslot;
      e->readOnly = true;
      Declare(e);
      Emit(OP_MOVM, eslot, slot);
    }
    fFunc->ctrl.push_back(handler);
    try {
      Stmt(*h.kids[1]);
    } catch (...) {
      fScope = outer;
      fFunc->ctrl.pop_back();
      throw;
    }
    fFunc->ctrl.pop_back();
    fScope = outer;
    if (eslot >= 0) FreeTemp(eslot, ct);
    Emit(OP_CLR, slot);
    ends.push_back(Emit(OP_JMP, 0));
    Patch(next, Here());
  }
  if (n.kids.back()->kind != TNodeKind::Empty) {
    fFunc->ctrl.push_back(handler);
    Stmt(*n.kids.back());
    fFunc->ctrl.pop_back();
    Emit(OP_CLR, slot);
    ends.push_back(Emit(OP_JMP, 0));
    caughtAll = true;
  }
  if (!caughtAll) Emit(OP_RERAISE, slot);
  PatchAll(ends, Here());
  FreeTemp(slot, excType);
}

void TCompiler::StmtTryFinally(const TNode& n) {
  // continuation: kind (plain), pending exception (counted), jump target (plain)
  int cont = NewSlots(3);
  fFunc->routine->managed.push_back(cont + 1);
  std::vector<uint32_t> finallyJumps;
  uint32_t tryAt = Emit(OP_TRY, 0, 1, cont);
  TCtrl c{TCtrl::TryFinally};
  c.slot = cont;
  c.finallyJumps = &finallyJumps;
  fFunc->ctrl.push_back(c);
  Stmt(*n.kids[0]);
  fFunc->ctrl.pop_back();
  Emit(OP_POPTRY);
  Emit(OP_LDI, cont, 0);
  uint32_t entry = Here();
  Patch(tryAt, entry);
  PatchAll(finallyJumps, entry);
  Stmt(*n.kids[1]);
  Emit(OP_ENDFIN, cont);
}


// ---- bindings -------------------------------------------------------------------------------

TSymbol* TCompiler::ResolveRegistryName(const std::string& iKey) {
  if (fRegistryMisses.count(iKey)) return nullptr;
  // the host's layers first, the standard layer last: a host's declaration wins
  for (const TBindingRegistry* reg : fRegistries) {
    const auto* list = reg->Find(iKey);
    if (!list || list->empty()) continue;
    for (const TBindingEntry* e : *list) ResolveEntry(e);
    auto it = fRegistryScope->map.find(iKey);
    if (it != fRegistryScope->map.end()) return it->second;
  }
  fRegistryMisses.insert(iKey);
  return nullptr;
}

TSignature TCompiler::ResolveSignature(const TNode& iDecl, const std::string& iOwner) {
  TSignature sig;
  sig.owner = iOwner;
  sig.name = iDecl.name;
  for (const auto& p : iDecl.kids[0]->kids) {
    const TNode& tn = *p->kids[1];
    const TType* pt = nullptr;
    if (tn.kind == TNodeKind::ArrayType && tn.kids.size() == 1 && tn.kids[0]->kind != TNodeKind::ConstArrayOf)
      pt = OpenArrayOf(ResolveType(*tn.kids[0]));
    else if (tn.kind != TNodeKind::Empty)
      pt = ResolveType(tn);
    else
      Error(tn, "Untyped parameters are not supported in bindings");
    TParamInfo info{"", static_cast<TParamMode>(p->op), pt, false, {}};
    if (p->kids[2]->kind != TNodeKind::Empty) {
      info.hasDefault = true;
      ConstInitSlots(*p->kids[2], pt, &info.defaultValue);
    }
    for (const auto& id : p->kids[0]->kids) {
      info.name = id->name;
      sig.params.push_back(info);
    }
  }
  if (iDecl.op) sig.result = ResolveType(*iDecl.kids[1]);
  return sig;
}

int TCompiler::NativeForBinding(const TMethodEntry& iMethod, const TSignature& iSig, bool iHasSelf) {
  auto it = fBindingNatives.find(&iMethod);
  if (it != fBindingNatives.end()) return it->second;
  auto n = std::make_unique<TNative>();
  n->native = true;
  n->name = iSig.name;
  n->sig = iSig;
  n->index = static_cast<uint32_t>(fProg->natives.size());
  n->resultSlots = iSig.result ? iSig.result->Slots() : 0;
  uint32_t off = n->resultSlots;
  if (iHasSelf) n->consumed.push_back(off++);
  for (const auto& p : iSig.params) {
    bool byRef = p.mode == TParamMode::Var || p.mode == TParamMode::Out || (p.mode == TParamMode::Const && p.type->Slots() > 1);
    if (byRef) {
      ++off;
      continue;
    }
    for (uint32_t m : p.type->layout.managed) n->consumed.push_back(off + m);
    off += p.type->Slots();
  }
  TNative* raw = n.get();
  const TAdapter* adapter = &iMethod.adapter;
  raw->fn = [raw, adapter](TExec& ex, TSlot* a) { (*adapter)(ex, a, raw->sig, raw->resultSlots); };
  fProg->natives.push_back(std::move(n));
  int idx = static_cast<int>(raw->index);
  fBindingNatives[&iMethod] = idx;
  return idx;
}

TSymbol* TCompiler::ResolveEntry(const TBindingEntry* e) {
  auto found = fResolved.find(e);
  if (found != fResolved.end()) return found->second;
  fResolved[e] = nullptr;  // a declaration that refers to itself sees nothing
  TScope* saved = fScope;
  TPos savedPos = fPos;
  fScope = fRegistryScope;
  TSymbol* sym = nullptr;
  try {
    switch (e->kind) {
      case TEntryKind::Type: {
        const TType* t = ResolveType(*e->typeNode, e->name);
        if (t->name.empty()) const_cast<TType*>(t)->name = e->name;
        sym = NewSymbol(TSymKind::Type, e->name, {});
        sym->type = t;
        Declare(sym);
        break;
      }
      case TEntryKind::Constant: {
        sym = NewSymbol(TSymKind::Const, e->name, {});
        std::string t = Lower(e->constType);
        if (e->isString) {
          sym->type = fTString;
          sym->value.s = Utf8ToUtf16(e->sval);
        } else {
          sym->type = t == "longword" || t == "cardinal" ? fTCardinal : t == "int64" ? fTInt64 : fTInteger;
          sym->value.i = WrapTo(e->ival, sym->type->ik);
        }
        Declare(sym);
        break;
      }
      case TEntryKind::Interface: {
        fProg->interfaces.emplace_back();
        TInterfaceInfo* info = &fProg->interfaces.back();
        info->name = e->name;
        info->guid = e->guid;
        info->supports = e->supports;
        info->entry = e;
        TType* t = NewType(TTypeKind::Interface, e->name);
        t->intf = info;
        FinishLayout(t);
        sym = NewSymbol(TSymKind::Type, e->name, {});
        sym->type = t;
        Declare(sym);
        fResolved[e] = sym;
        TSymbol* parent = Lookup(e->parent);
        info->parent = parent && parent->type && parent->type->intf ? parent->type->intf : fTUnknown->intf;
        break;
      }
      case TEntryKind::ExceptionClass: {
        TSymbol* parent = Lookup(e->parent);
        const char* parentName = parent && parent->type && parent->type->cls ? parent->type->cls->name.c_str() : "Exception";
        TClassInfo* c = AddClass(e->name.c_str(), parentName);
        fProg->nativeExceptions.push_back({e->matches, c});
        sym = fScope->map[Lower(e->name)];
        break;
      }
      case TEntryKind::Class: {
        TSymbol* parent = Lookup(e->parent);
        const char* parentName = parent && parent->type && parent->type->cls ? parent->type->cls->name.c_str() : "TObject";
        TClassInfo* c = AddClass(e->name.c_str(), parentName);
        c->entry = e;
        sym = fScope->map[Lower(e->name)];
        break;
      }
      case TEntryKind::Routine: {
        sym = NewSymbol(TSymKind::Routine, e->name, {});
        if (!e->routine.reason.empty() || !e->routine.adapter) {
          sym->unusable = e->routine.reason.empty() ? "it has no native routine" : e->routine.reason;
        } else {
          TSignature sig = ResolveSignature(*e->routine.decl, "");
          sym->native = NativeForBinding(e->routine, sig, false);
          sym->type = sig.result;
        }
        Declare(sym);
        break;
      }
    }
  } catch (const TCompileError&) {
    // a binding that does not resolve in this compile is simply absent
    sym = nullptr;
  }
  fScope = saved;
  fPos = savedPos;
  fResolved[e] = sym;
  return sym;
}


const TMethodEntry* TCompiler::FindMember(const TClassInfo* iClass, const std::string& iKey, TMemberKind iKind, bool iDefault) {
  for (const TClassInfo* c = iClass; c; c = c->parent) {
    if (!c->entry) continue;
    for (const TMethodEntry& m : c->entry->methods) {
      if (m.kind != iKind) continue;
      if (iDefault ? m.isDefault : Lower(iKind == TMemberKind::Getter || iKind == TMemberKind::Setter ? m.property : m.name) == iKey)
        return &m;
    }
  }
  return nullptr;
}

// Calls a member with values already computed (an index and a value of a property).
TVal TCompiler::CallMemberWith(const TNode& n, const TMethodEntry& m, const TClassInfo* iOwner, TVal* self, std::vector<TVal> args) {
  if (!m.reason.empty()) Error(n, "'" + iOwner->name + "." + m.name + "' cannot be called from scripts: " + m.reason);
  TScope* saved = fScope;
  fScope = fRegistryScope;
  TSignature sig = ResolveSignature(*m.decl, iOwner->name);
  fScope = saved;
  int native = NativeForBinding(m, sig, self != nullptr);
  const TSignature& nsig = fProg->natives[native]->sig;
  if (args.size() != nsig.params.size()) Error(n, args.size() < nsig.params.size() ? "Not enough actual parameters" : "Too many actual parameters");
  uint32_t resultSlots = nsig.result ? nsig.result->Slots() : 0;
  uint32_t total = resultSlots + (self ? 1 : 0);
  for (const auto& p : nsig.params) total += p.type->Slots();
  int block = ArgBlock(static_cast<int>(total));
  std::vector<std::tuple<uint16_t, int, int, int>> pending;
  std::vector<TVal> keep;
  uint32_t off = resultSlots;
  if (self) {
    TVal sv = *self;
    int r = Load(sv, n);
    pending.push_back({OP_COPYI, block + static_cast<int>(off), r, LayoutIndex(fSingleManagedPtr)});
    keep.push_back(sv);
    ++off;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const TType* pt = nsig.params[i].type;
    TVal v = Convert(std::move(args[i]), pt, n);
    int r = Load(v, n);
    if (pt->IsManaged()) pending.push_back({OP_COPYI, block + static_cast<int>(off), r, LayoutIndex(&pt->layout)});
    else for (uint32_t k = 0; k < pt->Slots(); ++k) pending.push_back({OP_MOV, block + static_cast<int>(off + k), r + static_cast<int>(k), 0});
    off += pt->Slots();
    keep.push_back(v);
  }
  for (auto& [op, a, b, c] : pending) Emit(op, a, b, c);
  fPos = n.pos;
  Emit(OP_CALLN, native, block);
  for (auto& k : keep) FreeVal(k);
  TVal r;
  if (nsig.result) {
    r.kind = TVal::Reg;
    r.type = nsig.result;
    r.reg = Temp(nsig.result);
    r.temp = true;
    if (nsig.result->Slots() == 1) Emit(nsig.result->IsManaged() ? OP_TAKE : OP_MOV, r.reg, block);
    else Emit(OP_MOVEL, r.reg, block, LayoutIndex(&nsig.result->layout));
  } else {
    r.kind = TVal::None;
    r.type = fTVoid;
  }
  FreeArgBlock(static_cast<int>(total));
  return r;
}

TVal TCompiler::CallMember(const TNode& n, const TMethodEntry& m, const TClassInfo* iOwner, TVal* self,
                           const std::vector<const TNode*>& args) {
  if (!m.reason.empty()) Error(n, "'" + iOwner->name + "." + m.name + "' cannot be called from scripts: " + m.reason);
  TScope* saved = fScope;
  fScope = fRegistryScope;
  TSignature sig = ResolveSignature(*m.decl, iOwner->name);
  fScope = saved;
  if (m.kind == TMemberKind::Constructor) sig.result = ClassType(iOwner);
  int native = NativeForBinding(m, sig, self != nullptr);
  TSymbol s;
  s.name = iOwner->name + "." + m.name;
  s.native = native;
  return CallRoutine(n, s, args, -1, fProg->natives[native]->sig, self);
}

TVal TCompiler::InterfaceCall(const TNode& n, TVal obj, const std::string& name, const std::vector<const TNode*>* args) {
  std::string key = Lower(name);
  for (const TInterfaceInfo* info = obj.type->intf; info; info = info->parent) {
    if (!info->entry) continue;
    for (const TMethodEntry& m : info->entry->methods) {
      if (Lower(m.name) != key) continue;
      if (!m.reason.empty() || !m.adapter)
        Error(n, "'" + info->name + "." + m.name + "' cannot be called from scripts: " +
                     (m.reason.empty() ? std::string("it has no native routine") : m.reason));
      TScope* saved = fScope;
      fScope = fRegistryScope;
      TSignature sig;
      try {
        sig = ResolveSignature(*m.decl, info->name);
      } catch (...) {
        fScope = saved;
        throw;
      }
      fScope = saved;
      int native = NativeForBinding(m, sig, true);
      TSymbol s;
      s.name = info->name + "." + m.name;
      s.native = native;
      static const std::vector<const TNode*> none;
      // the call frees the object value with its arguments
      return CallRoutine(n, s, args ? *args : none, -1, fProg->natives[native]->sig, &obj);
    }
  }
  Error(n, "Undeclared identifier: '" + name + "'");
}

TVal TCompiler::InterfaceCast(const TNode& n, TVal v, const TType* to) {
  if (!v.type || (v.type->kind != TTypeKind::Interface && v.type->kind != TTypeKind::Nil))
    Error(n, "Interface type required");
  if (v.kind == TVal::Const) {
    v.type = to;
    return v;
  }
  int src = Load(v, n);
  TVal r;
  r.kind = TVal::Reg;
  r.type = to;
  r.reg = Temp(to);
  r.temp = true;
  const TInterfaceInfo* info = to->intf;
  int block = ArgBlock(2);
  Emit(OP_COPYI, block + 1, src, LayoutIndex(fSingleManagedPtr));
  FreeVal(v);
  int idx = NativeIndex("as:" + info->name + info->guid.ToString(),
                        [info](TExec& ex, TSlot* a) {
                          auto* box = static_cast<TInterfaceBox*>(a[1].p);
                          if (!box) {
                            a[0].p = nullptr;
                            return;
                          }
                          if (info->supports && !info->supports(box->ref.Get()))
                            ex.RaiseError("EIntfCastError", std::string_view("Interface not supported"));
                          AddRef(box);
                          a[0].p = box;
                        },
                        {1});
  fPos = n.pos;
  Emit(OP_CALLN, idx, block);
  Emit(OP_TAKE, r.reg, block);
  FreeArgBlock(2);
  return r;
}

// ---- the whole program ------------------------------------------------------------------------

std::shared_ptr<TProgram> TCompiler::Compile(const TNode& iTree) {
  SetupBuiltins();
  fScopes.emplace_back();
  fScopes.back().parent = fBuiltins;
  fRegistryScope = &fScopes.back();
  TScope* below = fRegistryScope;
  fProg->registry = fOptions.registry;
  fRegistries.clear();
  for (const TBindingRegistry* reg = fOptions.registry.get(); reg; reg = reg->Base().get()) fRegistries.push_back(reg);
  if (std::find(fRegistries.begin(), fRegistries.end(), StandardRegistry().get()) == fRegistries.end())
    fRegistries.push_back(StandardRegistry().get());
  fStandard = StandardRegistry();
  fScopes.emplace_back();
  fScopes.back().parent = below;
  fScope = &fScopes.back();
  auto main = std::make_unique<TRoutine>();
  main->name = "main";
  main->index = 0;
  fProg->routines.push_back(std::move(main));
  TFunc mainFunc;
  mainFunc.routine = fProg->routines[0].get();
  mainFunc.isMain = true;
  fFunc = &mainFunc;
  try {
    Declarations(iTree.kids, 0, iTree.kids.size() - 1, true);
    for (auto& [idx, node] : fForwardCheck) {
      bool defined = false;
      for (const auto& s : fSymbols)
        if (s.kind == TSymKind::Routine && s.routine == static_cast<int>(idx)) defined = s.defined;
      if (!defined) {
        fPos = node->pos;
        try {
          Error(*node, "Unsatisfied forward declaration: '" + node->name + "'");
        } catch (const TCompileError&) {
        }
      }
    }
    TRoutine& r = *fProg->routines[0];
    r.entry = Here();
    fPos = iTree.kids.back()->pos;
    CompileBody(*iTree.kids.back());
    // every exception class the bindings know maps native exceptions, used by the script or not
    for (const TBindingRegistry* reg : fRegistries)
      for (const TBindingEntry* e : reg->ExceptionClasses()) ResolveEntry(e);
  } catch (const TCompileError&) {
  }
  fFunc = nullptr;
  if (!fProg->registry) fProg->registry = fStandard;
  else fProg->standard = fStandard;
  fProg->globalSlots = fGlobals.slots;
  fProg->globalsLayout = fGlobals;
  fProg->globalsImage = fGlobalsImage;
  if (fMessages.ErrorCount() > 0) return nullptr;
  return fProg;
}

}  // namespace

std::shared_ptr<TProgram> CompileTree(const TNode& iTree, const std::vector<std::string>& iFiles,
                                      const TCompileOptions& iOptions, TMessageList& ioMessages) {
  TCompiler c(iFiles, iOptions, ioMessages);
  return c.Compile(iTree);
}

TCompileResult CompileScript(std::string_view iBytes, const TCompileOptions& iOptions) {
  TCompileResult result;
  TParseResult parsed = ParseScript(iBytes, iOptions);
  result.messages = std::move(parsed.messages);
  if (result.messages.ErrorCount() > 0) return result;
  result.program = CompileTree(*parsed.tree, parsed.files, iOptions, result.messages);
  return result;
}

}  // namespace tarvok::scriptlang
