// Volume envelopes: sorting the points, the level at a position, removal by tag and merging.
#include "playlist/envelope.h"

#include <algorithm>
#include <numeric>

#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {
namespace {

constexpr uint32_t kAllEnvelopeChangeBits = 0xFFFFFFFF;

// A point's plain values, held so that sorting and merging can go on without touching the point
// again. IncUpdateState leaves the tag empty, as the sorted arrays carry none; Merge fills it.
struct TPointCopy {
  TTimeValue Position;
  float Value;
  std::string Tag;
};

// Stand in for the sorted arrays while their pointers are still null. ValueAtPosition takes
// references, so these must outlive each call; with no points it ramps from the begin level to the
// end level.
const std::vector<TTimeValue> kNoPositions;
const std::vector<float> kNoValues;

}  // namespace

TEnvelope::TEnvelope(const TRef<IInstanceData>& iInstance, float iBegin, float iEnd)
    : TPersistentList(iInstance, false), fBegin(iBegin), fEnd(iEnd) {
  fChangeMessage = "ENVELOPE_CHANGE";
}

TRef<TEnvelopePoint> TEnvelope::NewPoint() { return MakeRef<TEnvelopePoint>(fInstance, CurrentLock()); }

TRef<IBaseList> TEnvelope::CreateEmpty() {
  TRef<TEnvelope> envelope = MakeRef<TEnvelope>(fInstance, fBegin, fEnd);
  return TRef<IBaseList>(envelope.Get());
}

// Both arguments are ignored, so the stored class name has no say in what is created.
TRef<IPersistentListItem> TEnvelope::CreateItem(const std::vector<TRef<IFactoryClass>>&, const std::string&) {
  TRef<TEnvelopePoint> point = NewPoint();
  return TRef<IPersistentListItem>(point.Get());
}

TRef<IEnvelopePoint> TEnvelope::AddPoint(TTimeValue iPosition, float iValue, const std::string& iTag) {
  TRef<TEnvelopePoint> point = NewPoint();
  // Not in any list yet: the fields are set without notifications.
  point->fPosition = iPosition;
  point->fValue = iValue;
  point->fTag = iTag;
  // The update around Add makes IncUpdateState sort the point into the arrays. Inside an outer
  // update, as in Merge, that waits until the outer one ends.
  InUpdate([&] { Add(TRef<IInterface>(point.Get())); });
  return TRef<IEnvelopePoint>(point.Get());
}

// Opening an update, rather than only setting the bits, is what gets the arrays rebuilt after a
// point's setter ran.
void TEnvelope::ItemChanged(uint32_t, TObjectID) {
  InUpdate([&] { fChanged |= kAllEnvelopeChangeBits; });
}

// Rebuilds both arrays from the list. Entries that are no envelope points are skipped, so the
// arrays can be shorter than the list.
void TEnvelope::IncUpdateState() {
  TPersistentList::IncUpdateState();
  std::vector<TPointCopy> points;
  points.reserve(Count());
  for (int i = 0; i < Count(); ++i)
    if (auto point = Supports<IEnvelopePoint>(Entry(i).Item))
      points.push_back({point->GetPosition(), point->GetValue(), {}});
  // A stable order: of two points at one position, the one earlier in the list comes first.
  std::vector<size_t> order(points.size());
  // Indices are sorted instead of points: positions 4, 2, 4 give the order 1, 0, 2, and both
  // arrays are then filled in that one order, which keeps them parallel.
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return points[a].Position < points[b].Position; });
  auto positions = std::make_shared<std::vector<TTimeValue>>();
  auto values = std::make_shared<std::vector<float>>();
  positions->reserve(order.size());
  values->reserve(order.size());
  for (size_t i : order) {
    positions->push_back(points[i].Position);
    values->push_back(points[i].Value);
  }
  // The finished vectors replace the old pointers and are not written afterwards. Changing them in
  // place would alter snapshots that readers still hold.
  fSortedPositions = std::move(positions);
  fSortedValues = std::move(values);
}

TTimeValue TEnvelope::GetPosition(int iIndex) {
  TListReadLock lock(this);
  // Before the first rebuild the pointer is null and counts as empty, so every index raises.
  const int count = fSortedPositions ? static_cast<int>(fSortedPositions->size()) : 0;
  if (iIndex < 0 || iIndex >= count) throw ERangeError(Format("List index out of bounds (%d)", iIndex));
  return (*fSortedPositions)[iIndex];
}

