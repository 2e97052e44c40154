// Memory for large collections built once and let go whole (a listing's reply of a million rows),
// handed out by bumping a pointer. The first blocks are small ones from the heap, each as large as
// all before it, so that a small collection costs little; from 2 MB on, the blocks are 2 MB taken
// from the system, aligned to their size and marked for the kernel's transparent huge pages: such a
// block costs one page fault where 4 KB pages cost 512. Nothing is freed before the arena goes.
//
//   auto arena = std::make_shared<TBlockArena>();
//   char* text = static_cast<char*>(arena->Allocate(100, 1));
//   std::deque<TRow, TArenaAllocator<TRow>> rows{TArenaAllocator<TRow>(arena)};
//
// Not thread-safe: one thread allocates from an arena at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace tarvok {

class TBlockArena {
 public:
  static constexpr size_t kHugeBlockSize = size_t(2) << 20;

  TBlockArena() = default;
  TBlockArena(const TBlockArena&) = delete;
  TBlockArena& operator=(const TBlockArena&) = delete;
  ~TBlockArena();

  // iSize bytes aligned to iAlign (a power of two up to 4096); std::bad_alloc when the system has
  // no memory. A request of nearly a huge block or more gets blocks of its own.
  void* Allocate(size_t iSize, size_t iAlign);
  // Gives every block back: all memory handed out is gone.
  void Clear();
  // What the arena holds of the system, in bytes.
  size_t Reserved() const { return fReserved; }

 private:
  struct TBlock {
    void* Address;
    size_t Size;
    bool Mapped;  // from the system, else from the heap
  };
  static constexpr size_t kFirstBlockSize = size_t(16) << 10;

  // A new block of at least iSize bytes (a mapping of huge blocks from 2 MB on).
  TBlock& AddBlock(size_t iSize);

  std::vector<TBlock> fBlocks;
  char* fNext = nullptr;
  size_t fFree = 0;
  size_t fReserved = 0;
};

// A standard allocator over a shared TBlockArena: deallocate does nothing, the memory goes with the
// arena's last holder. Moves and swaps of containers carry their allocator (and so their arena); a
// default-made allocator has an arena of its own.
template <class T>
class TArenaAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  TArenaAllocator() : fArena(std::make_shared<TBlockArena>()) {}
  explicit TArenaAllocator(std::shared_ptr<TBlockArena> iArena) : fArena(std::move(iArena)) {}
  // An allocator moved from keeps its arena, as the standard asks of every allocator: a deque moved
  // from gets a fresh empty map from the allocator it moved, and frees it with its own, so its own
  // must still hold that arena. A move is a copy.
  TArenaAllocator(const TArenaAllocator&) noexcept = default;
  TArenaAllocator& operator=(const TArenaAllocator&) noexcept = default;
  template <class U>
  TArenaAllocator(const TArenaAllocator<U>& iOther) noexcept : fArena(iOther.Arena()) {}

  T* allocate(size_t iCount) {
    if (iCount > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(fArena->Allocate(iCount * sizeof(T), alignof(T)));
  }
  void deallocate(T*, size_t) noexcept {}

  const std::shared_ptr<TBlockArena>& Arena() const noexcept { return fArena; }
  template <class U>
  bool operator==(const TArenaAllocator<U>& iOther) const noexcept { return fArena == iOther.Arena(); }

 private:
  std::shared_ptr<TBlockArena> fArena;
};

}  // namespace tarvok
