// The source liquidator: held on-air controls, their fades and their ends.
#include "engine/source_liquidator.h"

#include <algorithm>

#include "classes/message_queue.h"
#include "playlist/playlist_item.h"

namespace tarvok {

void TSourceLiquidator::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this);
}

void TSourceLiquidator::BeforeDestruction() {
  ReleaseAll();
  TUpdateObject::BeforeDestruction();
}

void TSourceLiquidator::AddSourceControl(const TRef<ISourceControl>& iSourceControl) {
  if (!iSourceControl) return;
  InUpdate(*this, [&] {
    if (!iSourceControl->IsPlaying()) return;
    if (std::find(fSourceControls.begin(), fSourceControls.end(), iSourceControl) != fSourceControls.end()) return;
    fMessageQueue->BeginObserve(iSourceControl.Get());
    fSourceControls.push_back(iSourceControl);
  });
}

void TSourceLiquidator::SucceedPlayerControl(const TRef<IPlayerControl>& iPlayerControl) {
  if (iPlayerControl) AddSourceControl(iPlayerControl->GetOnAirSourceControl());
}

void TSourceLiquidator::FadeOutAll(bool iForce) {
  InUpdate(*this, [&] {
    for (const TRef<ISourceControl>& control : fSourceControls) {
      if (!iForce) {
        const TRef<IPlaylistItem> item = control->GetItem();
        const TPlaylistItemOptions options = item ? item->GetOptions() : TPlaylistItemOptions{};
        if (options.Contains(pioNoFadeOut)) continue;
        if (options.Contains(pioNoFadeOutAfterStartNext) && control->IsAfterStartNext()) continue;
      }
      control->FadeOut();
    }
  });
}

void TSourceLiquidator::ReleaseAll() {
  std::vector<TRef<ISourceControl>> released;
  InUpdate(*this, [&] {
    for (const TRef<ISourceControl>& control : fSourceControls)
      if (fMessageQueue) fMessageQueue->EndObserve(control.Get());
    released.swap(fSourceControls);
  });
  // Released outside the lock: a control's last release stops observing and logs its stop.
  released.clear();
}

int TSourceLiquidator::GetCount() {
  TReadLock lock(*this);
  return static_cast<int>(fSourceControls.size());
}

void TSourceLiquidator::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (Deleting()) return;
  const std::string& type = iMessage->GetMessageType();
  if (type != "SOURCECONTROL_EOF" && type != "SOURCECONTROL_CHANGE") return;
  const TObjectID sender = iMessage->GetSender();
  auto found = std::find_if(fSourceControls.begin(), fSourceControls.end(),
                            [&](const TRef<ISourceControl>& c) { return c->GetObjectID() == sender; });
  if (found == fSourceControls.end()) return;
  TRef<ISourceControl> control = *found;
  // A control stopped or paused by a player that still holds it sounds no more and never reports
  // an end: kept, it would stay with its source and buffers until the playlist goes.
  if (type == "SOURCECONTROL_CHANGE") {
    const TSourceControlState state = control->GetState();
    if (state == scsPlaying || state == scsFading) return;
  }
  fMessageQueue->EndObserve(control.Get());
  fSourceControls.erase(found);
}

}  // namespace tarvok
