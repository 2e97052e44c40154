// The player of a playlist: a player that reads its settings from the configuration, registers its
// on-air and PFL outputs in the device assignment and knows which item types it loads by itself.
//
//   TRef<TOrdinaryPlayerControl> player = MakeRef<TOrdinaryPlayerControl>(instance, playlistLock, 1, 0);
//   player->GetCaption();     // "B" on a fresh configuration, from section "Player0_1" of "Tarvok"
//   player->GetCommandID();   // "PLAYER 1-2"
//
// Its device nodes are "Player<playlist>_<player>" ("Playlist 1\Player 2\Playback") and the same
// with "_PFL" ("Playlist 1\Player 2\PFL"), which follows the on-air assignment until it is assigned
// itself. Every option can be switched by command.
#pragma once

#include "engine/player_control.h"
#include "playlist/playlist_item.h"

namespace tarvok {

class IPlaylistPlayerControl : public virtual IPlayerControl {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C2E4A9B1-5D37-4F06-8B1E-96A0C3D7F512}");
  virtual TPlaylistItemTypes GetAutoLoadItemTypes() = 0;
  virtual void SetAutoLoadItemTypes(const TPlaylistItemTypes& iValue) = 0;
};

class TOrdinaryPlayerControl : public TPlayerControl, public virtual IPlaylistPlayerControl {
  TARVOK_CLASS_ATTRIBUTES(TOrdinaryPlayerControl, ClassIDAttribute("OrdinaryPlayerControl"))
 public:
  // iSharedLock is the playlist's lock, which the player uses as its own; indexes count from 0.
  TOrdinaryPlayerControl(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iSharedLock, int32_t iIndex,
                         int32_t iPlaylistIndex);
  // Counted, unlike the base: the playlist's player count may shrink while a command, a view or the
  // engine's list of active players still holds one.
  bool IsRefCounted() const override { return true; }
  // The base's construction, then the settings of section "Player%d_%d".
  void AfterConstruction() override;

  TPlaylistItemTypes GetAutoLoadItemTypes() override { return GetValue(fAutoLoadItemTypes); }
  void SetAutoLoadItemTypes(const TPlaylistItemTypes& iValue) override {
    SetValueDetails(fAutoLoadItemTypes, iValue, cdPCSettings);
  }
  int32_t GetPlaybackControlIndex() override { return fPlaylistIndex; }

 protected:
  std::string DoGetDeviceConfigID() override;
  void RegisterDeviceNodes() override;

 private:
  const int32_t fPlaylistIndex;
  TPlaylistItemTypes fAutoLoadItemTypes = TPlaylistItemTypes::All();
};

// The caption and colour of a player without settings: "A", "B", ... up to index 25, then the index;
// red, sky blue, yellow and lime in turn.
std::string DefaultPlayerName(int32_t iIndex);
TColor DefaultPlayerColor(int32_t iIndex);

}  // namespace tarvok
