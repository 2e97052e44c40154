// Counted blocks of the script machine, the program's constant blocks and the instance heap.
#include <cstdlib>
#include <new>

#include "scriptlang/exec.h"
#include "scriptlang/lexer.h"
#include "scriptlang/opcodes.h"

namespace tarvok::scriptlang {

// Frees and copies the counted blocks that slots point at, keeps the instance heap's byte total,
// and builds a program's constant strings. When a count reaches 0, FreeBlock releases an array's
// elements through ReleaseSlots, which can lead back to FreeBlock, so nested values are freed from
// the outside in. The heap takes block sizes from its callers, so a wrong size given to Free would
// spoil the total. Constants lie outside that heap and live as long as their program.
const char* OpcodeName(uint16_t iOp) {
  static const char* const names[] = {
#define TARVOK_SCRIPT_OPCODE_NAME(name) #name,
      TARVOK_SCRIPT_OPCODES(TARVOK_SCRIPT_OPCODE_NAME)
#undef TARVOK_SCRIPT_OPCODE_NAME
  };
  return iOp < OP_COUNT_ ? names[iOp] : "?";
}

namespace {

size_t StrBytes(const TStrRec* s) {
  // The room counts, not the text in use: with cap 10 a 16-bit string takes 22 bytes after the
  // header, an 8-bit one 11.
  return sizeof(TStrRec) + (s->h.kind == THeapKind::Str16 ? size_t(s->cap) * 2 + 2 : size_t(s->cap) + 1);
}

}  // namespace

void FreeBlock(TInstanceHeap& ioHeap, THeader* iBlock) {
  switch (iBlock->kind) {
    case THeapKind::Str16:
    case THeapKind::Str8: {
      auto* s = reinterpret_cast<TStrRec*>(iBlock);
      ioHeap.Free(s, StrBytes(s));
      break;
    }
    case THeapKind::Array: {
      auto* a = reinterpret_cast<TArrRec*>(iBlock);
      const TLayout& e = *a->elem;
      if (!e.IsPlain())
        for (uint32_t i = 0; i < a->len; ++i) ReleaseSlots(ioHeap, a->Data() + size_t(i) * e.slots, e);
      ioHeap.Free(a, sizeof(TArrRec) + size_t(a->len) * e.slots * sizeof(TSlot));
      break;
    }
    case THeapKind::Variant: {
      delete reinterpret_cast<TVarBox*>(iBlock);
      break;
    }
    case THeapKind::Object: {
      auto* o = reinterpret_cast<TObjectBase*>(iBlock);
      // The charge is given back first, because destroy frees the object that records it.
      ioHeap.Charge(o->charged, 0);
      o->destroy(o);
      break;
    }
  }
}

void ReleaseSlots(TInstanceHeap& ioHeap, TSlot* ioSlots, const TLayout& iLayout) {
  for (uint32_t off : iLayout.managed) {
    void* p = ioSlots[off].p;
    // Cleared before the release, so the slot never points at a freed block.
    ioSlots[off].p = nullptr;
    Release(ioHeap, p);
  }
}

void CopySlots(TInstanceHeap& ioHeap, TSlot* oDst, const TSlot* iSrc, const TLayout& iLayout) {
  if (oDst == iSrc) return;
  // References are added before the old ones are dropped; otherwise releasing the destination
  // could free a block the source still needs.
  for (uint32_t off : iLayout.managed) AddRef(iSrc[off].p);
  for (uint32_t off : iLayout.managed) Release(ioHeap, oDst[off].p);
  std::memmove(oDst, iSrc, iLayout.slots * sizeof(TSlot));
}

void* TInstanceHeap::Alloc(size_t iBytes) {
  // The first test stops huge sizes that could wrap the sum round to a small number.
  if (iBytes > fLimit || fUsed + iBytes > fLimit) {
    if (exec) exec->RaiseError("EOutOfMemory", std::string_view("Out of memory"));
    throw std::bad_alloc();
  }
  void* p = std::malloc(iBytes);
  if (!p) {
    if (exec) exec->RaiseError("EOutOfMemory", std::string_view("Out of memory"));
    throw std::bad_alloc();
  }
  fUsed += iBytes;
  return p;
}

void* TInstanceHeap::Realloc(void* iBlock, size_t iOldBytes, size_t iNewBytes) {
  if (iNewBytes > iOldBytes && (iNewBytes - iOldBytes > fLimit || fUsed + (iNewBytes - iOldBytes) > fLimit)) {
    if (exec) exec->RaiseError("EOutOfMemory", std::string_view("Out of memory"));
    throw std::bad_alloc();
  }
  void* p = std::realloc(iBlock, iNewBytes);
  // A failed realloc leaves the old block valid, so fUsed is not changed and the caller still owns
  // the block.
  if (!p) {
    if (exec) exec->RaiseError("EOutOfMemory", std::string_view("Out of memory"));
    throw std::bad_alloc();
  }
  fUsed = fUsed - std::min(fUsed, iOldBytes) + iNewBytes;
  return p;
}

void TInstanceHeap::Free(void* iBlock, size_t iBytes) {
  fUsed -= std::min(fUsed, iBytes);
  std::free(iBlock);
}

TProgram::TProgram() = default;

TProgram::~TProgram() {
  for (void* p : fConstBlocks) std::free(p);
}

void* TProgram::MakeConstString(std::u16string_view iText) {
  // The empty string is a null pointer, which AddRef and Release skip.
  if (iText.empty()) return nullptr;
  auto* s = static_cast<TStrRec*>(std::malloc(sizeof(TStrRec) + iText.size() * 2 + 2));
  // With count -1 AddRef and Release leave the block alone; only the program's destructor frees
  // it.
  s->h = {-1, THeapKind::Str16};
  s->enc = TStr8Kind::Ansi;
  s->len = s->cap = static_cast<uint32_t>(iText.size());
  std::memcpy(s->W(), iText.data(), iText.size() * 2);
  s->W()[iText.size()] = 0;
  fConstBlocks.push_back(s);
  return s;
}

void* TProgram::MakeConstString8(std::string_view iBytes, TStr8Kind iEnc) {
  if (iBytes.empty()) return nullptr;
  auto* s = static_cast<TStrRec*>(std::malloc(sizeof(TStrRec) + iBytes.size() + 1));
  s->h = {-1, THeapKind::Str8};
  s->enc = iEnc;
  s->len = s->cap = static_cast<uint32_t>(iBytes.size());
  std::memcpy(s->B(), iBytes.data(), iBytes.size());
  s->B()[iBytes.size()] = 0;
  fConstBlocks.push_back(s);
  return s;
}

const TClassInfo* TProgram::FindClass(std::string_view iName) const {
  std::string key = LowerAscii(iName);
  for (const auto& c : classes)
    if (LowerAscii(c.name) == key) return &c;
  return nullptr;
}

}  // namespace tarvok::scriptlang
