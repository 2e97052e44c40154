// Interface identity and intrusive reference counting: the base every interface and object uses.
//
// How to declare an interface:
//
//   class IMutex : public virtual IInterface {
//    public:
//     static constexpr TGUID IID = TGUID::Parse("{45938332-1313-4397-BFA0-64893252D286}");
//     virtual void Lock() = 0;
//     ...
//   };
//
// Interfaces derive virtually from IInterface, so an object that implements several interfaces has
// one reference count. Implementations derive from TInterfacedObject (counted) or
// TSemiInterfacedObject (freed by its owner) and from their interfaces:
//
//   class TMutex : public TInterfacedObject, public IMutex { ... };
//   TRef<IMutex> m = MakeRef<TMutex>();
//
// A new counted object starts with a count of 1 so that it can hand out references to itself from
// its constructor; MakeRef adopts that first reference. Casting between the interfaces of one
// object: Supports<IOther>(ref) (a dynamic_cast, remembered per class; null when the object lacks the
// interface).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace tarvok {

// A 128-bit interface or class identifier. Its text form is "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

  // Parses the braced text form at compile time; a malformed literal does not compile.
  static constexpr TGUID Parse(const char* s) {
    TGUID g{};
    auto hex = [](char c) -> uint32_t {
      if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
      if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
      if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
      throw "invalid GUID digit";
    };
    auto read = [&](int pos, int digits) -> uint32_t {
      uint32_t v = 0;
      for (int i = 0; i < digits; ++i) v = (v << 4) | hex(s[pos + i]);
      return v;
    };
    if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}' || s[38] != 0)
      throw "invalid GUID text";
    g.D1 = read(1, 8);
    g.D2 = static_cast<uint16_t>(read(10, 4));
    g.D3 = static_cast<uint16_t>(read(15, 4));
    g.D4[0] = static_cast<uint8_t>(read(20, 2));
    g.D4[1] = static_cast<uint8_t>(read(22, 2));
    for (int i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<uint8_t>(read(25 + 2 * i, 2));
    return g;
  }

  // Upper-case braced text form.
  std::string ToString() const {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3, D4[0], D4[1],
                  D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
    return buf;
  }

  constexpr bool IsNull() const { return *this == TGUID{}; }

  friend constexpr bool operator==(const TGUID& a, const TGUID& b) {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return false;
    return true;
  }
  friend constexpr bool operator<(const TGUID& a, const TGUID& b) {
    if (a.D1 != b.D1) return a.D1 < b.D1;
    if (a.D2 != b.D2) return a.D2 < b.D2;
    if (a.D3 != b.D3) return a.D3 < b.D3;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return a.D4[i] < b.D4[i];
    return false;
  }
};

struct TGUIDHash {
  size_t operator()(const TGUID& g) const noexcept {
    uint64_t lo = (uint64_t(g.D1) << 32) | (uint64_t(g.D2) << 16) | g.D3;
    uint64_t hi = 0;
    for (int i = 0; i < 8; ++i) hi = (hi << 8) | g.D4[i];
    return std::hash<uint64_t>()(lo ^ (hi * 0x9E3779B97F4A7C15ull));
  }
};

// The root of every interface: reference counting only. Objects freed by their owner answer the
// counting calls without counting.
class IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{00000000-0000-0000-C000-000000000046}");
  virtual int32_t _AddRef() noexcept = 0;
  virtual int32_t _Release() noexcept = 0;

 protected:
  virtual ~IInterface() = default;
};

