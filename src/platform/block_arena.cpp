// The blocks of TBlockArena: small ones from the heap, then transparent huge pages.
#include "platform/block_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace tarvok {

namespace {

// A mapping of iSize bytes (a multiple of the huge block size) at a multiple of that size.
void* MapHugeBlocks(size_t iSize) {
  constexpr size_t kBlock = TBlockArena::kHugeBlockSize;
  // A block's worth more than asked, so that an aligned start lies within; the ends go back.
  const size_t mapped = iSize + kBlock;
  void* address = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(address);
  const uintptr_t aligned = (start + kBlock - 1) & ~(uintptr_t(kBlock) - 1);
  if (aligned > start) ::munmap(address, aligned - start);
  const uintptr_t end = start + mapped, alignedEnd = aligned + iSize;
  if (end > alignedEnd) ::munmap(reinterpret_cast<void*>(alignedEnd), end - alignedEnd);
  // Advice only: where the kernel has no huge page to give, the block is made of small ones.
  ::madvise(reinterpret_cast<void*>(aligned), iSize, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

TBlockArena::~TBlockArena() { Clear(); }

void TBlockArena::Clear() {
  for (const TBlock& block : fBlocks) {
    if (block.Mapped)
      ::munmap(block.Address, block.Size);
    else
      std::free(block.Address);
  }
  std::vector<TBlock>().swap(fBlocks);
  fNext = nullptr;
  fFree = fReserved = 0;
}

TBlockArena::TBlock& TBlockArena::AddBlock(size_t iSize) {
  // Room for the entry first, so that a block is never left unrecorded; the list grows as a vector does.
  if (fBlocks.size() == fBlocks.capacity()) fBlocks.reserve(std::max<size_t>(16, 2 * fBlocks.size()));
  size_t size = fReserved < kHugeBlockSize ? std::max(kFirstBlockSize, fReserved) : kHugeBlockSize;
  while (size < iSize && size < kHugeBlockSize) size *= 2;
  TBlock block{nullptr, size, size >= kHugeBlockSize};
  if (block.Mapped) {
    if (iSize > SIZE_MAX - 2 * kHugeBlockSize) throw std::bad_alloc();
    block.Size = (iSize + kHugeBlockSize - 1) / kHugeBlockSize * kHugeBlockSize;
    block.Address = MapHugeBlocks(block.Size);
  } else {
    block.Address = std::malloc(block.Size);
    if (!block.Address) throw std::bad_alloc();
  }
  fReserved += block.Size;
  fBlocks.push_back(block);
  return fBlocks.back();
}

void* TBlockArena::Allocate(size_t iSize, size_t iAlign) {
  if (iSize == 0) iSize = 1;
  const size_t padding = fNext ? (iAlign - reinterpret_cast<uintptr_t>(fNext) % iAlign) % iAlign : 0;
  if (!fNext || padding + iSize > fFree) {
    if (iSize > SIZE_MAX - iAlign) throw std::bad_alloc();
    const size_t needed = iSize + iAlign;
    if (needed > kHugeBlockSize - kHugeBlockSize / 8) {
      // Nearly a block or more: blocks of its own (aligned to their size), and the current block's
      // rest stays in use.
      return AddBlock(needed).Address;
    }
    const TBlock& block = AddBlock(needed);
    fNext = static_cast<char*>(block.Address);
    fFree = block.Size;
    return Allocate(iSize, iAlign);
  }
  char* result = fNext + padding;
  fNext = result + iSize;
  fFree -= padding + iSize;
  return result;
}

}  // namespace tarvok
