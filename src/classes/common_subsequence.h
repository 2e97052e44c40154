// The longest common subsequence of two sequences, computed in little memory, for keeping common
// entries in place when one list is made equal to another.
//
//   std::vector<IInterface*> common = LongestCommonSubsequence(oldItems, newItems);
//
// Elements compare with ==. The common head and tail are taken as they are; the rest is the longest
// common subsequence that a table of prefix lengths walked back from the end gives, where a match is
// always taken and a tie steps back in the second sequence: [x, y] and [y, x] give [y]. The table is
// never held whole: its rows are bit vectors, computed 64 columns per word, of which only every
// k-th row (k about the square root of the row count) is kept and the rows between are computed
// again while walking back. Two 5,000-element sequences with nothing in common need about 100 KB.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace tarvok {

// The core on small integer symbols: the positions in iA of the common subsequence, ascending.
std::vector<int> CommonSubsequencePositions(std::span<const int32_t> iA, std::span<const int32_t> iB);

template <class T, class THash = std::hash<T>>
std::vector<T> LongestCommonSubsequence(const std::vector<T>& iA, const std::vector<T>& iB) {
  // Head and tail are taken off here already, so that only the differing middle gets symbols.
  size_t head = 0;
  while (head < iA.size() && head < iB.size() && iA[head] == iB[head]) ++head;
  size_t tail = 0;
  while (tail < iA.size() - head && tail < iB.size() - head && iA[iA.size() - 1 - tail] == iB[iB.size() - 1 - tail])
    ++tail;
  std::unordered_map<T, int32_t, THash> symbols;
  symbols.reserve(iA.size() + iB.size() - 2 * (head + tail));
  auto symbol = [&](const T& v) { return symbols.emplace(v, static_cast<int32_t>(symbols.size())).first->second; };
  std::vector<int32_t> a, b;
  a.reserve(iA.size() - head - tail);
  b.reserve(iB.size() - head - tail);
  for (size_t i = head; i < iA.size() - tail; ++i) a.push_back(symbol(iA[i]));
  for (size_t i = head; i < iB.size() - tail; ++i) b.push_back(symbol(iB[i]));
  std::vector<T> result(iA.begin(), iA.begin() + head);
  for (int i : CommonSubsequencePositions(a, b)) result.push_back(iA[head + i]);
  result.insert(result.end(), iA.end() - tail, iA.end());
  return result;
}

}  // namespace tarvok
