// Volume envelopes: the points (position, level in dB, tag) that shape an item's loudness, the
// sorted arrays the audio engine reads, the level at any position and the merging of envelopes.
//
//   TRef<TEnvelope> envelope = MakeRef<TEnvelope>(instance, 0.0f, 0.0f);   // begin and end levels
//   envelope->AddPoint(4.0, 0.0f, "editor");
//   envelope->AddPoint(2.0, -999.0f, "editor");        // list order kept, arrays sorted: 2 s, 4 s
//   envelope->GetValueAtPosition(3.0, 10.0);           // gain 0.5 between the two: about -6.02 dB
//   envelope->RemoveByTag("editor");                   // case counts
//   TRef<IEnvelope> both = envelope->Merge(fade, 10.0); // every point of both, levels added in dB
//
// Levels between points move linearly on the gain scale, over at least one second: two points
// closer than that are joined by a partial ramp that the second point's own value then cuts off
// (stored envelopes are drawn with this in mind). The sorted arrays change only when an update of
// the envelope ends; a point changed through its setters is sorted in when its notification has
// reached the envelope.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classes/persistent_list.h"
#include "classes/text_functions.h"

namespace tarvok {

class IEnvelopePoint : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D4CFCD93-DD70-4991-9B33-383BFC16483F}");
  virtual TTimeValue GetPosition() = 0;
  virtual void SetPosition(TTimeValue iValue) = 0;
  // dB; -999 is silence.
  virtual float GetValue() = 0;
  virtual void SetValue(float iValue) = 0;
  virtual std::string GetTag() = 0;
  virtual void SetTag(const std::string& iValue) = 0;
};

// Read-only snapshots: a new pair replaces the old one after each change, so a reader that holds one
// (the audio engine) never sees it change.
using TEnvelopePositions = std::shared_ptr<const std::vector<TTimeValue>>;
using TEnvelopeValues = std::shared_ptr<const std::vector<float>>;

// An envelope's levels as plain values: its sorted points (of two at one position, the earlier in the
// list first) and its begin and end levels. A reader that works under a lock of its own (a source
// building its mixer's envelope) keeps these rather than envelope objects, whose locks come before it.
struct TEnvelopeLevels {
  std::vector<TTimeValue> Positions;
  std::vector<float> Values;
  float Begin = 0;
  float End = 0;

  // Levels of the points given in list order, begin and end 0.
  static TEnvelopeLevels Of(const std::vector<std::pair<TTimeValue, float>>& iPoints);
  // The level at iPosition of an item lasting iDuration, as IEnvelope::GetValueAtPosition answers it.
  float ValueAt(TTimeValue iPosition, TTimeValue iDuration) const;
  // As IEnvelope::Merge: this one's points with iOther's level added, then iOther's with this one's,
  // sorted; the begin and end levels are this one's.
  TEnvelopeLevels Merge(const TEnvelopeLevels& iOther, TTimeValue iDuration) const;
};

class IEnvelope : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5E0A29EA-EBCB-4416-B6B5-D2141CCEE92E}");
  // A point sharing the envelope's lock, appended in one update.
  virtual TRef<IEnvelopePoint> AddPoint(TTimeValue iPosition, float iValue, const std::string& iTag) = 0;
  // The iIndex-th position and value in sorted order; ERangeError outside the arrays.
  virtual TTimeValue GetPosition(int iIndex) = 0;
  virtual float GetValue(int iIndex) = 0;
  virtual void GetSortedPoints(TEnvelopePositions& oPositions, TEnvelopeValues& oValues) = 0;
  // The level at iPosition of an item lasting iDuration; positions beyond it answer the level at it.
  virtual float GetValueAtPosition(TTimeValue iPosition, TTimeValue iDuration) = 0;
  // The point at iIndex in list (insertion) order.
  virtual TRef<IEnvelopePoint> GetItem(int iIndex) = 0;
  // Deletes, in one update, every point whose tag is exactly iTag.
  virtual void RemoveByTag(const std::string& iTag) = 0;
  // A new envelope with this one's begin and end levels holding every point of this envelope (its
  // level plus iValue's level there), then every point of iValue (its level plus this envelope's).
  virtual TRef<IEnvelope> Merge(const TRef<IEnvelope>& iValue, TTimeValue iDuration) = 0;
  // The sorted points and the begin and end levels, copied under the envelope's lock.
  virtual TEnvelopeLevels GetLevels() = 0;
};

