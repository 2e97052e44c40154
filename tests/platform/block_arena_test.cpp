// The block arena: what it hands out is aligned, never overlaps and stays put; a request of a huge
// block or more gets blocks of its own; containers over it carry their arena along and let it go
// with their last record.
#include "platform/block_arena.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace tarvok {
namespace {

constexpr size_t kHuge = TBlockArena::kHugeBlockSize;

TEST(BlockArena, PiecesAreAlignedDisjointAndKeepTheirContentWhileTheArenaGrows) {
  TBlockArena arena;
  struct TPiece {
    unsigned char* Data;
    size_t Size;
  };
  std::vector<TPiece> pieces;
  // Sizes and alignments mixed, past the small heap blocks into several huge ones.
  const size_t sizes[] = {1, 3, 24, 64, 100, 4096, 70000};
  const size_t aligns[] = {1, 8, 16, 64, 4096};
  size_t total = 0;
  for (int i = 0; total < 3 * kHuge; ++i) {
    const size_t size = sizes[i % std::size(sizes)], align = aligns[i % std::size(aligns)];
    auto* data = static_cast<unsigned char*>(arena.Allocate(size, align));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % align, 0u) << "piece " << i;
    std::memset(data, i & 0xff, size);
    pieces.push_back({data, size});
    total += size;
  }
  EXPECT_GE(arena.Reserved(), total);
  std::map<uintptr_t, size_t> byAddress;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const TPiece& p = pieces[i];
    for (size_t b = 0; b < p.Size; ++b) ASSERT_EQ(p.Data[b], i & 0xff) << "piece " << i << " was overwritten";
    byAddress[reinterpret_cast<uintptr_t>(p.Data)] = p.Size;
  }
  uintptr_t end = 0;
  for (const auto& [address, size] : byAddress) {
    EXPECT_GE(address, end) << "pieces overlap";
    end = address + size;
  }
}

TEST(BlockArena, ALargeRequestGetsAlignedBlocksOfItsOwnAndTheCurrentBlockGoesOn) {
  TBlockArena arena;
  char* small = static_cast<char*>(arena.Allocate(100, 1));
  const size_t large = 5 * kHuge + 17;
  char* big = static_cast<char*>(arena.Allocate(large, 64));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % kHuge, 0u);
  std::memset(big, 7, large);
  // The next small piece follows the first in its block.
  char* next = static_cast<char*>(arena.Allocate(10, 1));
  EXPECT_EQ(next, small + 100);
  EXPECT_GE(arena.Reserved(), large);
  arena.Clear();
  EXPECT_EQ(arena.Reserved(), 0u);
  EXPECT_NE(arena.Allocate(10, 1), nullptr);
}

TEST(BlockArena, AContainerMovedOrSwappedTakesItsArenaAlongAndTheLastHolderLetsItGo) {
  using TRecords = std::deque<uint64_t, TArenaAllocator<uint64_t>>;
  TRecords records;
  for (uint64_t i = 0; i < 1000000; ++i) records.push_back(i);
  std::weak_ptr<TBlockArena> first = records.get_allocator().Arena();
  std::weak_ptr<TBlockArena> second;
  {
    TRecords copy(records.size(), TArenaAllocator<uint64_t>());
    for (size_t i = 0; i < records.size(); ++i) copy[i] = records[records.size() - 1 - i];
    second = copy.get_allocator().Arena();
    records = std::move(copy);
    EXPECT_TRUE(first.expired()) << "the old records' arena is still held";
    EXPECT_FALSE(second.expired());
    ASSERT_EQ(records.size(), 1000000u);
    EXPECT_EQ(records.front(), 999999u);
    EXPECT_EQ(records.back(), 0u);
    // The container moved from stays usable: the library gave it an empty map of the arena that
    // moved away, so it must hold that arena as long as the map lives.
    copy.push_back(7);
    TRecords().swap(records);
    ASSERT_FALSE(second.expired()) << "the container moved from lost the arena its memory is in";
    EXPECT_EQ(copy.back(), 7u);
  }
  EXPECT_TRUE(second.expired());
}

}  // namespace
}  // namespace tarvok
