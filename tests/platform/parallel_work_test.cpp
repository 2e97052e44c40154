// Work split between threads: the shares cover the range once, an error of one share comes back
// after every share ended, and a sort of a total order equals the one of a single thread.
#include "platform/parallel_work.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace tarvok {
namespace {

TEST(ParallelWorkTest, SharesCoverTheRangeOnceAndAnErrorComesBackAfterAllEnded) {
  for (const unsigned shares : {1u, 3u, 4u}) {
    std::vector<std::atomic<int>> seen(1000);
    ParallelShares(seen.size(), shares, [&](unsigned, size_t iBegin, size_t iEnd) {
      for (size_t i = iBegin; i < iEnd; ++i) ++seen[i];
    });
    for (const std::atomic<int>& n : seen) ASSERT_EQ(n.load(), 1) << shares;
  }
  std::atomic<int> ended{0};
  EXPECT_THROW(ParallelShares(1000, 4,
                              [&](unsigned iShare, size_t, size_t) {
                                if (iShare == 2) throw std::runtime_error("share 2");
                                ++ended;
                              }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 3);
}

// Sizes for one thread and for two, three and four shares (an odd run left out of a merge round).
TEST(ParallelWorkTest, SortOfATotalOrderEqualsTheSingleThreadedOne) {
  struct TEntry {
    uint32_t Key;  // many equal keys
    uint32_t Place;
  };
  auto less = [](const TEntry& a, const TEntry& b) { return a.Key != b.Key ? a.Key < b.Key : a.Place < b.Place; };
  for (const size_t count : {size_t(1000), 2 * kParallelMinimum, 3 * kParallelMinimum + 5, 5 * kParallelMinimum}) {
    std::mt19937 random(static_cast<unsigned>(count));
    std::vector<TEntry> entries(count);
    for (size_t i = 0; i < count; ++i) entries[i] = {static_cast<uint32_t>(random() % 5000), static_cast<uint32_t>(i)};
    std::vector<TEntry> expected = entries;
    std::sort(expected.begin(), expected.end(), less);
    ParallelSort(entries.begin(), entries.end(), less);
    ASSERT_TRUE(std::equal(entries.begin(), entries.end(), expected.begin(), expected.end(),
                           [](const TEntry& a, const TEntry& b) { return a.Place == b.Place; }))
        << count;
  }
}

}  // namespace
}  // namespace tarvok
