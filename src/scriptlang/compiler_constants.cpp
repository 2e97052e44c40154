// Constant folding: constant expressions evaluated while compiling, and the initial values of
// typed constants and globals.
#include "scriptlang/compiler_internal.h"

namespace tarvok::scriptlang::compiler_internal {

// ---- constants --------------------------------------------------------------------------------

TConstVal TCompiler::ConstExpr(const TNode& n, const TType*& oType, const TType* iExpected) {
  if (!fFunc) {
    // constant expressions outside routines still need a place for temporaries
    static thread_local int dummy = 0;
    (void)dummy;
  }
  // iExpected is only a hint to Expr; the result may still have another type, which is why the
  // type comes back through oType and callers convert for themselves.
  TVal v = Expr(n, iExpected);
  // Expr leaves a set constructor as an unevaluated node, so it is built here, before the check
  // below. The expected type is passed on only if it is itself a set type.
  if (v.kind == TVal::SetCons) v = BuildSet(*v.node, iExpected && iExpected->kind == TTypeKind::Set ? iExpected : nullptr);
  if (v.kind != TVal::Const) Error(n, "Constant expression expected");
  oType = v.type;
  return v.cv;
}

int64_t TCompiler::ConstOrdinal(const TNode& n, const TType*& oType) {
  TConstVal v = ConstExpr(n, oType);
  // A string constant of exactly one UTF-16 unit counts as a character, so 'A' gives 65 with type
  // fTChar. Empty and longer strings fall through to the ordinal check.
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
    // Both bounds are inclusive: an index range of 1..3 gives 3 elements. With a base type of 2
    // slots they start at slots 0, 2 and 4 of oSlots.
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
      // Only the fields named in the constant are written, so the slots of omitted fields keep
      // what the caller put there.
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
  // The switch picks the member of the constant by the target type t, not by the type of the
  // expression, so the value has to pass through Convert first.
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
    // The 32 bytes are the four 64-bit words of the set, so a set type takes up that much room in
    // oSlots.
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
  // Managed positions in a type's layout are relative to its own start. With 5 slots in use, a
  // type of 2 slots whose slot 1 is managed gets slot 5, records 6 as managed and leaves an image
  // of 7 slots.
  for (uint32_t m : t->layout.managed) fGlobals.managed.push_back(slot + m);
  fGlobalsImage.resize(fGlobals.slots, TSlot{});
  return slot;
}

}  // namespace tarvok::scriptlang::compiler_internal
