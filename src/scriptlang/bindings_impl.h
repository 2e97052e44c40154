// Template part of the binding registry: adapters between script slots and C++ signatures.
#pragma once

namespace tarvok::scriptlang {

// Narrows the value to the width of the script type, so a slot holds the number as that type would
// read it. Storing 300 in a U8 leaves 44, 200 in an S8 becomes -56, and -1 in a U32 becomes
// 4294967295. With a null type the value goes in as a full 64-bit integer.
template <class T>
void TConv<T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>>>::Put(
    TExec&, TSlot* s, const TType* t, T v) {
  int64_t x = static_cast<int64_t>(v);
  switch (t ? t->ik : TIntKind::S64) {
    case TIntKind::S8: x = int8_t(uint8_t(x)); break;
    case TIntKind::U8: x = uint8_t(x); break;
    case TIntKind::S16: x = int16_t(uint16_t(x)); break;
    case TIntKind::U16: x = uint16_t(x); break;
    case TIntKind::S32: x = int32_t(uint32_t(x)); break;
    case TIntKind::U32: x = uint32_t(x); break;
    default: break;
  }
  s->i = x;
}

template <class T>
void TConv<T, std::enable_if_t<std::is_floating_point_v<T>>>::Put(TExec&, TSlot* s, const TType* t, T v) {
  // Slots hold doubles, so a 4-byte script type is rounded through float first; 0.1 is then stored
  // as about 0.100000001.
  s->d = t && t->floatSize == 4 ? static_cast<double>(static_cast<float>(v)) : static_cast<double>(v);
}

// Copies the script array into a new vector, so later changes to the vector don't reach the
// script. The type must have a base, because both the stride and the element conversion come from
// it.
template <class E>
std::vector<E> TConv<std::vector<E>>::Get(TExec& ex, const TSlot* s, const TType* t) {
  std::vector<E> r;
  uint32_t n = TBindingAccess::ArrayLength(*s);
  TSlot* data = TBindingAccess::ArrayData(*s);
  uint32_t es = t->base->Slots();
  r.reserve(n);
  // Elements sit es slots apart: with two-slot elements, element 3 starts at slot 6.
  for (uint32_t i = 0; i < n; ++i) r.push_back(TConv<E>::Get(ex, data + size_t(i) * es, t->base));
  return r;
}

template <class E>
void TConv<std::vector<E>>::Put(TExec& ex, TSlot* s, const TType* t, const std::vector<E>& v) {
  // The array must exist before its data pointer is fetched, and it is already held by the result
  // slot while the elements are converted.
  s->p = TBindingAccess::NewArray(ex, static_cast<uint32_t>(v.size()), t);
  TSlot* data = TBindingAccess::ArrayData(*s);
  uint32_t es = t->base->Slots();
  for (size_t i = 0; i < v.size(); ++i) TConv<E>::Put(ex, data + i * es, t->base, v[i]);
}

namespace detail {

// A functor or lambda takes its signature from its call operator, so that operator must be neither
// overloaded nor generic. Ordinary lambdas match the const specialization below, mutable ones the
// non-const.
template <class F>
struct TCallableTraits : TCallableTraits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct TCallableTraits<R (C::*)(A...) const> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct TCallableTraits<R (C::*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct TCallableTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};

// True for int&, false for int, const int& and int&&; only parameters for which this holds are
// copied back to the script after a call.
template <class A>
constexpr bool kIsOutRef = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

template <class A>
using TStored = std::decay_t<A>;

// Where parameter i's slots start in a call's frame.
inline uint32_t ParamOffset(const TSignature& sig, uint32_t first, size_t i) {
  uint32_t off = first;
  for (size_t k = 0; k < i; ++k) {
    const TParamInfo& p = sig.params[k];
    // A reference takes one slot whatever the size of its type. Starting at 1, a one-slot value, a
    // two-slot Const and a further parameter lie at 1, 2 and 3; were the second passed by value,
    // the third would start at 4.
    bool byRef = p.mode == TParamMode::Var || p.mode == TParamMode::Out || (p.mode == TParamMode::Const && p.type->Slots() > 1);
    off += byRef ? 1 : p.type->Slots();
  }
  return off;
}

inline const TSlot* ParamSlots(TSlot* args, const TSignature& sig, uint32_t off, size_t i) {
  const TParamInfo& p = sig.params[i];
  // This test must agree with the one in ParamOffset, or slots would be read at the wrong place. A
  // Const of a single slot is passed by value, so its slot holds the value itself and not a
  // pointer.
  bool byRef = p.mode == TParamMode::Var || p.mode == TParamMode::Out || (p.mode == TParamMode::Const && p.type->Slots() > 1);
  return byRef ? static_cast<const TSlot*>(args[off].p) : args + off;
}

void ReleaseValue(TExec& ex, TSlot* s, const TType* t);

// Stores a changed out argument in the script variable; for other parameters it compiles to
// nothing.
template <class A>
void WriteBack(TExec& ex, TSlot* args, const TSignature& sig, uint32_t off, size_t i, TStored<A>& v) {
  if constexpr (kIsOutRef<A>) {
    auto* target = static_cast<TSlot*>(args[off].p);
    const TType* t = sig.params[i].type;
    TSlot fresh[8] = {};
    TSlot* tmp = t->Slots() <= 8 ? fresh : nullptr;
    if (!tmp) return;
    // The new value is built in a temporary before the old one is released, so a conversion that
    // throws leaves the variable as it was. The memcpy then hands the temporary's contents over to
    // the target.
    TConv<TStored<A>>::Put(ex, tmp, t, v);
    ReleaseValue(ex, target, t);
    std::memcpy(target, tmp, t->Slots() * sizeof(TSlot));
  }
}

// Converts the arguments, makes the call, stores the result at args[0], then writes back the out
// parameters. An exception from the call skips both stores. The tuple pointer is always null and
// serves only to deduce the parameter types.
template <class R, class Call, class... A, size_t... Is>
void Invoke(Call&& call, TExec& ex, TSlot* args, const TSignature& sig, [[maybe_unused]] uint32_t first, std::tuple<A...>*,
            std::index_sequence<Is...>) {
  // The extra zero keeps the array from having no elements when there are no parameters.
  uint32_t offs[sizeof...(A) + 1] = {detail::ParamOffset(sig, first, Is)..., 0};
  // The tuple owns the converted values, so reference parameters bind to its elements and
  // WriteBack later sees what the callee changed.
  std::tuple<TStored<A>...> vals{TConv<TStored<A>>::Get(ex, ParamSlots(args, sig, offs[Is], Is), sig.params[Is].type)...};
  if constexpr (std::is_void_v<R>) {
    call(std::get<Is>(vals)...);
  } else {
    R r = call(std::get<Is>(vals)...);
    TConv<std::decay_t<R>>::Put(ex, args, sig.result, r);
  }
  (WriteBack<A>(ex, args, sig, offs[Is], Is, std::get<Is>(vals)), ...);
  (void)offs;
}

template <class F>
struct TMemberClass;
template <class C, class R, class... A>
struct TMemberClass<R (C::*)(A...)> {
  using Class = C;
};
template <class C, class R, class... A>
struct TMemberClass<R (C::*)(A...) const> {
  using Class = C;
};

template <class Tuple>
struct TParamKinds;
template <class... A>
struct TParamKinds<std::tuple<A...>> {
  // One pair per parameter, in order: its kind and whether it is written back.
  static std::vector<std::pair<TKindClass, bool>> Get() { return {{TConv<TStored<A>>::kKind, kIsOutRef<A>}...}; }
};

template <class R>
constexpr TKindClass ResultKind() {
  if constexpr (std::is_void_v<R>) return TKindClass::None;
  else return TConv<std::decay_t<R>>::kKind;
}

[[noreturn]] void NilInterfaceCall(TExec& ex, const TSignature& sig);

}  // namespace detail

template <class F>
void TBindingRegistry::AddFunction(const std::string& iDecl, F iFunction) {
  using Traits = detail::TCallableTraits<std::decay_t<F>>;
  using R = typename Traits::Result;
  using Args = typename Traits::Args;
  // The callable lives in the adapter and the lambda is mutable, so any state it keeps carries
  // over from one call to the next.
  TAdapter adapter = [fn = std::move(iFunction)](TExec& ex, TSlot* args, const TSignature& sig, uint32_t first) mutable {
    detail::Invoke<R>(fn, ex, args, sig, first, static_cast<Args*>(nullptr),
                      std::make_index_sequence<std::tuple_size_v<Args>>());
  };
  AddRoutine(iDecl, std::move(adapter), detail::TParamKinds<Args>::Get(), detail::ResultKind<R>(), SIZE_MAX, false);
}

template <class F>
TInterfaceBinder& TInterfaceBinder::Method(const std::string& iDecl, F iMember) {
  if constexpr (std::is_member_function_pointer_v<F>) {
    using Traits = detail::TCallableTraits<F>;
    using R = typename Traits::Result;
    using Args = typename Traits::Args;
    // The interface is in the self slot and the parameters start right after it.
    TAdapter adapter = [iMember](TExec& ex, TSlot* args, const TSignature& sig, uint32_t self) {
      IInterface* p = TBindingAccess::GetInterface(args[self]);
      if (!p) detail::NilInterfaceCall(ex, sig);
      using C = typename detail::TMemberClass<F>::Class;
      // C is the class named in the member pointer's type, which can be a base of the class
      // written at the binding. The call below dereferences the result, so a failed cast must be
      // stopped before it.
      C* obj = dynamic_cast<C*>(p);
      if (!obj) TBindingAccess::CastError(ex);
      detail::Invoke<R>([&](auto&&... a) -> R { return (obj->*iMember)(std::forward<decltype(a)>(a)...); }, ex, args, sig,
                        self + 1, static_cast<Args*>(nullptr), std::make_index_sequence<std::tuple_size_v<Args>>());
    };
    fRegistry.AddRoutine(iDecl, std::move(adapter), detail::TParamKinds<Args>::Get(), detail::ResultKind<R>(), fEntry, true);
  } else {
    // The condition depends on F, so it fails only when this branch is instantiated.
    static_assert(std::is_member_function_pointer_v<F>, "bind interface methods to members");
  }
  return *this;
}

namespace detail {

// Removes the self parameter: (T&, int, double) becomes (int, double), matching the script
// declaration, which doesn't list self.
template <class Tuple>
struct TDropFirst;
template <class First, class... Rest>
struct TDropFirst<std::tuple<First, Rest...>> {
  using Type = std::tuple<Rest...>;
};

// A class member: self from its slot, then the declaration's parameters.
template <class T, class F>
TAdapter ClassAdapter(F iCall) {
  using Traits = TCallableTraits<std::decay_t<F>>;
  using R = typename Traits::Result;
  using Args = typename TDropFirst<typename Traits::Args>::Type;
  return [fn = std::move(iCall)](TExec& ex, TSlot* args, const TSignature& sig, uint32_t self) mutable {
    T* obj = static_cast<T*>(TBindingAccess::ObjectPayload(ex, args[self]));
    Invoke<R>([&](auto&&... a) -> R { return fn(*obj, std::forward<decltype(a)>(a)...); }, ex, args, sig, self + 1,
              static_cast<Args*>(nullptr), std::make_index_sequence<std::tuple_size_v<Args>>());
    // The footprint is measured after the call, since the call may have changed the object's size.
    if constexpr (THasFootprint<T>) TBindingAccess::Charge(ex, args[self].p, ScriptFootprint(*obj));
  };
}

template <class F>
std::vector<std::pair<TKindClass, bool>> ClassParamKinds() {
  using Traits = TCallableTraits<std::decay_t<F>>;
  return TParamKinds<typename TDropFirst<typename Traits::Args>::Type>::Get();
}

template <class F>
constexpr TKindClass ClassResultKind() {
  return ResultKind<typename TCallableTraits<std::decay_t<F>>::Result>();
}

}  // namespace detail

template <class T>
template <class F>
TClassBinder<T>& TClassBinder<T>::Constructor(const std::string& iDecl, F iMake) {
  using Traits = detail::TCallableTraits<std::decay_t<F>>;
  using Args = typename Traits::Args;
  TAdapter adapter = [fn = std::move(iMake)](TExec& ex, TSlot* args, const TSignature& sig, uint32_t first) mutable {
    // Invoked as void because the lambda stores the new object in args[0] itself; the generic
    // result conversion is not used.
    detail::Invoke<void>(
        [&](auto&&... a) {
          std::shared_ptr<T> made = fn(std::forward<decltype(a)>(a)...);
          // The cast to void drops the static type but keeps shared ownership and the original
          // deleter.
          args[0].p = TBindingAccess::MakeObject(sig.result, std::static_pointer_cast<void>(made));
          if constexpr (THasFootprint<T>)
            if (made) TBindingAccess::Charge(ex, args[0].p, ScriptFootprint(*made));
        },
        ex, args, sig, first, static_cast<Args*>(nullptr), std::make_index_sequence<std::tuple_size_v<Args>>());
  };
  fRegistry.AddRoutine(iDecl, std::move(adapter), detail::TParamKinds<Args>::Get(), TKindClass::Object, fEntry, true,
                       TMemberKind::Constructor);
  return *this;
}

template <class T>
template <class F>
TClassBinder<T>& TClassBinder<T>::Method(const std::string& iDecl, F iCall) {
  // The kinds are worked out from the type F alone, so moving iCall in the same argument list does
  // no harm.
  fRegistry.AddRoutine(iDecl, detail::ClassAdapter<T>(std::move(iCall)), detail::ClassParamKinds<F>(),
                       detail::ClassResultKind<F>(), fEntry, true);
  return *this;
}

template <class T>
template <class G, class S>
TClassBinder<T>& TClassBinder<T>::Property(const std::string& iName, const std::string& iType, G iGet, S iSet) {
  // The declaration is assembled as script text: Count with type Integer gives "function GetCount:
  // Integer;".
  fRegistry.AddRoutine("function Get" + iName + ": " + iType + ";", detail::ClassAdapter<T>(std::move(iGet)),
                       detail::ClassParamKinds<G>(), detail::ClassResultKind<G>(), fEntry, true, TMemberKind::Getter, iName);
  // Passing nullptr as the setter registers no setter routine.
  if constexpr (!std::is_same_v<S, std::nullptr_t>)
    fRegistry.AddRoutine("procedure Set" + iName + "(Value: " + iType + ");", detail::ClassAdapter<T>(std::move(iSet)),
                         detail::ClassParamKinds<S>(), TKindClass::None, fEntry, true, TMemberKind::Setter, iName);
  return *this;
}

template <class T>
template <class G, class S>
TClassBinder<T>& TClassBinder<T>::IndexedProperty(const std::string& iName, const std::string& iIndexType,
                                                  const std::string& iType, G iGet, S iSet, bool iDefault) {
  // The accessors take the index right after the object, and the setter takes the value last, in
  // the order of the declarations built here.
  fRegistry.AddRoutine("function Get" + iName + "(Index: " + iIndexType + "): " + iType + ";",
                       detail::ClassAdapter<T>(std::move(iGet)), detail::ClassParamKinds<G>(), detail::ClassResultKind<G>(),
                       fEntry, true, TMemberKind::Getter, iName, iDefault);
  if constexpr (!std::is_same_v<S, std::nullptr_t>)
    fRegistry.AddRoutine("procedure Set" + iName + "(Index: " + iIndexType + "; Value: " + iType + ");",
                         detail::ClassAdapter<T>(std::move(iSet)), detail::ClassParamKinds<S>(), TKindClass::None, fEntry,
                         true, TMemberKind::Setter, iName, iDefault);
  return *this;
}

}  // namespace tarvok::scriptlang
