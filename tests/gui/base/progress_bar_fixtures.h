// Stand-ins of what the progress bar reads, for its tests and its benchmark: a cueable item whose
// cues the caller sets, and a source at a set position.
#pragma once

#include <map>

#include "playlist/audio_source.h"
#include "playlist/playlist_item.h"

namespace tarvok::test {

// A cueable item whose duration, display end and cue positions the test sets.
class TBarItem : public TPlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TBarItem, ClassIDAttribute("BarItem"))
  TARVOK_SERIALIZABLE(TBarItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
  TPlaylistItemCapabilities GetCapabilities() override { return {picPlayable, picCueable}; }
  TTimeValue GetDuration() override { return Duration; }
  TTimeValue GetEffectiveDisplayEnd() override { return DisplayEnd; }
  TTimeValue GetCuePosition(TCuePositionType iType) override {
    auto cue = Cues.find(iType);
    return cue != Cues.end() ? cue->second : 0;
  }
  TTimeValue Duration = 200, DisplayEnd = 200;
  std::map<TCuePositionType, TTimeValue> Cues;
};

// A source at a set position; a live stream when not cueable.
class TBarSource : public TBaseAudioSource {
 public:
  TBarSource(const TRef<IInstanceData>& iInstance, bool iCueable, TTimeValue iPosition)
      : TBaseAudioSource(iInstance, nullptr), fCueable(iCueable), fPosition(iPosition) {}
  TAudioSourceCapabilities GetCapabilities() override {
    return fCueable ? TAudioSourceCapabilities{ascCueable} : TAudioSourceCapabilities{};
  }

 protected:
  TTimeValue DoGetPosition() override { return fPosition; }

 private:
  bool fCueable;
  TTimeValue fPosition;
};

}  // namespace tarvok::test
