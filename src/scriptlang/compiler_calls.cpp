// Code generation for calls: routines, type casts, class members, interface calls and the
// intrinsic routines.
#include "scriptlang/compiler_internal.h"

namespace tarvok::scriptlang::compiler_internal {

// ---- calls ----------------------------------------------------------------------------------

TVal TCompiler::ExprCall(const TNode& n, const TType* iExpected, bool iStatement) {
  // n is a Call node, or a bare Name/Member used as a call without arguments
  const TNode* calleeNode = n.kind == TNodeKind::Call ? n.kids[0].get() : &n;
  // The arguments stay as pointers into the syntax tree and are compiled later by whichever
  // routine takes over. A bare name leaves the list empty, so a routine named without parentheses
  // goes through the same checks as one called with an empty list.
  std::vector<const TNode*> args;
  if (n.kind == TNodeKind::Call)
    for (size_t i = 1; i < n.kids.size(); ++i) args.push_back(n.kids[i].get());
  // A name is settled by the kind of its symbol: an intrinsic, a routine and a type each return
  // from here. The remaining kinds, such as a variable, drop out of the switch and are tried
  // further down as a procedural value.
  if (calleeNode->kind == TNodeKind::Name) {
    TSymbol* s = Lookup(calleeNode->name);
    if (!s) Error(*calleeNode, "Undeclared identifier: '" + calleeNode->name + "'");
    switch (s->kind) {
      case TSymKind::Intrinsic: return CallIntrinsic(n, s->intrinsic, args, iStatement);
      case TSymKind::Routine: {
        // The text in unusable doubles as flag and reason: when it is not empty the call is
        // refused and the text ends the message.
        if (!s->unusable.empty()) Error(*calleeNode, "'" + s->name + "' cannot be called from scripts: " + s->unusable);
        // A native index of zero or more selects the table of natives, otherwise the routine index
        // counts. CallRoutine makes the same test on the symbol when it picks the call
        // instruction, so the two choices must stay in step.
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
    // A class name and a value of class type both go to ClassMember; the last argument tells it
    // which one it has, since constructors are looked up on the type and methods on the instance.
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
    // A procedural variable standing alone as a statement is called with no arguments. Inside an
    // expression the value itself is returned uncalled, so it can still be assigned or passed on.
    if (v.type && v.type->kind == TTypeKind::Proc && iStatement) {
      int reg = Load(v, n);
      TSymbol dummy;
      dummy.name = "procedural value";
      TVal r = CallRoutine(n, dummy, {}, reg, v.type->sig);
      // The value is released after the call has been emitted, because the call instruction reads
      // the routine from its register.
      FreeVal(v);
      return r;
    }
    if (iStatement) Error(n, "Statement expected, but expression found");
    return v;
  }
  TVal f = Expr(*calleeNode);
  if (!f.type || f.type->kind != TTypeKind::Proc) Error(*calleeNode, "Routine or procedural value expected");
  int reg = Load(f, *calleeNode);
  // CallRoutine wants a symbol, but with a register of zero or more it calls through that register
  // and ignores the symbol's indexes. The dummy is there just to fill the parameter.
  TSymbol dummy;
  dummy.name = "procedural value";
  TVal r = CallRoutine(n, dummy, args, reg, f.type->sig);
  FreeVal(f);
  return r;
}

// Works in stages: check the argument count, lay out the block, compile the arguments, emit the
// moves into the block, emit the call, release the arguments and fetch the result. The block holds
// the result slots first, then self if given, then the parameters. With a one-slot result, self, a
// two-slot value parameter and a var parameter, the offsets are 0, 1, 2 and 4 and the total is 5.
// Natives read their slots by these same positions.
TVal TCompiler::CallRoutine(const TNode& n, const TSymbol& sym, const std::vector<const TNode*>& args, int procReg,
                            const TSignature& sig, const TVal* self) {
  fPos = n.pos;
  if (args.size() > sig.params.size()) Error(n, "Too many actual parameters");
  // Arguments are matched from the left, so what is missing is a tail of the parameter list, and
  // each parameter in that tail must have a default.
  for (size_t i = args.size(); i < sig.params.size(); ++i)
    if (!sig.params[i].hasDefault) Error(n, "Not enough actual parameters");
  uint32_t resultSlots = sig.result ? sig.result->Slots() : 0;
  std::vector<uint32_t> offsets;
  uint32_t total = resultSlots + (self ? 1 : 0);
  for (const auto& p : sig.params) {
    offsets.push_back(total);
    // Var and out parameters take one slot holding an address, and so does a const parameter whose
    // type needs more than one slot. A const parameter of one slot is passed by value. The
    // argument loop below must follow the same rule or the offsets no longer fit.
    bool byRef = p.mode == TParamMode::Var || p.mode == TParamMode::Out || (p.mode == TParamMode::Const && p.type && p.type->Slots() > 1);
    total += byRef ? 1 : p.type->Slots();
  }
  int block = ArgBlock(static_cast<int>(total));
  struct TPending {
    uint16_t op;
    int dst, src, layout;
  };
  // Moves into the block are collected here and emitted once the arguments have been compiled, so
  // code for a later argument runs before the earlier ones are moved into place. Defaults and
  // hinted operator results are the exceptions and go into the block straight away.
  std::vector<TPending> pending;
  std::vector<TVal> keep;  // values that must live until the call returns
  if (self) {
    TVal sv = *self;
    int r = Load(sv, n);
    // Self goes directly behind the result, as a counted copy with the layout of one managed
    // pointer, so the block has its own reference beside the caller's.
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
      // The callee writes through an address, so the argument must be a place in storage.
      // Constants and running for-loop variables are places too, but are refused next because a
      // write would break what the rest of the compiler assumes about them.
      if (v.kind != TVal::LVal) Error(an, "Variable required");
      if (v.lv.readOnly) Error(an, "Constant object cannot be passed as var parameter");
      if (v.lv.loopVar) Error(an, "Illegal assignment to for-loop variable '" + (v.sym ? v.sym->name : std::string()) + "'");
      // Because the callee may write any value of the parameter's type, a merely assignable type
      // is not enough. Accepted are the same type, a dynamic array for an open array with the same
      // element type, and ordinals that agree in kind, storage, root and both bounds. A variable
      // of range 1..10 is thus refused for a plain Integer parameter.
      bool same = v.type == p.type || (p.type->kind == TTypeKind::OpenArray && v.type->kind == TTypeKind::DynArray && v.type->base == p.type->base) ||
                  (v.type->kind == p.type->kind && v.type->IsOrdinal() && v.type->ik == p.type->ik && SameRoot(v.type, p.type) &&
                   v.type->low == p.type->low && v.type->high == p.type->high);
      if (!same) Error(an, "Types of actual and formal var parameters must be identical");
      v = AddressOf(v, an);
      int ptr = v.lv.slot;
      // AddressOf yields a base slot and an offset. The parameter has room for one address, so a
      // nonzero offset is first added into a temporary. That temporary is wrapped in a value and
      // put into keep, so the loop after the call releases it with the rest.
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
      // A static array does not have the form an open array parameter expects, so the native
      // StaticToOpen builds one. Its own block holds the result in slot 0, the address of the
      // first element in 1, the element count in 2 and the element layout in 3.
      if (v.type->kind == TTypeKind::StaticArray) {
        if (v.type->base != p.type->base) Error(an, "Incompatible types: '" + TypeName(p.type) + "' and '" + TypeName(v.type) + "'");
        v = AddressOf(v, an);
        int ptr = v.lv.slot;
        int b2 = ArgBlock(4);
        if (v.lv.offset) Emit(OP_PADD, b2 + 1, v.lv.slot, v.lv.offset);
        else Emit(OP_MOV, b2 + 1, ptr);
        // Both bounds belong to the index range, hence the added one: an array indexed 1..5 gives
        // 5 - 1 + 1 = 5 elements.
        Emit(OP_LDI, b2 + 2, static_cast<int32_t>(v.type->index->high - v.type->index->low + 1));
        TSlot k;
        k.p = const_cast<TLayout*>(&v.type->base->layout);
        Emit(OP_MOVK, b2 + 3, Konst(k));
        Emit(OP_CALLN, NativeIndex("StaticToOpen", TIntrinsicNatives::StaticToOpen), b2);
        // The new array is taken into a temporary before the inner block is given back, since its
        // result slot may be reused from then on.
        TVal t = TempVal(p.type);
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
      // A temporary is handed over with OP_PUT. Any other value still belongs to its variable, so
      // the block receives a counted copy instead.
      if (v.temp) pending.push_back({OP_PUT, dst, r, 0});
      else pending.push_back({OP_COPYI, dst, r, LayoutIndex(fSingleManagedPtr)});
      keep.push_back(v);
      continue;
    }
    // a plain argument computed by one operator lands in its slot directly
    if (p.type->Slots() == 1 && !p.type->IsManaged() && an.kind == TNodeKind::Binary) fDestHint = dst;
    TVal v = Convert(Expr(an, p.type), p.type, an);
    // The hint holds for this one expression. Were it left set, a later expression could write its
    // result into a slot that already holds this argument.
    fDestHint = -1;
    int r = Load(v, an);
    // What goes into the block here is an address, so the value behind it has to outlive the call.
    // Keeping the result of AddressOf holds on to the slots even where they are a copy made for
    // this purpose.
    if (p.mode == TParamMode::Const && p.type->Slots() > 1) {
      // passed by reference: the value's own slots, or a copy's
      TVal a = AddressOf(v, an);
      pending.push_back({OP_MOV, dst, a.lv.slot, 0});
      keep.push_back(a);
      continue;
    }
    // A value of several slots is copied with the layout of its type, so that managed fields
    // inside it are counted as well.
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
  // By now the arguments have been compiled and their registers are still held by keep, so the
  // moves can run one after another, self first and the parameters in order.
  for (const auto& pm : pending) Emit(pm.op, pm.dst, pm.src, pm.layout);
  // Compiling the arguments may have moved the current position, so it is set back to the call
  // before the call instruction is emitted.
  fPos = n.pos;
  if (procReg >= 0) Emit(OP_CALLP, procReg, block);
  else if (sym.native >= 0) Emit(OP_CALLN, sym.native, block);
  else Emit(OP_CALL, sym.routine, block);
  // Releasing any sooner would free registers that the moves read, or storage that by-reference
  // arguments point to while the callee runs.
  for (auto& k : keep) FreeVal(k);
  TVal r;
  if (sig.result) {
    r.kind = TVal::Reg;
    r.type = sig.result;
    r.reg = Temp(sig.result);
    r.temp = true;
    // The result lies at the start of the block and must leave it before the block is freed. A
    // managed value of one slot is taken over, a plain one is moved, and a larger one is moved
    // with its layout.
    if (sig.result->Slots() == 1) Emit(sig.result->IsManaged() ? OP_TAKE : OP_MOV, r.reg, block);
    else Emit(OP_MOVEL, r.reg, block, LayoutIndex(&sig.result->layout));
  } else {
    r.kind = TVal::None;
    r.type = fTVoid;
  }
  FreeArgBlock(static_cast<int>(total));
  return r;
}

// The order of the cases matters. Interfaces have a cast of their own. A one-character string
// constant becomes a Char before the general conversion sees it, so Integer('A') starts from 65. A
// cast to the same class or an ancestor changes nothing but the static type and emits no code.
// What is left goes to Convert, with the explicit flag set except from whole number to real.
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

// On a class name it resolves constructors and ClassName, on an instance methods, properties and a
// few built-in members. Built-in names are tested before the registered members, so a registered
// method called Message on an exception class is not reached when used without arguments. Names
// are compared in lower case, as the language ignores case.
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
      // The class name is part of the key because the function captures the class, so each class
      // needs a native of its own. The list at the end names the block slots that hold managed
      // references, here slot 1 with the message; slot 0 receives the new object.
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
                              // A nil array counts as having no values, and a nil element is
                              // passed to the formatter as an empty Variant. Slot 1 is the format
                              // text and slot 2 the array, matching the order of the parameters
                              // below.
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
    // This stands in for a missing constructor: as soon as the class has a registered Create, the
    // lookup succeeds and the general constructor branch further down handles the call.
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
    // On a class name the answer is known now and becomes a constant. On an instance it is a
    // native call, because the object may belong to a descendant of its static type.
    if (key == "classname") {
      TVal c = MakeConst(fTString);
      c.cv.s = Utf8ToUtf16(cls->name);
      return c;
    }
    if (const TMethodEntry* m = FindMember(cls, key, TMemberKind::Constructor)) {
      static const std::vector<const TNode*> noArgs;
      return CallMember(n, *m, cls, nullptr, args ? *args : noArgs);
    }
    // Error does not return, which is why this branch and the method itself can end in it without
    // a return value.
    Error(n, "Undeclared identifier: '" + name + "'");
  }
  if (key == "message" && cls->InheritsFrom(fProg->exceptionClass) && argc == 0) {
    TSignature sig;
    sig.result = fTString;
    int idx = NativeIndex("Exception.GetMessage", TIntrinsicNatives::ExcGetMessage, {1});
    fProg->natives[idx]->sig = sig;
    // The object is passed as self, so it lands in slot 1 behind the one-slot result; this is the
    // slot named in the list of managed slots.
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
      // Nil is accepted and does nothing. The destroy function serves as a type mark: only an
      // object destroyed as TNativeObject may be cast to it, and others are left untouched.
      if (!o || o->destroy != &DestroyAs<TNativeObject>) return;
      auto* no = static_cast<TNativeObject*>(o);
      if (no->hostKept) return;
      no->freed = true;
      // The payload is moved into a local, so the object is already marked as freed and empty when
      // the payload goes away at the end of the function. The charge is set to zero as it is
      // returned, so a second Free gives back nothing more.
      std::shared_ptr<void> dying = std::move(no->payload);
      ex.heap.Charge(std::exchange(no->charged, 0), 0);
    }, {0});
    int src = Load(obj, n);
    int block = ArgBlock(1);
    // The block gets its own counted reference, which is why the object value can be released
    // before the call is emitted.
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
    // An indexed property cannot be read yet because its index has not been compiled. The result
    // therefore carries the object's register and both accessors for later use. The setter may be
    // null. The object is loaded first, as temp is read after Load and passes responsibility for
    // the register to the new value.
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

// Each case checks its argument count before emitting anything, then folds constants where it can,
// emits instructions, or fills a block by hand and calls a native. Hand-filled blocks follow the
// rule of CallRoutine that a result comes back in slot 0, and the block is freed after the result
// has been fetched. Intrinsics without a value return the void value from none.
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
    TVal r = TempVal(t);
    return r;
  };
  // Used for arguments that the intrinsic changes. It applies the same restrictions as var
  // parameters: a place in storage that is neither constant nor a running loop variable.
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
        // The function result lives in local slot 0, so Exit with a value is an ordinary store
        // there followed by the jump.
        lv.kind = TLValue::Local;
        lv.slot = 0;
        Store(lv, fFunc->resultSym->type, Expr(*args[0], fFunc->resultSym->type), *args[0]);
      }
      // The target is not known yet. JumpOut with depth 0 leaves all open control levels, and the
      // jumps it reports are added to the function's exits to be patched later.
      std::vector<uint32_t> jumps;
      JumpOut(0, jumps);
      for (uint32_t j : jumps) fFunc->exits.push_back(j);
      return none();
    }
    case TIntrinsic::Break:
    case TIntrinsic::Continue: {
      argCount(0, 0);
      // Searches from the innermost level outwards, passing over levels that are not loops. Depth
      // counts from one: with a loop on the outside and another construct inside it, the search
      // goes from 2 to 1, the loop is entry 0, and JumpOut(1) leaves just the inner construct.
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
      // The length of a static array is fixed by its index type, so the value is dropped and a
      // constant returned: an index range of 2..6 gives 6 - 2 + 1 = 5.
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
        // The address is taken after the new length has been computed, so nothing but the filling
        // of the block comes between taking it and the call that writes through it.
        v = AddressOf(v, *args[0]);
        int block = ArgBlock(3);
        if (v.lv.offset) Emit(OP_PADD, block, v.lv.slot, v.lv.offset);
        else Emit(OP_MOV, block, v.lv.slot);
        Emit(OP_MOV, block + 1, l);
        // Tells the native which string type to build: 0 for a UStr, otherwise one more than the
        // encoding number, so that encoding 0 stays distinct from UStr.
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
      // Six slots are the address of the variable, its type, the number of dimensions and up to
      // three lengths. That is the reason for the limit of four arguments above; allowing more
      // dimensions means enlarging this block too. For two dimensions, slot 2 holds 2 and slots 3
      // and 4 the lengths.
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
      // A single character is converted to a string first, so strings and characters share one
      // native. An array keeps its own type, which is also the type of the result.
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
      // The position is a plain number, so a move is enough, where Copy has to take over a managed
      // result.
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
      // The text and the index are loaded before the target is resolved and its address taken, so
      // their code has run by the time the address is formed. The text is copied into the block
      // with a count, while the target goes in as an address because the native replaces the
      // string there.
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
      // A width, optionally with decimals, arrives as a node wrapped around the number. It is
      // unwrapped here, so Str(X:8:2, S) compiles X as the number with 8 as width and 2 as
      // decimals.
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
      // Minus one stands for a width or a number of decimals that was not given.
      TVal widthVal = intConst(-1, fTInteger), decimalsVal = intConst(-1, fTInteger);
      if (width) widthVal = Convert(Expr(*width, fTInteger), fTInt64, *width);
      if (decimals) decimalsVal = Convert(Expr(*decimals, fTInteger), fTInt64, *decimals);
      int widthReg = isVal ? -1 : Load(widthVal, width ? *width : n);
      int decimalsReg = isVal ? -1 : Load(decimalsVal, decimals ? *decimals : n);
      TSlot k{};
      // The two natives share a block size but not a layout. Val takes the text, the addresses of
      // number and code, then their two types, leaving slot 5 unfilled. Str takes the number, its
      // type, the address of the text, its type, the width and the decimals.
      int block = ArgBlock(6);
      if (isVal) {
        num = AddressOf(num, numNode);
        code = AddressOf(code, *args[2]);
        Emit(OP_COPYI, block, textReg, LayoutIndex(fSingleManagedPtr));
        for (auto [slot, v] : {std::pair{block + 1, &num}, std::pair{block + 2, &code}}) {
          if (v->lv.offset) Emit(OP_PADD, slot, v->lv.slot, v->lv.offset);
          else Emit(OP_MOV, slot, v->lv.slot);
        }
        // The native gets a bare address, so the type goes along as a constant to tell it how the
        // number is to be stored. The same holds for the code variable and for the target text of
        // Str.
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
      // Dec is compiled as adding the negated step. A constant step is negated now, a computed one
      // by an instruction into a fresh temporary, so the variable the step came from keeps its
      // value.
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
      // A plain local is changed directly in its slot. Anything else is read through its address
      // into a temporary, changed there and written back afterwards.
      bool local = v.lv.kind == TLValue::Local && v.lv.owned < 0;
      int x = -1;
      if (local) {
        x = v.lv.slot;
      } else {
        v = AddressOf(v, *args[0]);
        x = Temp(fTInt64);
        Emit(OP_LDP, x, v.lv.slot, v.lv.offset);
      }
      // A small constant step fits into the instruction itself; larger or computed steps are
      // loaded into a register first.
      if (by.kind == TVal::Const && by.cv.i > -(1 << 26) && by.cv.i < (1 << 26)) {
        Emit(t->ik == TIntKind::S32 ? OP_ADDI32 : OP_ADDI64, x, x, static_cast<int32_t>(by.cv.i));
      } else {
        int b = Load(by, n);
        Emit(OP_ADD64, x, x, b);
      }
      // The addition is wider than the small ordinal types, so the result is cut back to the
      // storage size: a Byte of 255 plus 1 becomes 256 and then 0.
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
      // The result type must hold all values of the argument: 64-bit ordinals give Int64, unsigned
      // 32-bit ones Cardinal, and the rest fit into Integer.
      const TType* rt = v.type->ik == TIntKind::S64 ? fTInt64 : v.type->ik == TIntKind::U32 ? fTCardinal : fTInteger;
      if (v.kind == TVal::Const) return intConst(v.cv.i, rt);
      Load(v, *args[0]);
      // An ordinal in a register already is its number, so changing the static type is enough and
      // no instruction is needed.
      v.type = rt;
      return v;
    }
    case TIntrinsic::Chr: {
      argCount(1, 1);
      TVal v = Expr(*args[0], fTInteger);
      if (!IsIntLike(v.type)) Error(*args[0], "Incompatible types: 'Integer' and '" + TypeName(v.type) + "'");
      if (v.kind == TVal::Const) {
        // A constant is checked during compilation. A computed value gets a range check
        // instruction with the same bounds, 0 to 65535, and then keeps its register with the type
        // changed to Char.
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
      // The bounds come from the type, so the value itself is not needed. Whole number types
      // answer in a general integer type wide enough for the bound, whereas an enumeration or
      // another ordinal answers in its own type.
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
        // Strings count from 1 and arrays from 0. High is therefore the length for a string and
        // the length minus one for an array: 4 elements give 3, and an empty array gives -1, so a
        // loop from Low to High does not run.
        if (!high) {
          FreeVal(v);
          return intConst(IsString(t) ? 1 : 0, fTInteger);
        }
        // Low can be answered from the type alone, but High depends on the current length and
        // needs an actual value.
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
        // Constants wrap to the storage size just as the emitted code does with its truncation:
        // Succ of a Byte constant 255 is 0.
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
        // With the default rounding mode nearbyint sends halves to the even neighbour, so
        // Round(2.5) is 2 and Round(3.5) is 4.
        double d = what == TIntrinsic::Trunc ? std::trunc(v.cv.d) : std::nearbyint(v.cv.d);
        // The limits lie slightly inside the range of Int64, so the cast that follows is defined.
        // The test is written as a negated condition because comparisons with NaN are false, which
        // makes NaN fail here too.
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
      // The set instructions change their operand in place. A set that is not a temporary is
      // copied first, so the variable changes only through the Store below, which handles any kind
      // of target.
      if (!cur.temp) {
        TVal copy = regResult(v.type);
        Emit(OP_COPYL, copy.reg, s, LayoutIndex(&v.type->layout));
        w = copy.reg;
        cur = copy;
      }
      if (what == TIntrinsic::Include) {
        Emit(OP_SETADD, w, x);
      } else {
        // Exclude builds a set with just the one element and subtracts it, so removing an element
        // that is not present leaves the set as it was.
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
      // The second argument may name an interface type, which is resolved now and passed as a
      // constant pointer. Otherwise it is compiled as a string with a GUID that is looked up at
      // run time.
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
      // The two forms need separate keys because slot 2 differs: a plain pointer in one, a managed
      // string in the other, which is also why the lists of managed slots differ. The captured
      // shared pointer keeps the registry alive for as long as the native exists.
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
                                // The search starts in the program's own registry and follows the
                                // chain of bases until an entry is found or the chain ends. An
                                // identifier that stays unknown makes the answer False.
                                for (const TBindingRegistry* r = reg.get(); r && !known; r = r->Base().get())
                                  if (const TBindingEntry* e = r->FindInterfaceByGuid(g)) {
                                    fn = e->supports;
                                    known = true;
                                  }
                              }
                              (void)prog;
                              // Nil gives False. A known interface without a test function counts
                              // as supported by any object, which covers IInterface itself, as it
                              // is marked known without a function.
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
      // Unsigned 32-bit values are computed as Int64, because their upper half does not fit into
      // Integer.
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
        // The result starts as the argument itself, and the jump passes over the negation unless
        // the argument is below zero. The jump is emitted with target 0 and patched once the place
        // behind the negation is known.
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
      // One real operand makes the whole comparison real. Two whole numbers use the common type
      // that IntResult gives.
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
      // The first operand is assumed to win and is overwritten by the second only if the
      // comparison fails. For 3 and 5, Min finds 3 <= 5 and jumps over the second move, while Max
      // finds 3 >= 5 false and takes 5. Equal operands keep the first, as in the constant case
      // above.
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
      // Testing the lowest bit also works for negative numbers, where a remainder would be -1: -3
      // has that bit set and gives 1.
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
      // Each argument is compiled, written and released before the next one starts. The output of
      // the first therefore appears even if computing the second raises an error.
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
          // Single and Double use separate natives, since the native sees just the slot and cannot
          // tell which precision the text should have.
          fn = t->floatSize == 4 ? TIntrinsicNatives::WriteSingle : TIntrinsicNatives::WriteDouble;
          key = t->floatSize == 4 ? "WriteSingle" : "WriteDouble";
        } else if (t->kind == TTypeKind::Enum) {
          const TType* root = t->EnumRoot();
          // The address of the root type makes the key unique, so two enumerations never share a
          // table of names, while a subrange shares the one of its root. The names are copied into
          // the function, which then does not depend on the type.
          key = "WriteEnum:" + std::to_string(reinterpret_cast<uintptr_t>(root));
          std::vector<std::string> names = root->members;
          fn = [names](TExec& ex, TSlot* s) {
            int64_t i = s[0].i;
            // A value outside the list of names, negative or too large, is written as its number.
            ex.Write(i >= 0 && static_cast<size_t>(i) < names.size() ? names[i] : std::to_string(i));
          };
        } else {
          Error(*a, "Cannot write a value of type " + TypeName(t));
        }
        int r = Load(v, *a);
        int block = ArgBlock(1);
        Emit(managed ? OP_COPYI : OP_MOV, block, r, managed ? LayoutIndex(fSingleManagedPtr) : 0);
        // The list of managed slots must match the way slot 0 was filled: a string went in as a
        // counted copy and is listed, while a plain value was moved and is not.
        Emit(OP_CALLN, NativeIndex(key, fn, managed ? std::vector<uint32_t>{0} : std::vector<uint32_t>{}), block);
        FreeArgBlock(1);
        FreeVal(v);
      }
      // The line end is a call of its own after the last argument, so WriteLn without arguments
      // writes just the line end.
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

}  // namespace tarvok::scriptlang::compiler_internal