float TEnvelope::GetValue(int iIndex) {
  TListReadLock lock(this);
  const int count = fSortedValues ? static_cast<int>(fSortedValues->size()) : 0;
  if (iIndex < 0 || iIndex >= count) throw ERangeError(Format("List index out of bounds (%d)", iIndex));
  return (*fSortedValues)[iIndex];
}

// Both pointers are taken under one lock, so they come from the same rebuild. Null is replaced by
// an empty vector, so callers can dereference without a check.
void TEnvelope::GetSortedPoints(TEnvelopePositions& oPositions, TEnvelopeValues& oValues) {
  TListReadLock lock(this);
  oPositions = fSortedPositions ? fSortedPositions : std::make_shared<const std::vector<TTimeValue>>();
  oValues = fSortedValues ? fSortedValues : std::make_shared<const std::vector<float>>();
}

// Finds the points on either side of the position and interpolates between their gains. The arrays
// must be sorted by position, because the search stops at the first point beyond it.
float TEnvelope::ValueAtPosition(const std::vector<TTimeValue>& iPositions, const std::vector<float>& iValues,
                                 float iBegin, float iEnd, TTimeValue iPosition, TTimeValue iDuration) {
  const TTimeValue p = iPosition > iDuration ? iDuration : iPosition;
  const size_t count = std::min(iPositions.size(), iValues.size());
  TTimeValue previousPosition = 0;
  float previousValue = iBegin;
  size_t next = 0;  // the first point after the previous one
  for (size_t i = 0; i < count; ++i) {
    // An exact hit returns the stored level of the first point there. With points of 0 dB and -999
    // dB both at 4 s, 4 s answers 0 dB, while the ramp after it starts from -999 dB: a step.
    if (iPositions[i] == p) return iValues[i];
    if (iPositions[i] > p) break;
    previousPosition = iPositions[i];
    previousValue = iValues[i];
    next = i + 1;
  }
  // After the last point the ramp runs to the end level at iDuration. A point lying beyond
  // iDuration still serves as the ramp's target.
  const TTimeValue nextPosition = next < count ? iPositions[next] : iDuration;
  const float nextValue = next < count ? iValues[next] : iEnd;
  const double g1 = DBToGain(previousValue);
  const double g2 = DBToGain(nextValue);
  // The minimum also prevents a division by zero: without points and with duration 0, position 0
  // gives the begin level. For points 0.5 s apart, rising from gain 0 to 1, the ramp reaches only
  // about 0.5 just before the second.
  TTimeValue span = nextPosition - previousPosition;
  if (span <= 1) span = 1;
  return GainToDB(static_cast<float>(g1 + (p - previousPosition) * (g2 - g1) / span));
}

float TEnvelope::GetValueAtPosition(TTimeValue iPosition, TTimeValue iDuration) {
  TListReadLock lock(this);
  return ValueAtPosition(fSortedPositions ? *fSortedPositions : kNoPositions,
                         fSortedValues ? *fSortedValues : kNoValues, fBegin, fEnd, iPosition, iDuration);
}

TEnvelopeLevels TEnvelope::GetLevels() {
  TListReadLock lock(this);
  TEnvelopeLevels levels;
  if (fSortedPositions) levels.Positions = *fSortedPositions;
  if (fSortedValues) levels.Values = *fSortedValues;
  levels.Begin = fBegin;
  levels.End = fEnd;
  return levels;
}

TEnvelopeLevels TEnvelopeLevels::Of(const std::vector<std::pair<TTimeValue, float>>& iPoints) {
  // Sorts a copy, as the caller's list is const; the stable sort keeps list order at equal
  // positions.
  std::vector<std::pair<TTimeValue, float>> points = iPoints;
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  TEnvelopeLevels levels;
  for (const auto& [position, value] : points) {
    levels.Positions.push_back(position);
    levels.Values.push_back(value);
  }
  return levels;
}

float TEnvelopeLevels::ValueAt(TTimeValue iPosition, TTimeValue iDuration) const {
  return TEnvelope::ValueAtPosition(Positions, Values, Begin, End, iPosition, iDuration);
}

