// The compiler's own types: what it knows of a name, a value, a control context and a routine while
// it compiles, and the compiler class whose passes live in the compiler_*.cpp files:
//   compiler_types.cpp      symbols and types: built-in and declared types, declarations, bindings;
//   compiler_constants.cpp  constant folding and the initial values of constants and globals;
//   compiler_values.cpp     registers, conversions and expressions;
//   compiler_calls.cpp      calls of routines, members, interfaces and intrinsics;
//   compiler_statements.cpp statements and control flow;
//   compiler.cpp            the whole program.
// Only those files include this header.
#pragma once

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

namespace tarvok::scriptlang::compiler_internal {

// Registers of a call's argument block are numbered from here until the routine's frame size is
// known; a last pass moves them behind the routine's own slots.
constexpr int32_t kArgZone = 1 << 28;

// Carries no data, because Error adds the message to fMessages before it throws.
struct TCompileError {};

// A constant without a tag: the type kept beside it tells which member holds the value. Ordinals
// use i, floats d, strings s and sets the 256 bits in set.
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

// One record serves all kinds of names, and kind decides which members mean something. The
// defaults of -1 for routine and native mean that no index has been assigned.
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

// Keys are names passed through Lower, as Declare and Lookup do; a key inserted in another form
// would not be found. The map only points to symbols, which live in fSymbols.
struct TScope {
  TScope* parent = nullptr;
  std::unordered_map<std::string, TSymbol*> map;
};

// Describes a place that can be read or written without having emitted the access yet. It may hold
// temporary registers of its own, so a discarded one goes through FreeLValue.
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

// The result of compiling an expression, which need not be in a register yet: kind tells whether
// it is a constant, a register, a place, or something still waiting for context, such as a set
// constructor or an indexed property.
struct TVal {
  enum Kind : uint8_t { None, Const, Reg, LVal, RoutineRef, TypeRef, SetCons, ArrayCons, PropRef } kind = None;
  const TType* type = nullptr;
  TConstVal cv;
  int reg = -1;
  // Set when the register in reg belongs to this value and FreeVal must release it. Copies of a
  // TVal copy the flag too, so only one of them may be freed.
  bool temp = false;
  TLValue lv;
  const TSymbol* sym = nullptr;
  const TNode* node = nullptr;
  // PropRef: an indexed property of the object in reg, waiting for its index
  const TMethodEntry* getter = nullptr;
  const TMethodEntry* setter = nullptr;
  const TType* objType = nullptr;
};

// One entry of the stack of enclosing loops and exception blocks in TFunc::ctrl. The list members
// are pointers, so the vectors they refer to must outlive the entry.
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
  // argTop is the current height of the nested argument blocks and maxArgTop the greatest height
  // reached, which is the room that the routine needs for them.
  int argTop = 0, maxArgTop = 0;
  std::vector<TCtrl> ctrl;
  std::vector<uint32_t> exits;
  bool isMain = false;
  const TSymbol* resultSym = nullptr;
};

