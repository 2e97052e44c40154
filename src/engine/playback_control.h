// The playlist of the playback engine with its players: its settings from section "Playlist<n>",
// the players sharing its lock, the list hooks that keep players and history consistent while
// entries are inserted, moved and deleted, the playback state per entry and the history operations.
//
//   TRef<TPlaybackControl> list = MakeRef<TPlaybackControl>(instance, 0);   // "Playlist0": 2 players
//   list->GetPlayer(1)->GetCommandID();          // "PLAYER 1-2"
//   list->Delete(3);                             // refused while entry 3 plays; a loaded player closes
//   list->SkipTo(item);                          // everything above the item becomes history
//   list->SetAutomation(true);
//   list->AutomationPlay();                      // the step starts the first entry, loads the next
//
// Deleted entries wait in the recycle list until the automation step hands them to the instance's
// recycle bin; clearing the whole list recycles nothing. Notifications reach the playlist on a
// message thread of its own, which also carries out its command lines.
//
// The automation step runs at the end of every outermost update that changed the playlist (its
// players' changes reach it through their notifications); the update thread follows the clock,
// jumps to due fixed-time entries, wakes the step at a fixed start that is due soon and keeps an
// armed fixed start on the frame its time maps to while the output's clock moves.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/automation_step.h"
#include "engine/event_list.h"
#include "engine/ordinary_player_control.h"
#include "engine/playback_update_thread.h"
#include "engine/playlist_commands.h"
#include "engine/prebuffering_playlist.h"
#include "engine/source_liquidator.h"
#include "playlist/playback_control.h"

