// Longest common subsequence with bit-parallel rows and row checkpoints.
#include "classes/common_subsequence.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tarvok {
namespace {

using TWord = uint64_t;

// Row i of the prefix-length table C, kept as V: bit j-1 of V is 1 when C[i][j] equals C[i][j-1].
// Row 0 is all ones; the next row is (V + (V & M)) | (V & ~M), M marking the columns whose element
// equals the row's element (Allison-Dix / Hyyro).
class TRows {
 public:
  TRows(std::span<const int32_t> iA, std::span<const int32_t> iB) : fA(iA), fWords((iB.size() + 63) / 64) {
    // Positions of each symbol in B, as one flat array grouped by symbol.
    int32_t symbols = 0;
    for (int32_t s : iA) symbols = std::max(symbols, s + 1);
    for (int32_t s : iB) symbols = std::max(symbols, s + 1);
    fStart.assign(symbols + 1, 0);
    for (int32_t s : iB) ++fStart[s + 1];
    for (int32_t s = 0; s < symbols; ++s) fStart[s + 1] += fStart[s];
    fPositions.resize(iB.size());
    std::vector<int32_t> next(fStart.begin(), fStart.end() - 1);
    for (size_t j = 0; j < iB.size(); ++j) fPositions[next[iB[j]]++] = static_cast<int32_t>(j);
    fMatch.assign(fWords, 0);
    fLastBits = iB.size() % 64 == 0 ? ~TWord(0) : (TWord(1) << (iB.size() % 64)) - 1;
  }

  size_t Words() const { return fWords; }

  void First(TWord* oRow) const {
    std::fill(oRow, oRow + fWords, ~TWord(0));
    if (fWords) oRow[fWords - 1] = fLastBits;
  }

  // oRow = row i+1 from iRow = row i.
  void Next(const TWord* iRow, int iI, TWord* oRow) {
    const int32_t s = fA[iI];
    for (int32_t k = fStart[s]; k < fStart[s + 1]; ++k) fMatch[fPositions[k] / 64] |= TWord(1) << (fPositions[k] % 64);
    TWord carry = 0;
    for (size_t w = 0; w < fWords; ++w) {
      const TWord v = iRow[w], u = v & fMatch[w];
      const TWord sum = v + u + carry;
      carry = (sum < v || (carry && sum == v)) ? 1 : 0;
      oRow[w] = sum | (v & ~fMatch[w]);
    }
    if (fWords) oRow[fWords - 1] &= fLastBits;
    for (int32_t k = fStart[s]; k < fStart[s + 1]; ++k) fMatch[fPositions[k] / 64] = 0;
  }

 private:
  std::span<const int32_t> fA;
  size_t fWords;
  std::vector<int32_t> fStart, fPositions;
  std::vector<TWord> fMatch;
  TWord fLastBits;
};

// C[i][j] from row i: the zero bits among the first j.
int PrefixLength(const TWord* iRow, int iJ) {
  int zeros = 0;
  int w = 0;
  for (; (w + 1) * 64 <= iJ; ++w) zeros += 64 - std::popcount(iRow[w]);
  const int rest = iJ - w * 64;
  if (rest > 0) zeros += rest - std::popcount(iRow[w] & ((TWord(1) << rest) - 1));
  return zeros;
}

bool Bit(const TWord* iRow, int iJ) { return (iRow[iJ / 64] >> (iJ % 64)) & 1; }

// The table walk on the middle parts (after head and tail are taken off); positions relative to iA.
void WalkBack(std::span<const int32_t> iA, std::span<const int32_t> iB, std::vector<int>& oPositions) {
  const int n = static_cast<int>(iA.size()), m = static_cast<int>(iB.size());
  TRows rows(iA, iB);
  const size_t words = rows.Words();
  const int k = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(n))));
  // Checkpoint c holds row c*k.
  std::vector<TWord> checkpoints((n / k + 1) * words);
  std::vector<TWord> block((k + 1) * words);
  rows.First(checkpoints.data());
  {
    std::vector<TWord> current(checkpoints.begin(), checkpoints.begin() + words), next(words);
    for (int i = 0; i < n; ++i) {
      rows.Next(current.data(), i, next.data());
      current.swap(next);
      if ((i + 1) % k == 0) std::copy(current.begin(), current.end(), checkpoints.begin() + ((i + 1) / k) * words);
    }
  }
  // The block buffer holds rows blockStart .. blockStart+k; Load(i) makes rows i-1 and i available,
  // and as i only falls while walking back, each block is computed once.
  int blockStart = -1;
  auto Load = [&](int i) {
    const int start = i == 0 ? 0 : ((i - 1) / k) * k;
    if (start == blockStart) return;
    std::copy(checkpoints.begin() + (start / k) * words, checkpoints.begin() + (start / k + 1) * words, block.begin());
    for (int r = start; r < std::min(start + k, n); ++r)
      rows.Next(&block[(r - start) * words], r, &block[(r - start + 1) * words]);
    blockStart = start;
  };
  auto Row = [&](int i) -> const TWord* { return &block[(i - blockStart) * words]; };

  int i = n, j = m;
  Load(i);
  int value = PrefixLength(Row(i), j);
  std::vector<int> found;
  while (i >= 1 && j >= 1 && value > 0) {
    if (iA[i - 1] == iB[j - 1]) {
      found.push_back(i - 1);
      --i;
      --j;
      --value;
      Load(i);
      continue;
    }
    const int left = value - (Bit(Row(i), j - 1) ? 0 : 1);  // C[i][j-1]
    const int up = PrefixLength(Row(i - 1), j);               // C[i-1][j]
    if (left < up) {
      --i;
      value = up;
      Load(i);
    } else {
      --j;
      value = left;
    }
  }
  oPositions.insert(oPositions.end(), found.rbegin(), found.rend());
}

}  // namespace

std::vector<int> CommonSubsequencePositions(std::span<const int32_t> iA, std::span<const int32_t> iB) {
  std::vector<int> positions;
  if (iA.empty() || iB.empty()) return positions;
  size_t head = 0;
  while (head < iA.size() && head < iB.size() && iA[head] == iB[head]) positions.push_back(static_cast<int>(head++));
  size_t tail = 0;
  while (tail < iA.size() - head && tail < iB.size() - head && iA[iA.size() - 1 - tail] == iB[iB.size() - 1 - tail])
    ++tail;
  if (iA.size() - head - tail > 0 && iB.size() - head - tail > 0) {
    std::vector<int> middle;
    WalkBack(iA.subspan(head, iA.size() - head - tail), iB.subspan(head, iB.size() - head - tail), middle);
    for (int p : middle) positions.push_back(p + static_cast<int>(head));
  }
  for (size_t t = tail; t > 0; --t) positions.push_back(static_cast<int>(iA.size() - t));
  return positions;
}

}  // namespace tarvok
