// Code generation for statements: conditions, jumps out of control contexts, assignments, loops,
// case and the exception blocks.
#include "scriptlang/compiler_internal.h"

namespace tarvok::scriptlang::compiler_internal {

// ---- statements -----------------------------------------------------------------------------

void TCompiler::CondJump(const TNode& n, bool iJumpIf, std::vector<uint32_t>& oJumps) {
  // Appends to oJumps the jumps taken when the condition equals iJumpIf; on the other outcome
  // control falls through to the code emitted next. The jumps have no target yet, so the caller
  // must patch every entry of oJumps. If and while ask for jumps on false, repeat asks for jumps
  // on true.
  fPos = n.pos;
  if (n.kind == TNodeKind::Unary && n.Op() == TOp::Not) {
    TVal probe;
    // only booleans flip; "not" of an integer is a value
    const TNode& k = *n.kids[0];
    // Negating a comparison costs no instruction: the same comparison is compiled with the
    // opposite jump sense, so "not (a < b)" with iJumpIf false becomes "a < b" with iJumpIf true.
    if (k.kind == TNodeKind::Binary && (k.Op() >= TOp::Eq && k.Op() <= TOp::Ge)) {
      CondJump(k, !iJumpIf, oJumps);
      return;
    }
  }
  if (n.kind == TNodeKind::Binary && (n.Op() == TOp::And || n.Op() == TOp::Or)) {
    // decide by the left side's type whether this is a logical operator
    bool logical = true;
    {
      // Walks down the left spine of a chain of and/or to its first operand, so "a and b or c" is
      // judged by a. An integer literal, or a variable or constant of an integer type, makes the
      // operator bitwise, and the whole node is then compiled as a value further down.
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
      // Here one operand alone can decide the jump: "a and b" jumps on false as soon as either is
      // false, "a or b" jumps on true as soon as either is true. Both sides therefore add to the
      // same jump list, and the right side is not run when the left one has jumped.
      if (isAnd != iJumpIf) {
        CondJump(*n.kids[0], iJumpIf, oJumps);
        CondJump(*n.kids[1], iJumpIf, oJumps);
      } else {
        // Here both operands must agree before the jump is taken. For "a and b" with iJumpIf true,
        // a false a goes to skip, which lands just behind the test of b, so control falls through
        // without running b.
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
    // Two ordinals of related types are compared and branched on by a single instruction. A
    // constant on the left, set constructors and all other types go through Compare, which may
    // also fold the result.
    if (l.kind != TVal::Const && r.kind != TVal::SetCons && l.kind != TVal::SetCons && l.type && r.type && l.type->IsOrdinal() &&
        r.type->IsOrdinal() && (SameRoot(l.type, r.type) || (IsIntLike(l.type) && IsIntLike(r.type)))) {
      int a = Load(l, *n.kids[0]);
      int b = Load(r, *n.kids[1]);
      TOp op = n.Op();
      if (!iJumpIf) {
        // Both tables are indexed by the distance from TOp::Eq, so they depend on the order Eq,
        // Ne, Lt, Gt, Le, Ge in TOp. To jump when "a < b" is false, Lt at index 2 turns into Ge,
        // and index 5 of ops gives OP_JGE.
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
    // A folded comparison needs no test at run time: it becomes an unconditional jump when it
    // equals iJumpIf and no code at all otherwise.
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
  // Goes from the innermost context outwards and includes index iTargetDepth itself: with three
  // contexts and a depth of 1 it handles index 2, then index 1. The contexts stay on the stack,
  // because the statements after the jump are still compiled inside them.
  auto& ctrl = fFunc->ctrl;
  for (size_t i = ctrl.size(); i-- > iTargetDepth;) {
    TCtrl& c = ctrl[i];
    switch (c.kind) {
      case TCtrl::TryExcept: Emit(OP_POPTRY); break;
      case TCtrl::Handler: Emit(OP_CLR, c.slot); break;
      case TCtrl::TryFinally: {
        // run the finally part, which then continues at the next step of this jump
        uint32_t set = Emit(OP_SETCONT, c.slot, 0, 2);
        // The try is popped before the finally part is entered, just as on the normal path in
        // StmtTryFinally, so every jump that arrives there finds the same state.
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
  // Each statement catches its own compile errors, and nested statements come through here too.
  // One faulty statement therefore does not stop its neighbours from being checked, and the code
  // in the callers that pops contexts behind a nested Stmt still runs.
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
        // The else part is always present as a third child and has kind Empty when the source has
        // none. Only a real else part needs the extra jump that carries the end of the then part
        // past it.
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
        // The loop context is pushed after the condition is compiled and covers the body alone.
        // The lists live in this block, so the context that points to them has to be popped before
        // the block ends.
        fFunc->ctrl.push_back({TCtrl::Loop, &breaks, &continues});
        Stmt(*n.kids[1]);
        fFunc->ctrl.pop_back();
        // A continue lands on OP_LOOP, which goes back to top, where the condition is tested
        // again. Failed conditions and breaks land behind OP_LOOP.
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
        // The body is the second child but is compiled first. A continue must land on the
        // condition and not on top, or the until test would be skipped for that round.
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
          // Finds the innermost handler and passes over loops and try contexts on the way, so a
          // bare raise inside a loop in a handler still finds that handler's exception slot.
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
    // Once the message list is full the error travels on outwards and ends the compile; before
    // that it stops here and the next statement is compiled.
    if (fMessages.Full()) throw;
  }
}

void TCompiler::StmtAssign(const TNode& n) {
  // The special targets come first: a character of a string, an indexed property, a property of an
  // object, then the append form. What is left is a plain store to a variable, field or element at
  // the end of the method.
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
      // The address is taken only after the value and the index are in registers, so that a call
      // in either of them cannot change the string variable between taking its address and writing
      // through it.
      TVal p = AddressOf(probe, target);
      int ptr = p.lv.slot;
      // A temporary is needed only when the address has an offset; otherwise ptr is the address
      // register itself. The comparison of ptr with p.lv.slot below tells the two cases apart, so
      // that the register is not freed twice.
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
      // A named indexed property already carries its setter. For a plain object the default
      // property is searched, where the empty key plays no part because FindMember then looks at
      // isDefault alone.
      const TMethodEntry* setter = probe.kind == TVal::PropRef ? probe.setter : FindMember(ot->cls, "", TMemberKind::Setter, true);
      if (!setter) Error(target, "Left side cannot be assigned to");
      // For a property reference the object itself sits in a register, so the copy is turned back
      // into an ordinary register value of the object's type before it is passed as self.
      TVal obj = probe;
      obj.kind = probe.kind == TVal::PropRef ? TVal::Reg : probe.kind;
      obj.type = ot;
      std::vector<TVal> values;
      // The index goes before the value, which is the order the setter's parameters are filled in.
      // CallMemberWith reports an error if the setter does not take exactly these two.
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
      // Without a setter from the host, Message is the one member that can be written, and only on
      // Exception and the classes below it.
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
  // StmtAppend returns false only before it has emitted anything, so the general path can start
  // afresh. It returns true when the whole statement has been compiled.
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
      // Only a writable local that takes one slot and holds no counted reference may receive a
      // result directly. Strings, records of several slots, globals and reference parameters go
      // through Store alone.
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
  // While a binary expression is compiled, the hint offers the variable's own slot as the place
  // for the result. It is cleared right after the value, so that compiling the target does not see
  // it.
  if (directLocal && value.kind == TNodeKind::Binary) fDestHint = directSlot;
  TVal v = Expr(value, targetType);
  fDestHint = -1;
  TVal lhs = Expr(target);
  if (lhs.kind != TVal::LVal) Error(target, "Left side cannot be assigned to");
  if (lhs.lv.readOnly) Error(target, "Left side cannot be assigned to");
  // Repeats the loop variable check on the resolved target, which also covers globals: StmtFor
  // records their slots in a separate set, since local and global slot numbers overlap.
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
    // A read-only variable gives null for the whole path below it, so "r.Name" is refused as soon
    // as r is a const parameter. Fields of anything but a record give null as well, because
    // reaching them is more than a step inside a variable.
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
  // A bare name counts as a callee too, since a routine without arguments may be called without
  // parentheses. The arguments are covered by the walk over the children at the end.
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
  // The parser nests to the left, so "s + a + b" is (s + a) + b. The walk collects the outer sum,
  // then the inner one, and ends at s; after the reversal the right operands come out as a, b.
  while (left->kind == TNodeKind::Binary && left->Op() == TOp::Add) {
    sums.push_back(left);
    left = left->kids[0].get();
  }
  if (sums.empty()) return false;
  // Both sides must be the same chain of names, compared without regard to case, so "R.Text :=
  // r.text + x" qualifies. An index or a call anywhere in the chain rules the form out, as it
  // might not give the same place twice.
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
    // A character is first made a string and then brought to the target's type, so a Char appended
    // to an AnsiString takes two steps. A part that already has the target's type is used as it
    // is.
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
    // A part that is not a temporary may still belong to a variable, so it is copied with the
    // managed layout and the variable keeps its own reference.
    if (parts[static_cast<size_t>(i)].temp) Emit(OP_PUT, block + i, reg);
    else Emit(OP_COPYI, block + i, reg, LayoutIndex(fSingleManagedPtr));
  }
  fPos = n.pos;
  Emit(OP_SAPP, ptr, block, count);
  // This word belongs to the OP_SAPP before it and must follow directly. It holds 0 for a Unicode
  // string and 1 plus the encoding for an 8-bit one; CompileBody leaves OP_DATA operands alone
  // when it moves the argument blocks.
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
  // A global can serve as loop variable only in the main body, where it is run from a temporary
  // counter and written back on each round.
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
  // Tests for an empty range before the first round: "for i := 5 to 3" jumps straight to the end
  // and the body never runs.
  uint32_t skip = Emit(down ? OP_JLT : OP_JGT, counter, limit, 0);
  uint32_t body = Here();
  // The body address was taken just before this store, so each round copies the counter to the
  // global again before the statements read it.
  if (global) Emit(OP_GST, s->slot, counter);
  std::vector<uint32_t> breaks, continues;
  fFunc->ctrl.push_back({TCtrl::Loop, &breaks, &continues});
  // While the slot is in the set, StmtAssign refuses assignments to the variable. The entry must
  // be gone after the body, because the variable is free to be assigned again then.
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
    // A string constant of one character stands for that character, so the label 'a' becomes 97
    // and can be compared with a Char selector.
    if (t->kind == TTypeKind::UStr && v.s.size() == 1) {
      t = fTChar;
      v.i = v.s[0];
    }
    if (!t->IsOrdinal() || !(SameRoot(t, st) || (IsIntLike(t) && IsIntLike(st))))
      Error(e, "Incompatible types: '" + TypeName(st) + "' and '" + TypeName(t) + "'");
    return v.i;
  };
  auto load = [&](int64_t v) {
    // Small values fit into the instruction; others come from the constant table. The limit
    // matters because CompileBody rewrites every operand from kArgZone upwards as an argument
    // slot, and a large number must not be taken for one.
    if (v >= -(1 << 26) && v < (1 << 26)) {
      Emit(OP_LDI, k, static_cast<int32_t>(v));
    } else {
      TSlot s;
      s.i = v;
      Emit(OP_MOVK, k, Konst(s));
    }
  };
  // The first child is the selector and the last one the else part, so the arms are those between
  // them.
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
      // Two ranges overlap when each starts no later than the other ends. After 1..5 the label 5
      // is refused, since 5 <= 5 and 1 <= 5, while 6 passes. Single labels are stored as ranges of
      // one value.
      for (auto& [a, b] : seen)
        if (lo <= b && a <= hi) Error(*lab, "Duplicate case label");
      seen.push_back({lo, hi});
      if (lo == hi) {
        load(lo);
        hits.push_back(Emit(OP_JEQ, x, k, 0));
      } else {
        // For 3..7 a selector of 2 jumps to below, 5 passes the first test and hits on the second,
        // and 9 fails both and goes on to the next label.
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
  // The context covers the protected statements alone. It is popped before the handlers are
  // compiled, so a jump out of a handler does not pop a try that has already ended.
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
    // Each handler gets its own scope, so the name after "on" is visible in that handler only and
    // may be used again in the next one.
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
      // The handler's variable gets a slot of its own, while the exception stays in slot, where a
      // bare raise and the clearing at the end expect it.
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
  // Without a general handler or an else part, an exception that no class test matched arrives
  // here and is passed on to the next outer try.
  if (!caughtAll) Emit(OP_RERAISE, slot);
  PatchAll(ends, Here());
  FreeTemp(slot, excType);
}

void TCompiler::StmtTryFinally(const TNode& n) {
  // continuation: kind (plain), pending exception (counted), jump target (plain)
  int cont = NewSlots(3);
  // Only the middle slot holds a counted reference. It is entered in the routine's managed list
  // because the exception may still be pending in it when the frame is left.
  fFunc->routine->managed.push_back(cont + 1);
  std::vector<uint32_t> finallyJumps;
  uint32_t tryAt = Emit(OP_TRY, 0, 1, cont);
  TCtrl c{TCtrl::TryFinally};
  c.slot = cont;
  c.finallyJumps = &finallyJumps;
  // The context is popped before the finally part is compiled. A jump out of the finally part
  // itself must not enter that same part again.
  fFunc->ctrl.push_back(c);
  Stmt(*n.kids[0]);
  fFunc->ctrl.pop_back();
  Emit(OP_POPTRY);
  // Marks normal completion, so that OP_ENDFIN goes on with the next statement. Exceptions and
  // jumps from JumpOut enter one instruction later and keep the continuation they have set, which
  // is why entry is taken after this line.
  Emit(OP_LDI, cont, 0);
  uint32_t entry = Here();
  Patch(tryAt, entry);
  PatchAll(finallyJumps, entry);
  Stmt(*n.kids[1]);
  Emit(OP_ENDFIN, cont);
}

}  // namespace tarvok::scriptlang::compiler_internal
