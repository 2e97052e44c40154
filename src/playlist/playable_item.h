// The two item layers between the item base and the items that make sound: playable items (fade
// duration, amplification) and cueable items (fifteen cue positions, cue markers, tempo, pitch and
// the effective ends and durations that playlist times and the engine go by).
//
// How an item kind with a seekable timeline derives from them:
//
//   class TToneItem : public TCueablePlaylistItem {
//     TARVOK_CLASS_ATTRIBUTES(TToneItem, ClassIDAttribute("Tone"), ClassDescriptionAttribute("Test Tone"))
//     TARVOK_SERIALIZABLE(TToneItem, TCueablePlaylistItem)
//    public:
//     using TCueablePlaylistItem::TCueablePlaylistItem;
//     TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override;
//   };
//
//   item->SetDuration(180);
//   item->SetCuePosition(ptCueIn, 5);
//   item->SetCuePosition(ptStartNext, 160);    // "PLAYLISTITEM_CHANGE" with cdPIPositionValue
//   item->GetEffectivePlaybackEnd();           // 160: the next item starts there
//   item->GetEffectivePlaybackDuration();      // 155: measured from the cue-in
//   item->GetFilteredXML(0);  // ...<Markers><Marker Type="CueIn" Position="5.000"/>...</Markers>
//
// A position of 0 or less is not set: it is not saved, and start next, fade out and cue out of 0 or
// less do not count in the ends. Older files keep positions as "Marker" entries of "CueData" or as
// one element per position ("CueIn", "Ramp", ...) holding "Value"; both are read, never written.
#pragma once

#include <array>
#include <mutex>

#include "playlist/cue_data.h"
#include "playlist/playlist_item.h"

namespace tarvok {

class ITarvokInstance;
class TCueablePlaylistItem;

// The cue positions of an item, indexed by TCuePositionType; 0 or less is not set.
using TCuePositionArray = std::array<TTimeValue, 15>;

// Where the item's sound has faded out: from its fade-out and cue-out positions, its fade duration
// (the instance's default when 0 or less) and its duration; goFadeOutToCueOut fades to the cue-out.
// Without an instance (items made by tools and tests) there are no options and no default fade.
TTimeValue ComputeFadeEnd(const TRef<ITarvokInstance>& iInstance, const TCuePositionArray& iCuePositions,
                          TTimeValue iFadeDuration, TTimeValue iDuration);

// An item with audio: a fade-out length and a gain.
class TPlayablePlaylistItem : public TPlaylistItem {
  TARVOK_SERIALIZABLE(TPlayablePlaylistItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;

  TPlaylistItemCapabilities GetCapabilities() override;
  // Seconds; 0 stands for the instance's default fade duration.
  TTimeValue GetFadeDuration() override { return GetValue(fFadeDuration); }
  void SetFadeDuration(TTimeValue iValue) override { SetValueDetails(fFadeDuration, iValue, cdPIItemData); }
  // Decibels; 0 leaves the audio as it is.
  float GetAmplification() override { return GetValue(fAmplification); }
  void SetAmplification(float iValue) override { SetValueDetails(fAmplification, iValue, cdPIItemData); }
  // The set holding only iDefault.
  TSetOfByte GetRegions(uint8_t iDefault) override;

 protected:
  TTimeValue fFadeDuration = 0;
  float fAmplification = 0;

 private:
  static void DeclareFields(TFieldDeclarations<TPlayablePlaylistItem>& f);
};

// The cue markers a cueable item owns: they share the item's lock, and every change of the list or
// of a marker in it reaches the item as cdPICueData before the item's update ends.
class TEmbeddedCueData : public TCueData {
 public:
  TEmbeddedCueData(const TRef<IInstanceData>& iInstance, TCueablePlaylistItem* iOwner)
      : TCueData(iInstance, false), fOwner(iOwner) {}
  // The item is going: no further reports. Called under the shared lock.
  void ReleaseOwner() { fOwner = nullptr; }
  // A plain list, so that copies and clones are not tied to an item.
  TRef<IBaseList> CreateEmpty() override;
  // A marker changed: the list reports itself as changed as a whole.
  void ItemChanged(uint32_t iDetails, TObjectID iID) override;

 protected:
  void NotifyChange() override;

 private:
  TCueablePlaylistItem* fOwner;  // not counted; guarded by the shared lock
};

// An item with a seekable timeline: cue positions, markers, tempo and pitch, and the ends computed
// from them.
class TCueablePlaylistItem : public TPlayablePlaylistItem {
  TARVOK_SERIALIZABLE(TCueablePlaylistItem, TPlayablePlaylistItem)
 public:
  explicit TCueablePlaylistItem(const TRef<IInstanceData>& iInstance);
  // Releases the markers' back reference before anything goes.
  void BeforeDestruction() override;

  TPlaylistItemCapabilities GetCapabilities() override;

  // Where the item's turn ends: the duration, shortened by a cue-out, then by a start next or else
  // a fade-out; positions before the cue-in do not count.
  TTimeValue GetEffectivePlaybackEnd() override;
  TTimeValue GetEffectivePlaybackDuration() override;
  // The end shown to users: the duration or an earlier cue-out, then a start next or a fade-out as
  // the instance's goStartNextEffectiveEnd and goFadeOutEffectiveEnd say; the cue-in is not looked at.
  TTimeValue GetEffectiveDisplayEnd() override;
  TTimeValue GetEffectiveDisplayDuration() override;
  // From the cue-in to the fade end; each duration is 0 rather than negative.
  TTimeValue GetHearableDuration() override;
  TTimeValue GetFadeEnd() override;

  // ERangeError for a value outside the fifteen types.
  TTimeValue GetCuePosition(TCuePositionType iType) override;
  // A change of no more than 0.001 s is none.
  void SetCuePosition(TCuePositionType iType, TTimeValue iValue) override;
  TRef<ICueData> GetCueData() override;
  // Percent; 0 leaves the audio as it is.
  float GetPitch() override { return GetValue(fPitch); }
  void SetPitch(float iValue) override { SetValueDetails(fPitch, iValue, cdPIPitch); }
  float GetTempo() override { return GetValue(fTempo); }
  void SetTempo(float iValue) override { SetValueDetails(fTempo, iValue, cdPITempo); }

  // Called by the embedded markers after a change: marks cdPICueData, unless the item is going.
  void CueDataChange();

 private:
  // The markers, made on first use (most items have none) under the item's lock, which they share.
  TEmbeddedCueData* CueData();

 public:

 protected:
  // "LIST_CHANGE" of the own markers marks cdPICueData.
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;
  void DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) override;
  void DoLoad(const TRef<IPersistentObject>& iSource) override;
  TRef<IPersistentObject> DoSave(uint32_t iFilter) override;
  // Positions come along from a cueable source only.
  void DoAssign(TSerializableObject& iSource, bool iCopy) override;
  // The markers follow the item's lock.
  void DoSetSharedLock(const TRef<IMutex>& iValue) override;

  float fTempo = 0;
  float fPitch = 0;
  TCuePositionArray fCuePosition{};

 private:
  static void DeclareFields(TFieldDeclarations<TCueablePlaylistItem>& f);

  TOnDemand<TEmbeddedCueData> fCueData;
};

}  // namespace tarvok
