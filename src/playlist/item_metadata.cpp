// Playlist entry metadata: indexed run-time values, change detection at the end of an update, and
// assignment between entries.
#include "playlist/item_metadata.h"

#include <algorithm>
#include <cmath>

#include "platform/exceptions.h"

namespace tarvok {
namespace {

// The time calculation recomputes every value on each pass; rounding noise must not make every
// entry report a change.
bool SameValue(double iA, double iB) {
  const double tolerance = std::max(std::min(std::fabs(iA), std::fabs(iB)) * 1e-12, 1e-12);
  return std::fabs(iA - iB) <= tolerance;
}

template <std::size_t N>
bool SameValues(const std::array<double, N>& iA, const std::array<double, N>& iB) {
  for (std::size_t i = 0; i < N; ++i)
    if (!SameValue(iA[i], iB[i])) return false;
  return true;
}

// The index of an enumeration value, checked: a value from outside (a script, a cast) must not reach
// past the array.
template <class T>
std::size_t OrdinalIndex(T iValue) {
  return static_cast<std::size_t>(TEnum<T>::FromOrd(static_cast<int>(iValue)));
}

}  // namespace

TDateTime TPlaylistItemMetadata::GetStartTime(TStartTimeType iType) {
  return GetValue(fStartTimes[OrdinalIndex(iType)]);
}

void TPlaylistItemMetadata::SetStartTime(TStartTimeType iType, TDateTime iValue) {
  SetValueDetails(fStartTimes[OrdinalIndex(iType)], iValue, 0);
}

TTimeValue TPlaylistItemMetadata::GetCalculatedDuration(TCalculatedDurationType iType) {
  return GetValue(fCalculatedDurations[OrdinalIndex(iType)]);
}

void TPlaylistItemMetadata::SetCalculatedDuration(TCalculatedDurationType iType, TTimeValue iValue) {
  SetValueDetails(fCalculatedDurations[OrdinalIndex(iType)], iValue, 0);
}

bool TPlaylistItemMetadata::HoldsCalculatedTimes(const TCalculatedTimes& iTimes) {
  TReadLock lock(*this);
  return fOffset == iTimes.Offset && fStartTimes[OrdinalIndex(sttCalculated)] == iTimes.Start &&
         fStartTimes[OrdinalIndex(sttSinceLastBreak)] == iTimes.SinceLastBreak &&
         fCalculatedDurations[OrdinalIndex(cdtRemaining)] == iTimes.Remaining &&
         fCalculatedDurations[OrdinalIndex(cdtUnderrun)] == iTimes.Underrun && fStatusFlags == iTimes.StatusFlags;
}

void TPlaylistItemMetadata::SetCalculatedTimes(const TCalculatedTimes& iTimes) {
  // These values mark no change bit of their own (see DoEndUpdate), so plain assignments inside one
  // update do what the six setters do.
  BeginUpdate();
  fOffset = iTimes.Offset;
  fStartTimes[sttCalculated] = iTimes.Start;
  fStartTimes[sttSinceLastBreak] = iTimes.SinceLastBreak;
  fCalculatedDurations[cdtRemaining] = iTimes.Remaining;
  fCalculatedDurations[cdtUnderrun] = iTimes.Underrun;
  fStatusFlags = iTimes.StatusFlags;
  EndUpdate();
}

void TPlaylistItemMetadata::DoBeginUpdate() {
  TPersistentPlaylistItemMetadata::DoBeginUpdate();
  fLastOffset = fOffset;
  fLastStatusFlags = fStatusFlags;
  fLastStartTimes = fStartTimes;
  fLastCalculatedDurations = fCalculatedDurations;
}

void TPlaylistItemMetadata::DoEndUpdate() {
  TPersistentPlaylistItemMetadata::DoEndUpdate();
  // Start times are left out on purpose: they move on every pass of the calculation, and the playlist
  // announces a recalculation once with its own change bit instead of once per entry.
  if (!SameValue(fOffset, fLastOffset) || fStatusFlags != fLastStatusFlags ||
      !SameValues(fCalculatedDurations, fLastCalculatedDurations))
    fChanged |= cdMDStatus;
}

void TPlaylistItemMetadata::DoAssign(TSerializableObject& iSource, bool iCopy) {
  auto* source = InterfaceCast<IPlaylistItemMetadata>(&iSource);
  if (source == nullptr)
    throw EIntfCastError("Invalid class typecast: the source is not playlist item metadata");
  TPersistentPlaylistItemMetadata::DoAssign(iSource, iCopy);
  fStartTimes[sttStarted] = source->GetStartTime(sttStarted);
}

}  // namespace tarvok
