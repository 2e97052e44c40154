// The instance's service lists: the client list of long-lived objects that other parts register,
// and the module list in load order (the database list is the model's: playlist/database.h).
//
//   auto clients = MakeRef<TClientList>();
//   clients->Add(engine);                  // weak: the engine removes itself before it ends
//   clients->AddStrong(manager);           // the list keeps the manager alive
//   auto copy = clients->CloneStrong();    // walk this from other threads
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "classes/interface_list.h"
#include "services/module.h"

namespace tarvok {

class IClientList : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0A3567CE-07A9-4DF1-A01D-D53BD9F34763}");
  // Weak entries first, then strong ones.
  virtual int GetCount() = 0;
  // A weak entry: no reference is taken; the object removes itself before it ends.
  virtual void Add(IInterface* iIntf) = 0;
  virtual void AddStrong(const TRef<IInterface>& iIntf) = 0;
  // At iIndex of the weak entries.
  virtual void Insert(int iIndex, IInterface* iIntf) = 0;
  // Removes the first weak and the first strong entry holding the object.
  virtual void Remove(IInterface* iIntf) = 0;
  virtual TRef<IInterface> GetItem(int iIndex) = 0;
  // The same entries, each of its kind.
  virtual TRef<IClientList> Clone() = 0;
  // Every entry as a strong one, weak ones first.
  virtual TRef<IInterfaceList> CloneStrong() = 0;
};

// Thread-safe per operation; walking by index is for the owner, which serialises changes and walks
// (an entry may go between GetCount and GetItem): other threads walk CloneStrong.
class TClientList : public TInterfacedObject, public virtual IClientList {
 public:
  int GetCount() override;
  void Add(IInterface* iIntf) override;
  void AddStrong(const TRef<IInterface>& iIntf) override;
  void Insert(int iIndex, IInterface* iIntf) override;
  void Remove(IInterface* iIntf) override;
  TRef<IInterface> GetItem(int iIndex) override;
  TRef<IClientList> Clone() override;
  TRef<IInterfaceList> CloneStrong() override;

 private:
  std::mutex fWeakMutex;  // guards fWeakList; taken alone, never with the strong list's lock
  std::vector<IInterface*> fWeakList;
  TRef<TInterfaceList> fStrongList = MakeRef<TInterfaceList>();
};

class IModuleList : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4D0EFEE8-6FFC-4152-9760-CD5267094C48}");
  virtual void Add(const TRef<IModule>& iModule) = 0;
  virtual int GetCount() = 0;
  virtual TRef<IModule> GetItem(int iIndex) = 0;
};

// Thread-safe per operation.
class TModuleList : public TInterfacedObject, public virtual IModuleList {
 public:
  void Add(const TRef<IModule>& iModule) override;
  int GetCount() override;
  TRef<IModule> GetItem(int iIndex) override;

 private:
  TRef<TInterfaceList> fList = MakeRef<TInterfaceList>();
};

}  // namespace tarvok