namespace tarvok {

class IBassMixTransitions;

// The options of a fresh playlist (0x3CD).
inline constexpr TPlaybackControlOptions kDefaultPlaybackControlOptions{
    plcoAllowAutomation, plcoCleanUpHistory,    plcoCleanUpHistoryTop, plcoAutoSaveEvents,
    plcoUseRecycleBin,   plcoHandleFixedTime,   plcoFixedTimeWaitHard};

// Change bits of a playback control beside the list's own.
inline constexpr uint32_t cdPBPlayers = 0x20;   // the player count
inline constexpr uint32_t cdPBSettings = 0x40;  // options, history count
inline constexpr uint32_t cdPBAutomation = 0x80;  // the mode, automation playing

class TPlayerAutomationAdapter;

class TPlaybackControl : public TBasePlaybackControl,
                         public virtual IPlaybackControl,
                         public IAutomationHost,
                         public IPlaybackUpdateTarget,
                         public IPlaylistCommandTarget {
 public:
  // iIndex counts from 0. Without iRunThread nothing opens ahead by itself (tests drive it).
  TPlaybackControl(const TRef<IInstanceData>& iInstance, int32_t iIndex, bool iRunThread = true);
  ~TPlaybackControl() override;
  // The base's construction, the liquidator and the recycle list, then the settings, which make the
  // players.
  void AfterConstruction() override;
  // Marks the playlist deleting and frees its players before the base goes.
  void BeforeDestruction() override;
  // The base's, then, when it was the playlist's outermost update, the opens its steps planned
  // (OpenPlanned).
  void EndUpdate() override;

  // IActivePlaylist
  void GetItemPlaybackState(int iIndex, TPlaybackState& oState, int& oPlayerIndex, TTimeValue& oPosition) override;
  bool GetAutomation() override { return GetValue(fState.Automation); }
  // Only with plcoAllowAutomation; tidies the players for the new mode (see TAutomationStep).
  void SetAutomation(bool iValue) override;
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
  int32_t GetMaxHistoryCount() override { return GetValue(fState.MaxHistoryCount); }
  void SetMaxHistoryCount(int32_t iValue) override { SetValueDetails(fState.MaxHistoryCount, iValue, cdPBSettings); }
  TTimeValue GetRemainingDuration() override { return GetValue(fRemainingDuration); }
  TPlaybackControlOptions GetOptions() override { return GetValue(fState.Options); }
  void SetOptions(const TPlaybackControlOptions& iValue) override {
    SetValueDetails(fState.Options, iValue, cdPBSettings);
  }
  int GetNextIndex() override;
  void MoveToHistory(const TRef<IPlaylistItem>& iItem) override;
  void RecycleFromHistory(const TRef<IPlaylistItem>& iItem) override;
  void SkipTo(const TRef<IPlaylistItem>& iItem) override;

  // Automation operations (each in an update of its own, so the step follows at its end).
  bool GetAutomationPlaying() { return GetValue(fState.Playing); }
  void AutomationPlay() override;
  void AutomationStop() override;
  void AutomationNext() override;
  void AutomationForceNext() override;
  void AutomationBreak() override;
  // Hard: what plays fades and the step starts the item; soft: the item follows what plays.
  // EMessage "AutomationJump: Invalid item" for an item that is not in the list.
  void AutomationJump(const TRef<IPlaylistItem>& iItem) override;
  void AutomationJumpSoft(const TRef<IPlaylistItem>& iItem);
  // Assist mode and the players (see TAutomationStep).
  void AssistNext() override;
  void SwapPlayers(int iPlayer1, int iPlayer2) override;
  bool PlayerAutoLoad(int iPlayer, bool iAsync);
  void PlayItemDetached(const TRef<IPlaylistItem>& iItem, const TRef<IPlaybackDevice>& iDevice);
  // A command line addressed to the playlist ("AUTOMATION 1 ON", "PLAYLIST 1 NEXT", ...), as the
  // queue thread runs it for "EXECUTE"; true when a pattern matched.
  bool ExecuteCommandLine(const std::string& iLine) { return fCommands.Execute(iLine); }
  // The update thread; without iRunThread its passes are the caller's (Pass()).
  TPlaybackUpdateThread& GetUpdateThread() { return *fUpdateThread; }

  // Seconds: a STOP within this playing time rewinds instead of stopping.
  TTimeValue GetGracePeriod() { return GetValue(fState.GracePeriod); }
  TSourceLiquidator& GetLiquidator() { return *fLiquidator; }
  // The entries deleted since the automation step last handed them to the recycle bin.
  TRef<IPlaylist> GetRecycleList() { return fRecycleList; }
  // After a successful start: the entry plays, started now (the corrected clock).
  // The playlist's scheduled events; null without the events module.
  TRef<IEventList> GetEventList() override { return fEventList; }
  // The file "DefaultEventList" named and the events were read from; empty when the setting was
  // empty or the file could not be read.
  std::string GetDefaultEventListFilename() { return fDefaultEventListFilename; }

  // The desktop element in two steps, so that a desktop of several playlists changes none of them
  // before every one has been read: PrepareDesktopContents reads the element into new objects (the
  // entries with their items, the event list) and raises on bad content; CommitDesktopContents
  // puts them into the playlist under its lock.
  struct TDesktopContents {
    TRef<ISXMLNode> PlaylistXML;
    TLoadedXMLItems Items;
    TRef<IEventList> Events;
  };
  TDesktopContents PrepareDesktopContents(const TRef<ISXMLNode>& iXML);
  void CommitDesktopContents(TDesktopContents& ioContents);
  void LoadFromXMLEx(const TRef<ISXMLNode>& iXML) override;
  TRef<ISXMLNode> SaveAsXMLEx(const TRef<ISXMLDocument>& iDocument) override;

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

  // The automation step, which calculates the times.
  void IncUpdateState() override;
  // Player changes, command lines, then the list's own messages; nothing leaves it.
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // The base's pass, with the players' items read once for it: the pass asks for every entry.
  void CalculateTimes(TDateTime iBaseTime) override;
  // What the time calculation gets: the players' view of an entry, the options, the base time.
  bool GetActiveItemInfo(int iIndex, TDateTime& oStartTime, TTimeValue& oStartPosition,
                         TTimeValue& oPosition) override;
  TBacktimingOptions DoGetBacktimingOptions() override;
  TDateTime DoGetBaseTime() override;

  // What the players ask of their playlist (the assist and automation rules), installed on every
  // player.
  virtual bool PlayerCommand(TPlayerControl& iPlayer, TPlayerCommand iCommand);
  virtual void PlayerCanOpen(TPlayerControl& iPlayer, const TRef<IPlaylistItem>& iItem, bool& ioAccept);
  virtual void PlayerOpen(TPlayerControl& iPlayer, const TRef<IPlaylistItem>& iItem,
                          const TRef<ISourceControl>& iSourceControl);

  // IAutomationHost (inside the playlist's update)
  TPlaylist& GetAutomationPlaylist() override { return *this; }
  TAutomationState& GetAutomationState() override { return fState; }
  int32_t GetPlaylistIndex() override { return fIndex; }
  IAutomationPlayer& GetAutomationPlayer(int iIndex) override;
  TDateTime AutomationNow() override { return Now(); }
  void RecalculateTimes(TDateTime iBaseTime) override { CalculateTimes(iBaseTime); }
  void OpenPlayer(int iPlayer, int iEntry, bool iAsync) override;
  // The player loads (psLoading) and the open is planned; the thread whose update ran the step
  // prepares it once the lock is let go (OpenPlanned).
  void PrepareOpenPlayer(int iPlayer, int iEntry) override;
  TTimeValue GetPlayedSeconds(int iPlayer) override;
  void SucceedPlayer(int iPlayer) override;
  void LiquidatorFadeOutAll(bool iWithExceptions) override;
  void ExecuteCommand(const std::string& iCommand) override;
  void RunItemActions(const TRef<IPlaylistItem>& iItem) override;
  void ReportPlaylistEmpty() override;
  void FlushRecycleList() override;
  void WakeAt(TDateTime iTime) override;
  bool AllowDelete(int iEntry) override;
  void AutomationChanged(bool iAutomation) override;
  void PlayDetached(const TRef<IPlaylistItem>& iItem, const TRef<IPlaybackDevice>& iDevice) override;
  void ArmTransition(int iFrom, int iTo, TTimeValue iAt) override;
  void ArmFixedStart(int iTo, TDateTime iAt, const std::vector<int>& iFading) override;
  void PlaceDueFixedStart(int iTo, TDateTime iAt) override;

  // IPlaybackUpdateTarget (on the update thread)
  IUpdateObject& GetUpdateLock() override { return *this; }
  TDateTime GetTimeCorrection() override;
  TDateTime FakeNow() override { return Now(); }
  TPlaybackControlOptions GetPlaybackOptions() override { return fState.Options; }
  TRef<IPlaylistItem> GetFixedTimeItem(TDateTime& oFixedTime) override;
  void SetLastFixedTimeCheck(TDateTime iValue) override { fLastFixedTimeCheck = iValue; }
  void InvalidateTimes() override { Invalidate(); }
  // The armed fixed start moves with the output's clock: while it is unmixed and the output's
  // mapping of frames to time has moved by more than a quarter of its period since (a card that ran
  // dry), the start and the fades that end there are set again on the frame the time maps to now.
  // A start the step planned but could not arm (an output that had not yet told its first frame)
  // is armed here as soon as it can be.
  void FollowOutputClock() override;

  // IPlaylistCommandTarget (on the queue thread)
  TPlaylist& GetCommandPlaylist() override { return *this; }
  int32_t GetCommandIndex() override { return fIndex; }
  void AllPlayersCommand(TPlayerCommand iCommand) override;

  // Runs iAction on the step inside an update of the playlist, so that the step follows at its end.
  template <class F>
  auto WithStep(F&& iAction) {
    using TResult = decltype(iAction(std::declval<TAutomationStep&>()));
    BeginUpdate();
    if constexpr (std::is_void_v<TResult>) {
      try {
        fChanged |= cdPBAutomation;
        TAutomationStep step(*this);
        iAction(step);
      } catch (...) {
        EndUpdate();
        throw;
      }
      EndUpdate();
    } else {
      TResult result{};
      try {
        fChanged |= cdPBAutomation;
        TAutomationStep step(*this);
        result = iAction(step);
      } catch (...) {
        EndUpdate();
        throw;
      }
      EndUpdate();
      return result;
    }
  }

  // Lock held. The unload rule: idle players (PFL off, neither playing nor fading) that load by
  // themselves (automation on, or poAutoLoad) are closed when their entry stands at iIndex or below.
  void UnloadPlayersFrom(int iIndex);
  int DoGetPlayerOfItem(IInterface* iItem);
  // Lock held. During a time calculation, the item each player held when it began (by player), so
  // that an entry's player is found without reading every player again; empty at other times.
  std::vector<IPlaylistItem*> fItemsForTiming;
  // Lock held. A player that leaves the list: no longer observed, and its commands reach no playlist.
  void RetirePlayer(TOrdinaryPlayerControl& iPlayer);
  // Lock held. The nearest entry from iFrom in steps of iStep that is neither history nor unplayable;
  // -1 when none.
  int FindPlayableEntry(int iFrom, int iStep);

  // An open the step planned under the lock (PrepareOpenPlayer), prepared after it.
  struct TPlannedOpen {
    TRef<TOrdinaryPlayerControl> Player;
    TRef<IPlaylistItem> Item;
    TRef<IPlaylistItemMetadata> Metadata;
    TRef<ISourceControl> Prebuffered;
    TPlayerControl::TPreparedOpen Open;
    // The thread whose step planned it; none once handed to the update thread. Only without a
    // running update thread does the planner prepare it at the end of its update (so that the
    // update's caller finds it done).
    std::thread::id Planner;
  };
  // Prepares the planned opens: their sources are opened and read ahead (or the entries' prebuffered
  // ones moved to the players' outputs) without the lock, then handed over under the lock, each where
  // its player still loads it and its entry is still the one planned; what is not taken goes after
  // the lock. The steps of those handovers may plan more: taken in turn. With a running update
  // thread, the plans of other threads' steps are handed to it and its next pass, woken for it,
  // takes them: the thread that edits or shows the list (the GUI's) never waits for a file. Without
  // one, each thread prepares the plans of its own steps at once.
  void OpenPlanned();
  // Written under the lock by the step, taken by OpenPlanned (the guard is held for the swap only).
  TSpinGuard fPlannedGuard;
  std::vector<TPlannedOpen> fPlanned;
  // Guarded by the lock: the prebuffered controls a planned open is preparing; another plan for the
  // same entry meanwhile builds its own.
  std::vector<ISourceControl*> fPreparing;

  const int32_t fIndex;
  // Guarded by the lock. Counted: whoever holds a player (a command running outside the lock, the
  // engine's list of active players, GetPlayer's caller) keeps it alive when a smaller player count
  // takes it out of the list; it is freed when the last of them lets go.
  std::vector<TRef<TOrdinaryPlayerControl>> fPlayers;
  // What GetActiveItemInfo read last, per player.
  struct TActiveInfo {
    TObjectID ControlID = -1;  // an identity only: holding the control would keep its sound alive
    TDateTime StartTime = 0;
    TTimeValue StartPosition = 0;
    TTimeValue Position = 0;
    TDateTime ReadAt = 0;
    bool Cueable = false;
  };
  std::vector<TActiveInfo> fActiveInfo;
  const TActiveInfo& ReadActiveInfo(size_t iPlayer);
  // The players as the automation step sees them, one per player.
  std::vector<std::unique_ptr<TPlayerAutomationAdapter>> fAutomationPlayers;
  // The mode, automation playing, the automation player, forced next, the options, the history
  // count, the grace period, the linked entries and the ran-empty report.
  TAutomationState fState;
  // The transition armed last: the source on air that starts the next one at fArmedAt (its item's
  // seconds), and the next one, waiting paused in the mixer. Null when none is armed.
  TRef<IBassMixTransitions> fArmedFrom, fArmedTo;
  TTimeValue fArmedAt = 0;
  // The fixed-time start armed last: the entry's source waiting in the mixer for output frame
  // fFixedFrame (the clock's fFixedAt), and the sources that fade out to end there, with their fades.
  TRef<IBassMixTransitions> fFixedTo;
  struct TFixedEnding {
    TRef<IBassMixTransitions> Source;
    TTimeValue Fade = 0;
  };
  std::vector<TFixedEnding> fFixedEnding;
  TDateTime fFixedAt = 0;
  int64_t fFixedFrame = -1;
  uint32_t fFixedMixer = 0;
  uint32_t fFixedRate = 0;
  // The frame a reading of the output's clock last asked the armed start to move to; -1 for none.
  int64_t fFixedMoveSeen = -1;
  // The fixed-time start the step planned last (To -1: none), armed or not.
  struct TFixedPlan {
    int To = -1;
    TDateTime At = 0;
    std::vector<int> Fading;
  };
  TFixedPlan fFixedPlan;
  TRef<IPlaylist> fRecycleList;
  TOwned<TSourceLiquidator> fLiquidator;
  TPlaylistCommands fCommands{*this};
  std::unique_ptr<TPlaybackUpdateThread> fUpdateThread;
  // Guards fUpdateThread itself (not the thread): the destruction lets it go while the playlist's
  // message thread may still end an update that hands it plans. Taken last; never held while joining.
  std::mutex fUpdateThreadGuard;
  const bool fRunThread;

 private:
  // With the events module: the list from "DefaultEventList", else "standard<index>.qze", else
  // "standard.qze" in the root folder; a file that fails to load is logged and the list stays empty.
  void SetUpEventList(const TRef<ITarvokInstance>& iTarvok, const TRef<IConfiguration>& iConfig);
  // Set at construction, released at destruction.
  TRef<IEventList> fEventList;
  std::string fDefaultEventListFilename;
};

// Waits until every playlist made so far has been destroyed, up to iTimeout; false when some remain.
// A playlist let go last by another thread (a message being handled on its own queue's thread, a
// player's build) is torn down there, with its players and sources: the program waits for that
// before it exits, since the audio layer's statics go with the exit.
bool WaitUntilPlaybackControlsDestroyed(std::chrono::milliseconds iTimeout);

}  // namespace tarvok
