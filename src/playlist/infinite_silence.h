// The endless silence: an item that holds a player on air without sound until a fade-out, a stop or
// the next item ends it, and its source, a state machine that opens no audio channel.
//
//   TRef<IAudioSource> source = item->BuildSource(nullptr, nullptr);   // devices are not used
//   source->Start();
//   source->FadeOut(2.5);   // "ENDOFFADE" to itself in 2,500 ms, then "AUDIOSOURCE_ENDOFFADE"
//
// The automation puts one in front of a fixed-time item that is not due yet and fades it out when
// the time comes. Each fade, start, pause and stop draws a new ticket, so only the notice of the
// latest fade of a source that has played on since can end it.
#pragma once

#include <cstdint>

#include "playlist/audio_source.h"
#include "playlist/playable_item.h"

namespace tarvok {

class IInfiniteSilencePlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{44FDF9CB-E8AD-422F-8A9B-E2624D57C1DE}");
};

// Playable, not cueable; duration 0, so the playlist's times give it no length. No stored fields
// of its own.
class TInfiniteSilencePlaylistItem : public TPlayablePlaylistItem,
                                     public virtual IInfiniteSilencePlaylistItem,
                                     public virtual IAddablePlaylistItem,
                                     public virtual IDBAddablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TInfiniteSilencePlaylistItem, ClassIDAttribute("InfiniteSilence"),
                          ClassDescriptionAttribute("Silence (infinite)"))
  TARVOK_SERIALIZABLE(TInfiniteSilencePlaylistItem, TPlayablePlaylistItem)
 public:
  using TPlayablePlaylistItem::TPlayablePlaylistItem;
  void AfterConstruction() override;

  // A new TInfiniteSilenceAudioSource; the devices are ignored and nothing can fail.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;
};

// Never ends by itself: no "AUDIOSOURCE_EOF", no duration or position ("Source is not cueable").
class TInfiniteSilenceAudioSource : public TBaseAudioSource {
  TARVOK_CLASS_ATTRIBUTES(TInfiniteSilenceAudioSource, ClassIDAttribute("InfiniteSilenceAudioSource"))
 public:
  using TBaseAudioSource::TBaseAudioSource;

 protected:
  // A new ticket, so that the notice of a fade begun before is ignored.
  void DoStart() override { NewTicket(); }
  void DoPause() override { NewTicket(); }
  void DoStop() override { NewTicket(); }
  // Posts "ENDOFFADE" [ticket] to the own queue, delayed by the duration cut to whole milliseconds.
  // ERangeError, with nothing changed, for a duration beyond 2,147,483,647 ms (or not a number); a
  // negative one ends the fade at once.
  void DoFadeOut(TTimeValue iDuration) override;
  // The notice of the current ticket ends a playing source through the base's end of fade.
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void OwnEvent(const TRef<IBaseMessage>& iMessage) override;

 private:
  void NewTicket();

  // Guarded by the lock; 0 until the first ticket.
  int32_t fFadeID = 0;
};

}  // namespace tarvok
