// The playlist of the playback engine with its players: its settings from section "Playlist<n>",
// the players sharing its lock, the list hooks that keep players and history consistent while
// entries are inserted, moved and deleted, the playback state per entry and the history operations.
//
//   TRef<TPlaybackControl> list = MakeRef<TPlaybackControl>(instance, 0);   // "Playlist0": 2 players
//   list->GetPlayer(1)->GetCommandID();          // "PLAYER 1-2"
//   list->Delete(3);                             // refused while entry 3 plays; a loaded player closes
//   list->SkipTo(item);                          // everything above the item becomes history
//
// Deleted entries wait in the recycle list until the automation step hands them to the instance's
// recycle bin; clearing the whole list recycles nothing. Notifications reach the playlist on a
// message thread of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/event_list.h"
#include "engine/ordinary_player_control.h"
#include "engine/prebuffering_playlist.h"
#include "engine/source_liquidator.h"
#include "playlist/playback_control.h"

namespace tarvok {

// The options of a fresh playlist (0x3CD).
inline constexpr TPlaybackControlOptions kDefaultPlaybackControlOptions{
    plcoAllowAutomation, plcoCleanUpHistory,    plcoCleanUpHistoryTop, plcoAutoSaveEvents,
    plcoUseRecycleBin,   plcoHandleFixedTime,   plcoFixedTimeWaitHard};

// Change bits of a playback control beside the list's own.
inline constexpr uint32_t cdPBPlayers = 0x20;   // the player count
inline constexpr uint32_t cdPBSettings = 0x40;  // options, history count

class TPlaybackControl : public TBasePlaybackControl, public virtual IPlaybackControl {
 public:
  // iIndex counts from 0. Without iRunThread nothing opens ahead by itself (tests drive it).
  TPlaybackControl(const TRef<IInstanceData>& iInstance, int32_t iIndex, bool iRunThread = true);
  ~TPlaybackControl() override;
  // The base's construction, the liquidator and the recycle list, then the settings, which make the
  // players.
  void AfterConstruction() override;
  // Marks the playlist deleting and frees its players before the base goes.
  void BeforeDestruction() override;

  // IActivePlaylist
  void GetItemPlaybackState(int iIndex, TPlaybackState& oState, int& oPlayerIndex, TTimeValue& oPosition) override;
  bool GetAutomation() override { return GetValue(fAutomation); }
  void SetAutomation(bool iValue) override { SetValueDetails(fAutomation, iValue, cdPBSettings); }
  TRef<ISourceControl> GetSourceControl(int iIndex) override { return TBasePlaybackControl::GetSourceControl(iIndex); }
  TRef<IActivePlaylistItemMetadata> GetActivePlaylistItemMetadata(int iIndex) override {
    return TBasePlaybackControl::GetActivePlaylistItemMetadata(iIndex);
  }

  // IPlaybackControl
  int32_t GetIndex() override { return fIndex; }
  int GetPlayerCount() override;
  // Surplus players are freed from the top; new ones read their settings and get the playlist's
  // handlers.
  void SetPlayerCount(int iValue) override;
  TRef<IPlaylistPlayerControl> GetPlayer(int iIndex) override;
  int GetPlayerOfItem(const TRef<IPlaylistItem>& iItem) override;
  bool IsPlaying() override;
  void ReleaseBackgroundSources() override;
  int32_t GetMaxHistoryCount() override { return GetValue(fMaxHistoryCount); }
  void SetMaxHistoryCount(int32_t iValue) override { SetValueDetails(fMaxHistoryCount, iValue, cdPBSettings); }
  TTimeValue GetRemainingDuration() override { return GetValue(fRemainingDuration); }
  TPlaybackControlOptions GetOptions() override { return GetValue(fOptions); }
  void SetOptions(const TPlaybackControlOptions& iValue) override { SetValueDetails(fOptions, iValue, cdPBSettings); }
  int GetNextIndex() override;
  void MoveToHistory(const TRef<IPlaylistItem>& iItem) override;
  void RecycleFromHistory(const TRef<IPlaylistItem>& iItem) override;
  void SkipTo(const TRef<IPlaylistItem>& iItem) override;

  // Seconds: a STOP within this playing time rewinds instead of stopping.
  TTimeValue GetGracePeriod() { return GetValue(fGracePeriod); }
  TSourceLiquidator& GetLiquidator() { return *fLiquidator; }
  // The entries deleted since the automation step last handed them to the recycle bin.
  TRef<IPlaylist> GetRecycleList() { return fRecycleList; }
  // After a successful start: the entry plays, started now (the corrected clock).
  void ItemStarted(const TRef<IPlaylistItem>& iItem);
  // The playlist's scheduled events; null without the events module.
  TRef<IEventList> GetEventList() { return fEventList; }

 protected:
  // On the automation player in automation, else player 0, on its on-air devices.
  TRef<ISourceControl> CreateSourceControl(const TRef<IPlaylistItem>& iItem) override;
  TPlaybackState GetEntryPlaybackState(int iIndex) override;

  // Idle players at or after the insertion point are closed, so that they load the right entry.
  void BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) override;
  void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) override;
  void BeforeMove(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iNewIndex,
                  int iOldIndex) override;
  // A player that plays, fades, loads, ended or stopped the entry refuses; a merely holding one closes.
  void CanDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool& ioAllow, bool iClearing,
                 int iIndex) override;
  void AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                   int iIndex) override;
  void CreateMessageQueue() override;

  // What the players ask of their playlist (assist rules); without them a player does nothing on a
  // command and accepts nothing dropped on it.
  virtual bool PlayerCommand(TPlayerControl& iPlayer, TPlayerCommand iCommand) { return false; }
  virtual void PlayerCanOpen(TPlayerControl& iPlayer, const TRef<IPlaylistItem>& iItem, bool& ioAccept) {}
  virtual void PlayerOpen(TPlayerControl& iPlayer, const TRef<IPlaylistItem>& iItem,
                          const TRef<ISourceControl>& iSourceControl) {}

  // Lock held. The unload rule: idle players (PFL off, neither playing nor fading) that load by
  // themselves (automation on, or poAutoLoad) are closed when their entry stands at iIndex or below.
  void UnloadPlayersFrom(int iIndex);
  int DoGetPlayerOfItem(IInterface* iItem);
  // Lock held. The nearest entry from iFrom in steps of iStep that is neither history nor unplayable;
  // -1 when none.
  int FindPlayableEntry(int iFrom, int iStep);

  const int32_t fIndex;
  // Guarded by the lock.
  std::vector<TOwned<TOrdinaryPlayerControl>> fPlayers;
  bool fAutomation = false;
  bool fAutomationPlaying = false;
  int32_t fAutomationPlayer = -1;
  bool fForceNext = false;
  TPlaybackControlOptions fOptions = kDefaultPlaybackControlOptions;
  int32_t fMaxHistoryCount = 0;
  TTimeValue fGracePeriod = 0;
  TRef<IPlaylist> fLinkedItems;
  TRef<IPlaylist> fRecycleList;
  bool fPlaylistEmptySent = false;
  TOwned<TSourceLiquidator> fLiquidator;

 private:
  // With the events module: the list from "DefaultEventList", else "standard<index>.qze", else
  // "standard.qze" in the root folder; a file that fails to load is logged and the list stays empty.
  void SetUpEventList(const TRef<ITarvokInstance>& iTarvok, const TRef<IConfiguration>& iConfig);
  // Set at construction, released at destruction.
  TRef<IEventList> fEventList;
};

}  // namespace tarvok
