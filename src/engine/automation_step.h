// The automation step of a playlist with players: the passes that clean up finished players, start
// the next entry at the start-next point of the one on air in a free player, preload the following
// one, honour breaks, commands and fixed starts, trim the history and mark link chains and the next
// player; and the automation operations (play, stop, next, forced next, break).
//
//   class TPlaybackControl : public TPlaylist, ..., public IAutomationHost { ... };
//   // at the end of the playlist's outermost update, inside it:
//   TAutomationStep(*this).Run();
//
// The step sees the playlist and its players only through IAutomationHost and IAutomationPlayer,
// so it runs on the playback control as on a test's stand-ins. It never sleeps: a fixed start that
// is due within half a second asks the host for a wake-up at that moment (the update thread runs the
// step again then) instead of waiting with the lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "classes/command_words.h"
#include "engine/player_state.h"
#include "playlist/control_options.h"
#include "playlist/playlist.h"

namespace tarvok {

// What the automation asks of a player; the players of a playback control implement it.
class IAutomationPlayer {
 public:
  virtual ~IAutomationPlayer() = default;
  virtual TPlayerState GetState() = 0;
  virtual TRef<IPlaylistItem> GetItem() = 0;
  virtual TPlayerControlOptions GetOptions() = 0;
  // Still holds the air (playing, or fading out while counted as on air).
  virtual bool IsActive() = 0;
  virtual bool IsAfterStartNext() = 0;
  // The operations themselves, not the player commands (which come back to the playlist's
  // handler). False when the start or pause did not happen.
  virtual bool DoStart() = 0;
  virtual void DoStop() = 0;
  virtual void DoClose() = 0;
  virtual void DoFadeOut() = 0;
  virtual bool DoPause() = 0;
  // Back to the start, loaded.
  virtual void DoReset() = 0;
  virtual std::string GetErrorMessage() = 0;
  virtual void SetIsNext(bool iValue) = 0;
  virtual bool GetPFL() = 0;
  virtual void SetPFL(bool iValue) = 0;
  virtual void SetAutoFadeOut(bool iValue) = 0;
  // The on-air position in seconds.
  virtual TTimeValue GetPosition() = 0;
  // What auto-loading may load into this player.
  virtual TPlaylistItemTypes GetAutoLoadItemTypes() = 0;
};

// The automation's part of a playlist's state; the host keeps it, the step and the operations change it.
struct TAutomationState {
  bool Automation = false;
  bool Playing = false;
  // The only player used with plcoAutomationSinglePlayer; -1 while none is chosen.
  int AutomationPlayer = -1;
  bool ForceNext = false;
  bool EmptyReported = false;
  TPlaybackControlOptions Options;
  int32_t MaxHistoryCount = 0;
  // Seconds of playing within which a STOP in assist mode rewinds instead of stopping; 0: never.
  double GracePeriod = 0;
  // The entries that were linked at the end of the last assist pass, so that a link set or removed
  // since then unloads the players it concerns.
  std::vector<TRef<IPlaylistItem>> LinkedItems;
};

// What the step asks of its playlist. Everything runs inside the playlist's update.
class IAutomationHost {
 public:
  virtual ~IAutomationHost() = default;
  // The entries and their metadata.
  virtual TPlaylist& GetAutomationPlaylist() = 0;
  virtual TAutomationState& GetAutomationState() = 0;
  // The playlist's number from 0.
  virtual int32_t GetPlaylistIndex() = 0;
  virtual int GetPlayerCount() = 0;
  virtual IAutomationPlayer& GetAutomationPlayer(int iIndex) = 0;
  // The instance's corrected clock.
  virtual TDateTime AutomationNow() = 0;
  // The time calculation from iBaseTime (the backtiming base time).
  virtual void RecalculateTimes(TDateTime iBaseTime) = 0;
  // Opens the player with the entry's item and its prebuffered source control; synchronously it
  // ends loaded or in psError, asynchronously it is loading.
  virtual void OpenPlayer(int iPlayer, int iEntry, bool iAsync) = 0;
  // Opens the player ahead of its entry: loading, with the entry's source opened, read ahead and
  // taken over by the host once the playlist's lock is let go, then the step runs again (loaded, or
  // psError, which CleanFinishedPlayers skips). Here: at once, as OpenPlayer does.
  virtual void PrepareOpenPlayer(int iPlayer, int iEntry) { OpenPlayer(iPlayer, iEntry, false); }
  // Where new material goes: after the history and the entries the players hold.
  virtual int GetNextIndex() = 0;
  // How long the player's on-air source control has played, in seconds.
  virtual TTimeValue GetPlayedSeconds(int iPlayer) = 0;
  // Hands the player's sound to the liquidator, where it runs out while the player is reused.
  virtual void SucceedPlayer(int iPlayer) = 0;
  // The liquidator fades out what it holds; with exceptions it spares items that must not fade.
  virtual void LiquidatorFadeOutAll(bool iWithExceptions) = 0;
  // A command line for the remote controller.
  virtual void ExecuteCommand(const std::string& iCommand) = 0;
  // The item's start and stop actions, on the asynchronous queue.
  virtual void RunItemActions(const TRef<IPlaylistItem>& iItem) = 0;
  // "PLAYBACKCONTROL_PLAYLISTEMPTY" to the observers and the standard action list of an empty playlist.
  virtual void ReportPlaylistEmpty() = 0;
  // Moves the entries deleted since the last step to the top of the recycle bin when it is free at once.
  virtual void FlushRecycleList() = 0;
  // Runs the step again at iTime (the update thread's wake-up).
  virtual void WakeAt(TDateTime iTime) = 0;
  // The playlist's delete check for the entry: closes idle players that hold it, refuses while a
  // player is busy with it.
  virtual bool AllowDelete(int iEntry) = 0;
  // The mode changed: change bit 1 and "PLAYBACKCONTROL_AUTOMATIONON" or "..._AUTOMATIONOFF".
  virtual void AutomationChanged(bool iAutomation) = 0;
  // Builds an on-air source control for the item on the device, starts it and hands it to the
  // liquidator, which frees it at its end.
  virtual void PlayDetached(const TRef<IPlaylistItem>& iItem, const TRef<IPlaybackDevice>& iDevice) = 0;
  // The next transition as the step will make it: when player iFrom reaches iAt (seconds of its
  // item), loaded player iTo starts. The host makes the sound start on that very frame, before the
  // step hears of it; iFrom -1: no transition is known (an earlier one is taken back). Nothing here.
  virtual void ArmTransition(int iFrom, int iTo, TTimeValue iAt) {}
  // The next hard fixed-time start as the jump will make it: loaded player iTo starts at iAt (the
  // clock's time), and players iFading fade out to end there. The host makes the sound do so on the
  // output's frames, before the jump comes; iTo -1: none is known (an earlier one is taken back).
  virtual void ArmFixedStart(int iTo, TDateTime iAt, const std::vector<int>& iFading) {}
  // Loaded player iTo is about to take its hard fixed-time start, due at iAt (the clock's time, now
  // or just past). Where no start waits for that frame yet, the host sets one on the frame iAt maps
  // to, as long as the output has not mixed it (the entry then sounds on it, not on the first frame
  // of the output's next block); where it cannot, it logs why the start comes late. Nothing here.
  virtual void PlaceDueFixedStart(int iTo, TDateTime iAt) {}
};

// Criteria of the next-item finder: an entry qualifies when it meets all of them.
struct TNextItemCriteria {
  bool IncludeHistory = false;
  // Items whose preceding playable entry still to play is linked do not qualify.
  bool RespectLinks = false;
  // Empty: any capabilities; else at least one of them.
  TPlaylistItemCapabilities Capabilities;
  TPlaylistItemTypes Types = TPlaylistItemTypes::All();
  TPlaylistItemOptions ExcludedOptions, RequiredOptions;
  TPlaylistItemStatusFlags ExcludedStatus, RequiredStatus;
  // Further conditions (interfaces the item must support, ...); null: none.
  std::function<bool(const TRef<IPlaylistItem>&)> Accept;
};

class TAutomationStep {
 public:
  explicit TAutomationStep(IAutomationHost& iHost) : fHost(iHost), fPlaylist(iHost.GetAutomationPlaylist()) {}