TEnvelopeLevels TEnvelopeLevels::Merge(const TEnvelopeLevels& iOther, TTimeValue iDuration) const {
  struct TPoint {
    TTimeValue Position;
    float Value;
  };
  std::vector<TPoint> points;
  // The vectors are public and could differ in length; only complete pairs are used.
  const size_t own = std::min(Positions.size(), Values.size());
  const size_t other = std::min(iOther.Positions.size(), iOther.Values.size());
  points.reserve(own + other);
  // Each sum reads the unmerged levels of both sides. With -3 dB here and -6 dB in iOther, both at
  // 2 s, the result has two points at 2 s, each -9 dB.
  for (size_t i = 0; i < own; ++i) points.push_back({Positions[i], Values[i] + iOther.ValueAt(Positions[i], iDuration)});
  for (size_t i = 0; i < other; ++i)
    points.push_back({iOther.Positions[i], iOther.Values[i] + ValueAt(iOther.Positions[i], iDuration)});
  // Both runs are sorted already, ties in list order; a stable sort keeps this one's first at a tie,
  // as a merged envelope sorts its points.
  std::stable_sort(points.begin(), points.end(),
                   [](const TPoint& a, const TPoint& b) { return a.Position < b.Position; });
  TEnvelopeLevels merged;
  merged.Begin = Begin;
  merged.End = End;
  merged.Positions.reserve(points.size());
  merged.Values.reserve(points.size());
  for (const TPoint& p : points) {
    merged.Positions.push_back(p.Position);
    merged.Values.push_back(p.Value);
  }
  return merged;
}

TRef<IEnvelopePoint> TEnvelope::GetItem(int iIndex) {
  TListReadLock lock(this);
  TRef<IEnvelopePoint> point = Supports<IEnvelopePoint>(DoGetPersistentListItem(iIndex));
  if (!point) throw EIntfCastError("Interface not supported: an item of the envelope is no envelope point");
  return point;
}

void TEnvelope::RemoveByTag(const std::string& iTag) {
  InUpdate([&] {
    int i = 0;
    while (i < Count()) {
      auto point = Supports<IEnvelopePoint>(Entry(i).Item);
      // A successful Delete moves the next entry to index i, so i stays; advancing would skip the
      // second of two neighbouring matches. If Delete returns false, i advances, so the loop still
      // ends.
      if (point && point->GetTag() == iTag && Delete(i)) continue;
      ++i;
    }
  });
}

TRef<IEnvelope> TEnvelope::Merge(const TRef<IEnvelope>& iValue, TTimeValue iDuration) {
  if (!iValue) throw EInvalidPointer();
  // Each envelope is read under its own lock only, never both at once, so that two envelopes
  // merging each other from two threads cannot wait on one another.
  std::vector<TPointCopy> own;
  TEnvelopePositions positions;
  TEnvelopeValues values;
  float begin = 0, end = 0;
  {
    TListReadLock lock(this);
    for (int i = 0; i < Count(); ++i)
      if (auto point = Supports<IEnvelopePoint>(Entry(i).Item))
        own.push_back({point->GetPosition(), point->GetValue(), point->GetTag()});
    // Copying the shared pointers is enough: the vectors behind them stay unchanged after the lock
    // is released, even if this envelope is edited meanwhile.
    positions = fSortedPositions;
    values = fSortedValues;
    begin = fBegin;
    end = fEnd;
  }
  std::vector<TPointCopy> other;
  {
    // Held across the whole block so that the levels, the count and the points belong to one state
    // of iValue.
    TListReadLock lock(iValue.Get());
    for (TPointCopy& p : own) p.Value += iValue->GetValueAtPosition(p.Position, iDuration);
    const int count = iValue->GetCount();
    for (int i = 0; i < count; ++i) {
      TRef<IEnvelopePoint> point = iValue->GetItem(i);
      other.push_back({point->GetPosition(), point->GetValue(), point->GetTag()});
    }
  }
  // Uses the snapshot taken above, not own, whose levels already include iValue's.
  for (TPointCopy& q : other)
    q.Value += ValueAtPosition(positions ? *positions : kNoPositions, values ? *values : kNoValues, begin, end,
                               q.Position, iDuration);

  TRef<TEnvelope> result = MakeRef<TEnvelope>(fInstance, begin, end);
  // One update around all additions sorts the arrays once, at EndUpdate, instead of after every
  // point. This envelope's points go in first and so come first at equal positions.
  result->BeginUpdate();
  try {
    for (const TPointCopy& p : own) result->AddPoint(p.Position, p.Value, p.Tag);
    for (const TPointCopy& q : other) result->AddPoint(q.Position, q.Value, q.Tag);
  } catch (...) {
    // Balances BeginUpdate before the error goes on to the caller.
    result->EndUpdate();
    throw;
  }
  result->EndUpdate();
  return TRef<IEnvelope>(result.Get());
}

}  // namespace tarvok
