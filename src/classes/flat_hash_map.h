// TFlatHashMap: a hash map from integer or pointer keys to small values, kept in one array with open
// addressing (linear probing, erasure by shifting back), so that an element costs no allocation of
// its own. The indexes of long lists hold one element per entry; node maps paid an allocation and a
// free for each.
//
//   TFlatHashMap<IObservable*, int> counts;
//   if (counts[object]++ == 0) queue->BeginObserve(object);
//   if (auto it = counts.find(object); it != counts.end() && --it->second == 0) counts.erase(it);
//
// Any insertion or erasure may move the elements: it invalidates every iterator and reference.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvok {

template <class K, class V>
class TFlatHashMap {
  static_assert(std::is_integral_v<K> || std::is_pointer_v<K>, "keys are integers or pointers");

 public:
  using value_type = std::pair<K, V>;

  template <bool kConst>
  class TIterator {
    using TMap = std::conditional_t<kConst, const TFlatHashMap, TFlatHashMap>;
    using TValue = std::conditional_t<kConst, const value_type, value_type>;

   public:
    TIterator(TMap* iMap, size_t iSlot) : fMap(iMap), fSlot(iSlot) { Skip(); }
    TValue& operator*() const { return fMap->fSlots[fSlot]; }
    TValue* operator->() const { return &fMap->fSlots[fSlot]; }
    TIterator& operator++() {
      ++fSlot;
      Skip();
      return *this;
    }
    bool operator==(const TIterator& iOther) const { return fSlot == iOther.fSlot; }

   private:
    friend class TFlatHashMap;
    void Skip() {
      while (fSlot < fMap->fUsed.size() && !fMap->fUsed[fSlot]) ++fSlot;
    }
    TMap* fMap;
    size_t fSlot;
  };
  using iterator = TIterator<false>;
  using const_iterator = TIterator<true>;

  size_t size() const { return fCount; }
  bool empty() const { return fCount == 0; }
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, fUsed.size()); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, fUsed.size()); }

  // Drops every element; the array stays for the next ones.
  void clear() {
    if (fCount == 0) return;
    for (size_t i = 0; i < fUsed.size(); ++i)
      if (fUsed[i]) {
        fSlots[i] = value_type();
        fUsed[i] = 0;
      }
    fCount = 0;
  }
  // Room for iCount elements without growing.
  void reserve(size_t iCount) {
    if (Crowded(iCount)) Rehash(std::bit_ceil(std::max<size_t>(iCount + iCount / 3 + 1, 16)));
  }

  iterator find(K iKey) { return iterator(this, Find(iKey)); }
  const_iterator find(K iKey) const { return const_iterator(this, Find(iKey)); }
  bool contains(K iKey) const { return Find(iKey) != fUsed.size(); }

  // The value of the key, default-constructed when it is new.
  V& operator[](K iKey) {
    if (Crowded(fCount + 1)) Rehash(std::max<size_t>(fUsed.size() * 2, 16));
    size_t slot = Home(iKey);
    while (fUsed[slot]) {
      if (fSlots[slot].first == iKey) return fSlots[slot].second;
      slot = (slot + 1) & Mask();
    }
    fUsed[slot] = 1;
    fSlots[slot] = value_type(iKey, V());
    ++fCount;
    return fSlots[slot].second;
  }

  void erase(iterator iPosition) { EraseSlot(iPosition.fSlot); }
  // The number of elements erased: 0 or 1.
  size_t erase(K iKey) {
    const size_t slot = Find(iKey);
    if (slot == fUsed.size()) return 0;
    EraseSlot(slot);
    return 1;
  }

 private:
  size_t Mask() const { return fUsed.size() - 1; }
  // At most three quarters of the slots are used: probes stay short, and a slot is always free.
  bool Crowded(size_t iCount) const { return iCount * 4 > fUsed.size() * 3; }
  // Fibonacci hashing: the high bits of the product, so that aligned pointers and consecutive
  // identifiers spread over the whole array.
  size_t Home(K iKey) const {
    uint64_t bits;
    if constexpr (std::is_pointer_v<K>)
      bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(iKey));
    else
      bits = static_cast<uint64_t>(iKey);
    return fShift >= 64 ? 0 : static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> fShift);
  }
  // The slot of the key; the array's size when it is absent.
  size_t Find(K iKey) const {
    if (fCount == 0) return fUsed.size();
    size_t slot = Home(iKey);
    while (fUsed[slot]) {
      if (fSlots[slot].first == iKey) return slot;
      slot = (slot + 1) & Mask();
    }
    return fUsed.size();
  }
  // Empties the slot, then moves back every element behind it whose probe passed over it, so that
  // no search stops early at the gap.
  void EraseSlot(size_t iSlot) {
    fUsed[iSlot] = 0;
    fSlots[iSlot] = value_type();
    --fCount;
    size_t gap = iSlot;
    for (size_t next = (gap + 1) & Mask(); fUsed[next]; next = (next + 1) & Mask()) {
      const size_t home = Home(fSlots[next].first);
      if (((next - home) & Mask()) >= ((next - gap) & Mask())) {
        fSlots[gap] = std::move(fSlots[next]);
        fUsed[gap] = 1;
        fSlots[next] = value_type();
        fUsed[next] = 0;
        gap = next;
      }
    }
  }
  void Rehash(size_t iCapacity) {
    std::vector<value_type> oldSlots(iCapacity);
    std::vector<uint8_t> oldUsed(iCapacity, 0);
    oldSlots.swap(fSlots);
    oldUsed.swap(fUsed);
    fShift = 64 - std::countr_zero(iCapacity);
    for (size_t i = 0; i < oldUsed.size(); ++i) {
      if (!oldUsed[i]) continue;
      size_t slot = Home(oldSlots[i].first);
      while (fUsed[slot]) slot = (slot + 1) & Mask();
      fUsed[slot] = 1;
      fSlots[slot] = std::move(oldSlots[i]);
    }
  }

  std::vector<value_type> fSlots;
  std::vector<uint8_t> fUsed;
  size_t fCount = 0;
  int fShift = 64;
};

}  // namespace tarvok