  // The whole step; raises EMessage "Fatal error: Did not find a player!" when no player can take
  // the next entry. With automation off it runs the assist passes.
  void Run();

  // The first entry (from the top) that meets the criteria and that no player holds; -1 for none.
  int FindNextEntry(const TNextItemCriteria& iCriteria);
  // The lowest player holding this very item object; -1 for none or a null item.
  int PlayerOfItem(const TRef<IPlaylistItem>& iItem);
  // The item each player holds (by player), read once for a walk over the list in which no player
  // changes: the walk asks for the player of every entry it passes. PlayerIn answers as
  // PlayerOfItem did when the items were read.
  std::vector<IPlaylistItem*> HeldItems();
  static int PlayerIn(const std::vector<IPlaylistItem*>& iHeld, const TRef<IPlaylistItem>& iItem);

  // Switches the mode (only with plcoAllowAutomation and when it changes): switches PFL off where it
  // is not independent, sets the players' auto fade-out, moves ended and failed entries to the
  // history and closes loaded players; in automation a playing player keeps automation playing.
  void SetAutomation(bool iValue);
  // The jumps to an entry: entries above it that may go become history; the hard jump then fades
  // out what plays (Next), the soft one lets it play on. Only in automation mode; EMessage
  // "AutomationJump: Invalid item" for an item that is not in the list.
  void Jump(const TRef<IPlaylistItem>& iItem, bool iSoft);
  // Automation operations; each acts only in automation mode, except Break.
  void Play();
  void Stop();
  void Next();
  void ForceNext();
  void Break();

