// TRingFifo: a first-in-first-out queue over one growing ring of slots, for the message queues:
// once it has grown to its working size, pushing and popping allocate nothing. Not synchronised:
// its owner guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tarvok {

template <class T>
class TRingFifo {
 public:
  bool Empty() const { return fCount == 0; }
  size_t Size() const { return fCount; }
  void Push(T iValue) {
    if (fCount == fSlots.size()) Grow();
    fSlots[(fHead + fCount) % fSlots.size()] = std::move(iValue);
    ++fCount;
  }
  // The oldest entry, taken out; the queue must not be empty.
  T Pop() {
    T value = std::exchange(fSlots[fHead], T());
    fHead = (fHead + 1) % fSlots.size();
    --fCount;
    return value;
  }
  // Drops every entry (their values go here, in the caller's thread).
  void Clear() {
    while (!Empty()) Pop();
  }
  template <class F>
  bool Any(F&& iMatches) const {
    for (size_t i = 0; i < fCount; ++i)
      if (iMatches(fSlots[(fHead + i) % fSlots.size()])) return true;
    return false;
  }

 private:
  void Grow() {
    std::vector<T> slots(std::max<size_t>(64, fSlots.size() * 2));
    for (size_t i = 0; i < fCount; ++i) slots[i] = std::move(fSlots[(fHead + i) % fSlots.size()]);
    fSlots.swap(slots);
    fHead = 0;
  }

  std::vector<T> fSlots;
  size_t fHead = 0;
  size_t fCount = 0;
};

}  // namespace tarvok
