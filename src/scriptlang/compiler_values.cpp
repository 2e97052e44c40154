// Code generation for values: registers and temporaries, conversions between types, loads and
// stores, and expressions.
#include "scriptlang/compiler_internal.h"

namespace tarvok::scriptlang::compiler_internal {

// ---- registers ------------------------------------------------------------------------------

// Managed temporaries may still hold a value when an exception cut their statement short, so
// everything written into one releases what was there (TAKE, MOVM, ...); only argument blocks,
// which nothing else owns, are filled without (PUT, COPYI).
int TCompiler::Temp(const TType* t) {
  TFunc& f = *fFunc;
  // One-slot registers are recycled through two pools, managed and plain, and a register stays in
  // its pool for good. Mixing them would put plain numbers into slots that are listed as managed,
  // or leave managed values in slots that are not.
  if (t->Slots() == 1) {
    if (t->IsManaged()) {
      // A recycled managed register was cleared by FreeTemp and is already in the routine's
      // managed list, so it is handed out without being registered again.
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
  // Aggregates get fresh frame slots on each call, because FreeTemp does not put slots of this
  // size back into a pool. The layout's managed offsets count from the first slot: with r = 10 and
  // offsets 0 and 2, slots 10 and 12 are registered.
  int r = NewSlots(static_cast<int>(t->Slots()));
  for (uint32_t m : t->layout.managed) f.routine->managed.push_back(r + m);
  return r;
}

// Counterpart of Temp. The type must agree with the one given to Temp in slot count and
// managedness, since those two choose the pool. A negative register means there is nothing to
// release.
void TCompiler::FreeTemp(int reg, const TType* t) {
  if (reg < 0) return;
  TFunc& f = *fFunc;
  if (t->Slots() == 1) {
    if (t->IsManaged()) {
      // The clear is emitted before the register returns to the pool, so the value is released at
      // this point of the running script and the next user finds an empty slot.
      Emit(OP_CLR, reg);
      f.freeManaged.push_back(reg);
    } else {
      f.freePlain.push_back(reg);
    }
    return;
  }
  // The managed parts of an aggregate are released here, but its frame slots are not reused.
  if (t->IsManaged()) Emit(OP_CLRL, reg, LayoutIndex(&t->layout));
}

// Releases the registers an lvalue holds: address, index, array pin and the temporary it points
// into. Registers that belong to variables are not marked as temporary and stay untouched.
void TCompiler::FreeLValue(TLValue& lv) {
  if (lv.kind == TLValue::Ptr && lv.slotTemp) fFunc->freePlain.push_back(lv.slot);
  if (lv.kind == TLValue::DynElem) {
    // The slot of a dynamic element holds a reference to the array, not a number, so it goes back
    // through FreeTemp as a managed register. The index beside it is plain.
    if (lv.slotTemp) FreeTemp(lv.slot, fTPointerPin);
    if (lv.indexTemp) fFunc->freePlain.push_back(lv.index);
  }
  if (lv.pin >= 0) FreeTemp(lv.pin, fTPointerPin);
  if (lv.owned >= 0) FreeTemp(lv.owned, lv.ownedType);
  // Resetting the marks makes a second call on the same lvalue harmless. Otherwise a register
  // would enter the pool twice and be given to two values at once.
  lv.slotTemp = lv.indexTemp = false;
  lv.pin = lv.owned = -1;
}

// ---- conversions ----------------------------------------------------------------------------

bool TCompiler::Assignable(const TType* to, const TType* from) const {
  // Type descriptors are compared by address, so one descriptor stands for one type. Records and
  // static arrays, which reach the default case below, are assignable through this test alone.
  if (to == from) return true;
  // These are the implicit conversions, and they have a direction: an Int goes into a Float, but a
  // Float does not go into an Int. Integer width plays no part here, as Convert narrows the value.
  // Explicit casts get additional pairs in Convert.
  switch (to->kind) {
    case TTypeKind::Int: return from->kind == TTypeKind::Int || from->kind == TTypeKind::Variant;
    case TTypeKind::Float: return from->kind == TTypeKind::Int || from->kind == TTypeKind::Float || from->kind == TTypeKind::Variant;
    case TTypeKind::Bool: return from->kind == TTypeKind::Bool || from->kind == TTypeKind::Variant;
    // A string constant of one character is not accepted here. Convert turns it into a character
    // before it asks this method.
    case TTypeKind::Char: return from->kind == TTypeKind::Char;
    // Comparing the roots lets an enumeration and its subranges be assigned to each other in both
    // directions. The range is not checked by this test.
    case TTypeKind::Enum: return from->kind == TTypeKind::Enum && from->EnumRoot() == to->EnumRoot();
    case TTypeKind::UStr: case TTypeKind::AStr:
      return IsString(from) || from->kind == TTypeKind::Char || from->kind == TTypeKind::Variant;
    // A set whose base is fTVoid, as the empty set has, fits every set type and accepts every set.
    // Otherwise the element types must share a root or be ordinals of the same kind.
    case TTypeKind::Set:
      return from->kind == TTypeKind::Set &&
             (from->base == fTVoid || to->base == fTVoid || SameRoot(from->base, to->base) ||
              (from->base->IsOrdinal() && to->base->IsOrdinal() && from->base->kind == to->base->kind));
    // Two different array descriptors match only if both are unnamed and have the same element
    // type. A named array type matches nothing but itself and nil.
    case TTypeKind::DynArray: return from->kind == TTypeKind::Nil ||
                                     (from->kind == TTypeKind::DynArray && from->base == to->base && to->name.empty() && from->name.empty());
    case TTypeKind::Proc: return from->kind == TTypeKind::Nil || (from->kind == TTypeKind::Proc && SameSignature(from->sig, to->sig));
    case TTypeKind::Variant:
      return from->IsOrdinal() || from->kind == TTypeKind::Float || IsString(from) || from->kind == TTypeKind::Variant;
    case TTypeKind::Class: return from->kind == TTypeKind::Nil || (from->kind == TTypeKind::Class && from->cls->InheritsFrom(to->cls));
    case TTypeKind::Interface: {
      if (from->kind == TTypeKind::Nil) return true;
      if (from->kind != TTypeKind::Interface) return false;
      // Every interface is accepted where fTUnknown is wanted, even if its parent chain does not
      // lead there. For other targets the walk starts at the source itself and climbs through its
      // parents.
      if (to->intf == fTUnknown->intf) return true;
      for (const TInterfaceInfo* i = from->intf; i; i = i->parent)
        if (i == to->intf) return true;
      return false;
    }
    default: return false;
  }
}

// Turns v into a value of type "to" and takes over v: its registers are either released here or
// passed on in the result, so callers must go on with the result alone. Values without a type of
// their own come first, then constants, which are converted without code, and last the conversions
// that need instructions.
TVal TCompiler::Convert(TVal v, const TType* to, const TNode& n, bool iExplicit) {
  if (v.kind == TVal::SetCons) {
    if (to->kind != TTypeKind::Set) Error(n, "Incompatible types: '" + TypeName(to) + "' and 'set'");
    return BuildSet(*v.node, to);
  }
  if (v.kind == TVal::RoutineRef) {
    if (to->kind != TTypeKind::Proc) Error(n, "Incompatible types: '" + TypeName(to) + "' and 'procedure'");
    // A symbol's native index is negative for a script routine, in which case the routine index
    // applies. The same test selects the pointer below.
    const TSignature& sig = v.sym->native >= 0 ? fProg->natives[v.sym->native]->sig : fProg->routines[v.sym->routine]->sig;
    if (!SameSignature(sig, to->sig)) Error(n, "Incompatible types: '" + TypeName(to) + "' and '" + v.sym->name + "'");
    // The slot holds an untyped pointer, so the cast to TCallable must come before the store.
    // Natives and script routines then leave the same kind of pointer, and a reader can treat both
    // alike.
    TSlot k;
    k.p = v.sym->native >= 0 ? static_cast<TCallable*>(fProg->natives[v.sym->native].get())
                             : static_cast<TCallable*>(fProg->routines[v.sym->routine].get());
    TVal r = TempVal(to);
    Emit(OP_MOVK, r.reg, Konst(k));
    return r;
  }
  if (v.kind == TVal::TypeRef) Error(n, "Expression expected, but type '" + TypeName(v.type) + "' found");
  const TType* from = v.type;
  if (from == to) return v;
  // constant strings of one character are characters
  if (v.kind == TVal::Const && from->kind == TTypeKind::UStr && to->kind == TTypeKind::Char && v.cv.s.size() == 1) {
    // Both forms of the constant stay in cv: the string remains in s, while i now holds the
    // character code that ordinal code reads.
    v.cv.i = v.cv.s[0];
    v.type = to;
    return v;
  }
  bool ok = Assignable(to, from);
  // A cast also allows any ordinal to any ordinal, any class to any class, strings and characters
  // to either string type, and types of equal kind and slot count except records. A Float still
  // cannot be cast to an Int.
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
      // A constant cast to an enumeration is checked during compilation. With members 0 to 2,
      // casting the constant 3 is an error here, while a variable gets an OP_CHKRNG further down.
      if (to->kind == TTypeKind::Enum && iExplicit && (v.cv.i < to->low || v.cv.i > to->high))
        Error(n, "Constant expression violates subrange bounds");
      r.cv.i = WrapTo(v.cv.i, to->ik);
      return r;
    }
    // Rounding through float gives a 4-byte target the same value that OP_F2S would produce at run
    // time, so constant and computed expressions agree.
    if (to->kind == TTypeKind::Float) {
      if (from->kind == TTypeKind::Int) r.cv.d = static_cast<double>(v.cv.i);
      if (to->floatSize == 4) r.cv.d = static_cast<float>(r.cv.d);
      return r;
    }
    // String constants stay in UTF-16 whatever the target's encoding is. Load encodes them once a
    // register is really needed.
    if (IsString(to)) {
      if (from->kind == TTypeKind::Char) r.cv.s = std::u16string(1, static_cast<char16_t>(v.cv.i));
      return r;
    }
    // Only the type changes for these: the set's bits are kept as they are, and nil has no payload
    // to convert.
    if (to->kind == TTypeKind::Set || from->kind == TTypeKind::Nil) return r;
    if (to->kind == TTypeKind::Variant) {
      // constants become variants at run time
    } else {
      return r;
    }
  }
  // From here on the value sits in a register. For a plain local variable, src is the variable's
  // own slot, so the code below writes to new temporaries and not to src.
  int src = Load(v, n);
  TVal r;
  r.kind = TVal::Reg;
  r.type = to;
  // Marking the register as temporary passes its ownership to the caller, who releases it through
  // FreeVal.
  auto result = [&](int reg) {
    r.reg = reg;
    r.temp = true;
    return r;
  };
  // Converts through a native with one argument: slot 0 of the block receives the result and slot
  // 1 holds the argument. A managed argument is copied with OP_COPYI because a fresh block has no
  // earlier value to release, and its slot number is listed for the native.
  auto nativeConv = [&](const char* key, TNativeFn fn, bool srcManaged) {
    int block = ArgBlock(2);
    if (srcManaged) Emit(OP_COPYI, block + 1, src, LayoutIndex(fSingleManagedPtr));
    else Emit(OP_MOV, block + 1, src);
    // The argument already has its own copy in the block, so the source can be released before the
    // call.
    FreeVal(v);
    Emit(OP_CALLN, NativeIndex(key, std::move(fn), srcManaged ? std::vector<uint32_t>{1} : std::vector<uint32_t>{}), block);
    int t = Temp(to);
    // A managed result is moved out of the block instead of copied, which leaves a single owner.
    Emit(to->IsManaged() ? OP_TAKE : OP_MOV, t, block);
    FreeArgBlock(2);
    return result(t);
  };
  switch (to->kind) {
    case TTypeKind::Int: case TTypeKind::Char: case TTypeKind::Enum: case TTypeKind::Bool: {
      if (from->kind == TTypeKind::Variant) {
        if (to->kind == TTypeKind::Bool) return nativeConv("VarToBool", TIntrinsicNatives::VarToBool, true);
        // The native delivers a 64-bit number. Narrower targets cut it down in the same register,
        // so the value matches its declared type.
        TVal iv = nativeConv("VarToInt", TIntrinsicNatives::VarToInt, true);
        if (to->ik != TIntKind::S64) Emit(TruncOp(to->ik), iv.reg, iv.reg);
        return iv;
      }
      // Truncation is needed only if the source's range exceeds what the target's storage kind can
      // hold. A source of 0..255 going into a 32-bit Integer needs no code, while Integer into an
      // unsigned byte does, because 0 > -2147483648.
      bool needsTrunc = KindMin(to->ik) > from->low || KindMax(to->ik) < from->high;
      bool needsCheck = iExplicit && to->kind == TTypeKind::Enum && (from->low < to->low || from->high > to->high);
      if (!needsTrunc && !needsCheck) {
        // The register already holds a valid value of the new type. Only the label changes, and v
        // keeps whatever ownership it had.
        v.type = to;
        return v;
      }
      int t = Temp(to);
      // The check reads the untruncated source. After truncation to eight bits, 257 would look
      // like 1 and pass as a valid member.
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
        // Only narrowing from 8 to 4 bytes has to round. In the other direction the slot's value
        // can be moved unchanged.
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
        // This takes two steps in one register: the native first leaves a wide string there, and
        // OP_U2A then replaces it with the encoded one. Nothing may read the register as an 8-bit
        // string in between.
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
      // The Bool test must precede the ordinal one, or a Boolean would be turned into a variant by
      // IntToVar.
      if (from->kind == TTypeKind::Bool) return nativeConv("BoolToVar", TIntrinsicNatives::BoolToVar, false);
      if (from->IsOrdinal()) return nativeConv("IntToVar", TIntrinsicNatives::IntToVar, false);
      if (from->kind == TTypeKind::AStr) {
        int t = Temp(fTString);
        Emit(OP_A2U, t, src);
        FreeVal(v);
        // nativeConv works on v and src by reference. Both must point to the widened string, or
        // the call would receive and release the wrong register.
        v.kind = TVal::Reg;
        v.reg = t;
        v.temp = true;
        v.type = fTString;
        src = t;
      }
      return nativeConv("StrToVar", TIntrinsicNatives::StrToVar, true);
    }
    case TTypeKind::Class: {
      // Only a cast to a class that is not an ancestor needs an instruction, since the object's
      // real class is known at run time. A cast towards an ancestor changes nothing but the static
      // type.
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
  // The register returned may be a variable's own slot, so callers may read it but not write to
  // it. Constants and values from memory turn v itself into a temporary, which is why v, and not
  // the register alone, must later go to FreeVal.
  switch (v.kind) {
    case TVal::Reg: return v.reg;
    case TVal::SetCons: v = BuildSet(*v.node, nullptr); return v.reg;
    // Error does not return, so these cases need no break.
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
          // The constant is encoded at compile time, in UTF-8 or Windows-1252 according to the
          // type. The running script pays for no conversion.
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
          // A set takes four consecutive slots of 64 bits, one for each possible element from 0 to
          // 255.
          for (int i = 0; i < 4; ++i) {
            k.i = static_cast<int64_t>(v.cv.set[i]);
            Emit(OP_MOVK, r + i, Konst(k));
          }
          break;
        default:
          // A managed type that gets this far has no constant payload, as with nil, so an empty
          // slot represents it.
          if (t->IsManaged()) {
            // Numbers from -67108864 to 67108863 travel inside the instruction. From 67108864
            // upwards, and below the lower bound, the value goes into the constant table.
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
        // A variable in the frame is used where it stands, without a copy. An lvalue with an owner
        // is part of a temporary and needs the copy below.
        if (lv.owned < 0) return lv.slot;
        // a field of a temporary: copy it out so the temporary can go
        int r = Temp(t);
        if (t->Slots() == 1) Emit(t->IsManaged() ? OP_MOVM : OP_MOV, r, lv.slot);
        else Emit(OP_COPYL, r, lv.slot, LayoutIndex(&t->layout));
        // The release must follow the copy, because it clears the whole aggregate that the field
        // was read from.
        FreeLValue(lv);
        v.kind = TVal::Reg;
        v.reg = r;
        v.temp = true;
        return r;
      }
      // The target is allocated while the lvalue still holds its registers, so it cannot coincide
      // with the address or index that the instructions below read.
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
          // The sum goes into a separate register because lv.slot may be the parameter's own
          // register, which later accesses still use as the base address.
          if (lv.offset) {
            p = Temp(fTInteger);
            Emit(OP_PADD, p, lv.slot, lv.offset);
          }
          Emit(OP_CPFROM, r, p, LayoutIndex(&t->layout));
          if (p != lv.slot) FreeTemp(p, fTInteger);
        }
      } else {  // DynElem
        // Indexing can fail at run time, so these instructions are emitted under the position of
        // the index expression and not under that of the code which happens to load it.
        fPos = lv.pos;
        if (t->Slots() == 1) {
          Emit(t->IsManaged() ? OP_DYNLDM : OP_DYNLD, r, lv.slot, lv.index);
        } else {
          int p = Temp(fTInteger);
          Emit(OP_DYNP, p, lv.slot, lv.index);
          // OP_DATA carries the element size in slots for the OP_DYNP before it. The two belong
          // together, so nothing may be emitted between them.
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

// Forces v into a readable form and returns the updated value, including its new ownership. For
// type names and routine references the call ends in Load's error.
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
    // Ownership moves from the value to the pointer lvalue: the aggregate must live as long as its
    // address is in use. Clearing temp below keeps it from being released twice.
    if (v.temp) {
      p.lv.owned = r;
      p.lv.ownedType = v.type;
    }
    p.temp = false;
    return p;
  }
  TLValue& lv = v.lv;
  switch (lv.kind) {
    case TLValue::Local:
    case TLValue::Global: {
      // The copy keeps the read-only mark and any owner. The offset starts at zero because field
      // offsets of locals and globals were already added to the slot number.
      TLValue n2 = lv;
      n2.kind = TLValue::Ptr;
      n2.slot = Temp(fTInteger);
      n2.slotTemp = true;
      n2.offset = 0;
      Emit(lv.kind == TLValue::Local ? OP_LADDR : OP_GADDR, n2.slot, lv.slot);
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
      // The raw address does not keep the array alive. The pin holds a reference of its own, so
      // the element stays valid even if the variable is assigned another array before the address
      // is used.
      n2.pin = Temp(fTPointerPin);
      Emit(OP_MOVM, n2.pin, lv.slot);
      fPos = lv.pos;
      Emit(OP_DYNP, n2.slot, lv.slot, lv.index);
      Emit(OP_DATA, 0, 0, static_cast<int32_t>(v.type->Slots()));
      // The owner moves to the new lvalue and is erased in the old one first. FreeLValue then
      // gives back only the array and index registers, which OP_DYNP has finished reading.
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

// Converts v to the target's type, writes it and releases v. The target's own registers are left
// alone, so the caller must free the lvalue, and may store through it repeatedly as BuildArray
// does.
void TCompiler::Store(const TLValue& lv, const TType* t, TVal v, const TNode& n) {
  v = Convert(std::move(v), t, n);
  int src = Load(v, n);
  bool managed = t->IsManaged();
  bool single = t->Slots() == 1;
  // This is read after Load, because loading a constant or a value from memory is what turns v
  // into a temporary.
  bool temp = v.temp;
  switch (lv.kind) {
    case TLValue::Local:
      if (single) {
        // Source and target are the same slot when ExprBinary has already written its result into
        // the variable, and then no code is needed. A managed temporary is moved, which saves a
        // copy; a variable's value must be copied.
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
      // The store is reported at the element's position, since the index may be out of bounds at
      // run time.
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

TVal TCompiler::Expr(const TNode& n, const TType* iExpected) {
  // The current position is saved so that instructions emitted after a subexpression belong to the
  // enclosing expression again.
  TPos savedPos = fPos;
  fPos = n.pos;
  TVal r;
  switch (n.kind) {
    case TNodeKind::IntLit:
      if (n.flag) Error(n, "Integer constant out of range");
      // A literal gets the smaller type that holds it: 2147483647 is an Integer, 2147483648 an
      // Int64.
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
      // The context decides whether one quoted character is a Char or a string. Without a hint it
      // stays a string, and Convert, Compare or BuildSet turn it into a character later if the
      // other side asks for one.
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
      // Square brackets mean a set or an array depending on the expected type. An open or constant
      // array keeps the type BuildArray chose, while a dynamic array takes the expected one so
      // that it matches by identity.
      if (iExpected && iExpected->kind == TTypeKind::Set) {
        r = BuildSet(n, iExpected);
      } else if (iExpected && (iExpected->kind == TTypeKind::OpenArray || iExpected->kind == TTypeKind::ConstArray ||
                               iExpected->kind == TTypeKind::DynArray)) {
        r = BuildArray(n, iExpected->base);
        r.type = iExpected->kind == TTypeKind::DynArray ? iExpected : r.type;
      } else {
        // With no context the decision is postponed: the value only points to its syntax node, and
        // no element has been compiled yet. Convert, Compare or ExprBinary calls BuildSet once the
        // other side is known.
        r.kind = TVal::SetCons;
        r.node = &n;
        r.type = fTEmptySet;
      }
      break;
    case TNodeKind::AddrOf: {
      // The operator is accepted before a routine's name only. The result is a reference that
      // Convert checks against the procedural type it is assigned to.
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

// Resolves a plain name. Variables yield an lvalue without any code, constants their value, and
// type names a TypeRef for casts and member access. Routines are called on the spot unless a
// procedural type is expected.
TVal TCompiler::ExprName(const TNode& n, const TType* iExpected) {
  TSymbol* s = Lookup(n.name);
  if (!s) Error(n, "Undeclared identifier: '" + n.name + "'");
  TVal r;
  switch (s->kind) {
    case TSymKind::Const:
      // Sets are looked into as well, so a name inside a set constructor can be resolved by the
      // element type. If no alternative matches, the symbol found first stays.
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
        // The slot of a reference parameter contains an address, so the parameter is reached
        // through a pointer, and its slot must not be treated as the value.
        case TStorage::RefParam: r.lv.kind = TLValue::Ptr; break;
      }
      r.lv.slot = s->slot;
      return r;
    case TSymKind::Routine:
      // With a procedural type expected, the bare name stands for the routine itself. Anywhere
      // else it is a call without arguments.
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

// Handles the dot. Record fields are resolved to a place without being read, so the result can be
// assigned to or selected from further. Class and interface members go to their own methods.
TVal TCompiler::ExprMember(const TNode& n, const TType* iExpected) {
  const TNode& objNode = *n.kids[0];
  TVal obj = Expr(objNode);
  if (obj.kind == TVal::TypeRef) {
    const TType* t = obj.type;
    if (t->kind == TTypeKind::Enum) {
      const TType* root = t->EnumRoot();
      // Members are found without regard to case and have their position as value, so the third
      // one is 2. The search uses the root type because a subrange is numbered by its root's
      // members.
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
      // The record exists only in registers, so its field is a local place inside them: register
      // 10 and offset 2 give slot 12. It is read-only, as a store into a temporary would be lost.
      TVal r;
      r.kind = TVal::LVal;
      r.type = field->type;
      r.lv.kind = TLValue::Local;
      r.lv.slot = obj.reg + static_cast<int>(field->offset);
      r.lv.readOnly = true;
      if (obj.temp) {
        // The field keeps the whole record alive. Load copies the field out and then releases the
        // record.
        r.lv.owned = obj.reg;
        r.lv.ownedType = t;
      }
      return r;
    }
    // An element lvalue has no room for a field offset, so it becomes a pointer first, with a pin
    // on the array.
    if (obj.lv.kind == TLValue::DynElem) obj = AddressOf(obj, n);
    obj.type = field->type;
    // For a pointer the field offset is added when memory is accessed. For locals and globals it
    // can be added to the slot number at once, which costs no instruction.
    if (obj.lv.kind == TLValue::Ptr) obj.lv.offset += static_cast<int>(field->offset);
    else obj.lv.slot += static_cast<int>(field->offset);
    return obj;
  }
  if (t && t->kind == TTypeKind::Class) return ClassMember(n, obj, n.name, nullptr, false, false);
  if (t && t->kind == TTypeKind::Interface) return InterfaceCall(n, obj, n.name, nullptr);
  (void)iExpected;
  Error(n, "Record, object or class type required");
}

// Applies the indexes from left to right, each to the result of the one before, so a[i, j] means
// the same as a[i][j]. Strings and properties yield values; arrays yield a place that can still be
// written to.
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
      // A PropRef carries the register of its object. It is turned back into a plain object value
      // of that type before the getter is called with the index.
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
      TVal r = TempVal(fTChar);
      fPos = ixNode.pos;
      // The character is read into a temporary, so the result is a value and not a place in the
      // string.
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
      // An array variable in the frame is indexed directly, without taking another reference to
      // it. Any other base is loaded first, and a temporary reference then belongs to the lvalue.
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
      // The index register is handed over to the lvalue. It must not be freed here, because the
      // load or store that uses it comes later.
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
      // A constant index is checked now and folded into the place. With a lower bound of 1 and
      // elements of two slots, index 3 gives (3 - 1) * 2 = 4 slots.
      if (ix.kind == TVal::Const) {
        if (ix.cv.i < ixType->low || ix.cv.i > ixType->high) Error(ixNode, "Constant expression violates subrange bounds");
        int off = static_cast<int>((ix.cv.i - ixType->low) * es);
        if (base.kind != TVal::LVal) base = AddressOf(base, n);
        // A static array inside a dynamic one needs an address, since the offset cannot be stored
        // in an element lvalue.
        if (base.lv.kind == TLValue::DynElem) base = AddressOf(base, n);
        base.type = t->base;
        if (base.lv.kind == TLValue::Ptr) base.lv.offset += off;
        else base.lv.slot += off;
        continue;
      }
      int i = Load(ix, ixNode);
      base = AddressOf(base, n);
      int p = base.lv.slot;
      // OP_PIDX takes a bare address, so a pending offset must be added first. The old address
      // register is returned only after OP_PADD has read it.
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
      // The data word gives OP_PIDX both index bounds and the element size in slots, and must
      // follow it directly.
      Emit(OP_DATA, static_cast<int32_t>(ixType->low), static_cast<int32_t>(ixType->high), static_cast<int32_t>(es));
      FreeVal(ix);
      // Only the address register is exchanged. The pin and the owner stay in the lvalue, so the
      // memory behind the new address remains alive.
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

// Chooses the type in which two integers are combined. Byte with Word gives Integer, and Cardinal
// with Byte stays Cardinal. Cardinal with Integer gives Int64, because neither 32-bit type covers
// both ranges.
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
      TVal r = TempVal(t);
      Emit(OP_NEGF, r.reg, s);
      FreeVal(v);
      return r;
    }
    if (t->kind != TTypeKind::Int) Error(n, "Operator not applicable to this operand type");
    // Negating a Cardinal needs 64 bits: -4294967295 does not fit an Integer. Narrower types
    // become Integer.
    const TType* rt = t->ik == TIntKind::S64 ? fTInt64 : t->ik == TIntKind::U32 ? fTInt64 : fTInteger;
    if (v.kind == TVal::Const) {
      // A negated constant may outgrow Integer: -(-2147483648) is 2147483648 and becomes Int64.
      // INT64_MIN is tested first because negating it would overflow, and the unsigned subtraction
      // below avoids the same problem.
      TVal r = MakeConst(rt == fTInteger && (v.cv.i == INT64_MIN || -v.cv.i < INT32_MIN || -v.cv.i > INT32_MAX) ? fTInt64 : rt);
      r.cv.i = int64_t(0 - uint64_t(v.cv.i));
      return r;
    }
    int s = Load(v, n);
    TVal r = TempVal(rt);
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
    TVal r = TempVal(t);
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
    TVal r = TempVal(t);
    Emit(OP_NOT64, r.reg, s);
    // OP_NOT64 flips all 64 bits, so narrower types are brought back into range. For an unsigned
    // byte, not 5 is -6 in 64 bits and 250 after truncation.
    if (t->ik != TIntKind::S64) Emit(TruncOp(t->ik), r.reg, r.reg);
    FreeVal(v);
    return r;
  }
  Error(n, "Operator not applicable to this operand type");
}

// Builds a set from a constructor. Without a target type, the first element determines the element
// type and the others must match it. If every element is constant the result is a constant as
// well; otherwise code fills a temporary.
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
    // Without a Char context, Expr returns a quoted character as a string. It is turned into an
    // ordinal here, before the ordinal test below would reject it.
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
  // An Int has far more values than a set can hold, so integer elements without a target type make
  // a set of bytes.
  const TType* st = iSetType ? iSetType : elemType ? SetOf(elemType->kind == TTypeKind::Int ? fTByte : elemType) : fTEmptySet;
  if (allConst) {
    for (auto& p : parts) {
      // A range that runs backwards, such as 5..3, adds nothing and is therefore exempt from the
      // range check.
      int64_t lo = p.lo.cv.i, hi = p.range ? p.hi.cv.i : lo;
      if (lo <= hi && (lo < 0 || hi > 255)) Error(n, "Set element out of range (0..255)");
      // The upper bits of the element choose the word and the lower six the bit: element 70 is bit
      // 6 of word 1.
      for (int64_t e = lo; e <= hi; ++e) bits[e >> 6] |= uint64_t(1) << (e & 63);
    }
    TVal r = MakeConst(st);
    r.cv.set = bits;
    return r;
  }
  TVal r = TempVal(st);
  // The slots may still hold the bits of an earlier pass through a loop, so the set is emptied
  // before elements are added.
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

// Creates the array at its final length and then stores the elements one by one. Elements of type
// Variant give the constant-array type, others the dynamic array of that element.
TVal TCompiler::BuildArray(const TNode& n, const TType* elem) {
  const TType* at = elem == fTVariant ? fTConstArray : DynArrayOf(elem);
  const TLayout* el = &elem->layout;
  TVal r = TempVal(at);
  int block = ArgBlock(4);
  // The native receives the length in slot 1 and the element layout in slot 2, and leaves the
  // array in slot 0. The layout is passed by address, so it must exist as long as the compiled
  // code does.
  Emit(OP_LDI, block + 1, static_cast<int32_t>(n.kids.size()));
  TSlot k;
  k.p = const_cast<TLayout*>(el);
  Emit(OP_MOVK, block + 2, Konst(k));
  Emit(OP_CALLN, NativeIndex("NewArray", TIntrinsicNatives::NewArray), block);
  Emit(OP_TAKE, r.reg, block);
  FreeArgBlock(4);
  // A single index register serves all elements and is loaded just before each store.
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
    // The loaded element is wrapped again with exactly the type elem, so the conversion inside
    // Store returns at once. Passing temp on leaves the release of the register to Store.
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

// Compiles the six comparisons. The order of the cases matters: ordinals first, then mixed
// numbers, strings, sets and references. Pairs of constants are decided here, except for sets,
// which go through instructions.
TVal TCompiler::Compare(const TNode& n, TOp op, TVal l, TVal r) {
  // A set constructor takes the type of a real set on the other side. If both sides are
  // constructors, each is built from its own elements.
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
    // The table is indexed by the distance from TOp::Eq, so it must list the opcodes in the order
    // in which TOp declares its comparisons. The same holds for the two tables below.
    static const uint16_t ops[] = {OP_EQ, OP_NE, OP_LT, OP_GT, OP_LE, OP_GE};
    Emit(ops[static_cast<int>(op) - static_cast<int>(TOp::Eq)], res.reg, a, b);
    FreeVal(l);
    FreeVal(r);
    return res;
  }
  // At least one side is a Float here, as two integers were compared exactly above. Going through
  // Double would make large Int64 values lose digits.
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
    // OP_SCMP leaves a number whose sign gives the order, so every string operator becomes a
    // comparison of that number with zero.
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
    // There is no separate instruction for unequal sets or for supersets: the first is an inverted
    // equality, and a >= b is checked as b <= a.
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
    // The only constant of these types is nil, so two constants are equal.
    if (l.kind == TVal::Const && r.kind == TVal::Const) return boolResult(op == TOp::Eq);
    if (lt->kind == TTypeKind::Interface && rt->kind == TTypeKind::Interface) {
      // two references to one object may sit in different boxes: compare the objects
      int a = Load(l, n), b = Load(r, n);
      int block = ArgBlock(3);
      // The references are lent to the block without being counted. That works because both
      // operands are released only after the call.
      Emit(OP_MOV, block + 1, a);
      Emit(OP_MOV, block + 2, b);
      Emit(OP_CALLN, NativeIndex("SameInterface", [](TExec&, TSlot* x) {
             auto* p = static_cast<TInterfaceBox*>(x[1].p);
             auto* q = static_cast<TInterfaceBox*>(x[2].p);
             // A nil reference has no box and counts as a null object, so two nil references
             // compare as equal.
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
    // Two constants were handled above, so at most one side is nil here. It is represented by a
    // register holding zero.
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

// Compiles all binary operators. Those with special rules for evaluating their operands, such as
// in, is, comparisons and short-circuit logic, are finished first. The rest evaluate left before
// right and are then split by operand type.
TVal TCompiler::ExprBinary(const TNode& n, const TType* iExpected) {
  TOp op = n.Op();
  // only this node may write its result straight into the assignment's target
  const int destHint = fDestHint;
  // The hint must be gone before the operands are compiled. In x := (x + 1) * x the inner sum
  // would otherwise overwrite x before the multiplication reads it.
  fDestHint = -1;
  const TNode& ln = *n.kids[0];
  const TNode& rn = *n.kids[1];
  if (op == TOp::In) {
    // The left side is compiled first, yet its meaning may depend on the right. The symbol table
    // therefore supplies the set's or the first element's type without compiling the right side.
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
      TVal res = TempVal(fTBoolean);
      std::vector<uint32_t> yes;
      for (const auto& k : rn.kids) {
        bool range = k->kind == TNodeKind::Range;
        TVal lo = Convert(Expr(range ? *k->kids[0] : *k, l.type), l.type, *k, false);
        int a = Load(lo, *k);
        if (range) {
          TVal hi = Convert(Expr(*k->kids[1], l.type), l.type, *k, false);
          int b = Load(hi, *k);
          // Below the lower bound the upper test is skipped; otherwise a value up to the upper
          // bound is a hit. For 5 in [1..3, 5] neither jump of the range is a hit, and the
          // equality test of the second element jumps to the end.
          uint32_t skip = Emit(OP_JLT, x, a, 0);
          yes.push_back(Emit(OP_JLE, x, b, 0));
          Patch(skip, Here());
          FreeVal(hi);
        } else {
          yes.push_back(Emit(OP_JEQ, x, a, 0));
        }
        FreeVal(lo);
      }
      // Reached when no element matched: the result is 0 and the jump passes over the 1. All hits
      // land on the second load.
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
    TVal res = TempVal(fTBoolean);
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
    // The test yields a Boolean, while the cast yields the same object under the class named on
    // the right.
    res.reg = Temp(res.type);
    res.temp = true;
    Emit(op == TOp::Is ? OP_CLASSIS : OP_CLASSAS, res.reg, x, static_cast<int32_t>(r.type->cls->id));
    FreeVal(l);
    return res;
  }
  if (op >= TOp::Eq && op <= TOp::Ge) {
    TVal l = Expr(ln);
    // The left type serves as context, so an enumeration name or a quoted character on the right
    // is read in the type it is compared with.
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
      // When the constant alone decides, as in False and x, the right side is not compiled at all.
      // Otherwise the result is simply that of the right side.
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
    // The left value is copied because its register may be a variable. The result register then
    // holds the answer on both paths: the left value if the jump is taken, the right one if not.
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
    // A constructor on the left adopts the right side's type, or the expected type if both are
    // constructors. The right one can then rely on the left.
    if (l.kind == TVal::SetCons) l = BuildSet(*l.node, r.kind == TVal::SetCons ? iExpected : r.type);
    if (r.kind == TVal::SetCons) r = BuildSet(*r.node, l.type);
    if (l.type->kind != TTypeKind::Set || r.type->kind != TTypeKind::Set || !Assignable(l.type, r.type))
      Error(n, "Incompatible types: '" + TypeName(l.type) + "' and '" + TypeName(r.type) + "'");
    // The empty set's type would say nothing about the elements, so the other operand's type is
    // used for the result.
    const TType* st = l.type->base == fTVoid ? r.type : l.type;
    if (op != TOp::Add && op != TOp::Sub && op != TOp::Mul) Error(n, "Operator not applicable to this operand type");
    if (l.kind == TVal::Const && r.kind == TVal::Const) {
      TVal c = MakeConst(st);
      for (int i = 0; i < 4; ++i)
        c.cv.set[i] = op == TOp::Add ? (l.cv.set[i] | r.cv.set[i]) : op == TOp::Sub ? (l.cv.set[i] & ~r.cv.set[i]) : (l.cv.set[i] & r.cv.set[i]);
      return c;
    }
    int a = Load(l, ln), b = Load(r, rn);
    TVal res = TempVal(st);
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
    // The register now belongs to the result. Without this, FreeVal below would clear the string
    // that was just built.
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
    // Exclusive or on Booleans is the same as being unequal. It needs both sides, so it has no
    // short-circuit form.
    if (op == TOp::Xor) {
      int a = Load(l, ln), b = Load(r, rn);
      TVal res = TempVal(fTBoolean);
      Emit(OP_NE, res.reg, a, b);
      FreeVal(l);
      FreeVal(r);
      return res;
    }
    Error(n, "Operator not applicable to this operand type");
  }
  bool lf = lt->kind == TTypeKind::Float, rf = rt->kind == TTypeKind::Float;
  bool li = lt->kind == TTypeKind::Int, ri = rt->kind == TTypeKind::Int;
  // The slash produces a Float even for two integers, so 7 / 2 is 3.5. Both operands are converted
  // to Double before the operation.
  if (op == TOp::FDiv || ((lf || rf) && (li || lf) && (ri || rf))) {
    if (!((li || lf) && (ri || rf))) Error(n, "Operator not applicable to this operand type");
    if (op != TOp::Add && op != TOp::Sub && op != TOp::Mul && op != TOp::FDiv)
      Error(n, "Operator not applicable to this operand type");
    const TType* ft = (lf && lt->floatSize == 4 && (!rf || rt->floatSize == 4)) ? fTDouble : fTDouble;
    l = Convert(l, ft, ln);
    r = Convert(r, ft, rn);
    // Division by a constant zero is not folded. It is emitted as an ordinary OP_DIVF and left to
    // the running script.
    if (l.kind == TVal::Const && r.kind == TVal::Const && !(op == TOp::FDiv && r.cv.d == 0)) {
      TVal c = MakeConst(ft);
      c.cv.d = op == TOp::Add ? l.cv.d + r.cv.d : op == TOp::Sub ? l.cv.d - r.cv.d : op == TOp::Mul ? l.cv.d * r.cv.d : l.cv.d / r.cv.d;
      return c;
    }
    int a = Load(l, ln), b = Load(r, rn);
    TVal res;
    res.kind = TVal::Reg;
    res.type = ft;
    // The result goes straight into the assignment's target only if the types are identical, as no
    // conversion could follow. It is then not a temporary, or the variable's register would end up
    // in the pool.
    res.reg = destHint >= 0 && iExpected == ft ? destHint : Temp(ft);
    res.temp = res.reg != destHint;
    fPos = n.pos;
    Emit(op == TOp::Add ? OP_ADDF : op == TOp::Sub ? OP_SUBF : op == TOp::Mul ? OP_MULF : OP_DIVF, res.reg, a, b);
    FreeVal(l);
    FreeVal(r);
    return res;
  }
  if (!li || !ri) Error(n, "Operator not applicable to this operand type");
  // A shift takes its type from the left operand alone, widened to at least 32 bits. The type of
  // the shift count has no influence.
  const TType* it = (op == TOp::Shl || op == TOp::Shr) ? (lt->ik == TIntKind::S64 ? fTInt64 : lt->ik == TIntKind::U32 ? fTCardinal : fTInteger)
                                                       : IntResult(lt, rt);
  TIntKind k = it->ik;
  if (l.kind == TVal::Const && r.kind == TVal::Const) {
    int64_t x = l.cv.i, y = r.cv.i, v = 0;
    // Sums, differences, products and left shifts are computed unsigned, where overflow wraps by
    // definition. On signed numbers it would be undefined in C++.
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
      // The count is reduced to the operand's width: in 32 bits, 1 shl 33 shifts by 1 and gives 2.
      // Right shifts fill with zeros, so -1 shr 28 gives 15 for an Integer.
      case TOp::Shl: v = k == TIntKind::S64 ? int64_t(ux << (y & 63)) : int64_t(ux << (y & 31)); break;
      case TOp::Shr: v = k == TIntKind::S64 ? int64_t(ux >> (y & 63)) : int64_t(uint32_t(x) >> (y & 31)); break;
      default: Error(n, "Operator not applicable to this operand type");
    }
    TVal c = MakeConst(it);
    c.cv.i = WrapTo(v, k);
    // a constant too large for Integer becomes Int64, as literals do
    if (it == fTInteger && (op == TOp::Add || op == TOp::Sub || op == TOp::Mul)) {
      // The exact result is computed in 128 bits to see whether wrapping lost anything. 2147483647
      // + 1 would wrap to -2147483648; instead it becomes the Int64 constant 2147483648.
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
  // A small constant is placed inside the instruction and needs no register. Subtraction adds the
  // negated number, so x - 5 becomes x + (-5); the limits are symmetric, which makes the negated
  // value fit too. Cardinal is left out because it has its own opcodes.
  if ((op == TOp::Add || op == TOp::Sub) && r.kind == TVal::Const && !isU && r.cv.i > -(1 << 26) && r.cv.i < (1 << 26)) {
    int a = Load(l, ln);
    res.reg = useHint ? destHint : Temp(it);
    res.temp = !useHint;
    Emit(is64 ? OP_ADDI64 : OP_ADDI32, res.reg, a, static_cast<int32_t>(op == TOp::Add ? r.cv.i : -r.cv.i));
    FreeVal(l);
    return res;
  }
  int a = Load(l, ln), b = Load(r, rn);
  // Writing into the target is possible even if it is also an operand, as in x := y * x, because
  // one instruction reads both operands and writes the result.
  res.reg = useHint ? destHint : Temp(it);
  res.temp = !useHint;
  // Compiling the operands may have moved the position. It is set back so that a failure such as a
  // division by zero is reported at this operator.
  fPos = n.pos;
  Emit(opc, res.reg, a, b);
  // bitwise results of narrower unsigned operands stay in range; shifts of Cardinal wrap in 32 bits
  if (isU && op == TOp::Shl) Emit(OP_TRUNC32U, res.reg, res.reg);
  FreeVal(l);
  FreeVal(r);
  return res;
}

}  // namespace tarvok::scriptlang::compiler_internal