  // Assist mode: starts the loaded player whose entry comes first and fades out the others that play.
  void AssistNext();
  // Exchanges the entries of two players (from 0) unless either plays; invalid pairs do nothing.
  void SwapPlayers(int iPlayer1, int iPlayer2);
  // Whether the player may open the item (dropped on it): never while it plays or fades, in
  // automation or for an item that cannot play; an entry in a link chain or held by this player
  // is refused, one held by another player only while that one is idle.
  bool PlayerCanOpen(int iPlayer, const TRef<IPlaylistItem>& iItem);
  // Opens the item in the player: EMessage "Cannot open item." when refused; an item from outside
  // is cloned into the list at the next index; another player holding the entry is closed.
  void PlayerOpen(int iPlayer, const TRef<IPlaylistItem>& iItem);
  // Plays the item outside any player and entry; EMessage "Item is not playable." for one that cannot.
  void PlayItemDetached(const TRef<IPlaylistItem>& iItem, const TRef<IPlaybackDevice>& iDevice);
  // Auto-loads the next entry the player may load; false when it is not empty or nothing fits.
  bool PlayerAutoLoad(int iPlayer, bool iAsync);
  // The playlist's handler of a player's basic command (the player resolves the composite ones):
  // PFL on and off in both modes (on in automation only with poIndependentPFL), everything else
  // only in assist mode. True when it acted.
  bool PlayerCommand(int iPlayer, TPlayerCommand iCommand);

  // Sub-steps, each returning whether it acted.
  bool CleanFinishedPlayers();
  bool StartNext();
  // Whether it opened a player or cleaned one up.
  bool PreloadLoop();
  bool CleanUpHistory();
  void MarkLinkChains();
  void MarkNextPlayer();
  // Tells the host the next transition (ArmTransition), as StartNext will make it at the start-next
  // point (or the end) of the one entry on air; where that is not certain, none.
  void ArmNextTransition();
  // Assist sub-steps. Housekeeping answers whether it changed a player or an entry.
  bool Housekeeping();
  bool LinkChanges();
  // Each player's automatic fade-out follows the link of the entry it holds.
  void FollowLinksInFadeOut();
  bool AutoLoad();
  bool NonPlayablesAtTop();
  bool FollowLink(int iPlayer);

 private:
  // What a calculation of the times read that a pass may change without acting: the length of
  // the list, and each player's state and item.
  void TimesInputs(std::vector<uintptr_t>& oInputs);
  // The loaded player whose entry comes first in the list, with that entry; -1 (and -1) for none.
  int FirstLoadedPlayer(int& oEntry);
  // The nearest entry below iEntry that is not history and can play; -1 for none.
  int NextPlayableBelow(int iEntry);
  void HistoryAndClose(IAutomationPlayer& iPlayer);
  bool IsHistory(int iEntry);
  void SetHistory(int iEntry);
  void ItemStarted(int iEntry);
  void FadeOutAllFor(const TRef<IPlaylistItem>& iItem);
  int ChoosePlayer();
  // The transition ArmNextTransition announces; false for none.
  bool PlanTransition(int& oFrom, int& oTo, TTimeValue& oAt);
  // The fixed-time start ArmNextTransition announces; false for none.
  bool PlanFixedStart(int& oTo, TDateTime& oAt, std::vector<int>& oFading);
  // The entry the jump at a fixed time goes to: the first one still to play with a fixed start; -1
  // for none.
  int FixedJumpEntry();
  // MarkLinkChains, answering FixedJumpEntry from the same walk.
  int MarkLinkChainsFindFixedJump();
  // A playable entry with a hard fixed time that the automation does not skip.
  bool IsHardFixedStart(int iEntry);
  // Whether the jump to a hard fixed start below iEntry comes within the short wait (or is due), so
  // that iEntry, started now, would be cut before it is heard.
  bool CutByFixedStart(int iEntry);
  bool Preload();
  void LogSkipped(const TRef<IPlaylistItem>& iItem, const std::string& iError);

  IAutomationHost& fHost;
  TPlaylist& fPlaylist;
  // The fixed-jump entry as the step's last walk (MarkLinkChains) found it, for the transition armed
  // right after it; unknown at any other time, when FixedJumpEntry walks the list itself.
  static constexpr int kFixedJumpUnknown = -2;
  int fFixedJump = kFixedJumpUnknown;
};

}  // namespace tarvok