class TEnvelopePoint : public TPersistentListItem, public virtual IEnvelopePoint {
  TARVOK_SERIALIZABLE(TEnvelopePoint, TPersistentListItem)
 public:
  using TPersistentListItem::TPersistentListItem;
  // The points an envelope makes share its lock; a copy of one (a clone's) keeps a lock of its own,
  // read under its envelope's, whatever that is, and nothing is taken under it.
  const TLockClass* OrderClass() const override {
    static const TLockClass* const kClass = LockClassNamed("envelope point");
    return kClass;
  }

  TTimeValue GetPosition() override { return TUpdateObject::GetValue(fPosition); }
  void SetPosition(TTimeValue iValue) override { TUpdateObject::SetValue(fPosition, iValue); }
  float GetValue() override { return TUpdateObject::GetValue(fValue); }
  void SetValue(float iValue) override { TUpdateObject::SetValue(fValue, iValue); }
  std::string GetTag() override { return TUpdateObject::GetValue(fTag); }
  void SetTag(const std::string& iValue) override { TUpdateObject::SetValue(fTag, iValue); }

 protected:
  bool PersistencyUseClassName() override { return false; }

 private:
  friend class TEnvelope;
  static void DeclareFields(TFieldDeclarations<TEnvelopePoint>& f) {
    f.NodeName("EnvelopePoint");
    f.TimeValue("Position", &TEnvelopePoint::fPosition).XMLAttribute();
    f.Float("Value", &TEnvelopePoint::fValue).XMLAttribute();
    f.String("Tag", &TEnvelopePoint::fTag).XMLAttribute();
  }

  TTimeValue fPosition = 0;
  float fValue = 0;
  std::string fTag;
};

class TEnvelope : public TPersistentList, public virtual IEnvelope {
  TARVOK_SERIALIZABLE(TEnvelope, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IEnvelope::IID, IEnvelopePoint::IID)
 public:
  explicit TEnvelope(const TRef<IInstanceData>& iInstance) : TEnvelope(iInstance, 0, 0) {}
  // iBegin and iEnd: the levels before the first and after the last point. The envelope does not
  // own its points; those it creates share its lock.
  TEnvelope(const TRef<IInstanceData>& iInstance, float iBegin, float iEnd);

  // IEnvelope
  TRef<IEnvelopePoint> AddPoint(TTimeValue iPosition, float iValue, const std::string& iTag) override;
  TTimeValue GetPosition(int iIndex) override;
  float GetValue(int iIndex) override;
  void GetSortedPoints(TEnvelopePositions& oPositions, TEnvelopeValues& oValues) override;
  float GetValueAtPosition(TTimeValue iPosition, TTimeValue iDuration) override;
  TRef<IEnvelopePoint> GetItem(int iIndex) override;
  void RemoveByTag(const std::string& iTag) override;
  TRef<IEnvelope> Merge(const TRef<IEnvelope>& iValue, TTimeValue iDuration) override;
  TEnvelopeLevels GetLevels() override;

  // An empty envelope with the same begin and end levels, so that clones answer as the original.
  TRef<IBaseList> CreateEmpty() override;

  // Any change of a point is a change of the whole envelope; nothing is forwarded per point.
  void ItemChanged(uint32_t iDetails, TObjectID iID) override;

  // The level at iPosition over sorted arrays (as GetValueAtPosition does for the envelope's own).
  static float ValueAtPosition(const std::vector<TTimeValue>& iPositions, const std::vector<float>& iValues,
                               float iBegin, float iEnd, TTimeValue iPosition, TTimeValue iDuration);

 protected:
  // Sorts the points into the arrays after the inherited step.
  void IncUpdateState() override;
  // Every stored point becomes a TEnvelopePoint sharing the envelope's lock, whatever its element says.
  TRef<IPersistentListItem> CreateItem(const std::vector<TRef<IFactoryClass>>& iClasses,
                                       const std::string& iClassID) override;

 private:
  static void DeclareFields(TFieldDeclarations<TEnvelope>& f) { f.NodeName("VolumeEnvelope"); }
  TRef<TEnvelopePoint> NewPoint();

  float fBegin = 0;
  float fEnd = 0;
  TEnvelopePositions fSortedPositions;
  TEnvelopeValues fSortedValues;
};

}  // namespace tarvok
