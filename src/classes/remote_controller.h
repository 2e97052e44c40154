// The remote controller: the list of configured remote controls and the point where their command
// lines become "EXECUTE" messages, and the counter of pre-fade-listening users.
//
//   auto controller = MakeRef<TRemoteController>(instance);
//   controller->AddObserver(queue->GetHandle());
//   controller->Add(remote);                  // its "REMOTE_COMMAND" lines are executed
//   controller->ExecuteCommand("A START; B STOP");   // "EXECUTE" ["A START"], "EXECUTE" ["B STOP"]
//   controller->BeginPFL();                   // the first user: "PFL_ON"
//   controller->EndPFL();                     // the last one leaves: "PFL_OFF"
#pragma once

#include <cstdint>
#include <string>

#include "classes/config_object.h"
#include "classes/remote.h"

namespace tarvok {

class IRemoteList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{091DD940-4363-4910-BDD4-E259A3E8F1EA}");
  virtual TRef<IRemote> GetItem(int iIndex) = 0;
};

class IRemoteController : public virtual IRemoteList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{33CE884A-B839-49D9-8535-2F687FA4F819}");
  virtual void BeginPFL() = 0;
  virtual void EndPFL() = 0;
  virtual int32_t GetPFLCount() = 0;
  // Splits the line at ";" and posts each non-empty command as "EXECUTE"; any thread.
  virtual void ExecuteCommand(const std::string& iCommand) = 0;
};

// A plain list of remotes: copies for editing, without command execution or PFL counting.
class TRemoteList : public TConfigObjectList, public virtual IRemoteList {
  TARVOK_CLASS_ATTRIBUTES(TRemoteList, ClassIDAttribute("RemoteList"))
  TARVOK_SERIALIZABLE(TRemoteList, TConfigObjectList)
  TARVOK_PERSISTENT_LIST_GUIDS(IRemoteList::IID, IRemote::IID)
 public:
  using TConfigObjectList::TConfigObjectList;
  TRef<IRemote> GetItem(int iIndex) override;
};

class TRemoteController : public TRemoteList, public virtual IRemoteController {
  TARVOK_CLASS_ATTRIBUTES(TRemoteController, ClassIDAttribute("RemoteController"))
  TARVOK_SERIALIZABLE(TRemoteController, TRemoteList)
  TARVOK_PERSISTENT_LIST_GUIDS(IRemoteList::IID, IRemote::IID)
 public:
  explicit TRemoteController(const TRef<IInstanceData>& iInstance);

  TRef<IRemote> GetItem(int iIndex) override { return TRemoteList::GetItem(iIndex); }
  void BeginPFL() override;
  void EndPFL() override;
  int32_t GetPFLCount() override;
  void ExecuteCommand(const std::string& iCommand) override;
  // A passive plain remote list: copies have no command execution and no PFL counting.
  TRef<IBaseList> CreateEmpty() override;

 protected:
  // Only "REMOTE_COMMAND" (exact case) is handled; the remotes' change messages are not passed on.
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  int32_t fPFLCount = 0;
};

}  // namespace tarvok
