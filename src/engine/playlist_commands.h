// The command lines and notifications a playlist with players handles on its queue thread:
// "AUTOMATION n ...", "PLAYLIST n ..." (next, swap, options, error check, loading and inserting
// files) and "ALL PLAYERS ...". Lines beginning "PLAYER n-m" are the players' own.
//
//   TPlaylistCommands commands(*playbackControl);     // the playback control is the target
//   commands.Execute("PLAYLIST 1 OPTION cleanuphistory off");
//   commands.HandleMessage(message);   // in the queue's handler: false for what the list handles
//
// Lines come from remotes, scripts, events and the REST server: numbers out of range and unknown
// words change nothing, and nothing a line causes leaves Execute as an exception (it is logged).
#pragma once

#include <cstdint>
#include <string>

#include "classes/command_words.h"
#include "classes/messages.h"
#include "engine/event_list.h"
#include "playlist/control_options.h"
#include "playlist/playlist.h"

namespace tarvok {

// What the command lines reach; the playback control implements it. Each operation takes the
// playlist's update lock itself.
class IPlaylistCommandTarget {
 public:
  virtual ~IPlaylistCommandTarget() = default;
  // The entries (load, insert, append, error check).
  virtual TPlaylist& GetCommandPlaylist() = 0;
  // The playlist's number from 0; command lines count from 1.
  virtual int32_t GetCommandIndex() = 0;
  virtual bool GetAutomation() = 0;
  virtual void SetAutomation(bool iValue) = 0;
  virtual void AutomationPlay() = 0;
  virtual void AutomationNext() = 0;
  virtual void AutomationForceNext() = 0;
  virtual void AutomationStop() = 0;
  virtual void AutomationBreak() = 0;
  virtual void AssistNext() = 0;
  virtual int GetPlayerCount() = 0;
  // Players from 0.
  virtual void SwapPlayers(int iPlayer1, int iPlayer2) = 0;
  virtual TPlaybackControlOptions GetOptions() = 0;
  virtual void SetOptions(const TPlaybackControlOptions& iValue) = 0;
  // Where new material goes.
  virtual int GetNextIndex() = 0;
  virtual void InvalidateTimes() = 0;
  // Every player of the playlist executes the command (ExecutePlayerCommand).
  virtual void AllPlayersCommand(TPlayerCommand iCommand) = 0;
  // The playlist's scheduled events; null when it has none (no events module).
  virtual TRef<IEventList> GetEventList() { return nullptr; }
};

class TPlaylistCommands {
 public:
  explicit TPlaylistCommands(IPlaylistCommandTarget& iTarget) : fTarget(iTarget) {}

  // Carries out a line addressed to this playlist; true when one of the patterns matched. Never
  // raises: what fails is logged.
  bool Execute(const std::string& iLine);
  // "PLAYERCONTROL_CHANGE" (not of the error-check player) invalidates the times, "EVENTLIST_EVENT"
  // runs the event when the playlist has an event list, "EXECUTE" runs its line; true for those,
  // false for what the list's own handler takes. Never raises.
  bool HandleMessage(const TRef<IBaseMessage>& iMessage);
  // The event iID of the playlist's list runs its actions (on the instance's queue) when iForce, or
  // when its mode switch allows the playlist's mode; "Executing event %s" goes to the system log.
  // An unknown event does nothing; a failure is logged as an error. Never raises.
  void RunEvent(TObjectID iID, bool iForce);

 private:
  bool DoExecute(const std::string& iLine);
  void Automation(const std::string& iWord);
  void Swap(const std::string& iFirst, const std::string& iSecond);
  void Option(const std::string& iName, const std::string& iSwitch);
  void Check();

  IPlaylistCommandTarget& fTarget;
};

}  // namespace tarvok
