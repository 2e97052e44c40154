// The playback engine: the configured playlists with their players, the cartwall, the players on
// air, and the desktop (".qzd") and desktop template (".qzt") files that hold the state of all
// playlists and cartwall pages.
//
//   TRef<TPlaybackEngine> engine = TPlaybackEngine::Create(instance);
//   engine->Initialize();                          // "PlaylistCount" playlists, the cartwall, joins the clients
//   engine->LoadDesktop(root + "/studio.qzd");     // every playlist read first, then all swapped in
//   engine->GetPlaybackControl(0)->Add(item);      // the desktop is modified
//   engine->SaveDesktop();                         // back to studio.qzd, atomically
//   engine->Finalize();                            // event lists saved to standard<n>.qze, leaves the clients
//
// A desktop is read whole before anything changes: a file that fails to parse, or whose second
// playlist holds an unknown item class, leaves every playlist, event list and cartwall page as it
// was. Reading runs on the caller's thread; each playlist swaps its part in under its own lock, with
// the engine's lock free (a playlist's lock comes before the engine's); the desktop's lock keeps other
// loads and saves out meanwhile.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "classes/interface_list.h"
#include "classes/lock_order.h"
#include "classes/log_hooks.h"
#include "classes/update_object.h"
#include "services/services.h"

namespace tarvok {

class TPlaybackControl;
class IEngineCartwall;
class IPlayerControl;

class TPlaybackEngine : public TUpdateObject, public virtual IEngine {
  TARVOK_CLASS_ATTRIBUTES(TPlaybackEngine, ClassIDAttribute("PlaybackEngine"))
 public:
  // The engine holds no playlist until Initialize.
  static TRef<TPlaybackEngine> Create(const TRef<IInstanceData>& iInstance);
  explicit TPlaybackEngine(const TRef<IInstanceData>& iInstance);
  ~TPlaybackEngine() override;
  // Finalizes an engine that was initialized and not finalized.
  void BeforeDestruction() override;

  // IEngineInfo
  int32_t GetPlaybackControlCount() override;
  // 0 for an index without a playlist.
  int32_t GetPlayerCount(int32_t iPlaybackControl) override;
  // The cartwall's grid width times its height; 0 without a cartwall.
  int32_t GetCartPlayerCount() override;
  // Raises "CartPlayerCount cannot be set at runtime.".
  void SetCartPlayerCount(int32_t iValue) override;

  // IEngine
  TRef<IPlaybackControl> GetPlaybackControl(int32_t iIndex) override;
  TRef<ICartwallControl> GetCartwallControl() override;
  TRef<IInterfaceList> GetActivePlayers() override { return fActivePlayers; }
  std::string GetDesktopFilename() override { return GetValue(fDesktopFilename); }
  bool GetModified() override { return GetValue(fModified); }
  void SetModified(bool iValue) override;
  void LoadDesktop(const std::string& iFilename) override;
  void SaveDesktop() override;
  void SaveDesktopAs(const std::string& iFilename) override;
  void NewDesktop() override;
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument, bool iAsTemplate) override;
  void LoadFromXML(const TRef<ISXMLNode>& iXML) override;
  void Initialize() override;
  void Finalize() override;
  void AddDesktopPlugin(const TRef<IEngineDesktopPlugin>& iPlugin) override;
  void RemoveDesktopPlugin(const TRef<IEngineDesktopPlugin>& iPlugin) override;

  // The engine's own playlist object at iIndex (ERangeError outside).
  TRef<TPlaybackControl> GetPlaybackControlObject(int32_t iIndex);
  // Waits up to iTimeout ms until the engine has handled every notification that reached it so far.
  bool Drain(uint32_t iTimeout);

 protected:
  void CreateMessageQueue() override;
  // Players on and off air, and what marks the desktop modified. Handled without the engine's lock:
  // they read playlists (the sender player, the players to follow), whose locks come before the
  // engine's; what they change of the engine takes its lock for that change alone.
  bool BeginProcessMessage() override { return true; }
  void EndProcessMessage() override {}
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  // The objects the engine's queue observes: the remote controller, every playlist, each of their
  // players and the cartwall. Reads each playlist's players under its own lock: called with no
  // engine lock held (the engine's lock comes after the playlists').
  std::vector<IObservable*> Observed() { return ObservedOf(fPlaybackControls, fCartwall); }
  std::vector<IObservable*> ObservedOf(const std::vector<TRef<TPlaybackControl>>& iLists,
                                       const TRef<IEngineCartwall>& iCartwall);
  // The player a "PLAYERCONTROL_" notification names ([type, playlist, player, ...]) when it is still
  // the sender, else null: by the time the notification is handled a shrinking player count may
  // have retired the sender, and a new player may stand at its index. "Invalid sender" for any
  // player type but an ordinary player.
  TRef<IPlayerControl> SenderPlayer(const TRef<IBaseMessage>& iMessage);
  // After a player count changed: observes the players that came, and lets go of the active players
  // that left, so that a retired player is freed once no command holds it. No lock held.
  void FollowPlayers();
  // Posts "ENGINE_DESKTOPNOTCHANGED" to the engine's own queue, behind every change notification
  // posted so far.
  void PostDesktopNotChanged();
  TRef<IEngineCartwall> GetCartwall();
  // LoadFromXML with the desktop's lock held: the cartwall pages it replaces go to ioRetired, to be let
  // go once that lock is free (their cart players wait for loads in hand as they go).
  void LoadDesktopXML(const TRef<ISXMLNode>& iXML, std::vector<TRef<IInterface>>& ioRetired);
  // Events saved at shut-down go to "standard<n>.qze" in the root folder.
  std::string StandardEventListFilename(int32_t iIndex);
  void Log(TLogCategory iCategory, const std::string& iText);

  // Set by Initialize, emptied by Finalize; read without the lock only by their owner's thread.
  std::vector<TRef<TPlaybackControl>> fPlaybackControls;
  // Made by the class factory (the cartwall's library registers it); null while none is.
  TRef<IEngineCartwall> fCartwall;
  const TRef<IInterfaceList> fActivePlayers;
  const TRef<IInterfaceList> fDesktopPlugins;
  bool fInitialized = false;
  // Guarded by the lock.
  std::vector<TObjectID> fObservedPlayers;
  std::string fDesktopFilename;
  bool fModified = false;
  // One desktop load, save or clearing at a time; taken before the engine's lock.
  TOrderedLock<std::recursive_mutex> fDesktopLock{"desktop"};
};

}  // namespace tarvok
