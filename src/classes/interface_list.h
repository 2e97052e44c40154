// IInterfaceList: a thread-safe ordered list of counted interface references.
#pragma once

#include <vector>

#include "classes/interfaces.h"
#include "classes/mutex.h"

namespace tarvok {

class IInterfaceList : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{285DEA8A-B865-11D1-AAA7-00C04FB17A72}");
  // Indexes outside 0..count-1 raise ERangeError.
  virtual TRef<IInterface> Get(int iIndex) = 0;
  virtual int GetCapacity() = 0;
  virtual int GetCount() = 0;
  virtual void Put(int iIndex, const TRef<IInterface>& iItem) = 0;
  virtual void SetCapacity(int iNewCapacity) = 0;
  // Growing adds null entries; shrinking drops the last ones.
  virtual void SetCount(int iNewCount) = 0;
  virtual void Clear() = 0;
  virtual void Delete(int iIndex) = 0;
  virtual void Exchange(int iIndex1, int iIndex2) = 0;
  // Null for an empty list.
  virtual TRef<IInterface> First() = 0;
  // Position of the same object, -1 when absent.
  virtual int IndexOf(const TRef<IInterface>& iItem) = 0;
  // Appends; the index of the new entry.
  virtual int Add(const TRef<IInterface>& iItem) = 0;
  // iIndex may be the count.
  virtual void Insert(int iIndex, const TRef<IInterface>& iItem) = 0;
  virtual TRef<IInterface> Last() = 0;
  // Removes the first entry holding the object; its former index, or -1.
  virtual int Remove(const TRef<IInterface>& iItem) = 0;
  // Brackets several operations that must see the list unchanged by other threads.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class TInterfaceList : public TInterfacedObject, public virtual IInterfaceList {
 public:
  TRef<IInterface> Get(int iIndex) override;
  int GetCapacity() override;
  int GetCount() override;
  void Put(int iIndex, const TRef<IInterface>& iItem) override;
  void SetCapacity(int iNewCapacity) override;
  void SetCount(int iNewCount) override;
  void Clear() override;
  void Delete(int iIndex) override;
  void Exchange(int iIndex1, int iIndex2) override;
  TRef<IInterface> First() override;
  int IndexOf(const TRef<IInterface>& iItem) override;
  int Add(const TRef<IInterface>& iItem) override;
  void Insert(int iIndex, const TRef<IInterface>& iItem) override;
  TRef<IInterface> Last() override;
  int Remove(const TRef<IInterface>& iItem) override;
  void Lock() override { fMutex.Lock(); }
  void Unlock() override { fMutex.Unlock(); }

 protected:
  void CheckIndex(int iIndex) const;

  TMutex fMutex{"interface list"};
  std::vector<TRef<IInterface>> fItems;
};

// Fills oResult with the longest common subsequence of iA and iB, entries compared by identity; a
// tie steps through iB, so [x, y] and [y, x] give [y].
void LongestCommonSubsequence(const TRef<IInterfaceList>& iA, const TRef<IInterfaceList>& iB,
                              const TRef<IInterfaceList>& oResult);

}  // namespace tarvok
