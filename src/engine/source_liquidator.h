// The source liquidator of a playlist: it keeps on-air source controls that still sound after their
// player was reused (past start-next, fading, a linked successor in the same player) or that play
// detached from any player, until each reports its end, so that reusing a player never cuts the air.
//
//   TOwned<TSourceLiquidator> liquidator = MakeOwned<TSourceLiquidator>(instance);
//   liquidator->SucceedPlayerControl(player);   // the player's control, when it plays
//   liquidator->FadeOutAll(false);               // automation "next": all but those whose items say no
//   liquidator->ReleaseAll();                    // dropped at once
//
// Its messages are handled on the dispatcher thread; adding and fading happen under the playback
// control's lock.
#pragma once

#include <vector>

#include "classes/update_object.h"
#include "engine/player_control.h"
#include "engine/source_control.h"

namespace tarvok {

class TSourceLiquidator : public TUpdateObject {
  TARVOK_CLASS_ATTRIBUTES(TSourceLiquidator, ClassIDAttribute("SourceLiquidator"))
 public:
  using TUpdateObject::TUpdateObject;
  bool IsRefCounted() const override { return false; }
  // Stops observing and releases what it holds.
  void BeforeDestruction() override;

  // Keeps iSourceControl while it plays; a control that is not playing is ignored.
  void AddSourceControl(const TRef<ISourceControl>& iSourceControl);
  // The player's on-air control, as AddSourceControl.
  void SucceedPlayerControl(const TRef<IPlayerControl>& iPlayerControl);
  // Fades every held control out; unless forced, not those whose item has pioNoFadeOut, nor those
  // past start-next whose item has pioNoFadeOutAfterStartNext.
  void FadeOutAll(bool iForce);
  void ReleaseAll();
  int GetCount();

 protected:
  void CreateMessageQueue() override;
  // "SOURCECONTROL_EOF" of a held control lets it go, and so does a change that leaves it neither
  // playing nor fading (stopped or paused by a player that still holds it).
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  // Guarded by the lock.
  std::vector<TRef<ISourceControl>> fSourceControls;
};

}  // namespace tarvok
