// IActivePlaylist and IPlaybackControl: one playlist of the playback engine together with its
// players, as views, commands and the template engine see it. The engine implements them; the
// automation, assist and desktop operations join as the engine grows them.
//
//   TRef<IPlaybackControl> list = engine->GetPlaybackControl(0);   // section "Playlist0"
//   TPlaybackState state; int player; TTimeValue position;
//   list->GetItemPlaybackState(3, state, player, position);        // pbsPlaying in player 1, at 12.5 s
//   list->GetNextIndex();                                          // where new material goes
#pragma once

#include "playlist/control_options.h"
#include "playlist/playlist.h"

namespace tarvok {

// Engine types the interfaces hand out; their headers live in the engine.
class ISourceControl;
class IActivePlaylistItemMetadata;
class IPlaylistPlayerControl;

// The playback state of an entry as views see it, from the player that holds it.
TARVOK_ENUM(TPlaybackState, "pbs", (pbsNone, pbsBuffered, pbsPlaying, pbsPaused, pbsFading, pbsEOF, pbsError));

class IActivePlaylist : public virtual IPlaylist {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5D0C2E6B-7A41-4F3B-9E8D-12C6B4A7F309}");
  // The state of entry iIndex from the player that holds it, that player's index (-1: none) and its
  // position when the source is cueable (-1 otherwise).
  virtual void GetItemPlaybackState(int iIndex, TPlaybackState& oState, int& oPlayerIndex,
                                    TTimeValue& oPosition) = 0;
  virtual bool GetAutomation() = 0;
  virtual void SetAutomation(bool iValue) = 0;
  // The automation's playback, each in an update of the playlist.
  virtual void AutomationPlay() = 0;
  virtual void AutomationStop() = 0;
  // Fades what plays to the next entry.
  virtual void AutomationNext() = 0;
  // The entry's source control opened ahead, or null.
  virtual TRef<ISourceControl> GetSourceControl(int iIndex) = 0;
  virtual TRef<IActivePlaylistItemMetadata> GetActivePlaylistItemMetadata(int iIndex) = 0;
};

class IPlaybackControl : public virtual IActivePlaylist {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8C6B7B66-3F52-47D2-AD04-9DBF1388F380}");
  // 0-based number of the playlist in the engine.
  virtual int32_t GetIndex() = 0;
  virtual int GetPlayerCount() = 0;
  virtual void SetPlayerCount(int iValue) = 0;
  // Raises ERangeError for an index out of range.
  virtual TRef<IPlaylistPlayerControl> GetPlayer(int iIndex) = 0;
  // The lowest player holding this very item object; -1 when none holds it or iItem is null.
  virtual int GetPlayerOfItem(const TRef<IPlaylistItem>& iItem) = 0;
  // Whether any player still holds the air.
  virtual bool IsPlaying() = 0;
  // Drops the sources still sounding after their player was reused.
  virtual void ReleaseBackgroundSources() = 0;
  virtual int32_t GetMaxHistoryCount() = 0;
  virtual void SetMaxHistoryCount(int32_t iValue) = 0;
  virtual TTimeValue GetRemainingDuration() = 0;
  virtual TPlaybackControlOptions GetOptions() = 0;
  virtual void SetOptions(const TPlaybackControlOptions& iValue) = 0;
  // The index of the entry that will play next: where new material goes.
  virtual int GetNextIndex() = 0;
  // Entries go to the history only where they could be deleted: players that merely hold them are
  // closed, playing ones refuse.
  virtual void MoveToHistory(const TRef<IPlaylistItem>& iItem) = 0;
  virtual void RecycleFromHistory(const TRef<IPlaylistItem>& iItem) = 0;
  // Every entry above iItem goes to the history as MoveToHistory would move it.
  virtual void SkipTo(const TRef<IPlaylistItem>& iItem) = 0;
  // The playlist's "PlaybackControl" element of a desktop: its "Playlist" child loads the entries,
  // its "EventList" child the event list (when the playlist has one); other children are passed
  // over. Raises on bad content and leaves the playlist and its events as they were.
  virtual void LoadFromXMLEx(const TRef<ISXMLNode>& iXML) = 0;
  // A new "PlaybackControl" element: the playlist, then the event list when the playlist has one and
  // plcoSaveEvents is set.
  virtual TRef<ISXMLNode> SaveAsXMLEx(const TRef<ISXMLDocument>& iDocument) = 0;
};

}  // namespace tarvok