inline std::string Lower(std::string_view s) { return LowerAscii(s); }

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
  // Does not return, and callers rely on that: they use a value straight after the check that
  // would have rejected it. A file index of 0 or beyond the list is reported with an empty file
  // name.
  [[noreturn]] void Error(TPos p, const std::string& iText) {
    fMessages.Add(TMessageKind::Error, p.file < fFiles.size() && p.file > 0 ? fFiles[p.file] : "", p.row, p.col, iText);
    throw TCompileError{};
  }
  // Unlike Error, this returns, so compilation goes on after the message.
  void Hint(TPos p, const std::string& iText) {
    fMessages.Add(TMessageKind::Hint, p.file < fFiles.size() && p.file > 0 ? fFiles[p.file] : "", p.row, p.col, iText);
  }

  // ---- types
  TType* NewType(TTypeKind k, std::string name) {
    // The address of the new element is handed out and kept as the identity of the type, so the
    // container must not move its elements when it grows.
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
  // Layouts are told apart by address, not by content. Asking again for the same pointer gives the
  // index of the first call; two equal layouts at different addresses get two entries.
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
  // The caches are keyed by the element type alone, so each derived kind needs a map of its own; a
  // shared one would confuse a set of some type with a dynamic array of it.
  const TType* SetOf(const TType* elem) { return Derived(TTypeKind::Set, elem, fSetOf); }
  const TType* DynArrayOf(const TType* elem) { return Derived(TTypeKind::DynArray, elem, fDynOf); }
  const TType* OpenArrayOf(const TType* elem) { return Derived(TTypeKind::OpenArray, elem, fOpenOf); }
  TClassInfo* AddClass(const char* name, const char* parent);
  const TType* ClassType(const TClassInfo* c);
  void SetupBuiltins();

  // ---- scopes
  TSymbol* NewSymbol(TSymKind k, const std::string& name, TPos pos) {
    // A deque keeps its elements in place when it grows at the end, so the pointers held by scopes
    // and values stay valid. The symbol cannot be looked up until Declare enters it in a scope.
    fSymbols.emplace_back();
    TSymbol* s = &fSymbols.back();
    s->kind = k;
    s->name = name;
    s->pos = pos;
    return s;
  }
  // Enters s in the current scope. A name already there is an error, except in the registry scope,
  // where the older symbol becomes an alternative, and in the built-in scope, where it is simply
  // replaced. Outer scopes are not checked, so an inner name hides an outer one.
  void Declare(TSymbol* s, bool iAllowShadowOfOuter = true) {
    std::string key = Lower(s->name);
    auto it = fScope->map.find(key);
    if (it != fScope->map.end() && fScope == fRegistryScope) {
      // bindings may declare a name twice (two consoles' option members): the latest wins, the
      // others stay as alternatives a typed context picks from
      TSymbol* old = it->second;
      if (old != s) {
        // The newest symbol takes over the whole list, so it stays flat. If A, B and C are
        // declared in turn under one name, B first holds A; then C holds A and B, and B's own list
        // is emptied.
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
    // Goes from the innermost scope outwards, so the nearest declaration wins. The result is null
    // if no scope knows the name, and reporting that is left to the caller.
    for (TScope* sc = fScope; sc; sc = sc->parent) {
      auto it = sc->map.find(key);
      if (it != sc->map.end()) return it->second;
      // A binding's name may not have a symbol in the map yet, so a miss in this scope asks the
      // registries before the search moves on to the parent.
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
  // Adds one instruction and returns its index, which a forward jump keeps for Patch. The code and
  // positions lists grow together, so an instruction and its source position share an index;
  // adding to only one of them would shift all later positions.
  uint32_t Emit(uint16_t op, int32_t a = 0, int32_t b = 0, int32_t c = 0) {
    fProg->code.push_back({op, a, b, c});
    fProg->positions.push_back(fPos);
    return Here() - 1;
  }
  // Fills in the target of a jump emitted before its destination was known. The operand depends on
  // the instruction: for an OP_JMP at 10 and target 25, code[10].a becomes 25, while OP_JT and
  // OP_JF take it in b and other instructions in c.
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
    // Emptying the list keeps a later call from sending the same jumps to another target.
    v.clear();
  }
  // Adds the value without looking for an equal one, so repeated constants get separate indexes.
  int Konst(TSlot v) {
    fProg->constants.push_back(v);
    return static_cast<int>(fProg->constants.size() - 1);
  }
  // The first call for a key decides: later calls return its index and ignore fn and consumed. The
  // key must therefore tell apart natives that differ in either of them.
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
    // Reserves n consecutive slots and returns the first. It needs a current routine in fFunc,
    // since the slot numbers belong to that routine's frame.
    int s = fFunc->nextSlot;
    fFunc->nextSlot += n;
    return s;
  }
  int Temp(const TType* t);
  // A value in a new temporary register of type t.
  TVal TempVal(const TType* t) {
    TVal v;
    v.kind = TVal::Reg;
    v.type = t;
    v.reg = Temp(t);
    v.temp = true;
    return v;
  }
  void FreeTemp(int reg, const TType* t);
  void FreeVal(TVal& v) {
    if (v.kind == TVal::Reg && v.temp) FreeTemp(v.reg, v.type);
    // For a property reference the register holds the object, not the property's value, so it is
    // released by the object's type.
    if (v.kind == TVal::PropRef && v.temp) FreeTemp(v.reg, v.objType);
    // Clearing the flag makes a second FreeVal on the same value leave the register alone, which
    // matters as it may have been given out again by then.
    v.temp = false;
    if (v.kind == TVal::LVal) FreeLValue(v.lv);
  }
  void FreeLValue(TLValue& lv);
  // Argument blocks are stacked, so a call within an argument gets its block above that of the
  // outer call. From an empty stack, a block of 3 starts at kArgZone and a nested one of 2 at
  // kArgZone + 3, which makes maxArgTop 5.
  int ArgBlock(int n) {
    int base = kArgZone + fFunc->argTop;
    fFunc->argTop += n;
    fFunc->maxArgTop = std::max(fFunc->maxArgTop, fFunc->argTop);
    return base;
  }
  // Blocks must be released in reverse order and with the size they were requested with, because
  // only the top of the stack moves.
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

  // These three members are references, so the caller's file list, options and message list must
  // outlive the compiler.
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
  // Emit stamps this position on the instructions it adds, so it has to be set before the code for
  // a node is emitted.
  TPos fPos;
  int fDestHint = -1;  // a register an arithmetic result may be written to directly
  std::unordered_map<const TLayout*, int> fLayoutIdx;
  std::unordered_map<std::string, int> fNativeIdx;
  std::unordered_map<const TType*, const TType*> fSetOf, fDynOf, fOpenOf;
  std::unordered_map<const TClassInfo*, const TType*> fClassTypes;
  std::unordered_set<int> fTempPlain;
  std::unordered_set<int> fLoopVars, fLoopGlobals;
  // The combined layout of all globals, with their slot count and managed slots. AllocGlobal
  // extends it together with fGlobalsImage, so the image has one entry per slot.
  TLayout fGlobals;
  std::vector<TSlot> fGlobalsImage;
  std::vector<std::pair<uint32_t, const TNode*>> fForwardCheck;

 public:
  const TType *fTInteger, *fTCardinal, *fTInt64, *fTByte, *fTWord, *fTShortInt, *fTSmallInt, *fTBoolean, *fTChar,
      *fTAnsiChar, *fTDouble, *fTSingle, *fTDateTime, *fTString, *fTAnsiString, *fTRawByteString, *fTUtf8String,
      *fTVariant, *fTNil, *fTVoid, *fTConstArray, *fTPointerPin, *fTEmptySet;
  const TLayout* fSingleManagedPtr = nullptr;
};

// ---- helpers of several passes -----------------------------------------------------------------

inline bool IsString(const TType* t) { return t->kind == TTypeKind::UStr || t->kind == TTypeKind::AStr; }
inline bool IsIntLike(const TType* t) { return t->kind == TTypeKind::Int; }
// Only enumerations are compared by their root type. For other kinds the kind alone decides, so
// two integer types of different widths count as the same here.
inline bool SameRoot(const TType* a, const TType* b) {
  if (a->kind != b->kind) return false;
  if (a->kind == TTypeKind::Enum) return a->EnumRoot() == b->EnumRoot();
  return true;
}

// Reduces v to the width of k, as storing it in a variable of that kind would: 300 becomes 44 for
// U8, and 200 becomes -56 for S8. Signed kinds keep the low bits through the unsigned type first
// and then reinterpret them; kinds not listed return v unchanged.
inline int64_t WrapTo(int64_t v, TIntKind k) {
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

// The lowest value of an integer kind, widened to 64 bits; a kind not listed has the full signed
// 64-bit range.
inline int64_t KindMin(TIntKind k) {
  switch (k) {
    case TIntKind::S8: return -128;
    case TIntKind::U8: case TIntKind::U16: case TIntKind::U32: return 0;
    case TIntKind::S16: return -32768;
    case TIntKind::S32: return INT32_MIN;
    default: return INT64_MIN;
  }
}
inline int64_t KindMax(TIntKind k) {
  switch (k) {
    case TIntKind::S8: return 127;
    case TIntKind::U8: return 255;
    case TIntKind::S16: return 32767;
    case TIntKind::U16: return 65535;
    case TIntKind::S32: return INT32_MAX;
    // 4294967295 fits in the signed 64-bit result, so the limits of the listed kinds can be
    // compared as plain int64_t values.
    case TIntKind::U32: return UINT32_MAX;
    default: return INT64_MAX;
  }
}

// Covers the same kinds as WrapTo. Those that WrapTo passes through unchanged give OP_NOP, which a
// caller can take to mean that no narrowing is needed. A kind added to one switch belongs in the
// other too.
inline uint16_t TruncOp(TIntKind k) {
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

// Types are compared by pointer, so parameters match only if they share the same type object. The
// number and order of parameters, their modes and the result type must all agree.
inline bool SameSignature(const TSignature& a, const TSignature& b) {
  if (a.params.size() != b.params.size() || a.result != b.result) return false;
  for (size_t i = 0; i < a.params.size(); ++i)
    if (a.params[i].type != b.params[i].type || a.params[i].mode != b.params[i].mode) return false;
  return true;
}

// The value starts out as zero, an empty string and an empty set; the caller then fills the member
// of cv that fits t.
inline TVal MakeConst(const TType* t) {
  TVal v;
  v.kind = TVal::Const;
  v.type = t;
  return v;
}
}  // namespace tarvok::scriptlang::compiler_internal
