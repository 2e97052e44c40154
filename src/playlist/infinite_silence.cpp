// The endless silence item and its source: tickets for fade-outs and the delayed notice that ends
// the fade.
#include "playlist/infinite_silence.h"

#include <cmath>
#include <limits>

#include "classes/instance_data.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

void TInfiniteSilencePlaylistItem::AfterConstruction() {
  TPlayablePlaylistItem::AfterConstruction();
  fItemType = pitSilence;
}

TRef<IAudioSource> TInfiniteSilencePlaylistItem::BuildSource(const TRef<IPlaybackDevice>&,
                                                             const TRef<IPlaybackDeviceList>&) {
  TRef<TInfiniteSilenceAudioSource> source = MakeRef<TInfiniteSilenceAudioSource>(fInstance, TRef<IPlaylistItem>(this));
  return TRef<IAudioSource>(source.Get());
}

void TInfiniteSilenceAudioSource::NewTicket() {
  // A counter, not a random draw: a stale ticket can never come up again as the current one.
  fFadeID = fFadeID == std::numeric_limits<int32_t>::max() ? 1 : fFadeID + 1;
}

void TInfiniteSilenceAudioSource::DoFadeOut(TTimeValue iDuration) {
  // Checked before the ticket changes: a refused fade must leave a fade under way to end the source.
  const double milliseconds = std::trunc(iDuration * 1000.0);
  if (!(milliseconds <= static_cast<double>(std::numeric_limits<int32_t>::max())))
    throw ERangeError(Format("Fade-out duration out of range: %g s", iDuration));
  const int32_t delay = milliseconds > 0 ? static_cast<int32_t>(milliseconds) : 0;
  NewTicket();
  fInstance->GetMessageDispatcher()->PostMessageDelayed(GetMessageHandle(), delay,
                                                        NewMessage("ENDOFFADE", fObjectID, {Variant(fFadeID)}));
}

void TInfiniteSilenceAudioSource::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseAudioSource::DoProcessMessage(iMessage);
  if (Deleting() || iMessage->GetMessageType() != "ENDOFFADE" || iMessage->GetSender() != fObjectID) return;
  DeliverOwnEvent(iMessage);
}

void TInfiniteSilenceAudioSource::OwnEvent(const TRef<IBaseMessage>& iMessage) {
  if (fIsPlaying && iMessage->GetDataCount() > 0 && iMessage->GetData(0).AsInt32() == fFadeID) DoEndOfFade();
}

}  // namespace tarvok
