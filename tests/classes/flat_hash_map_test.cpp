// Tests of the open-addressing map under the list indexes: long runs of insertions and erasures in a
// crowded key range (where erasure has to move collided elements back) agree with std::unordered_map.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>

#include "classes/flat_hash_map.h"

namespace tarvok {
namespace {

template <class K, class FKey>
void CompareWithStandardMap(FKey iKeyOf, int iKeyRange, uint32_t iSeed) {
  TFlatHashMap<K, int> flat;
  std::unordered_map<K, int> reference;
  std::mt19937 random(iSeed);
  for (int step = 0; step < 20000; ++step) {
    const K key = iKeyOf(static_cast<int>(random() % iKeyRange));
    switch (random() % 4) {
      case 0:
      case 1:
        flat[key] += step;
        reference[key] += step;
        break;
      case 2: {
        auto it = flat.find(key);
        ASSERT_EQ(it != flat.end(), reference.contains(key)) << "step " << step;
        if (it != flat.end()) flat.erase(it);
        reference.erase(key);
        break;
      }
      default:
        ASSERT_EQ(flat.erase(key), reference.erase(key)) << "step " << step;
    }
    if (step % 97 == 0) {
      ASSERT_EQ(flat.size(), reference.size());
      for (const auto& [k, v] : reference) {
        auto it = flat.find(k);
        ASSERT_TRUE(it != flat.end()) << "step " << step;
        ASSERT_EQ(it->second, v);
      }
      size_t seen = 0;
      for (const auto& [k, v] : flat) {
        ASSERT_TRUE(reference.contains(k));
        ++seen;
      }
      ASSERT_EQ(seen, reference.size());
    }
  }
}

TEST(FlatHashMap, AgreesWithTheStandardMap) {
  // Consecutive identifiers as lists number their objects, and 16-byte aligned pointers whose low
  // bits never differ.
  CompareWithStandardMap<int64_t>([](int i) { return static_cast<int64_t>(i); }, 300, 1);
  CompareWithStandardMap<int64_t>([](int i) { return static_cast<int64_t>(i) * 4096; }, 5000, 2);
  static char block[16 * 600];
  CompareWithStandardMap<char*>([](int i) { return block + 16 * i; }, 600, 3);
}

TEST(FlatHashMap, ReserveAndClearKeepTheContent) {
  TFlatHashMap<int64_t, int> map;
  for (int64_t i = 0; i < 100; ++i) map[i] = static_cast<int>(i);
  map.reserve(5000);
  ASSERT_EQ(map.size(), 100u);
  for (int64_t i = 0; i < 100; ++i) EXPECT_EQ(map.find(i)->second, i);
  EXPECT_FALSE(map.contains(100));
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(map.contains(5));
  map[5] = 1;
  EXPECT_EQ(map.size(), 1u);
}

}  // namespace
}  // namespace tarvok
