// Run-time values of the script machine: slots, counted strings and arrays, boxes and objects.
//
// Every value lives in 8-byte slots. Strings, dynamic arrays, variants and objects are counted
// heap blocks that start with one header, so that a slot's owner can release whatever it holds.
// Counts are plain integers: such values never leave the instance that made them (natives get
// copies), and program constants are immortal (count -1), so no other thread ever writes them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "classes/variant.h"

namespace tarvok::scriptlang {

union TSlot {
  int64_t i;
  double d;
  void* p;
};
static_assert(sizeof(TSlot) == 8);

enum class THeapKind : uint8_t { Str16, Str8, Array, Variant, Object };

struct THeader {
  int32_t refs;  // -1: immortal
  THeapKind kind;
};

enum class TStr8Kind : uint8_t { Ansi, Utf8, Raw };

// A string block: len units in use, room for cap (and a terminating zero) so that appending to a
// string held by one reference grows it in place.
struct TStrRec {
  THeader h;
  TStr8Kind enc;  // 8-bit strings only
  uint32_t len;   // in units (char16_t or bytes)
  uint32_t cap;   // units the block has room for, len <= cap
  char16_t* W() { return reinterpret_cast<char16_t*>(this + 1); }
  char* B() { return reinterpret_cast<char*>(this + 1); }
};

// The longest string, in units; longer ones raise EOutOfMemory.
constexpr uint64_t kMaxStrLen = uint64_t(1) << 30;

struct TLayout;

struct TArrRec {
  THeader h;
  uint32_t len;
  const TLayout* elem;  // element layout (slots per element, managed offsets)
  TSlot* Data() { return reinterpret_cast<TSlot*>(this + 1); }
};

struct TVarBox {
  THeader h;
  Variant v;
};

class TInstanceHeap;

// Base of objects a script holds in a slot: exception objects, standard-library objects and boxes
// around the framework's interfaces. Slots point at the header, so it must stay at offset 0: these
// classes have no virtual functions (a polymorphic part is held as a member), and each sets
// destroy to free itself as what it is.
struct TObjectBase {
  THeader h{1, THeapKind::Object};
  void (*destroy)(TObjectBase*) = nullptr;
  size_t charged = 0;  // bytes of native data counted against the instance's memory limit
};

template <class T>
void DestroyAs(TObjectBase* p) {
  delete static_cast<T*>(p);
}

inline void AddRef(void* p) {
  if (p) {
    auto* h = static_cast<THeader*>(p);
    if (h->refs >= 0) ++h->refs;
  }
}

// Frees a block whose count reached 0 (its own contents are released first).
void FreeBlock(TInstanceHeap& ioHeap, THeader* iBlock);

inline void Release(TInstanceHeap& ioHeap, void* p) {
  if (p) {
    auto* h = static_cast<THeader*>(p);
    if (h->refs > 0 && --h->refs == 0) FreeBlock(ioHeap, h);
  }
}

// Where the managed slots of a value lie; values of a type share one layout, owned by the program.
struct TLayout {
  uint32_t slots = 1;
  std::vector<uint32_t> managed;  // offsets of slots that hold counted blocks
  bool IsPlain() const { return managed.empty(); }
};

void ReleaseSlots(TInstanceHeap& ioHeap, TSlot* ioSlots, const TLayout& iLayout);
// Copies a value of the layout; the destination's old contents are released.
void CopySlots(TInstanceHeap& ioHeap, TSlot* oDst, const TSlot* iSrc, const TLayout& iLayout);

}  // namespace tarvok::scriptlang