// A counted reference to an interface or object (intrusive: the count lives in the object).
template <class T>
class TRef {
 public:
  TRef() noexcept = default;
  TRef(std::nullptr_t) noexcept {}
  TRef(T* p) noexcept : fPtr(p) {
    if (fPtr) fPtr->_AddRef();
  }
  TRef(const TRef& other) noexcept : TRef(other.fPtr) {}
  TRef(TRef&& other) noexcept : fPtr(std::exchange(other.fPtr, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TRef(const TRef<U>& other) noexcept : TRef(other.Get()) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TRef(TRef<U>&& other) noexcept : fPtr(other.Detach()) {}
  ~TRef() {
    if (fPtr) fPtr->_Release();
  }

  TRef& operator=(const TRef& other) noexcept {
    TRef(other).Swap(*this);
    return *this;
  }
  TRef& operator=(TRef&& other) noexcept {
    TRef(std::move(other)).Swap(*this);
    return *this;
  }
  TRef& operator=(std::nullptr_t) noexcept {
    TRef().Swap(*this);
    return *this;
  }

  // Takes over a reference that the caller already owns (no extra count).
  static TRef Adopt(T* p) noexcept {
    TRef r;
    r.fPtr = p;
    return r;
  }
  // Gives up the reference without releasing it.
  T* Detach() noexcept { return std::exchange(fPtr, nullptr); }

  T* Get() const noexcept { return fPtr; }
  T* operator->() const noexcept { return fPtr; }
  T& operator*() const noexcept { return *fPtr; }
  explicit operator bool() const noexcept { return fPtr != nullptr; }
  void Swap(TRef& other) noexcept { std::swap(fPtr, other.fPtr); }

  friend bool operator==(const TRef& a, const TRef& b) noexcept { return a.fPtr == b.fPtr; }
  friend bool operator==(const TRef& a, std::nullptr_t) noexcept { return a.fPtr == nullptr; }

 private:
  T* fPtr = nullptr;
};

namespace interfaces_detail {

// What a dynamic_cast from one subobject gave: keyed by the subobject's virtual-table pointer, which
// stands for one class layout and one position in it (objects under construction or destruction
// have tables of their own), so the same table always gives the same distance to the target.
struct TCastMemo {
  const void* Table = nullptr;
  std::ptrdiff_t Distance = 0;
  bool Found = false;
};

}  // namespace interfaces_detail

// dynamic_cast<To*>(iFrom), remembered per thread for the last classes seen: the model's objects
// implement many interfaces through virtual bases, where every cross-cast walks the whole hierarchy.
template <class To, class From>
To* InterfaceCast(From* iFrom) {
  if constexpr (std::is_convertible_v<From*, To*>) {
    return iFrom;
  } else {
    static_assert(std::is_polymorphic_v<From>, "InterfaceCast needs a polymorphic source");
    if (iFrom == nullptr) return nullptr;
    constexpr size_t kSlots = 16;
    thread_local interfaces_detail::TCastMemo tMemo[kSlots];
    using TBytes = std::conditional_t<std::is_const_v<From>, const char, char>;
    const void* table = *reinterpret_cast<const void* const*>(iFrom);
    interfaces_detail::TCastMemo& memo = tMemo[(reinterpret_cast<uintptr_t>(table) >> 4) % kSlots];
    if (memo.Table != table) {
      To* found = dynamic_cast<To*>(iFrom);
      memo.Table = table;
      memo.Found = found != nullptr;
      memo.Distance = found ? reinterpret_cast<TBytes*>(found) - reinterpret_cast<TBytes*>(iFrom) : 0;
      return found;
    }
    return memo.Found ? reinterpret_cast<To*>(reinterpret_cast<TBytes*>(iFrom) + memo.Distance) : nullptr;
  }
}

// The interface iTo of the object behind iFrom, or null.
template <class To, class From>
TRef<To> Supports(const TRef<From>& iFrom) {
  return TRef<To>(InterfaceCast<To>(iFrom.Get()));
}
template <class To, class From>
TRef<To> Supports(From* iFrom) {
  return TRef<To>(InterfaceCast<To>(iFrom));
}
// Whether the object behind iFrom implements To.
template <class To, class From>
bool SupportsInterface(const From* iFrom) {
  return InterfaceCast<const To>(iFrom) != nullptr;
}

// Base of reference-counted objects. The count starts at 1 (the reference MakeRef adopts), so
// references taken and dropped inside the constructor do not free the object.
class TInterfacedObject : public virtual IInterface {
 public:
  int32_t _AddRef() noexcept override { return fRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t _Release() noexcept override {
    int32_t left = fRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  int32_t RefCount() const noexcept { return fRefCount.load(std::memory_order_relaxed); }

 protected:
  TInterfacedObject() = default;
  ~TInterfacedObject() override = default;
  TInterfacedObject(const TInterfacedObject&) = delete;
  TInterfacedObject& operator=(const TInterfacedObject&) = delete;

 private:
  std::atomic<int32_t> fRefCount{1};
};

// Base of objects that implement interfaces but are freed by their owner: counting does nothing.
class TSemiInterfacedObject : public virtual IInterface {
 public:
  int32_t _AddRef() noexcept override { return 0; }
  int32_t _Release() noexcept override { return 0; }
  ~TSemiInterfacedObject() override = default;

 protected:
  TSemiInterfacedObject() = default;
};

// Creates a counted object and returns the reference it starts with. Objects with an
// AfterConstruction step (instance objects) run it here, once every constructor is done; objects with
// a lock then join the lock order (lock_order.h).
template <class T, class... Args>
TRef<T> MakeRef(Args&&... args) {
  TRef<T> object = TRef<T>::Adopt(new T(std::forward<Args>(args)...));
  if constexpr (requires { object->AfterConstruction(); }) object->AfterConstruction();
  if constexpr (requires { object->JoinLockOrder(); }) object->JoinLockOrder();
  return object;
}

}  // namespace tarvok
