// Symbols and types: the built-in types and routines, resolving type expressions, declarations of
// constants, types, variables and routines, and the names the host's bindings bring in.
#include "scriptlang/compiler_internal.h"

namespace tarvok::scriptlang::compiler_internal {

// ---- types ----------------------------------------------------------------------------------

void TCompiler::FinishLayout(TType* t) {
  // Works out how many slots a value takes and which of them hold counted references. Element and
  // field types must be finished before the type that contains them, as their layouts are read
  // here.
  TLayout& L = t->layout;
  L.managed.clear();
  switch (t->kind) {
    case TTypeKind::UStr: case TTypeKind::AStr: case TTypeKind::DynArray: case TTypeKind::OpenArray:
    case TTypeKind::Variant: case TTypeKind::Class: case TTypeKind::Interface: case TTypeKind::ConstArray:
      L.slots = 1;
      L.managed.push_back(0);
      break;
    // Four slots of 64 bits give one bit to each of the 256 elements a set may have.
    case TTypeKind::Set: L.slots = 4; break;
    case TTypeKind::Record: {
      uint32_t off = 0;
      // Fields follow one another without gaps. An Integer, a string and a set get the offsets 0,
      // 1 and 2, the record takes 6 slots, and its managed list is {1}.
      for (auto& f : t->fields) {
        f.offset = off;
        for (uint32_t m : f.type->layout.managed) L.managed.push_back(off + m);
        off += f.type->Slots();
      }
      // A record without fields still takes one slot, so that each variable has a slot of its own.
      L.slots = std::max<uint32_t>(off, 1);
      break;
    }
    case TTypeKind::StaticArray: {
      uint64_t count = static_cast<uint64_t>(t->index->high - t->index->low + 1);
      uint32_t es = t->base->Slots();
      // Limits an array to 2^24 slots in total, counting the slots of its elements. ResolveType
      // catches this exception and reports it at the array's place in the source.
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
    // An unnamed subrange of an enumeration is shown under the name of the enumeration it was cut
    // from.
    case TTypeKind::Enum: return t->base ? TypeName(t->base) : "enumeration";
    case TTypeKind::Int: return "Integer";
    case TTypeKind::Proc: return t->sig.result ? "function" : "procedure";
    case TTypeKind::Nil: return "Pointer";
    default: return "?";
  }
}

// One unnamed set or array type per element type, so that equal declarations meet.
const TType* TCompiler::Derived(TTypeKind iKind, const TType* iElem, std::unordered_map<const TType*, const TType*>& ioCache) {
  // The cache is keyed by the element type's address. Types are compared by address elsewhere, for
  // instance between a forward header and its body, so two separate "set of Byte" declarations
  // must give the same object.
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
  // The id is the class's index in the program's list, and class tests in exception handlers are
  // emitted with it. The parent is looked up by name, so it has to be added before its
  // descendants.
  c->id = static_cast<uint32_t>(fProg->classes.size() - 1);
  c->parent = parent ? fProg->FindClass(parent) : nullptr;
  TSymbol* s = NewSymbol(TSymKind::Type, name, {});
  s->type = ClassType(c);
  Declare(s);
  return c;
}

const TType* TCompiler::ClassType(const TClassInfo* c) {
  // Keeps one type object per class, so that the type seen through the class's name and the one
  // asked for by its TClassInfo are the same pointer.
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
  // Sets up a layout of one slot holding one counted reference. It is shared by the code that
  // copies a single string, object or interface pointer into an argument block.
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
  // The empty set is a set whose element type is void, which is how it is told apart from typed
  // sets. It needs fTVoid, so it has to come after it.
  fTEmptySet = SetOf(fTVoid);

  // Aliases enter the same type object under another name, so LongInt and Integer are identical in
  // every comparison, and messages show the name the type was created with.
  for (auto [n, t] : std::initializer_list<std::pair<const char*, const TType*>>{
           {"Integer", fTInteger}, {"LongInt", fTInteger}, {"Cardinal", fTCardinal}, {"LongWord", fTCardinal},
           {"Int64", fTInt64}, {"NativeInt", fTInt64}, {"Byte", fTByte}, {"Word", fTWord}, {"ShortInt", fTShortInt},
           {"SmallInt", fTSmallInt}, {"Boolean", fTBoolean}, {"Char", fTChar}, {"WideChar", fTChar},
           {"AnsiChar", fTAnsiChar}, {"Double", fTDouble}, {"Extended", fTDouble}, {"Real", fTDouble},
           {"Single", fTSingle}, {"TDateTime", fTDateTime}, {"string", fTString}, {"UnicodeString", fTString},
           {"WideString", fTString}, {"AnsiString", fTAnsiString}, {"RawByteString", fTRawByteString},
           {"UTF8String", fTUtf8String}, {"Variant", fTVariant}, {"OleVariant", fTVariant}})
    type(n, t);

  // The root of all interfaces has no binding entry, so InterfaceCall finds no methods in it.
  // Interfaces from the host whose parent cannot be found are hung below it.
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
  // These two names exist only when the option is set; otherwise they are left undeclared here.
  if (fOptions.testOutput) {
    intrinsic("Write", TIntrinsic::Write);
    intrinsic("WriteLn", TIntrinsic::WriteLn);
  }

  // the exception classes the machine raises itself
  AddClass("TObject", nullptr);
  fProg->exceptionClass = AddClass("Exception", "TObject");
  // The order matters, as AddClass looks for the parent among the classes added so far: EIntError
  // has to stand before EDivByZero, and EMathError before EZeroDivide.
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
      // Only the part after the last dot is looked up, so "System.Integer" finds Integer. The
      // message still shows the name as it was written.
      size_t dot = name.rfind('.');
      s = Lookup(dot == std::string::npos ? name : name.substr(dot + 1));
      if (!s) Error(n, "Undeclared identifier: '" + name + "'");
      if (s->kind != TSymKind::Type) Error(n, "'" + name + "' is not a type");
      return s->type;
    }
    case TNodeKind::EnumType: {
      TType* t = NewType(TTypeKind::Enum, iNameForNew);
      // Up to 256 members fit in a byte, with ordinals 0 to 255; larger enumerations take 16 bits.
      t->ik = n.kids.size() <= 256 ? TIntKind::U8 : TIntKind::U16;
      t->high = static_cast<int64_t>(n.kids.size()) - 1;
      for (const auto& k : n.kids) t->members.push_back(k->name);
      FinishLayout(t);
      // The members become constants of the scope the type is declared in, numbered from 0, so
      // they are used without the type's name and can clash with other names there.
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
      // The new type takes its kind and storage from the low bound, so a subrange of characters
      // stays a character type. Only an enumeration keeps a link to its root, which is also used
      // when an unnamed type is shown in a message.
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
      // The elements are numbered directly by their ordinal value, so the bounds count and not
      // just the number of values: 250..260 is refused although it has only 11 elements.
      if (!e->IsOrdinal() || e->low < 0 || e->high > 255) Error(n, "Sets may have at most 256 elements");
      // A named set type is a type of its own, while unnamed ones share the object that SetOf
      // keeps for the element type. Arrays without bounds are treated the same way below.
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
        // One field group may list several names with one type. Names are compared without regard
        // to case, both within the group and with the fields before it.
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
      // Works from the last index to the first, since each array is the element type of the one
      // before it. For "array[1..2, 1..3] of Byte" the array of 3 is built first and then the
      // array of 2 around it, and only that outer one gets the declared name.
      for (size_t i = n.kids.size() - 1; i-- > 0;) {
        const TType* ix = ResolveType(*n.kids[i]);
        if (!ix->IsOrdinal()) Error(*n.kids[i], "Ordinal type required");
        // Bounds the number of elements before FinishLayout runs; that call then checks the number
        // of slots, which is larger when an element takes more than one.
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
      // A nonzero op marks a function. For a procedure the result stays null, which is what
      // TypeName and the callers test for.
      if (n.op) t->sig.result = ResolveType(*n.kids[1]);
      FinishLayout(t);
      return t;
    }
    default: Error(n, "Type expected");
  }
}

// ---- declarations ---------------------------------------------------------------------------

void TCompiler::Declarations(const std::vector<TNodePtr>& iKids, size_t iFrom, size_t iTo, bool iGlobal) {
  // Each declaration catches its own errors, so a faulty one is left out and the following ones
  // are still compiled until the message list is full.
  for (size_t k = iFrom; k < iTo; ++k) {
    const TNode& d = *iKids[k];
    fPos = d.pos;
    try {
      switch (d.kind) {
        case TNodeKind::ConstDecl: {
          if (d.kids[0]->kind == TNodeKind::Empty) {
            TSymbol* s = NewSymbol(TSymKind::Const, d.name, d.pos);
            // A constant without a type is just a value, and ConstExpr sets its type from the
            // expression. It takes no storage.
            s->value = ConstExpr(*d.kids[1], s->type);
            if (s->type->kind == TTypeKind::Set && s->type->base == fTVoid) s->type = fTEmptySet;
            Declare(s);
          } else {
            const TType* t = ResolveType(*d.kids[0]);
            // A typed constant is a read-only variable whose value is laid out in the globals
            // image at compile time, so no code has to run to set it.
            TSymbol* s = NewSymbol(TSymKind::Var, d.name, d.pos);
            s->type = t;
            s->readOnly = true;
            if (iGlobal) {
              s->storage = TStorage::Global;
              // The slot is allocated before the image's address is taken, because the image has
              // to contain the slot by then.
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
          // Only a type that has no name yet is given one. After "type TCount = Integer" both
          // names mean the same type, and messages go on saying Integer.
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
          // The type is resolved once for the whole group, so "a, b: array of Byte" gives both
          // variables the same type object.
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
              // The slots holding counted references are entered in the routine's list, shifted
              // from their place in the type to their place in the frame. A record at slot 10 with
              // managed offset 1 adds slot 11.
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
      // In a parameter, "array of T" means an open array, while the same text in a variable
      // declaration is a dynamic array. It must be caught before ResolveType, which would return
      // the dynamic one.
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
  // Looks only in the current scope and not in outer ones, so a routine can hide one of the same
  // name further out instead of being taken for its body.
  TSymbol* existing = fScope->map.count(Lower(n.name)) ? fScope->map[Lower(n.name)] : nullptr;
  TSymbol* sym = nullptr;
  if (existing && existing->kind == TSymKind::Routine && existing->routine >= 0 && !existing->defined) {
    // the body of a forward declaration: the headers must agree
    const TSignature& fs = fProg->routines[existing->routine]->sig;
    // The headers agree when the parameter count, result type, parameter types and passing modes
    // are the same. Parameter names and default values are not compared, and the forward
    // declaration's signature stays in force.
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
    // The name is declared before the body is compiled, so the routine can call itself.
    Declare(sym);
  }
  if (n.flag) {
    // A forward declaration is only noted, together with its node, and no code is emitted for it.
    // Its symbol stays undefined until a later declaration supplies the body.
    fForwardCheck.push_back({static_cast<uint32_t>(sym->routine), &n});
    return;
  }
  sym->defined = true;
  CompileRoutineBody(n, sym);
}

void TCompiler::CompileRoutineBody(const TNode& n, TSymbol* iSym) {
  TRoutine& r = *fProg->routines[iSym->routine];
  // Each body is compiled with its own slots, control contexts and exits, kept in this local
  // object. The outer function and scope are put back at the end, so the caller goes on where it
  // was.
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
    // The frame starts with the result, followed by the parameters and then by locals and
    // temporaries. A function with a one-slot result has its first parameter at slot 1, a
    // procedure at slot 0.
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
      // A const parameter of more than one slot is passed as an address instead of being copied: a
      // set of four slots takes one slot here. NativeForBinding applies the same rule to native
      // routines, and the two have to stay in step.
      bool byRef = p.mode == TParamMode::Var || p.mode == TParamMode::Out ||
                   (p.mode == TParamMode::Const && p.type && p.type->Slots() > 1);
      if (byRef) {
        s->storage = TStorage::RefParam;
        s->slot = NewSlots(1);
        // Only out parameters with counted references are cleared on entry. A plain number keeps
        // what the caller's variable held until the routine writes it.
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
    // The first two children are the parameters and the result type and the last one is the body;
    // the local declarations lie between them.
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
  // Every exit collected in the routine is aimed at the common return at its end.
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
  // With 12 regular slots and a highest argument top of 5 the frame takes 18 slots. The part from
  // localEnd on is used by argument blocks only.
  r.frameSlots = static_cast<uint32_t>(regular + func.maxArgTop + 1);
  r.localEnd = static_cast<uint32_t>(regular);
}


// ---- bindings -------------------------------------------------------------------------------

TSymbol* TCompiler::ResolveRegistryName(const std::string& iKey) {
  // Remembers names that no registry could supply, so that later uses of them do not search the
  // registries again.
  if (fRegistryMisses.count(iKey)) return nullptr;
  // the host's layers first, the standard layer last: a host's declaration wins
  for (const TBindingRegistry* reg : fRegistries) {
    const auto* list = reg->Find(iKey);
    if (!list || list->empty()) continue;
    // Resolving declares the entry's symbol in the registry scope, which is why the result is then
    // read from that scope's map. If no entry of this layer resolves, the next layer gets its
    // turn.
    for (const TBindingEntry* e : *list) ResolveEntry(e);
    auto it = fRegistryScope->map.find(iKey);
    if (it != fRegistryScope->map.end()) return it->second;
  }
  fRegistryMisses.insert(iKey);
  return nullptr;
}

TSignature TCompiler::ResolveSignature(const TNode& iDecl, const std::string& iOwner) {
  // Turns a binding's parsed declaration into types. Callers first switch fScope to the registry
  // scope, so that a script type with the same name cannot change what the host's declaration
  // means.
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
    // The names of one group share the type, mode and default value, so a single record is filled
    // in and copied once for each name.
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
  // Each bound method gets one native, however often it is called. The cache is keyed by the
  // entry's address, so the entries must not move while the compiler uses them.
  auto it = fBindingNatives.find(&iMethod);
  if (it != fBindingNatives.end()) return it->second;
  auto n = std::make_unique<TNative>();
  n->native = true;
  n->name = iSig.name;
  n->sig = iSig;
  n->index = static_cast<uint32_t>(fProg->natives.size());
  n->resultSlots = iSig.result ? iSig.result->Slots() : 0;
  // The argument block holds the result, then self, then the parameters. For a one-slot result,
  // self and the parameters (Integer, string) these are slots 0, 1, 2 and 3, and the consumed list
  // is {1, 3}: self and the string.
  uint32_t off = n->resultSlots;
  if (iHasSelf) n->consumed.push_back(off++);
  for (const auto& p : iSig.params) {
    bool byRef = p.mode == TParamMode::Var || p.mode == TParamMode::Out || (p.mode == TParamMode::Const && p.type->Slots() > 1);
    if (byRef) {
      // A parameter passed by reference takes one slot with an address. It holds no counted
      // reference, so it is not entered in the consumed list.
      ++off;
      continue;
    }
    for (uint32_t m : p.type->layout.managed) n->consumed.push_back(off + m);
    off += p.type->Slots();
  }
  // The pointer is taken before ownership moves to the program's list; the object itself stays
  // where it is, so the lambda may keep it. The adapter belongs to the registry entry, which
  // therefore has to live as long as the compiled program.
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
  // The scope and position are those of the script text that used the name. Both are switched away
  // from for the binding and restored below, also after a compile error, so that later messages
  // point at the script again.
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
        // The symbol is recorded before the parent is looked up, so a lookup that leads back to
        // this interface finds it instead of the null entered at the start.
        fResolved[e] = sym;
        TSymbol* parent = Lookup(e->parent);
        // A parent that is missing or is not an interface is replaced by IUnknown, so the chain of
        // parents always ends at the root.
        info->parent = parent && parent->type && parent->type->intf ? parent->type->intf : fTUnknown->intf;
        break;
      }
      case TEntryKind::ExceptionClass: {
        // Looking up the parent resolves its binding first, which adds its class before this one
        // is added below it. If the parent cannot be found, the class goes directly under
        // Exception.
        TSymbol* parent = Lookup(e->parent);
        const char* parentName = parent && parent->type && parent->type->cls ? parent->type->cls->name.c_str() : "Exception";
        TClassInfo* c = AddClass(e->name.c_str(), parentName);
        // Pairs the host's matching function with the script class that stands for the native
        // exception.
        fProg->nativeExceptions.push_back({e->matches, c});
        sym = fScope->map[Lower(e->name)];
        break;
      }
      case TEntryKind::Class: {
        TSymbol* parent = Lookup(e->parent);
        const char* parentName = parent && parent->type && parent->type->cls ? parent->type->cls->name.c_str() : "TObject";
        TClassInfo* c = AddClass(e->name.c_str(), parentName);
        // The link to the binding entry is what lets FindMember see the methods and properties of
        // this class.
        c->entry = e;
        sym = fScope->map[Lower(e->name)];
        break;
      }
      case TEntryKind::Routine: {
        sym = NewSymbol(TSymKind::Routine, e->name, {});
        // A routine that cannot be called is still declared, together with the reason, so that its
        // name is known and the cause can be told to the user.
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
  // Searches from the class upwards, so a member of a derived class is found before one of the
  // same name in its parent. Built-in classes without an entry are passed over.
  for (const TClassInfo* c = iClass; c; c = c->parent) {
    if (!c->entry) continue;
    for (const TMethodEntry& m : c->entry->methods) {
      if (m.kind != iKind) continue;
      // The key must already be in lower case. Getters and setters are matched by the name of
      // their property, other members by their own name, and a search for the default property
      // ignores the key.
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
  // The count must match exactly, as default values are not filled in on this path.
  if (args.size() != nsig.params.size()) Error(n, args.size() < nsig.params.size() ? "Not enough actual parameters" : "Too many actual parameters");
  uint32_t resultSlots = nsig.result ? nsig.result->Slots() : 0;
  uint32_t total = resultSlots + (self ? 1 : 0);
  for (const auto& p : nsig.params) total += p.type->Slots();
  int block = ArgBlock(static_cast<int>(total));
  // Values are loaded and converted first, and the moves into the block are only collected. They
  // are emitted together just before the call, so code emitted by a conversion does not run with a
  // half-filled block.
  std::vector<std::tuple<uint16_t, int, int, int>> pending;
  // Keeps the loaded values alive until the call has been emitted, as the collected moves read
  // from their registers.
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
    // The result is moved from the start of the block to a temporary before the block is given
    // back, since the next call may use the same slots.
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
  // A constructor yields an object of the class it was called on. This must be set before
  // NativeForBinding, which derives the place of all arguments from the size of the result.
  if (m.kind == TMemberKind::Constructor) sig.result = ClassType(iOwner);
  int native = NativeForBinding(m, sig, self != nullptr);
  // CallRoutine works on a symbol, so a temporary one carries the full name and the native's
  // index.
  TSymbol s;
  s.name = iOwner->name + "." + m.name;
  s.native = native;
  return CallRoutine(n, s, args, -1, fProg->natives[native]->sig, self);
}

TVal TCompiler::InterfaceCall(const TNode& n, TVal obj, const std::string& name, const std::vector<const TNode*>* args) {
  std::string key = Lower(name);
  // Goes from the interface to its parents, so inherited methods are found too. The signature is
  // resolved under the name of the interface that declares the method.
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
        // The scope is put back before the error travels on, because the statement that catches it
        // continues to compile in the script's own scope.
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
  // A constant that passed the check above needs no call at run time and only takes on the new
  // type.
  if (v.kind == TVal::Const) {
    v.type = to;
    return v;
  }
  int src = Load(v, n);
  TVal r = TempVal(to);
  const TInterfaceInfo* info = to->intf;
  // Slot 0 of the block receives the result and slot 1 holds the source, which is copied with a
  // counted reference so that the original value can be freed right away.
  int block = ArgBlock(2);
  Emit(OP_COPYI, block + 1, src, LayoutIndex(fSingleManagedPtr));
  FreeVal(v);
  // The name under which the native is registered includes the GUID, so two interfaces that share
  // a name are kept apart.
  int idx = NativeIndex("as:" + info->name + info->guid.ToString(),
                        [info](TExec& ex, TSlot* a) {
                          auto* box = static_cast<TInterfaceBox*>(a[1].p);
                          // Casting nil gives nil and raises no error.
                          if (!box) {
                            a[0].p = nullptr;
                            return;
                          }
                          // The test is made only if the binding supplied a function for it;
                          // without one the cast succeeds for any object.
                          if (info->supports && !info->supports(box->ref.Get()))
                            ex.RaiseError("EIntfCastError", std::string_view("Interface not supported"));
                          // The result needs a reference of its own, since the one in the argument
                          // slot belongs to the argument.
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

}  // namespace tarvok::scriptlang::compiler_internal
