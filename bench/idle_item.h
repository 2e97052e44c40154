// An item of the benchmarks whose source is a silent stand-in that costs nothing: cueable, 200 s
// long, standing at its start. What a benchmark over it measures is the engine's own machinery.
#pragma once

#include "playlist/audio_source.h"
#include "playlist/playable_item.h"

namespace tarvok::bench {

class TIdleSource : public TBaseAudioSource {
 public:
  using TBaseAudioSource::TBaseAudioSource;
  TAudioSourceCapabilities GetCapabilities() override { return {ascCueable}; }

 protected:
  TTimeValue DoGetDuration() override { return 200; }
  TTimeValue DoGetPosition() override { return 0; }
  void DoSetPosition(TTimeValue) override {}
};

class TIdleItem : public TCueablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TIdleItem, ClassIDAttribute("IdleItem"), ClassDescriptionAttribute("Idle Item"))
  TARVOK_SERIALIZABLE(TIdleItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override {
    return TRef<IAudioSource>(
        MakeRef<TIdleSource>(fInstance, TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(this))).Get());
  }
};

}  // namespace tarvok::bench
