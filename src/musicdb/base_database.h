// TBaseDatabase: the base of every item database (the music-database connections and the other item
// sources): its connection state, kept by a connect thread that connects, notices a lost connection
// and connects again; the notifications "DATABASE_CONNECTED" and "DATABASE_DISCONNECTED"; the
// caption; and the item and playlist operations, each run under the update lock once connected.
//
//   class TMyDatabase : public TBaseDatabase {
//    protected:
//     void DoConnect() override {                       // no lock held: may wait for the network
//       TRef<IMyLink> link = OpenLink(fAddress);       // raises when it cannot
//       InUpdate(*this, [&] { fLink = link; });         // swapped in under a short hold
//     }
//     void DoDisconnect() override { fLink = nullptr; }  // under the update lock
//     bool DoCheckConnection() override { return fLink->Alive(); }
//   };
//   db->SetActive(true);   // "Connecting to %s", then the thread connects at once
//
// Threads: the connect thread makes a connection without the object's lock and takes the lock only
// to check a connection and to swap a new one in, so GetState (an atomic), GetErrorMessage and
// GetCaption (texts under a lock of their own) never wait for a connect attempt or a request. The
// item and playlist operations serialise on the update lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "classes/config_object.h"
#include "classes/log_hooks.h"
#include "classes/simple_thread.h"
#include "classes/standard_attributes.h"
#include "playlist/database.h"

namespace tarvok {

class TBaseDatabase : public TConfigObject, public virtual IDatabase {
 public:
  // iRoundMs: the connect thread's round; tests make it long and drive rounds themselves.
  explicit TBaseDatabase(const TRef<IInstanceData>& iInstance, uint32_t iRoundMs = 5000);
  // Ends the connect thread after the inherited stop, before any part of the object goes.
  void BeforeDestruction() override;

  // ---- IDatabase
  // Connects in the calling thread: nothing when already active; EMessage "Cannot connect to database
  // because connection is disabled." when disabled; else connected and active (without the
  // "Connecting" entry) or, on failure, disconnected with the error text kept and the exception
  // passed on.
  void SetActiveSync() override;
  TDatabaseState GetState() override { return fState.load(); }
  std::string GetErrorMessage() override;
  // The class identifier.
  std::string GetID() override;
  // The custom caption when it is set, else DoGetDefaultCaption.
  std::string GetCaption() override;
  TRef<IDatabaseSearchHandler> SearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                           const TRef<IPlaylist>& iResultPlaylist) override;
  TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override;
  void SavePlaylistItem(const TRef<IPlaylistItem>& iItem) override;
  TRef<IPlaylist> GetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) override;
  // The hour that has begun and the next one, on the instance's corrected clock.
  TRef<IPlaylist> GetCurrentPlaylist(int32_t iSubPlaylist) override;
  TRef<IPlaylist> GetNextPlaylist(int32_t iSubPlaylist) override;
  TRef<IPlaylist> GetPlaylistByID(const std::string& iID) override;
  void ExecuteSQL(const std::string& iSQL) override;
  TDatabaseCapabilities GetCapabilities() override { return {}; }
  void FillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                        const TDatabaseNodeData& iParentData) override;
  std::string GetCustomCaption() override;
  // No item unless connected; never raises.
  TRef<IPlaylistItem> ReverseLookup(const std::string& iFilename) override;
  // "Master Playlist" with the number 3600 (its target duration in seconds).
  TRef<IStrings> GetSubPlaylists() override;
  TRef<IStandardAttributeList> GetStandardAttributes() override { return fStandardAttributes; }
  void SetCustomCaption(const std::string& iValue) override;

  // The connect thread's completed rounds.
  uint64_t GetConnectRounds() const { return fRounds.load(); }
  // Starts a round of the connect thread now.
  void WakeConnectThread();

 protected:
  // Without any lock held; must not wait for the object's lock beyond a short hold.
  virtual std::string DoGetDefaultCaption();
  // Under the update lock, while connected: false (or an exception) counts as a lost connection.
  virtual bool DoCheckConnection() { return true; }
  // Without the object's lock: makes the new connection and swaps it in under a short hold of the
  // update lock; raises when it cannot. The state it leaves decides what follows a failure: still
  // dsConnecting is tried again next round, dsDisconnected (failed checks) waits for the next
  // activation.
  virtual void DoConnect() = 0;
  // Under the update lock: lets the connection go.
  virtual void DoDisconnect() = 0;
  // The operations of the public ones, under the update lock once CheckConnected passed. The base
  // ones raise "not implemented", but for these: two playlists give a new empty playlist, the search
  // a handle that finds nothing, the tree nothing, the reverse lookup no item.
  virtual TRef<IPlaylistItem> DoCreatePlaylistItem(const std::string& iID);
  virtual TRef<IPlaylist> DoGetPlaylist(TDateTime iSlot, int32_t iSubPlaylist);
  virtual TRef<IPlaylist> DoGetPlaylistByID(const std::string& iID);
  virtual TRef<IDatabaseSearchHandler> DoSearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                                     const TRef<IPlaylist>& iResultPlaylist);
  virtual void DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem);
  virtual void DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                  const TDatabaseNodeData& iParentData);
  virtual void DoExecuteSQL(const std::string& iSQL);
  virtual TRef<IPlaylistItem> DoReverseLookup(const std::string& iFilename);
  // Once per round of the connect thread while connected, under the update lock.
  virtual void DoConnectedIdle() {}
  // Exception "Not connected." unless connected.
  void CheckConnected();
  // Stores the state and marks cdDBState; the update that holds it announces the change.
  void SetState(TDatabaseState iState);
  // The text GetErrorMessage answers.
  void SetErrorMessage(const std::string& iText);
  void Log(TLogCategory iCategory, const std::string& iText);

  // From disconnected: "Connecting to %s", connecting, and a round of the connect thread at once.
  void DoActivate() override;
  // While connecting or connected: DoDisconnect, disconnected, "DATABASE_DISCONNECTED".
  void DoDeactivate() override;
  // "CustomCaption" after the inherited keys. Written by hand rather than through the field table:
  // the caption is read under a lock of its own, never the object's.
  TRef<IConfigValues> DoGetConfig() override;
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;
  std::string DoGetCaption() override { return GetCaption(); }

  TRef<IStandardAttributeList> fStandardAttributes;

 private:
  void ConnectThreadExecute(TSimpleThread& iThread);
  void ConnectRound();
  void CheckConnectionRound();
  void ConnectAttempt();
  TDateTime Now();

  std::atomic<TDatabaseState> fState{dsDisconnected};
  // Counts activations and deactivations: a connection made across one is let go again.
  std::atomic<uint64_t> fActivations{0};
  std::atomic<uint64_t> fRounds{0};
  // One connect attempt at a time (a round or SetActiveSync); readers never take it.
  std::mutex fConnectLock;
  // Guards the two texts only, and is held only to copy one.
  mutable std::mutex fTextLock;
  std::string fCustomCaption;
  std::string fErrorMessage;
  const uint32_t fRoundMs;
  std::unique_ptr<TSimpleThread> fConnectThread;
};

}  // namespace tarvok
